// What the tool says about the mistakes people make, seen from outside: each line on
// standard error, each exit status, and a standard output that is byte for byte what the
// tool has always printed for the run (the same run without the mistake, or the historic
// text itself). The palette hint only at a terminal, shown with a pseudo-terminal as
// standard error; the key wait of a window run under the virtual display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_line.h"
#include "dc6_builder.h"
#include "e2e.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
constexpr int T = test::transparent;

// hero.dc6, three frames; heros.dc6, two; p.pal, a whole palette.
void write_inputs(const test::TempDir& dir) {
    test::Dc6Builder body;
    body.add(test::frame_of({{1, 2, 3}, {4, T, 5}}, -1, 2));
    body.add(test::frame_of({{6, 7}}, 0, 1));
    body.add(test::frame_of({{8}, {9}}, 1, 0));
    test::write_file(dir.file("hero.dc6"), body.build());
    test::Dc6Builder skill;
    skill.add(test::frame_of({{200, 201}}, 0, 1));
    skill.add(test::frame_of({{202}}, 1, 1));
    test::write_file(dir.file("heros.dc6"), skill.build());
    Bytes palette;
    for (int k = 0; k < 768; ++k) {
        palette.push_back(static_cast<uint8_t>(k * 7));
    }
    test::write_file(dir.file("p.pal"), palette);
}

const std::string shutdown = test::shutdown_lines;

struct DiagnosticCase {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // all of standard error
    int status;
    // Standard output is that of this run without the mistake, made beside it, ...
    std::vector<std::string> same_as;
    // ... or, when same_as is empty, this text.
    std::string out;
    // Done to the folder before the run.
    std::function<void(const test::TempDir&)> prepare;
    std::vector<std::pair<int, uint64_t>> limits;
};

void PrintTo(const DiagnosticCase& c, std::ostream* os) {
    *os << c.name;
}

DiagnosticCase case_of(const char* name, std::vector<std::string> args, std::string err, int status) {
    DiagnosticCase c;
    c.name = name;
    c.args = std::move(args);
    c.err = std::move(err);
    c.status = status;
    return c;
}

DiagnosticCase same_run(const char* name, std::vector<std::string> args, std::string err, std::vector<std::string> same_as,
                        int status = 0) {
    DiagnosticCase c = case_of(name, std::move(args), std::move(err), status);
    c.same_as = std::move(same_as);
    return c;
}

DiagnosticCase fixed_output(const char* name, std::vector<std::string> args, std::string err, int status,
                            std::string out) {
    DiagnosticCase c = case_of(name, std::move(args), std::move(err), status);
    c.out = std::move(out);
    return c;
}

const std::string usage = test::usage_text;
const std::string help_text = usage +
                              "      -nowindow    : convert without the window: no display needed, no key to press\n"
                              "      -s           : the same as -skill\n"
                              "\n"
                              "see man cellcut\n";

