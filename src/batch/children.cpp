// Starts the batch's children with vfork and exec (no shell, nothing copied of the batch's
// memory), or, for the programs whose code the batch holds, with fork alone, each in a
// process group of its own that dies with the batch, and reads their output through pipes.
// The workers are such copies made once, each fed runs over a Unix socket: the request
// (the program, its folder and arguments) with the run's pipes passed along, and the
// run's start and its status sent back.
#include "children.h"

#include "batch.h"
#include "whole_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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


// ---- the workers ----

// What a worker says over its socket: that a run has started in its folder (stage 0) or
// could not enter it (stage 1, with the errno value), and that a run has ended (stage 2,
// with its status and whether the worker goes on).
struct worker_reply {
    int32_t stage = 0;
    int32_t value = 0;
    int32_t goes_on = 0;
};

constexpr int worker_socket = 3;  // the descriptors of a worker: its socket and /dev/null
constexpr int worker_null = 4;

bool send_reply(const worker_reply& reply) {
    ssize_t sent;
    while ((sent = send(worker_socket, &reply, sizeof reply, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent == static_cast<ssize_t>(sizeof reply);
}

// The threads of this process, or -1 when they cannot be counted.
int thread_count() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = readdir(tasks)) {
        count += entry->d_name[0] != '.';
    }
    closedir(tasks);
    return count;
}

// True when nothing of the run that ended is left in the worker for the next to see: the
// threads the worker had before it (one, or a sanitizer's of its own too), no process of
// its own, no descriptor but the standard ones and the worker's.
bool left_nothing(int threads) {
    int status;
    if (waitpid(-1, &status, WNOHANG) != -1 || errno != ECHILD) {
        return false;
    }
    if (threads < 1 || thread_count() != threads) {
        return false;
    }
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) {
        return false;
    }
    bool clean = true;
    while (const dirent* entry = readdir(fds)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int fd = std::atoi(entry->d_name);
        clean = clean && (fd <= worker_null || fd == dirfd(fds));
    }
    closedir(fds);
    return clean;
}

// A worker from its start to its end: runs what the batch sends until the batch closes its
// socket, or a run leaves something behind.
[[noreturn]] void work(const worker_pool& pool, const child_setup& setup, int socket) {
    setpgid(0, 0);
    // a batch killed outright takes its workers with it
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != setup.batch) {
        _exit(127);
    }
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        dup2(setup.null_fd, fd);
    }
    if (socket != worker_socket) {
        dup3(socket, worker_socket, O_CLOEXEC);
    }
    close_range(worker_socket + 1, ~0U, 0);
    dup3(STDIN_FILENO, worker_null, O_CLOEXEC);
    if (chdir("/") != 0) {
        _exit(127);
    }
    start_whole_files_afresh();
    if (setup.default_pipe) {
        signal(SIGPIPE, SIG_DFL);
    }
    // what every run starts with, and finds again after the one before it
    static struct sigaction actions[NSIG];
    for (int sig = 1; sig < NSIG; ++sig) {
        sigaction(sig, nullptr, &actions[sig]);
    }
    const mode_t mask = umask(0);
    umask(mask);
    std::clearerr(stdout);
    std::clearerr(stderr);
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    sigprocmask(SIG_SETMASK, &setup.mask, nullptr);
    const int threads = thread_count();

    std::vector<char> bytes;
    for (;;) {
        // the request: the program's number, its folder and its arguments, each ended by a
        // zero byte, with its standard output and error
        ssize_t size;
        while ((size = recv(worker_socket, nullptr, 0, MSG_PEEK | MSG_TRUNC)) < 0 && errno == EINTR) {
        }
        if (size <= 0) {
            _exit(0);  // the batch is done with this worker, or gone
        }
        bytes.assign(static_cast<size_t>(size) + 1, 0);
        iovec part{bytes.data(), static_cast<size_t>(size)};
        alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        while ((size = recvmsg(worker_socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
        }
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (size < 5 || !header || header->cmsg_type != SCM_RIGHTS || header->cmsg_len != CMSG_LEN(2 * sizeof(int))) {
            _exit(127);
        }
        int streams[2];
        std::memcpy(streams, CMSG_DATA(header), sizeof streams);
        uint32_t program;
        std::memcpy(&program, bytes.data(), sizeof program);
        if (program >= pool.programs.size()) {
            _exit(127);
        }
        std::vector<char*> argv;
        const char* folder = bytes.data() + sizeof program;
        for (char* at = bytes.data() + sizeof program + std::strlen(folder) + 1; at < bytes.data() + size;
             at += std::strlen(at) + 1) {
            argv.push_back(at);
        }
        const int argc = static_cast<int>(argv.size());
        argv.push_back(nullptr);
        if (chdir(folder) != 0) {
            worker_reply refused{1, errno, 1};
            close(streams[0]);
            close(streams[1]);
            if (!send_reply(refused)) {
                _exit(127);
            }
            continue;
        }
        if (!send_reply(worker_reply{})) {
            _exit(127);
        }
        dup2(streams[0], STDOUT_FILENO);
        dup2(streams[1], STDERR_FILENO);
        close(streams[0]);
        close(streams[1]);
        environ = const_cast<char**>(pool.envp[program].data());
        const int status = pool.programs[program].entry(argc, argv.data());
        // as a program's return from main flushes its streams
        std::fflush(nullptr);
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            dup2(worker_null, fd);
        }
        std::clearerr(stdin);
        std::clearerr(stdout);
        std::clearerr(stderr);
        const bool goes_on = left_nothing(threads) && chdir("/") == 0;
        environ = const_cast<char**>(pool.envp[program].data());
        umask(mask);
        start_whole_files_afresh();
        // what the run ignored or caught in a way of its own
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction now;
            if (sig != SIGKILL && sig != SIGSTOP && sigaction(sig, nullptr, &now) == 0 &&
                (now.sa_handler != actions[sig].sa_handler || now.sa_flags != actions[sig].sa_flags)) {
                sigaction(sig, &actions[sig], nullptr);
            }
        }
        sigprocmask(SIG_SETMASK, &setup.mask, nullptr);
        if (!send_reply(worker_reply{2, status, goes_on}) || !goes_on) {
            _exit(0);
        }
    }
}

