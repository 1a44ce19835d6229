// The floor of a batch: what converting a list of DC6 files costs when nothing but the
// tool runs, each file's `cellcut -nowindow` started with posix_spawn in a folder of its
// own, JOBS at a time, its output thrown away. Uses none of the project's code.
// Usage: cellcut_batch_floor JOBS CELLCUT DEST [cellcut options] -- FILE...
//   converts FILE number k in DEST/k/ (made here), with the options and -nowindow
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s JOBS CELLCUT DEST [cellcut options] -- FILE...\n", argv[0]);
        return 2;
    }
    const int jobs = std::atoi(argv[1]);
    const std::string cellcut = argv[2];
    const std::string dest = argv[3];
    std::vector<std::string> options;
    int k = 4;
    for (; k < argc && std::strcmp(argv[k], "--") != 0; ++k) {
        options.push_back(argv[k]);
    }
    options.push_back("-nowindow");
    std::vector<std::string> files(argv + (k < argc ? k + 1 : argc), argv + argc);
    if (jobs < 1 || files.empty()) {
        std::fprintf(stderr, "%s: JOBS must be 1 or more, and a file must follow --\n", argv[0]);
        return 2;
    }
    if (mkdir(dest.c_str(), 0777) != 0 && errno != EEXIST) {
        std::perror(dest.c_str());
        return 1;
    }

    size_t next = 0;
    int running = 0;
    int failed = 0;
    while (next < files.size() || running > 0) {
        while (running < jobs && next < files.size()) {
            const std::string folder = dest + "/" + std::to_string(next);
            if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
                std::perror(folder.c_str());
                return 1;
            }
            std::vector<char*> args{const_cast<char*>(cellcut.c_str()), const_cast<char*>(files[next].c_str())};
            for (std::string& option : options) {
                args.push_back(&option[0]);
            }
            args.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
            pid_t pid;
            int error = posix_spawn(&pid, cellcut.c_str(), &actions, nullptr, args.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            if (error != 0) {
                std::fprintf(stderr, "%s: %s\n", cellcut.c_str(), std::strerror(error));
                return 1;
            }
            ++running;
            ++next;
        }
        int status;
        if (wait(&status) < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("wait");
            return 1;
        }
        --running;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
        }
    }
    if (failed > 0) {
        std::fprintf(stderr, "%s: %d of %zu runs failed\n", argv[0], failed, files.size());
        return 1;
    }
    return 0;
}
