// The children a batch starts from its own code: a forked copy that calls a program's main
// finds itself as an exec'd program would (its folder, its arguments and environment, its
// streams on the batch's pipes, no descriptor or signal handler of the batch's), and the
// batch sees its lines, its status and a start that failed as it sees a program's. A
// long-lived worker runs one main after another and each finds itself as the first did,
// whatever the one before it changed; a run that crashes, hangs or leaves something behind
// costs that run only.
#include "children.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dc6_builder.h"
#include "whole_file.h"

#include <pthread.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int inherited_fd = -1;  // a descriptor of the "batch" the copy must not hold

void on_usr1(int) {}

// What the copy finds, one line each on standard output; a line on standard error; its
// status 3.
int report_main(int argc, char** argv) {
    std::string words;
    for (int k = 0; k < argc; ++k) {
        words += std::string(k ? " " : "") + argv[k];
    }
    std::printf("args %s\n", words.c_str());
    char folder[4096];
    std::printf("folder %s\n", getcwd(folder, sizeof folder) ? folder : "?");
    const char* given = std::getenv("CHILD_TEST_VALUE");
    std::printf("env %s\n", given ? given : "(none)");
    std::printf("batch-only %s\n", std::getenv("BATCH_ONLY_VALUE") ? "seen" : "(none)");
    std::printf("inherited fd %s\n", fcntl(inherited_fd, F_GETFD) == -1 ? "closed" : "open");
    struct sigaction usr1;
    sigaction(SIGUSR1, nullptr, &usr1);
    std::printf("usr1 %s\n", usr1.sa_handler == SIG_DFL ? "default" : "caught");
    struct sigaction term;
    sigaction(SIGTERM, nullptr, &term);
    std::printf("term %s\n", term.sa_handler == SIG_DFL ? "default" : "caught");
    std::printf("stdout error %d\n", std::ferror(stdout) ? 1 : 0);
    std::fprintf(stderr, "report: a line on standard error\n");
    return 3;
}

int crash_main(int, char**) {
    std::signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
    return 0;  // not reached
}

batch::child_setup setup_here(int null_fd) {
    batch::child_setup setup;
    setup.null_fd = null_fd;
    sigprocmask(SIG_SETMASK, nullptr, &setup.mask);
    setup.batch = getpid();
    return setup;
}

void wait_for(batch::child& run) {
    while (!batch::child_ended(run)) {
        batch::read_child(run);
        usleep(1000);
    }
}

TEST(BatchChildren, ACopyRunningAMainFindsItselfAsAStartedProgramWould) {
    test::TempDir dir;
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    inherited_fd = open(dir.path.c_str(), O_RDONLY);  // not close-on-exec: only an exec would drop it
    ASSERT_GE(inherited_fd, 0);
    // the batch's own state: a handler, the whole-file writer's handlers, output not yet written
    std::signal(SIGUSR1, on_usr1);
    prepare_whole_file_signals();
    setenv("BATCH_ONLY_VALUE", "1", 1);
    std::fputs("", stdout);

    batch::child run;
    const std::string why = batch::start_child(setup_here(null_fd), "/the/program", {"cellcut", "a.dc6", "-nowindow"},
                                               {"CHILD_TEST_VALUE=given"}, dir.path, run, report_main);
    ASSERT_EQ(why, "");
    run.keep_out_lines = true;
    run.keep_err_lines = true;
    wait_for(run);
    ASSERT_TRUE(WIFEXITED(run.wait_status));
    EXPECT_EQ(WEXITSTATUS(run.wait_status), 3);
    char real[4096];
    ASSERT_TRUE(realpath(dir.path.c_str(), real));
    const std::vector<std::string> expected{"args cellcut a.dc6 -nowindow",
                                            std::string("folder ") + real,
                                            "env given",
                                            "batch-only (none)",
                                            "inherited fd closed",
                                            "usr1 default",
                                            "term default",
                                            "stdout error 0"};
    EXPECT_EQ(run.out_lines, expected);
    EXPECT_EQ(run.err_lines, std::vector<std::string>{"report: a line on standard error"});

    // the batch keeps what it had
    struct sigaction usr1;
    sigaction(SIGUSR1, nullptr, &usr1);
    EXPECT_EQ(usr1.sa_handler, on_usr1);
    EXPECT_NE(fcntl(inherited_fd, F_GETFD), -1);
    std::signal(SIGUSR1, SIG_DFL);
    unsetenv("BATCH_ONLY_VALUE");
    close(inherited_fd);
    close(null_fd);
}

