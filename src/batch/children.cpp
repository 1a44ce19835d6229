// Starts the batch's children with vfork and exec (no shell, nothing copied of the batch's
// memory), or, for the programs whose code the batch holds, with fork alone, each in a
// process group of its own that dies with the batch, and reads their output through pipes.
#include "children.h"

#include "batch.h"
#include "whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace batch {

namespace {

constexpr size_t max_line = 4096;  // a longer line is kept cut to this

// Everything the child needs, made before vfork: after it the child only makes system
// calls and writes `stage` and `error`, which the batch reads once the child has gone on
// to its program or ended.
struct launch {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* folder;
    int null_fd;
    int out_write;
    int err_write;
    const sigset_t* mask;
    bool default_pipe;
    pid_t batch;
    volatile int stage;  // 0: started the program; 1: no chdir; 2: no exec; 3: the batch was gone
    volatile int error;
};

pid_t vfork_child(launch* l) {
    pid_t pid = vfork();
    if (pid != 0) {
        return pid;
    }
    setpgid(0, 0);
    // a batch killed outright takes its runs with it
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != l->batch) {
        l->stage = 3;
        _exit(127);
    }
    if (chdir(l->folder) != 0) {
        l->error = errno;
        l->stage = 1;
        _exit(127);
    }
    dup2(l->null_fd, STDIN_FILENO);
    dup2(l->out_write, STDOUT_FILENO);
    dup2(l->err_write, STDERR_FILENO);
    if (l->default_pipe) {
        signal(SIGPIPE, SIG_DFL);
    }
    sigprocmask(SIG_SETMASK, l->mask, nullptr);
    execve(l->program, l->argv, l->envp);
    l->error = errno;
    l->stage = 2;
    _exit(127);
}

// The same start for a program whose main the batch holds: a copy of the batch that calls
// it, set up as the exec'd program would find itself (the descriptors the batch holds
// closed, its standard streams fresh, the environment given). The copy reports a failed
// step through `report` (its stage and errno, as vfork_child's do) and closes it once it
// calls the program; the batch waits for that.
pid_t fork_child(const launch& l, child_main entry, int report_read, int report_write) {
    pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    close(report_read);
    auto fail = [&](int stage, int error) {
        const int words[2] = {stage, error};
        (void)!write(report_write, words, sizeof words);
        _exit(127);
    };
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != l.batch) {
        fail(3, 0);
    }
    if (chdir(l.folder) != 0) {
        fail(1, errno);
    }
    dup2(l.null_fd, STDIN_FILENO);
    dup2(l.out_write, STDOUT_FILENO);
    dup2(l.err_write, STDERR_FILENO);
    if (l.default_pipe) {
        signal(SIGPIPE, SIG_DFL);
    }
    start_whole_files_afresh();
    sigprocmask(SIG_SETMASK, l.mask, nullptr);
    // What the batch's streams held was flushed before the fork; their error marks are the
    // batch's, and a program's output into a pipe is written a buffer at a time.
    std::clearerr(stdout);
    std::clearerr(stderr);
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    environ = const_cast<char**>(l.envp);
    close(report_write);
    close_range(3, ~0U, 0);
    int argc = 0;
    while (l.argv[argc]) {
        ++argc;
    }
    const int status = entry(argc, const_cast<char**>(l.argv));
    // as a program's return from main flushes its streams; nothing of the batch's (its
    // atexit handlers, its objects) is run in the copy
    std::fflush(nullptr);
    _exit(status);
}

void close_fd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Takes the whole lines out of `part` (the bytes read so far) and passes each to `line`.
// A line longer than max_line is passed cut to its start, once; `cut` is set while the
// rest of it, up to its line break, is still to be dropped.
template <typename Line>
void split_lines(std::string& part, bool& cut, Line&& line) {
    size_t start = 0;
    for (size_t end; (end = part.find('\n', start)) != std::string::npos; start = end + 1) {
        if (!cut) {
            line(part.substr(start, std::min(end - start, max_line)));
        }
        cut = false;
    }
    part.erase(0, start);
    if (cut) {
        part.clear();
    } else if (part.size() > max_line) {
        // a line without end: what comes after its start says nothing more
        line(part.substr(0, max_line));
        part.clear();
        cut = true;
    }
}

void take_out_line(child& run, const std::string& line) {
    if (run.keep_out_lines && run.out_lines.size() < 256) {
        run.out_lines.push_back(line);
    }
    if (!is_progress_line(line)) {
        run.message = line;
    }
}