std::vector<DiagnosticCase> diagnostic_cases() {
    const std::string plain = "hero.dc6";
    std::vector<DiagnosticCase> cases = {
        // A run without mistakes says nothing new, and no palette hint without a terminal.
        fixed_output("clean_run", {plain, "-nowindow", "-skill", "-pal", "p.pal", "-from", "0", "-to", "2"}, "", 0,
                     "opening palette : p.pal\n" + shutdown),
        fixed_output("no_palette_and_no_terminal", {plain, "-nowindow"}, "", 0, shutdown),
        same_run("double_dash", {plain, "-nowindow", "--pal", "p.pal"},
                 "cellcut: ignored \"--pal\": not an option (did you mean -pal?)\n", {plain, "-nowindow"}),
        same_run("long_and_plural_words", {plain, "-palette", "p.pal", "-NOWINDOW", "-skills"},
                 "cellcut: ignored \"-palette\": not an option (did you mean -pal?)\n"
                 "cellcut: ignored \"-skills\": not an option (did you mean -skill?)\n",
                 {plain, "-NOWINDOW"}),
        same_run("stray_argument", {plain, "-nowindow", "p.pal"}, "cellcut: ignored \"p.pal\": not an option\n",
                 {plain, "-nowindow"}),
        same_run("long_help_after_the_file", {plain, "-nowindow", "--help"},
                 "cellcut: ignored \"--help\": not an option (did you mean -h?)\n", {plain, "-nowindow"}),
        same_run("palette_without_a_value", {plain, "-nowindow", "-pal"},
                 "cellcut: ignored \"-pal\": no value follows it (-pal <file>)\n", {plain, "-nowindow"}),
        same_run("from_without_a_value", {plain, "-nowindow", "-from"},
                 "cellcut: ignored \"-from\": no value follows it (-from <x>)\n", {plain, "-nowindow"}),
        same_run("several_files", {plain, "heros.dc6", "HERO2.DC6", "-nowindow"},
                 "cellcut: only the first DC6 file, \"hero.dc6\", is converted: \"heros.dc6\" and any after it are "
                 "ignored (cellcut-batch, or scripts/batch, converts every DC6 file of a folder)\n",
                 {plain, "-nowindow"}),
        same_run("blur_without_skill", {plain, "-nowindow", "-blur"},
                 "cellcut: -blur does nothing without -skill: it adds a skill file's frames to the body frames\n",
                 {plain, "-nowindow"}),
        same_run("blur_with_s", {plain, "-nowindow", "-blur", "-s"}, "", {plain, "-nowindow", "-blur", "-skill"}),
        fixed_output("option_first", {"-pal", "p.pal", plain, "-nowindow"},
                     "cellcut: \"-pal\" is taken as the DC6 file: the DC6 file comes first, the options after it "
                     "(cellcut <file.dc6> [options])\n",
                     1, "-pal not found\n"),
        // A DC6 file given as the palette, by its header whatever its name: its bytes are
        // the colours, as they always were, and a line says so.
        fixed_output("dc6_file_as_palette", {plain, "-nowindow", "-pal", "heros.dc6"},
                     "cellcut: -pal heros.dc6: a DC6 file, not a palette: its bytes are taken as the colours (-pal "
                     "takes a palette file of 768 bytes, such as pal.dat)\n",
                     0, "opening palette : heros.dc6\n" + shutdown),
        fixed_output("dc6_file_named_as_palette", {plain, "-nowindow", "-pal", "colours.pal"},
                     "cellcut: -pal colours.pal: a DC6 file, not a palette: its bytes are taken as the colours (-pal "
                     "takes a palette file of 768 bytes, such as pal.dat)\n",
                     0, "opening palette : colours.pal\n" + shutdown),
        fixed_output("long_help", {"--help"}, "", 0, help_text),
        fixed_output("long_help_before_a_file", {"--HELP", plain, "-nowindow"}, "", 0, help_text),
        // The usage words stay as they were: the usage text and status 1, nothing else.
        fixed_output("h", {"-h"}, "", 1, usage),
        fixed_output("dash_question_mark_after_the_file", {plain, "-nowindow", "-?"}, "", 1, usage),
        fixed_output("question_mark", {"?"}, "", 1, usage),
        fixed_output("no_arguments", {}, "", 1, usage),
        fixed_output("range_past_the_last_frame", {plain, "-nowindow", "-from", "70"},
                     "cellcut: nothing is converted: -from 70 is past the last frame of hero.dc6 (frame 2)\n", 0,
                     shutdown),
        fixed_output("folder_in_the_way", {plain, "-nowindow"}, "cellcut: can't write out-001.tga: Is a directory\n",
                     1, "can't write image : out-001.tga\n" + shutdown),
        fixed_output("file_size_limit", {plain, "-nowindow", "-to", "1"},
                     "cellcut: can't write out-000.tga: File too large\n"
                     "cellcut: can't write out-001.tga: File too large\n",
                     1, "can't write image : out-000.tga\ncan't write image : out-001.tga\n" + shutdown),
    };
    for (DiagnosticCase& c : cases) {
        if (std::string(c.name) == "folder_in_the_way") {
            c.prepare = [](const test::TempDir& dir) { fs::create_directory(dir.file("out-001.tga")); };
        }
        if (std::string(c.name) == "dc6_file_named_as_palette") {
            c.prepare = [](const test::TempDir& dir) { fs::copy_file(dir.file("hero.dc6"), dir.file("colours.pal")); };
        }
        if (std::string(c.name) == "file_size_limit") {
            c.limits = {{RLIMIT_FSIZE, 16}};
        }
    }
    return cases;
}

class Diagnostics : public ::testing::TestWithParam<DiagnosticCase> {};

TEST_P(Diagnostics, SayWhatWentWrongOnStandardErrorAlone) {
    const DiagnosticCase& c = GetParam();
    test::TempDir dir;
    write_inputs(dir);
    if (c.prepare) {
        c.prepare(dir);
    }
    test::RunSettings settings = test::without_display();
    settings.limits = c.limits;
    test::RunResult r = test::run_cellcut(dir, c.args, settings);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.describe(), "exit status " + std::to_string(c.status)) << r.out << r.err;

    std::string expected_out = c.out;
    if (!c.same_as.empty()) {
        test::TempDir beside;
        write_inputs(beside);
        test::RunResult without = test::run_cellcut(beside, c.same_as, test::without_display());
        ASSERT_EQ(without.error, "");
        EXPECT_EQ(without.err, "") << "the run without the mistake says nothing";
        EXPECT_EQ(without.status, r.status);
        EXPECT_EQ(r.created, without.created);
        expected_out = without.out;
    }
    EXPECT_EQ(r.out, expected_out);
}