// Ends worker `w` (its group killed) and waits for it.
void end_worker(worker& w) {
    if (w.pid > 0) {
        kill(-w.pid, SIGKILL);
        int status;
        while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (w.socket >= 0) {
        close(w.socket);
    }
    w = worker{};
}

// True when worker `w` has ended (and is then reaped).
bool worker_gone(worker& w) {
    siginfo_t info;
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(w.pid), &info, WEXITED | WNOHANG) == 0 && info.si_pid == w.pid) {
        w.pid = -1;
        end_worker(w);
        return true;
    }
    return false;
}

// Starts a worker in place `w`. Returns 0 or errno.
int start_worker(worker_pool& pool, const child_setup& setup, worker& w) {
    if (pool.envp.size() != pool.programs.size()) {
        pool.envp.clear();
        for (const worker_program& p : pool.programs) {
            std::vector<char*> envp;
            for (const std::string& entry : p.env) {
                envp.push_back(const_cast<char*>(entry.c_str()));
            }
            envp.push_back(nullptr);
            pool.envp.push_back(std::move(envp));
        }
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return errno;
    }
    std::fflush(nullptr);  // nothing the batch has not yet written goes out twice
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        work(pool, setup, ends[1]);
    }
    const int error = errno;
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        return error;
    }
    w.pid = pid;
    w.socket = ends[0];
    w.busy = false;
    return 0;
}

