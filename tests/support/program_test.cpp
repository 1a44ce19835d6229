// The frame every program runs in, each case in a child process of its own (the frame
// owns the process's descriptors and its standard output): what the program's lines say,
// its standard output and its exit status, for bodies that end well, fail, throw, print
// into a full or a closed standard output, or are not called at all for "--version".
#include "program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// ---- bodies ----

int says_hello(int, char**) {
    std::printf("hello\n");
    return 0;
}

int says_hello_and_fails(int, char**) {
    std::printf("hello\n");
    return 2;
}

// looks at its standard output itself, as cellcut does, and says the failure once
int says_hello_and_looks(int, char**) {
    std::printf("hello\n");
    return finish_standard_output(0);
}

int runs_out_of_memory(int, char**) {
    std::printf("half a line");
    throw std::bad_alloc();
}

int throws_a_failure(int, char**) {
    throw std::runtime_error("the disk is on fire");
}

int throws_anything(int, char**) {
    throw 7;
}

int returns_256(int, char**) {
    return 256;
}

int returns_minus_one(int, char**) {
    return -1;
}

int says_a_line(int, char**) {
    std::printf("first on standard output\n");
    say_line("then this");
    return 0;
}

// The descriptor a file opened first gets, written as the body's status: closed
// standard descriptors must have been taken before the body runs.
int opens_a_file(int, char**) {
    const int fd = open("/dev/null", O_RDONLY);
    return fd;
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string read_all_of(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

enum class output_to { pipe, full, closed };

// `program` run by the frame in a child, with standard output as asked; standard error
// always a pipe. argv[0] is `argv0`, then `args`.
Outcome run_framed(const program_info& program, std::vector<std::string> args, output_to out_to,
                   const char* argv0 = "prog", bool close_input = false) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        if (out_to == output_to::pipe) {
            dup2(out_pipe[1], 1);
        } else if (out_to == output_to::full) {
            const int full = open("/dev/full", O_WRONLY);
            dup2(full, 1);
            close(full);
        } else {
            close(1);
        }
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        if (close_input) {
            close(0);
        }
        std::vector<std::string> words{argv0};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) {
            argv.push_back(&w[0]);
        }
        argv.push_back(nullptr);
        const int status = run_program(program, static_cast<int>(words.size()), argv.data());
        std::fflush(nullptr);
        _exit(status);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    Outcome o;
    // both pipes read to their ends; what a child writes here is small enough for a pipe
    o.err = read_all_of(err_pipe[0]);
    o.out = read_all_of(out_pipe[0]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return o;
}

struct FrameCase {
    const char* name;
    int (*body)(int, char**);
    output_to out_to;
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class Frame : public testing::TestWithParam<FrameCase> {};

TEST_P(Frame, SaysWhatWentWrongOnceAndEndsWithTheRightStatus) {
    const FrameCase& c = GetParam();
    const Outcome o = run_framed({"prog", c.body}, {"a", "b"}, c.out_to);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Frame,
    testing::Values(
        FrameCase{"ends_well", says_hello, output_to::pipe, 0, "hello\n", ""},
        FrameCase{"ends_well_into_a_full_disk", says_hello, output_to::full, 1, "",
                  "prog: standard output: No space left on device\n"},
        FrameCase{"ends_well_into_a_closed_output", says_hello, output_to::closed, 1, "",
                  "prog: standard output: Bad file descriptor\n"},
        // the body's own failure is its status; a body that failed said what it had to
        FrameCase{"fails_with_its_own_status", says_hello_and_fails, output_to::pipe, 2, "hello\n", ""},
        FrameCase{"fails_into_a_full_disk", says_hello_and_fails, output_to::full, 2, "", ""},
        FrameCase{"looked_itself_said_once", says_hello_and_looks, output_to::full, 1, "",
                  "prog: standard output: No space left on device\n"},
        FrameCase{"runs_out_of_memory", runs_out_of_memory, output_to::pipe, 1, "half a line",
                  "prog: not enough memory\n"},
        FrameCase{"throws_a_failure", throws_a_failure, output_to::pipe, 1, "", "prog: the disk is on fire\n"},
        FrameCase{"throws_anything", throws_anything, output_to::pipe, 1, "",
                  "prog: stopped by an unknown failure\n"},
        FrameCase{"status_256_is_no_success", returns_256, output_to::pipe, 1, "", ""},
        FrameCase{"negative_status_is_a_failure", returns_minus_one, output_to::pipe, 1, "", ""},
        // what is on standard output before a line comes out before it
        FrameCase{"a_line_after_output", says_a_line, output_to::pipe, 0, "first on standard output\n",
                  "prog: then this\n"}),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

int body_calls = 0;
int counts_calls(int, char**) {
    ++body_calls;
    std::printf("body\n");
    return 0;
}

TEST(Frame, AnswersVersionFirstWithoutTheBody) {
    struct VersionCase {
        std::vector<std::string> args;
        bool answered;
    };
    const VersionCase cases[] = {
        {{"--version"}, true},
        {{"--VERSION"}, true},
        {{"--Version", "more"}, true},
        {{"dir", "--version"}, false},  // only first: a later one is the program's to refuse
        {{"-version"}, false},
        {{}, false},
    };
    for (const VersionCase& c : cases) {
        const std::string shown = c.args.empty() ? "(none)" : c.args[0];
        const Outcome o = run_framed({"cellcut-thing", counts_calls}, c.args, output_to::pipe);
        EXPECT_EQ(o.status, 0) << shown;
        EXPECT_EQ(o.err, "") << shown;
        if (c.answered) {
            EXPECT_EQ(o.out.rfind("cellcut-thing ", 0), 0u) << shown << ": " << o.out;
            EXPECT_EQ(o.out.find('\n'), o.out.size() - 1) << shown << ": one line";
            EXPECT_GT(o.out.size(), std::string("cellcut-thing \n").size()) << shown;
        } else {
            EXPECT_EQ(o.out, "body\n") << shown;
        }
    }
    // the version has nowhere to go: a line and status 1
    const Outcome full = run_framed({"prog", counts_calls}, {"--version"}, output_to::full);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "prog: standard output: No space left on device\n");
}

TEST(Frame, TakesClosedStandardDescriptorsBeforeTheBody) {
    // standard input closed: the first file the body opens must not become descriptor 0
    const Outcome input = run_framed({"prog", opens_a_file}, {}, output_to::pipe, "prog", true);
    EXPECT_GT(input.status, 2);
    // standard output closed: neither 1, and the body's output is lost, not written anywhere
    const Outcome output = run_framed({"prog", opens_a_file}, {}, output_to::closed);
    EXPECT_GT(output.status, 2);
}

TEST(Frame, NamesItsLinesByTheProgramsOwnNameOrItsWrappers) {
    struct NameCase {
        const char* own;
        const char* given;
        bool wrapper_name;
        const char* shown;
    };
    const NameCase cases[] = {
        {"cellcut-export", "cellcut-export", false, "cellcut-export"},
        {"cellcut-export", "/usr/local/bin/cellcut-export", false, "cellcut-export"},
        {"cellcut-export", "exported", false, "cellcut-export"},
        {"cellcut-export", nullptr, false, "cellcut-export"},
        {"cellcut-batch", "build/cellcut-batch", true, "cellcut-batch"},
        {"cellcut-batch", "scripts/batch", true, "scripts/batch"},
        {"cellcut-batch", "", true, "cellcut-batch"},
        {"cellcut-batch", nullptr, true, "cellcut-batch"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(shown_program_name(c.own, c.given, c.wrapper_name), c.shown) << (c.given ? c.given : "(null)");
    }
    const Outcome wrapped = run_framed({"cellcut-batch", throws_a_failure, true}, {}, output_to::pipe, "scripts/batch");
    EXPECT_EQ(wrapped.err, "scripts/batch: the disk is on fire\n");
    const Outcome by_path = run_framed({"cellcut-pack", throws_a_failure}, {}, output_to::pipe, "./build/packer");
    EXPECT_EQ(by_path.err, "cellcut-pack: the disk is on fire\n");
}

TEST(Frame, ExitStatusKeepsEveryShellStatusAndNoFalseSuccess) {
    EXPECT_EQ(exit_status(0), 0);
    EXPECT_EQ(exit_status(1), 1);
    EXPECT_EQ(exit_status(2), 2);
    EXPECT_EQ(exit_status(130), 130);
    EXPECT_EQ(exit_status(255), 255);
    EXPECT_EQ(exit_status(256), 1);
    EXPECT_EQ(exit_status(512), 1);
    EXPECT_EQ(exit_status(-1), 1);
}

}  // namespace
