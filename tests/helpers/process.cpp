// Child processes: fork and execve with everything prepared before the fork, output read
// through non-blocking pipes, and every wait bounded.
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test {

namespace {

// To be called straight after the failing call, since another library call may change errno.
std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The pointers lead into the given strings, which therefore have to outlive the result and stay
// unchanged. The null at the end is how execve finds the end of a list.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

// Reads what is there; closes the descriptor at the end of the stream.
void drain_fd(int& fd, std::string& into) {
    // Reads until the pipe is empty, which counts on the descriptor being non-blocking, as the
    // constructor makes it; a blocking one would hold the test here. At the end of the stream
    // close_fd sets fd to -1, and that ends the loop.
    char buf[65536];
    while (fd >= 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            close_fd(fd);
        } else if (errno == EINTR) {
            continue;
        } else {
            // EAGAIN means nothing more for now, so the descriptor stays open for the next round.
            // Another error is treated like the end of the stream.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                close_fd(fd);
            }
            return;
        }
    }
}

// Waits up to `wait` for output on the open descriptors and reads it.
void pump(int& out_fd, std::string& out, int& err_fd, std::string& err, std::chrono::milliseconds wait) {
    pollfd fds[2];
    nfds_t n = 0;
    for (int fd : {out_fd, err_fd}) {
        if (fd >= 0) {
            fds[n++] = pollfd{fd, POLLIN, 0};
        }
    }
    // With both streams closed there is nothing to poll, but the wait is still kept, so that a
    // caller looping on running() does not spin.
    if (n == 0) {
        std::this_thread::sleep_for(wait);
        return;
    }
    // The result can be ignored: after a timeout or an interruption the non-blocking reads just
    // find nothing. A negative wait is raised to 0 because poll would take it as no limit.
    poll(fds, n, static_cast<int>(std::max<long long>(wait.count(), 0)));
    drain_fd(out_fd, out);
    drain_fd(err_fd, err);
}

}  // namespace

// Moves a descriptor below 10 out of the range the child fills with dup2 (0 to 3), where it could
// be overwritten before its turn. A negative one passes through, so the caller can still test the
// result of open.
int above_stdio(int fd) {
    if (fd >= 10 || fd < 0) {
        return fd;
    }
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    if (moved < 0) {
        throw std::runtime_error(errno_text("fcntl"));
    }
    return moved;
}

Pipe make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(errno_text("pipe"));
    }
    return Pipe{above_stdio(fds[0]), above_stdio(fds[1])};
}

