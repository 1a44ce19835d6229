// Child processes with explicit argument lists and environments, never a shell: the one
// way the tests, their picture readers and the scripts' window runs start a program.
// Every wait is bounded; failures are thrown, never reported through a test framework.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <string>
#include <vector>

namespace test {

using Clock = std::chrono::steady_clock;

// The system's own program of that name: looked up in /usr/bin first, where the
// distribution puts ImageMagick, Python and the X tools, so that a wrapper of the same
// name elsewhere on PATH is not taken; then along PATH. A name with a '/' is a path
// already. Throws std::runtime_error when there is none.
std::string find_executable(const std::string& name);

// The environment a child gets: PATH, HOME, the sanitizers' option variables when they
// are set, DISPLAY when `display` is not empty, then the extra NAME=VALUE entries.
std::vector<std::string> child_environment(const std::string& display, const std::vector<std::string>& extra = {});

// A descriptor moved out of the way of 0 to 3, which a child's set-up overwrites (a test
// program started without standard input could otherwise get 0 from pipe() or open()),
// close-on-exec. Returns a negative `fd` as it is; throws std::runtime_error when it
// cannot be moved.
int above_stdio(int fd);

// A pipe whose two ends lie above descriptor 3, both close-on-exec. Throws
// std::runtime_error when none can be made.
struct Pipe {
    int read = -1;
    int write = -1;
};
Pipe make_pipe();

// Closes the descriptor unless it is negative, and marks it closed.
void close_fd(int& fd);

// One child process: the leader of a process group of its own, with standard input from
// /dev/null and standard output and error read through pipes. It dies with the test
// program; destroying the object kills its whole group if it still runs, and reaps it.
class Process {
public:
    struct Options {
        std::vector<std::string> env;  // the whole environment, NAME=VALUE entries
        std::string cwd;               // empty: the test program's working folder
        int stdout_fd = -1;            // -1: a pipe, collected in out()
        int stderr_fd = -1;            // -1: a pipe, collected in err()
        int extra_fd = -1;             // handed to the child as descriptor 3 when not -1
        int death_signal = SIGKILL;    // what the child gets if the test program dies first
        // Resource limits set in the child (setrlimit, soft and hard limit alike).
        std::vector<std::pair<int, uint64_t>> limits;
    };

    // Starts `program` (a path) with `args`. Throws std::runtime_error when it cannot be
    // executed.
    Process(const std::string& program, const std::vector<std::string>& args, const Options& options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Waits up to `wait` for output, reads what has come and looks whether the child has
    // ended. True while it runs.
    bool running(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // After the end: reads the rest of the output, until both streams end or `until`
    // passes (a child of the child may hold them open).
    void drain(Clock::time_point until);
    // Kills the whole process group and reaps the child.
    void kill();
    // Sends SIGTERM to the child alone, gives it `grace` to end, then kills the group.
    void stop(std::chrono::milliseconds grace);

    pid_t pid() const { return pid_; }
    bool ended() const { return ended_; }
    // The exit status, or -1 while it runs and after a signal.
    int status() const;
    // The signal that ended it, or 0.
    int signal() const;
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    void close_streams();

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool ended_ = false;
    int wait_status_ = 0;
    std::string out_;
    std::string err_;
};

struct ProcessResult {
    int status = -1;  // the exit status; -1 after a signal or the time-out
    int signal = 0;
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs `program` (a path) to its end, but no longer than `deadline`, when it is killed
// and the result says so. Throws std::runtime_error when it cannot be executed.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, Clock::time_point deadline,
                          const std::string& cwd = "");

// "... timed out" or "... failed with status N", with what the program put on standard
// error, for messages.
std::string process_failure(const std::string& what, const ProcessResult& result);

}  // namespace test
