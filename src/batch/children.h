// The child processes of a batch: a conversion or an export started in its output folder
// without a shell, or run in one of the batch's long-lived workers, its output read
// through pipes, its time limit kept, its end seen.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include <sys/types.h>

namespace batch {

struct worker_pool;

// How every child starts: standard input from /dev/null, the signals the batch blocks
// unblocked, SIGPIPE as it was when the batch started, and SIGTERM when the batch dies.
struct child_setup {
    int null_fd = -1;
    sigset_t mask;           // the signal mask the batch started with
    bool default_pipe = false;  // SIGPIPE back to its default action
    pid_t batch = 0;         // the batch's process id
};

// A running child, the leader of a process group of its own.
struct child {
    pid_t pid = -1;
    int out = -1;  // read ends of its standard output and error, not blocking
    int err = -1;
    std::string out_part;  // an unfinished last line
    std::string err_part;
    bool out_cut = false;  // the unfinished line was cut: the rest of it is dropped
    bool err_cut = false;
    std::vector<std::string> out_lines;  // its lines, when kept
    bool keep_out_lines = false;
    std::string message;   // the last line of standard output that is no progress line
    std::string err_last;  // the last line of standard error that is not blank
    std::vector<std::string> err_lines;  // its lines that are not blank (the first 256), when kept
    bool keep_err_lines = false;
    double deadline = 0;   // when it is stopped (the time limit)
    double kill_at = 0;    // when a stopped child that is still there is killed; 0: not stopped
    bool timed_out = false;
    int wait_status = 0;
    // When it could not be started: the errno value (EAGAIN: no process to be had under
    // the process limit) and the line start_child returned.
    int start_error = 0;
    std::string start_why;
    // A run in one of a pool's workers: the pool, the worker's place in it, and the socket
    // its end is reported on (to be watched with its pipes); pid is then the worker's.
    worker_pool* pool = nullptr;
    size_t worker = 0;
    int status_fd = -1;
};

// Monotonic seconds.
double now();

// A program of the family whose code the batch holds itself: its main, called in a copy of
// the batch (fork without exec) in place of starting the program anew. A child started so
// is the same process to the batch as one that runs the program (a group of its own, the
// same descriptors, signals, environment and time limit), and costs no program start.
using child_main = int (*)(int argc, char** argv);

// Starts `program` with `args` (args[0] included) and `env` in `folder`; with `entry`, a
// copy of the batch that calls entry(args) and ends with what it returns, `program` being
// the file of that same code. Returns an empty string, or why it could not start ("cannot
// enter FOLDER: ...", "cannot run PROGRAM: ..."), also kept in run.start_why with its
// errno value in run.start_error.
std::string start_child(const child_setup& setup, const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, const std::string& folder, child& run,
                        child_main entry = nullptr);
// --- long-lived workers ---
//
// Copies of the batch made once each, that run one program's main after another, each run
// in a folder of its own with its output on pipes of its own, as a child started by
// start_child would. A worker is the leader of a process group of its own and dies with the
// batch; a run that crashes, hangs (its group killed) or leaves anything behind that the
// next could see (a thread, a process, an open file) ends its worker, which the next run
// replaces. Between runs a worker puts back its folder, standard descriptors and streams,
// environment, umask, signal actions and mask.

// A program the workers can run: its main and its environment ("NAME=VALUE" each).
struct worker_program {
    child_main entry = nullptr;
    std::vector<std::string> env;
};

struct worker {
    pid_t pid = -1;  // -1: none (not started yet, or ended)
    int socket = -1;
    bool busy = false;
};

struct worker_pool {
    // Fixed before the first worker starts: every worker can run each of them.
    std::vector<worker_program> programs;
    std::vector<worker> workers;
    std::vector<std::vector<char*>> envp;  // programs[k].env as execve takes it
};

// Starts programs[program] of `pool` with `args` (args[0] included) in `folder`, in an
// idle worker (a new one when none is idle). `name` is the program's file, for the lines.
// Returns what start_child returns for the same failures.
std::string start_in_worker(worker_pool& pool, const child_setup& setup, size_t program, const std::string& name,
                            const std::vector<std::string>& args, const std::string& folder, child& run);
// Ends a worker of the pool that waits for work, if there is one (its process is wanted
// elsewhere). True when one was ended.
bool end_idle_worker(worker_pool& pool);
// Ends every worker of the pool and waits for them. No run may be under way.
void stop_workers(worker_pool& pool);

// Reads what the child wrote so far (until it would block). Returns false at the end of
// both streams.
bool read_child(child& run);
// True once the child has ended (for a run in a worker: once the worker has reported its
// end, or has itself ended): its group is killed (nothing it started runs on), it is
// reaped and the rest of its output read; its pipes are closed.
bool child_ended(child& run);
// Sends `sig` to the child's process group.
void signal_child(const child& run, int sig);

}  // namespace batch
