// The children a batch starts from its own code: a forked copy that calls a program's main
// finds itself as an exec'd program would (its folder, its arguments and environment, its
// streams on the batch's pipes, no descriptor or signal handler of the batch's), and the
// batch sees its lines, its status and a start that failed as it sees a program's.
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

#include <fcntl.h>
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

}  // namespace