TEST(BatchChildren, AFolderThatCannotBeEnteredAndACrashAreSeenAsForAProgram) {
    test::TempDir dir;
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    batch::child run;
    const std::string missing = dir.path + "/no such folder";
    const std::string why =
        batch::start_child(setup_here(null_fd), "/the/program", {"cellcut"}, {}, missing, run, report_main);
    EXPECT_EQ(why, "cannot enter " + missing + ": No such file or directory");
    EXPECT_EQ(run.start_error, ENOENT);

    batch::child crashed;
    ASSERT_EQ(batch::start_child(setup_here(null_fd), "/the/program", {"cellcut"}, {}, dir.path, crashed, crash_main),
              "");
    wait_for(crashed);
    ASSERT_TRUE(WIFSIGNALED(crashed.wait_status));
    EXPECT_EQ(WTERMSIG(crashed.wait_status), SIGSEGV);
    close(null_fd);
}

// ---- workers ----

// What a run finds, one line each, and then what it changes for a run after it: its
// folder, umask, environment, a signal ignored, a signal blocked, standard input closed
// and an error mark on standard output. Status 4.
int meddling_main(int argc, char** argv) {
    char folder[4096];
    std::printf("args %d %s\n", argc, argc > 1 ? argv[1] : "");
    std::printf("folder %s\n", getcwd(folder, sizeof folder) ? folder : "?");
    const mode_t mask = umask(0);
    std::printf("umask %03o\n", static_cast<unsigned>(mask));
    const char* given = std::getenv("CHILD_TEST_VALUE");
    std::printf("env %s, meddled %s\n", given ? given : "(none)", std::getenv("MEDDLED") ? "seen" : "(none)");
    struct sigaction usr1;
    sigaction(SIGUSR1, nullptr, &usr1);
    std::printf("usr1 %s\n", usr1.sa_handler == SIG_DFL ? "default" : usr1.sa_handler == SIG_IGN ? "ignored" : "caught");
    sigset_t blocked;
    sigprocmask(SIG_SETMASK, nullptr, &blocked);
    std::printf("usr2 %s\n", sigismember(&blocked, SIGUSR2) ? "blocked" : "open");
    std::printf("stdin %s\n", fcntl(STDIN_FILENO, F_GETFD) == -1 ? "closed" : "open");
    std::printf("stdout error %d\n", std::ferror(stdout) ? 1 : 0);
    std::fprintf(stderr, "meddling in %s\n", argc > 1 ? argv[1] : "");
    std::fflush(stdout);

    (void)!chdir("/tmp");
    umask(077);
    setenv("MEDDLED", "1", 1);
    setenv("CHILD_TEST_VALUE", "changed", 1);
    std::signal(SIGUSR1, SIG_IGN);
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    sigprocmask(SIG_BLOCK, &usr2, nullptr);
    close(STDIN_FILENO);
    // an error mark on standard output: a write while it is closed
    const int saved = dup(STDOUT_FILENO);
    close(STDOUT_FILENO);
    std::fputs("lost", stdout);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return 4;
}

int hang_main(int, char**) {
    std::puts("hanging");
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}

void* sleeper(void*) {
    for (;;) {
        pause();
    }
}

// Ends well, but leaves a thread running.
int thread_leaving_main(int, char**) {
    pthread_t thread;
    pthread_create(&thread, nullptr, sleeper, nullptr);
    pthread_detach(thread);
    std::puts("left a thread");
    return 0;
}