void take_err_line(child& run, const std::string& line) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) {
        run.err_last = line;
        if (run.keep_err_lines && run.err_lines.size() < 256) {
            run.err_lines.push_back(line);
        }
    }
}

// Reads one stream until it would block or ends; false at its end.
bool read_stream(int& fd, std::string& part, bool& cut, child& run, bool is_out) {
    if (fd < 0) {
        return false;
    }
    char bytes[65536];
    for (;;) {
        ssize_t size = read(fd, bytes, sizeof bytes);
        if (size > 0) {
            part.append(bytes, static_cast<size_t>(size));
            split_lines(part, cut, [&](const std::string& line) {
                is_out ? take_out_line(run, line) : take_err_line(run, line);
            });
            continue;
        }
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        // the end, or an error that will not go away
        if (!part.empty()) {
            is_out ? take_out_line(run, part) : take_err_line(run, part);
            part.clear();
        }
        close_fd(fd);
        return false;
    }
}

}  // namespace

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// start_child, with the errno value of a failed start in `error`.
static std::string start_child_once(const child_setup& setup, const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, const std::string& folder, child& run,
                        child_main entry, int& error) {
    run = child{};
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        error = errno;
        return std::string("cannot run ") + program + ": " + std::strerror(errno);
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        error = errno;
        close(out_pipe[0]);
        close(out_pipe[1]);
        return std::string("cannot run ") + program + ": " + std::strerror(error);
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);

    launch l{program.c_str(), argv.data(), envp.data(), folder.c_str(), setup.null_fd, out_pipe[1], err_pipe[1],
             &setup.mask, setup.default_pipe, setup.batch, 0, 0};
    int report[2] = {-1, -1};
    if (entry && pipe2(report, O_CLOEXEC) != 0) {
        error = errno;
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            close(fd);
        }
        return std::string("cannot run ") + program + ": " + std::strerror(error);
    }
    if (entry) {
        // nothing the batch has not yet written goes out twice
        std::fflush(nullptr);
    }
    pid_t pid = entry ? fork_child(l, entry, report[0], report[1]) : vfork_child(&l);
    const int fork_error = errno;
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (entry) {
        close(report[1]);
        if (pid > 0) {
            int words[2] = {0, 0};
            ssize_t got;
            while ((got = read(report[0], words, sizeof words)) < 0 && errno == EINTR) {
            }
            if (got == static_cast<ssize_t>(sizeof words)) {
                l.stage = words[0];
                l.error = words[1];
            }
        }
        close(report[0]);
    }
    if (pid < 0) {
        error = fork_error;
        close(out_pipe[0]);
        close(err_pipe[0]);
        return std::string("cannot run ") + program + ": " + std::strerror(fork_error);
    }
    if (l.stage != 0) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        close(out_pipe[0]);
        close(err_pipe[0]);
        error = l.error;
        if (l.stage == 1) {
            return "cannot enter " + folder + ": " + std::strerror(l.error);
        }
        if (l.stage == 2) {
            return "cannot run " + program + ": " + std::strerror(l.error);
        }
        error = 0;
        return "the batch is ending";
    }
    run.pid = pid;
    run.out = out_pipe[0];
    run.err = err_pipe[0];
    fcntl(run.out, F_SETFL, fcntl(run.out, F_GETFL) | O_NONBLOCK);
    fcntl(run.err, F_SETFL, fcntl(run.err, F_GETFL) | O_NONBLOCK);
    return "";
}

std::string start_child(const child_setup& setup, const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, const std::string& folder, child& run,
                        child_main entry) {
    int error = 0;
    std::string why = start_child_once(setup, program, args, env, folder, run, entry, error);
    run.start_error = error;
    run.start_why = why;
    return why;
}

bool read_child(child& run) {
    bool out_open = read_stream(run.out, run.out_part, run.out_cut, run, true);
    bool err_open = read_stream(run.err, run.err_part, run.err_cut, run, false);
    return out_open || err_open;
}

bool child_ended(child& run) {
    siginfo_t info;
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != run.pid) {
        return false;
    }
    // While the child is not reaped its process id, and so its group's, is not reused:
    // whatever it started and left behind is killed, not some other program.
    kill(-run.pid, SIGKILL);
    while (waitpid(run.pid, &run.wait_status, 0) < 0 && errno == EINTR) {
    }
    read_child(run);
    close_fd(run.out);
    close_fd(run.err);
    return true;
}

void signal_child(const child& run, int sig) {
    if (run.pid > 0) {
        kill(-run.pid, sig);
    }
}

}  // namespace batch