INSTANTIATE_TEST_SUITE_P(Table, Diagnostics, ::testing::ValuesIn(diagnostic_cases()),
                         [](const ::testing::TestParamInfo<DiagnosticCase>& info) { return info.param.name; });

// Every program of the family answers --version (in any case) with its name and the
// project's version on standard output, and status 0; a standard output that cannot take
// it gives status 1 and a line on standard error.
struct VersionCase {
    const char* name;
    const char* program;
    const char* word;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

class Version : public ::testing::TestWithParam<VersionCase> {};

TEST_P(Version, IsTheProjectsWithStatusZero) {
    const VersionCase& c = GetParam();
    test::TempDir dir;
    const std::string program = std::filesystem::path(c.program).filename().string();
    test::RunResult r = test::run_program(c.program, dir, {c.word}, test::without_display());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0");
    EXPECT_TRUE(std::regex_match(r.out, std::regex(program + " [0-9]+(\\.[0-9]+)+\n"))) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.created, std::vector<std::string>{});

    test::Process::Options options;
    options.env = test::child_environment("");
    options.cwd = dir.path;
    options.stdout_fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(options.stdout_fd, 0) << std::strerror(errno);
    test::ProcessResult full;
    {
        test::Process p(c.program, {c.word}, options);
        while (p.running(std::chrono::milliseconds(50))) {
        }
        p.drain(test::Clock::now() + std::chrono::seconds(5));
        full.status = p.status();
        full.err = p.err();
    }
    ::close(options.stdout_fd);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, program + ": standard output: " + std::strerror(ENOSPC) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Version,
    ::testing::Values(VersionCase{"cellcut", CELLCUT_BINARY, "--version"},
                      VersionCase{"cellcut_upper_case", CELLCUT_BINARY, "--VERSION"},
                      VersionCase{"export", CELLCUT_EXPORT_BINARY, "--version"},
                      VersionCase{"pack", CELLCUT_PACK_BINARY, "--version"},
                      VersionCase{"batch", CELLCUT_BATCH_BINARY, "--Version"}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

// Under a display the run waits for a key once its last image is written; standard
// output is that of the same run without a window.
TEST(Diagnostics, WindowRunSaysItWaitsForAKey) {
    test::TempDir dir;
    write_inputs(dir);
    test::RunResult r = test::run_cellcut(dir, {"hero.dc6", "-pal", "p.pal"});
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.prompt_seen);
    EXPECT_EQ(r.describe(), "exit status 0");
    EXPECT_EQ(r.err, test::key_wait_line);

    test::TempDir beside;
    write_inputs(beside);
    test::RunResult without = test::run_cellcut(beside, {"hero.dc6", "-pal", "p.pal", "-nowindow"}, test::without_display());
    ASSERT_EQ(without.error, "");
    EXPECT_EQ(without.err, "");
    EXPECT_EQ(r.out, without.out);
    EXPECT_EQ(r.created, without.created);
}

// The run as root goes through another user, since permissions do not stop root.
TEST(Diagnostics, AFolderThatCannotBeWrittenGivesItsReason) {
    test::TempDir dir;
    write_inputs(dir);
    const fs::path out = fs::path(dir.path) / "out";
    fs::create_directory(out);
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(out.c_str(), 0555), 0);
    for (const char* name : {"hero.dc6", "heros.dc6", "p.pal"}) {
        ASSERT_EQ(chmod(dir.file(name).c_str(), 0644), 0);
    }
    std::vector<std::string> command;
    if (geteuid() == 0) {
        command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        std::vector<std::string> probe{"--reuid=65534", "--regid=65534", "--clear-groups", "--", "/bin/sh", "-c",
                                       "test -x \"$1\" && test -r hero.dc6", "sh", CELLCUT_BINARY};
        test::RunResult can = test::run_program("/usr/bin/setpriv", dir, probe, test::without_display());
        if (can.status != 0) {
            GTEST_SKIP() << "user nobody cannot run the tool here: " << can.describe() << " " << can.err;
        }
    }
    command.insert(command.end(), {"/bin/sh", "-c", "cd out && exec \"$@\"", "sh", CELLCUT_BINARY, "../hero.dc6",
                                   "-nowindow", "-to", "0"});
    test::RunResult r =
        test::run_program(command[0], dir, {command.begin() + 1, command.end()}, test::without_display());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 1");
    EXPECT_EQ(r.out, "can't write image : out-000.tga\n" + shutdown);
    EXPECT_EQ(r.err, "cellcut: can't write out-000.tga: Permission denied\n");
    EXPECT_EQ(test::names_in(out), std::vector<std::string>{});
}