// Ends well, but leaves a file open.
int file_leaving_main(int, char**) {
    (void)open("/dev/null", O_RDONLY);
    std::puts("left a file open");
    return 0;
}

struct pool_fixture {
    test::TempDir dir;
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    batch::child_setup setup = setup_here(null_fd);
    batch::worker_pool pool;

    explicit pool_fixture(std::vector<batch::child_main> entries) {
        for (batch::child_main entry : entries) {
            pool.programs.push_back({entry, {"CHILD_TEST_VALUE=given"}});
        }
    }
    ~pool_fixture() {
        batch::stop_workers(pool);
        close(null_fd);
    }

    // Runs programs[program] in `folder` to its end; the worker's pid in `pid`.
    batch::child run(size_t program, const std::string& arg, pid_t& pid, const std::string& folder = "") {
        batch::child run;
        EXPECT_EQ(batch::start_in_worker(pool, setup, program, "/the/program", {"program", arg},
                                         folder.empty() ? dir.path : folder, run),
                  "");
        pid = run.pid;
        run.keep_out_lines = true;
        run.keep_err_lines = true;
        if (run.pid > 0) {
            wait_for(run);
        }
        return run;
    }
};

TEST(BatchWorkers, EachRunInOneWorkerFindsItselfAsTheFirstDid) {
    pool_fixture f({meddling_main});
    std::vector<std::vector<std::string>> seen;
    std::vector<pid_t> workers;
    for (const char* arg : {"first", "second", "third"}) {
        pid_t pid;
        batch::child run = f.run(0, arg, pid);
        ASSERT_TRUE(WIFEXITED(run.wait_status)) << arg;
        EXPECT_EQ(WEXITSTATUS(run.wait_status), 4) << arg;
        EXPECT_EQ(run.err_lines, std::vector<std::string>{std::string("meddling in ") + arg});
        ASSERT_FALSE(run.out_lines.empty());
        EXPECT_EQ(run.out_lines[0], std::string("args 2 ") + arg);
        seen.emplace_back(run.out_lines.begin() + 1, run.out_lines.end());
        workers.push_back(pid);
    }
    char real[4096];
    ASSERT_TRUE(realpath(f.dir.path.c_str(), real));
    const mode_t mask = umask(0);
    umask(mask);
    char mask_text[8];
    std::snprintf(mask_text, sizeof mask_text, "%03o", static_cast<unsigned>(mask));
    const std::vector<std::string> fresh{std::string("folder ") + real,
                                         std::string("umask ") + mask_text,
                                         "env given, meddled (none)",
                                         "usr1 default",
                                         "usr2 open",
                                         "stdin open",
                                         "stdout error 0"};
    for (const std::vector<std::string>& lines : seen) {
        EXPECT_EQ(lines, fresh);
    }
    // one worker did them all
    EXPECT_EQ(workers[1], workers[0]);
    EXPECT_EQ(workers[2], workers[0]);
}