// Sends a request to worker `w` and waits for its start. Returns 0, -1 when the worker
// ended (or cannot be written to), or the errno value of a folder it could not enter.
int send_request(worker& w, const std::string& request, int out, int err) {
    iovec part{const_cast<char*>(request.data()), request.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int streams[2] = {out, err};
    std::memcpy(CMSG_DATA(header), streams, sizeof streams);
    ssize_t sent;
    while ((sent = sendmsg(w.socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (sent != static_cast<ssize_t>(request.size())) {
        return -1;
    }
    worker_reply reply;
    ssize_t got;
    while ((got = recv(w.socket, &reply, sizeof reply, 0)) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof reply)) {
        return -1;
    }
    return reply.stage == 0 ? 0 : reply.value;
}

// The end of a run in a worker, when the worker has reported it or has ended itself.
bool worker_run_ended(child& run) {
    worker& w = run.pool->workers[run.worker];
    auto reported = [&] {
        worker_reply reply;
        const ssize_t got = recv(w.socket, &reply, sizeof reply, MSG_DONTWAIT);
        if (got != static_cast<ssize_t>(sizeof reply) || reply.stage != 2) {
            return false;
        }
        run.wait_status = (reply.value & 0xff) << 8;  // as waitpid gives an exit status
        w.busy = false;
        if (!reply.goes_on) {
            end_worker(w);
        }
        return true;
    };
    bool ended = reported();
    if (!ended) {
        siginfo_t info;
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(w.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != w.pid) {
            return false;
        }
        // the end may have been reported just before the worker went
        if (!reported()) {
            kill(-w.pid, SIGKILL);
            while (waitpid(w.pid, &run.wait_status, 0) < 0 && errno == EINTR) {
            }
            w.pid = -1;
            end_worker(w);
        } else if (w.pid > 0) {
            end_worker(w);
        }
    }
    read_child(run);
    close_fd(run.out);
    close_fd(run.err);
    run.status_fd = -1;
    run.pool = nullptr;
    return true;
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
    if (run.pool) {
        return worker_run_ended(run);
    }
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

std::string start_in_worker(worker_pool& pool, const child_setup& setup, size_t program, const std::string& name,
                            const std::vector<std::string>& args, const std::string& folder, child& run) {
    run = child{};
    auto failed = [&](int error, std::string why) {
        run.start_error = error;
        run.start_why = why;
        return why;
    };
    std::string request(sizeof(uint32_t), '\0');
    const uint32_t number = static_cast<uint32_t>(program);
    std::memcpy(&request[0], &number, sizeof number);
    request += folder;
    request += '\0';
    for (const std::string& arg : args) {
        request += arg;
        request += '\0';
    }
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        return failed(errno, "cannot run " + name + ": " + std::strerror(errno));
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int error = errno;
        close(out_pipe[0]);
        close(out_pipe[1]);
        return failed(error, "cannot run " + name + ": " + std::strerror(error));
    }
    auto close_pipes = [&] {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    };
    // an idle worker, or a new one; one that ended meanwhile, or ends before the run starts,
    // is replaced once
    for (int attempt = 0;; ++attempt) {
        size_t k = 0;
        while (k < pool.workers.size() && (pool.workers[k].busy || (pool.workers[k].pid > 0 && worker_gone(pool.workers[k])))) {
            ++k;
        }
        if (k == pool.workers.size()) {
            pool.workers.emplace_back();
        }
        worker& w = pool.workers[k];
        if (w.pid < 0) {
            if (const int error = start_worker(pool, setup, w)) {
                close_pipes();
                return failed(error, "cannot run " + name + ": " + std::strerror(error));
            }
        }
        const int started = send_request(w, request, out_pipe[1], err_pipe[1]);
        if (started < 0) {
            end_worker(w);
            if (attempt == 0) {
                continue;
            }
            close_pipes();
            return failed(0, "cannot run " + name + ": its worker ended before the run");
        }
        if (started > 0) {
            close_pipes();
            return failed(started, "cannot enter " + folder + ": " + std::strerror(started));
        }
        close(out_pipe[1]);
        close(err_pipe[1]);
        w.busy = true;
        run.pid = w.pid;
        run.out = out_pipe[0];
        run.err = err_pipe[0];
        run.pool = &pool;
        run.worker = k;
        run.status_fd = w.socket;
        fcntl(run.out, F_SETFL, fcntl(run.out, F_GETFL) | O_NONBLOCK);
        fcntl(run.err, F_SETFL, fcntl(run.err, F_GETFL) | O_NONBLOCK);
        return "";
    }
}

bool end_idle_worker(worker_pool& pool) {
    for (worker& w : pool.workers) {
        if (w.pid > 0 && !w.busy) {
            end_worker(w);
            return true;
        }
    }
    return false;
}

void stop_workers(worker_pool& pool) {
    for (worker& w : pool.workers) {
        end_worker(w);
    }
    pool.workers.clear();
}

}  // namespace batch