// A disk that is full: a file system of its own, in a mount namespace of its own seen only
// by the shell that runs the tool. It has bytes free but no file left to make, so the run
// passes its count of free space before the first image and meets the full disk when it
// writes.
TEST(Diagnostics, AFullDiskGivesItsReason) {
    test::TempDir dir;
    write_inputs(dir);
    static const char script[] =
        ": >\"$d/filler\"\n"
        "cd \"$d\" && \"$@\"\n"
        "echo \"status $?\"\n";
    test::RunResult r =
        test::run_on_own_disk(dir, "size=64k,nr_inodes=2", script, {CELLCUT_BINARY, "../hero.dc6", "-nowindow", "-to", "0"});
    ASSERT_EQ(r.error, "");
    if (r.status != 0) {
        GTEST_SKIP() << test::no_disk_of_its_own(r);
    }
    EXPECT_EQ(r.out, "can't write image : out-000.tga\n" + shutdown + "status 1\n");
    EXPECT_EQ(r.err, "cellcut: can't write out-000.tga: No space left on device\n");
}

// Standard error on a pseudo-terminal, as in a shell; standard output through a pipe.
struct TerminalRun {
    int status = -1;
    std::string out;
    std::string err;
};

TerminalRun run_with_terminal_stderr(const test::TempDir& dir, const std::vector<std::string>& args) {
    int master = -1;
    int slave = -1;
    struct termios raw;
    cfmakeraw(&raw);  // no line-ending translation: the bytes as written
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
        throw std::runtime_error("no pseudo-terminal: " + std::string(std::strerror(errno)));
    }
    master = test::above_stdio(master);
    slave = test::above_stdio(slave);
    test::Process::Options options;
    options.env = test::child_environment("");
    options.cwd = dir.path;
    options.stderr_fd = slave;
    TerminalRun run;
    {
        test::Process p(CELLCUT_BINARY, args, options);
        test::close_fd(slave);
        const auto until = test::Clock::now() + std::chrono::seconds(30);
        while (p.running(std::chrono::milliseconds(50)) && test::Clock::now() < until) {
        }
        if (p.running()) {
            p.kill();
        }
        p.drain(test::Clock::now() + std::chrono::seconds(5));
        run.status = p.status();
        run.out = p.out();
    }
    // Every writer is gone: the terminal holds what was written, then reads end.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) {
        run.err.append(buffer, static_cast<size_t>(n));
    }
    test::close_fd(master);
    return run;
}

struct TerminalCase {
    const char* name;
    std::vector<std::string> args;
    std::string err;
};

TEST(Diagnostics, NoPaletteIsSaidOnlyAtATerminal) {
    const std::string hint =
        "cellcut: no -pal given: every drawn pixel is black (-pal <file> takes the colours from a Diablo 2 palette)\n";
    const std::vector<TerminalCase> cases = {
        {"without_a_palette", {"hero.dc6", "-nowindow"}, hint},
        {"with_a_palette", {"hero.dc6", "-nowindow", "-pal", "p.pal"}, ""},
        // A palette that cannot be opened has its own line on standard output.
        {"with_a_missing_palette", {"hero.dc6", "-nowindow", "-pal", "none.pal"}, ""},
        {"no_frame_to_write", {"hero.dc6", "-nowindow", "-from", "3"},
         "cellcut: nothing is converted: -from 3 is past the last frame of hero.dc6 (frame 2)\n"},
    };
    for (const TerminalCase& c : cases) {
        test::TempDir dir;
        write_inputs(dir);
        TerminalRun r = run_with_terminal_stderr(dir, c.args);
        test::TempDir beside;
        write_inputs(beside);
        test::RunResult piped = test::run_cellcut(beside, c.args, test::without_display());
        ASSERT_EQ(piped.error, "");
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, piped.status) << c.name;
        EXPECT_EQ(r.out, piped.out) << c.name;
        if (!c.err.empty() && c.err != hint) {
            EXPECT_EQ(piped.err, c.err) << c.name << ": said without a terminal too";
        } else {
            EXPECT_EQ(piped.err, "") << c.name;
        }
    }
}

}  // namespace