// A run that crashes, one that hangs (stopped as the time limit stops it), and one that
// leaves a thread or a file behind end their worker; the next run gets a new one and goes
// as the first would.
TEST(BatchWorkers, ARunThatCrashesHangsOrLeavesSomethingCostsThatRunOnly) {
    struct Case {
        const char* name;
        batch::child_main entry;
        bool stopped;  // hangs until stopped
        int signal;    // the run's end by a signal, or 0: status 0
    };
    for (const Case& c : {Case{"crash", crash_main, false, SIGSEGV}, Case{"hang", hang_main, true, SIGTERM},
                          Case{"thread left", thread_leaving_main, false, 0},
                          Case{"file left", file_leaving_main, false, 0}}) {
        SCOPED_TRACE(c.name);
        pool_fixture f({report_main, c.entry});
        pid_t before;
        batch::child first = f.run(0, "a.dc6", before);
        ASSERT_TRUE(WIFEXITED(first.wait_status));
        EXPECT_EQ(WEXITSTATUS(first.wait_status), 3);

        batch::child bad;
        ASSERT_EQ(batch::start_in_worker(f.pool, f.setup, 1, "/the/program", {"program"}, f.dir.path, bad), "");
        EXPECT_EQ(bad.pid, before);
        if (c.stopped) {
            // its first line is out: the run is under way
            while (bad.out_lines.empty() && bad.message.empty()) {
                bad.keep_out_lines = true;
                batch::read_child(bad);
                usleep(1000);
            }
            batch::signal_child(bad, SIGTERM);
        }
        wait_for(bad);
        if (c.signal != 0) {
            ASSERT_TRUE(WIFSIGNALED(bad.wait_status));
            EXPECT_EQ(WTERMSIG(bad.wait_status), c.signal);
        } else {
            ASSERT_TRUE(WIFEXITED(bad.wait_status));
            EXPECT_EQ(WEXITSTATUS(bad.wait_status), 0);
        }
        // the worker is gone: no process of that id is left
        EXPECT_EQ(kill(before, 0), -1);

        pid_t after;
        batch::child next = f.run(0, "b.dc6", after);
        EXPECT_NE(after, before);
        ASSERT_TRUE(WIFEXITED(next.wait_status));
        EXPECT_EQ(WEXITSTATUS(next.wait_status), 3);
        ASSERT_FALSE(first.out_lines.empty());
        std::vector<std::string> expected = first.out_lines;
        expected[0] = "args program b.dc6";
        EXPECT_EQ(next.out_lines, expected);
    }
}

TEST(BatchWorkers, AFolderThatCannotBeEnteredIsSaidAndTheWorkerGoesOn) {
    pool_fixture f({report_main});
    pid_t before;
    f.run(0, "a.dc6", before);
    batch::child run;
    const std::string missing = f.dir.path + "/no such folder";
    EXPECT_EQ(batch::start_in_worker(f.pool, f.setup, 0, "/the/program", {"program"}, missing, run),
              "cannot enter " + missing + ": No such file or directory");
    EXPECT_EQ(run.start_error, ENOENT);
    pid_t after;
    batch::child next = f.run(0, "b.dc6", after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(WEXITSTATUS(next.wait_status), 3);
}

bool process_is_gone(pid_t pid) {
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!stat) {
        return true;
    }
    char state = '?';
    (void)!std::fscanf(stat, "%*d (%*[^)]) %c", &state);
    std::fclose(stat);
    return state == 'Z' || state == 'X';
}

// A batch killed outright takes its workers with it, busy or waiting for work.
TEST(BatchWorkers, GoWithABatchKilledOutright) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t batch = fork();
    ASSERT_GE(batch, 0);
    if (batch == 0) {
        close(report[0]);
        pool_fixture f({hang_main, report_main});
        pid_t pids[2];
        batch::child busy;
        if (!batch::start_in_worker(f.pool, f.setup, 0, "/the/program", {"program"}, f.dir.path, busy).empty()) {
            _exit(1);
        }
        pids[0] = busy.pid;
        batch::child idle = f.run(1, "a.dc6", pids[1]);
        (void)!write(report[1], pids, sizeof pids);
        for (;;) {
            pause();
        }
    }
    close(report[1]);
    pid_t workers[2] = {-1, -1};
    ASSERT_EQ(read(report[0], workers, sizeof workers), static_cast<ssize_t>(sizeof workers));
    close(report[0]);
    EXPECT_NE(workers[0], workers[1]);
    for (pid_t pid : workers) {
        EXPECT_FALSE(process_is_gone(pid));
    }
    kill(batch, SIGKILL);
    int status;
    ASSERT_EQ(waitpid(batch, &status, 0), batch);
    for (pid_t pid : workers) {
        for (int tries = 0; tries < 10000 && !process_is_gone(pid); ++tries) {
            usleep(1000);
        }
        EXPECT_TRUE(process_is_gone(pid)) << pid;
    }
}

}  // namespace