// Setting the caller's variable to -1 makes a second call harmless; otherwise it could close an
// unrelated file that has been given the same number.
void close_fd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// A name with a slash is returned unchecked. Otherwise /usr/bin comes before PATH, so a python3
// there wins over one earlier on PATH, and empty PATH entries are skipped.
std::string find_executable(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    std::vector<std::string> dirs{"/usr/bin"};
    const char* path = std::getenv("PATH");
    std::stringstream entries(path ? path : "/usr/local/bin:/bin");
    for (std::string dir; std::getline(entries, dir, ':');) {
        if (!dir.empty()) {
            dirs.push_back(dir);
        }
    }
    for (const std::string& dir : dirs) {
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    throw std::runtime_error(name + " is not installed (looked in /usr/bin and along PATH)");
}

// Built from nothing, not copied: variables of the test's own environment other than those named
// here do not reach the child, and without `display` it gets no DISPLAY.
std::vector<std::string> child_environment(const std::string& display, const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    const char* path = std::getenv("PATH");
    env.push_back(std::string("PATH=") + (path ? path : "/usr/local/bin:/usr/bin:/bin"));
    const char* home = std::getenv("HOME");
    env.push_back(std::string("HOME=") + (home ? home : "/tmp"));
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    if (!display.empty()) {
        env.push_back("DISPLAY=" + display);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The argument and environment lists are built before the fork, because a child forked from a
// program with several threads may not allocate memory reliably. execve does not search PATH, so
// `program` has to be a path, such as find_executable gives.
Process::Process(const std::string& program, const std::vector<std::string>& args, const Options& options) {
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = options.env;
    std::vector<char*> argv = c_strings(argv_strings);
    std::vector<char*> envp = c_strings(env_strings);
    const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

    int null_fd = above_stdio(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_fd < 0) {
        throw std::runtime_error(errno_text("/dev/null"));
    }
    const bool own_out = options.stdout_fd < 0;
    const bool own_err = options.stderr_fd < 0;
    // When the caller gives a descriptor, the read end stays -1 and nothing of that stream is
    // collected.
    Pipe out{-1, options.stdout_fd};
    Pipe err{-1, options.stderr_fd};
    Pipe exec_status;
    // what was opened here is closed again on every way out; the caller's descriptors stay
    auto close_ours = [&] {
        for (int* fd : {&null_fd, &exec_status.read, &exec_status.write, &out.read, &err.read}) {
            close_fd(*fd);
        }
        if (own_out) {
            close_fd(out.write);
        }
        if (own_err) {
            close_fd(err.write);
        }
    };
    try {
        if (own_out) {
            out = make_pipe();
        }
        if (own_err) {
            err = make_pipe();
        }
        // Tells the parent whether execve worked: the write end closes on exec, so success reads
        // as end of stream, and a failure as the child's errno.
        exec_status = make_pipe();
    } catch (...) {
        close_ours();
        throw;
    }
    pid_t parent = getpid();
    std::vector<std::pair<int, rlimit>> limits;
    for (const auto& [resource, value] : options.limits) {
        limits.push_back({resource, rlimit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)}});
    }

    pid_t pid = fork();
    if (pid < 0) {
        // Taken before the clean-up, whose close calls may change errno.
        std::string why = errno_text("fork");
        close_ours();
        throw std::runtime_error(why);
    }
    if (pid == 0) {
        // A process group of its own lets kill() reach the child's own children through the
        // negative pid.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, options.death_signal);
        // The death signal covers a parent that dies after the prctl. One that died between fork
        // and prctl shows as a changed parent pid, and the child leaves.
        if (getppid() != parent) {
            _exit(127);
        }
        for (const auto& [resource, limit] : limits) {
            if (setrlimit(resource, &limit) != 0) {
                int e = errno;
                (void)!write(exec_status.write, &e, sizeof e);
                _exit(127);
            }
        }
        // The copies made by dup2 do not close on exec, while the originals above 9 do. chdir
        // comes before execve, so a relative program path is looked up from `cwd`.
        if (dup2(null_fd, 0) < 0 || dup2(out.write, 1) < 0 || dup2(err.write, 2) < 0 ||
            (options.extra_fd >= 0 && dup2(options.extra_fd, 3) < 0) || (cwd && chdir(cwd) != 0)) {
            int e = errno;
            (void)!write(exec_status.write, &e, sizeof e);
            _exit(127);
        }
        execve(argv[0], argv.data(), envp.data());
        int e = errno;
        (void)!write(exec_status.write, &e, sizeof e);
        _exit(127);
    }

    close_fd(null_fd);
    if (own_out) {
        close_fd(out.write);
    }
    if (own_err) {
        close_fd(err.write);
    }
    // The parent's copy has to go before the read below, which would otherwise wait for an end of
    // stream that could not come.
    close_fd(exec_status.write);
    int child_errno = 0;
    ssize_t got;
    do {
        got = read(exec_status.read, &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    close_fd(exec_status.read);
    // The destructor does not run for an object whose constructor throws, so the pipes are closed
    // and the child is reaped here.
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        close_fd(out.read);
        close_fd(err.read);
        waitpid(pid, nullptr, 0);
        throw std::runtime_error("cannot run " + program + ": " + std::strerror(child_errno));
    }
    for (int fd : {out.read, err.read}) {
        if (fd >= 0) {
            // Affects the parent's read ends alone; the child's write ends still block as programs
            // expect.
            fcntl(fd, F_SETFL, O_NONBLOCK);
        }
    }
    pid_ = pid;
    out_fd_ = out.read;
    err_fd_ = err.read;
}

Process::~Process() {
    if (!ended_) {
        kill();
    }
    close_streams();
}

bool Process::running(std::chrono::milliseconds wait) {
    pump(out_fd_, out_, err_fd_, err_, wait);
    if (!ended_) {
        int status = 0;
        // WNOHANG returns 0 while the child runs. Once it is reaped, ended_ prevents further waits
        // and signals, as the system may reuse the pid.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            wait_status_ = status;
        }
    }
    return !ended_;
}

// A descendant of the child may hold a pipe open after the child has ended, so the wait for the
// end of the streams is cut off at `until`.
void Process::drain(Clock::time_point until) {
    while ((out_fd_ >= 0 || err_fd_ >= 0) && Clock::now() < until) {
        pump(out_fd_, out_, err_fd_, err_, std::chrono::milliseconds(50));
    }
    close_streams();
}

// Signals the group, then the child by its own pid in case it is not leading a group, and reaps it
// so that no zombie is left.
void Process::kill() {
    if (ended_) {
        return;
    }
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
    wait_status_ = status;
}

// SIGTERM goes to the child alone, not its group. Calling running() during the grace period also
// empties the pipes, so a child blocked on a full one can get on and exit.
void Process::stop(std::chrono::milliseconds grace) {
    if (ended_) {
        return;
    }
    ::kill(pid_, SIGTERM);
    auto deadline = Clock::now() + grace;
    while (Clock::now() < deadline) {
        if (!running(std::chrono::milliseconds(20))) {
            return;
        }
    }
    kill();
}

// Gives -1 both while the child runs and when a signal ended it; signal() tells the second case
// apart.
int Process::status() const {
    return ended_ && WIFEXITED(wait_status_) ? WEXITSTATUS(wait_status_) : -1;
}

int Process::signal() const {
    return ended_ && WIFSIGNALED(wait_status_) ? WTERMSIG(wait_status_) : 0;
}

void Process::close_streams() {
    close_fd(out_fd_);
    close_fd(err_fd_);
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, Clock::time_point deadline, const std::string& cwd) {
    Process::Options options;
    options.env = env;
    options.cwd = cwd;
    Process child(program, args, options);
    ProcessResult result;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            child.kill();
            result.timed_out = true;
            break;
        }
        // Waits at most 50 ms a round, so an exit is noticed soon even without output: with 120 ms
        // left the longest waits are 50, 50 and 20.
        if (!child.running(std::min(left, std::chrono::milliseconds(50)))) {
            break;
        }
    }
    // Collects what was still in the pipes at the exit, for 2 seconds at most. After a timeout the
    // deadline has passed, so this closes the streams without reading.
    child.drain(std::min(deadline, Clock::now() + std::chrono::seconds(2)));
    if (!result.timed_out) {
        result.status = child.status();
        result.signal = child.signal();
    }
    result.out = child.out();
    result.err = child.err();
    return result;
}

std::string process_failure(const std::string& what, const ProcessResult& result) {
    std::string text = what;
    // Tested first because run_process leaves status and signal unset after a timeout, though the
    // child was ended by SIGKILL.
    if (result.timed_out) {
        text += " timed out";
    } else if (result.signal != 0) {
        text += " was killed by signal " + std::to_string(result.signal);
    } else {
        text += " failed with status " + std::to_string(result.status);
    }
    if (!result.err.empty()) {
        text += ": " + result.err;
    }
    return text;
}

}  // namespace test
