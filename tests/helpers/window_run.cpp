// cellcut_window_run: runs a program that opens cellcut's window on a virtual display of
// its own (or on a given display), waits for the closing prompt, can keep a screenshot of
// the window while the prompt waits, and presses the closing key. This is how scripts
// run a window without a person; it shares every step with the end-to-end tests.
//
// Usage: cellcut_window_run [options] PROGRAM [ARGS...]
//   --display NAME      use this X display instead of starting a virtual one
//   --screenshot FILE   write the window, as the prompt shows it, to FILE (binary PPM)
//   --window-name NAME  the window to answer (default: PROGRAM's file name)
//   --env NAME=VALUE    add to the program's environment (which is otherwise PATH, HOME
//                       and DISPLAY only); may be given more than once
//   --timeout SECONDS   the whole run's limit (default 600); the program is killed then
//   --no-prompt         the program opens a window but shows no closing prompt: nothing
//                       is answered, the run ends when the program does
//   --press-early       press the closing key from the moment the window shows, without
//                       looking for the prompt (the library keeps the key until the
//                       prompt reads it): no screenshots disturb a timed run
//   --shell             only run PROGRAM, with the whole environment and DISPLAY set to a
//                       fresh virtual display, its output going where ours goes, and wait
//                       for it, answering no prompt (for a script that runs several
//                       windows in turn, each through --display "$DISPLAY")
// The program's standard output and error are passed on once it has ended. Exit status:
// the program's, or 1 (with a line on standard error) when the run failed: no display, no
// window or prompt within the time limit, a screenshot that could not be written.
#include "display.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

void usage(const char* me) {
    std::fprintf(stderr,
                 "usage: %s [--display NAME] [--screenshot FILE] [--window-name NAME] [--env NAME=VALUE]... "
                 "[--timeout SECONDS] [--no-prompt] [--press-early] [--shell] PROGRAM [ARGS...]\n",
                 me);
}

// Runs the program with our own standard streams and environment, DISPLAY set, and
// returns its exit status (128 + the signal that ended it).
int run_plainly(const std::string& program, char** argv, const std::string& display) {
    if (setenv("DISPLAY", display.c_str(), 1) != 0) {
        return 1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 1;
    }
    if (pid == 0) {
        execv(program.c_str(), argv);
        std::fprintf(stderr, "cannot run %s: %s\n", program.c_str(), std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("waitpid");
            return 1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    std::string display;
    std::string screenshot;
    bool shell = false;
    bool no_prompt = false;
    test::RunSettings settings;
    settings.screenshot = false;
    settings.timeout_seconds = 600;
    int k = 1;
    for (; k < argc && std::strncmp(argv[k], "--", 2) == 0; ++k) {
        std::string option = argv[k];
        if (option == "--") {
            ++k;
            break;
        }
        if (option == "--shell") {
            shell = true;
            continue;
        }
        if (option == "--press-early") {
            settings.press_early = true;
            continue;
        }
        if (option == "--no-prompt") {
            no_prompt = true;
            continue;
        }
        if (k + 1 >= argc) {
            usage(argv[0]);
            return 2;
        }
        std::string value = argv[++k];
        if (option == "--display") {
            display = value;
        } else if (option == "--screenshot") {
            screenshot = value;
            settings.screenshot = true;
        } else if (option == "--window-name") {
            settings.window_name = value;
        } else if (option == "--env") {
            settings.extra_env.push_back(value);
        } else if (option == "--timeout") {
            settings.timeout_seconds = std::atoi(value.c_str());
            if (settings.timeout_seconds <= 0) {
                usage(argv[0]);
                return 2;
            }
        } else {
            usage(argv[0]);
            return 2;
        }
    }
    if (k >= argc) {
        usage(argv[0]);
        return 2;
    }
    std::vector<std::string> args(argv + k + 1, argv + argc);
    settings.answer_prompt = !shell && !no_prompt;

    try {
        // a program given by name alone is looked up as the tests look up their tools
        const std::string program = test::find_executable(argv[k]);
        std::unique_ptr<test::VirtualDisplay> own;
        if (display.empty()) {
            own = std::make_unique<test::VirtualDisplay>();
            display = own->name();
        }
        if (shell) {
            return run_plainly(program, argv + k, display);
        }
        char here[4096];
        if (!getcwd(here, sizeof here)) {
            std::fprintf(stderr, "%s: the working folder cannot be named\n", argv[0]);
            return 1;
        }
        test::RunResult r = test::run_on_display(display, program, here, args, settings);
        std::fwrite(r.out.data(), 1, r.out.size(), stdout);
        std::fwrite(r.err.data(), 1, r.err.size(), stderr);
        std::fflush(stdout);
        if (!r.error.empty()) {
            std::fprintf(stderr, "%s: %s\n", argv[0], r.error.c_str());
            return 1;
        }
        if (settings.answer_prompt && !settings.press_early && !r.prompt_seen) {
            std::fprintf(stderr, "%s: %s ended (%s) without showing its closing prompt\n", argv[0],
                         program.c_str(), r.describe().c_str());
            return r.status > 0 ? r.status : 1;
        }
        if (!screenshot.empty()) {
            if (!r.prompt_shot) {
                std::fprintf(stderr, "%s: no screenshot of the window was taken\n", argv[0]);
                return 1;
            }
            test::write_ppm(r.prompt_shot->window(), screenshot);
        }
        if (r.signal != 0) {
            return 128 + r.signal;
        }
        return r.status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
}
