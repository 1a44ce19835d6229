// Every program of the family started with standard input, output or error closed, as a
// daemon, a cron job or `prog 2>&-` starts it: each run writes the very files of the same
// run with all three open (no line said lands in a file it wrote), says on standard
// error what that run says (a closed standard output is a failed write, said at the end),
// and ends with the status that run has, or 1 when it had lines for the closed output.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "dc6_builder.h"
#include "process.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int T = test::transparent;

// hero.dc6, three frames, and its palette hero.pal.
void write_sprite(const test::TempDir& dir) {
    test::Dc6Builder body;
    body.add(test::frame_of({{1, 2, 3}, {4, T, 5}, {6, 7, 8}}, -1, 2));
    body.add(test::frame_of({{9, 10}, {11, 12}}, 0, 1));
    body.add(test::frame_of({{13}, {14}}, 1, 0));
    test::write_file(dir.file("hero.dc6"), body.build());
    Bytes palette;
    for (int k = 0; k < 768; ++k) {
        palette.push_back(static_cast<uint8_t>(k * 5 + 3));
    }
    test::write_file(dir.file("hero.pal"), palette);
}

test::ProcessResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    return test::run_process(program, args, test::child_environment(""),
                             test::Clock::now() + std::chrono::seconds(60), cwd);
}

// hero.dc6 converted by cellcut into frames/, as the export and the packer find it.
void write_frames(const test::TempDir& dir) {
    write_sprite(dir);
    fs::create_directory(dir.file("frames"));
    test::ProcessResult r = run(CELLCUT_BINARY, {"../hero.dc6", "-pal", "../hero.pal", "-nowindow"}, dir.file("frames"));
    ASSERT_EQ(r.status, 0) << r.err;
}

// The frames, frame 1 painted in a colour of no palette entry: the packer says so.
void write_edited_frames(const test::TempDir& dir) {
    write_frames(dir);
    const std::string name = dir.file("frames/out-001.tga");
    Bytes tga = test::read_file(name);
    // 32 bits a pixel, blue, green, red, alpha, after the 18-byte header and its id
    ASSERT_GT(tga.size(), 18u);
    ASSERT_EQ(tga[2], 2);
    ASSERT_EQ(tga[16], 32);
    int painted = 0;
    for (size_t at = 18 + tga[0]; at + 4 <= tga.size(); at += 4) {
        if (tga[at + 3] == 255) {
            tga[at] = 1;
            tga[at + 1] = 2;
            tga[at + 2] = 3;
            ++painted;
        }
    }
    ASSERT_GT(painted, 0);
    test::write_file(name, tga);
}

struct ProgramCase {
    const char* name;
    const char* program;  // the name it is called by, as from PATH
    std::string binary;
    std::vector<std::string> args;
    std::function<void(const test::TempDir&)> prepare;
};

struct ClosedCase {
    ProgramCase program;
    int closed;  // 0, 1 or 2
};

void PrintTo(const ClosedCase& c, std::ostream* os) {
    *os << c.program.name << " with " << c.closed << " closed";
}

// Every file under `folder`, by its path there, with its bytes.
std::map<std::string, Bytes> files_under(const std::string& folder) {
    std::map<std::string, Bytes> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder).string()] = test::read_file(entry.path().string());
        }
    }
    return files;
}

// The program started by its bare name (the batch by its full path, as it names itself
// by its bare name all the same), with the shell's `redirection` ("2>&-", ">/dev/full").
test::ProcessResult run_redirected(const ProgramCase& p, const std::string& redirection, const test::TempDir& dir) {
    std::string script = std::string(p.program) == "cellcut-batch" ? "shift; exec \"$0\" \"$@\""
                                                                    : "name=$1; shift; exec -a \"$name\" \"$0\" \"$@\"";
    script += " " + redirection;
    std::vector<std::string> args{"-c", script, p.binary, p.program};
    args.insert(args.end(), p.args.begin(), p.args.end());
    std::vector<std::string> env =
        test::child_environment("", {"CELLCUT_BIN=" + std::string(CELLCUT_BINARY),
                                     "CELLCUT_EXPORT_BIN=" + std::string(CELLCUT_EXPORT_BINARY)});
    return test::run_process(test::find_executable("bash"), args, env, test::Clock::now() + std::chrono::seconds(60),
                             dir.path);
}

// The same with descriptor `closed` closed (-1: none).
test::ProcessResult run_closed(const ProgramCase& p, int closed, const test::TempDir& dir) {
    return run_redirected(p, closed >= 0 ? std::to_string(closed) + ">&-" : "", dir);
}

class ClosedDescriptors : public testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedDescriptors, WriteNoLineIntoAFileAndEndWithTheRightStatus) {
    const ClosedCase& c = GetParam();
    test::TempDir open_dir;
    test::TempDir closed_dir;
    c.program.prepare(open_dir);
    c.program.prepare(closed_dir);
    if (HasFatalFailure()) {
        return;
    }
    const std::map<std::string, Bytes> inputs = files_under(closed_dir.path);

    const test::ProcessResult all_open = run_closed(c.program, -1, open_dir);
    ASSERT_FALSE(all_open.timed_out);
    ASSERT_EQ(all_open.status, 0) << all_open.err;
    ASSERT_NE(files_under(open_dir.path), inputs) << "the run writes nothing: the row shows nothing";
    ASSERT_NE(all_open.out + all_open.err, "") << "the run says nothing: the row shows nothing";

    const test::ProcessResult r = run_closed(c.program, c.closed, closed_dir);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    const bool output_lost = c.closed == 1 && !all_open.out.empty();
    EXPECT_EQ(r.status, output_lost ? 1 : all_open.status) << r.err;
    EXPECT_EQ(r.out, c.closed == 1 ? "" : all_open.out);
    std::string err = c.closed == 2 ? "" : all_open.err;
    if (output_lost) {
        err += std::string(c.program.program) + ": standard output: Bad file descriptor\n";
    }
    EXPECT_EQ(r.err, err);

    const std::map<std::string, Bytes> want = files_under(open_dir.path);
    const std::map<std::string, Bytes> got = files_under(closed_dir.path);
    for (const auto& [name, bytes] : want) {
        auto found = got.find(name);
        if (found == got.end()) {
            ADD_FAILURE() << name << " was not written";
        } else {
            EXPECT_TRUE(found->second == bytes) << name << " is not what the run with every descriptor open wrote";
        }
    }
    for (const auto& [name, bytes] : got) {
        EXPECT_EQ(want.count(name), 1u) << name << " was written only with a descriptor closed";
    }
}

// Every program's run that writes files, the packer's apart.
std::vector<ProgramCase> program_runs() {
    return {
        // its lines on both outputs: the shutdown lines and the line on the palette, which
        // comes once the sprite is open
        {"cellcut", "cellcut", CELLCUT_BINARY, {"hero.dc6", "-nowindow", "-pal", "hero.dc6"}, write_sprite},
        {"cellcut_export", "cellcut-export", CELLCUT_EXPORT_BINARY, {"frames", "--png", "--sheet", "--json", "--gif"},
         write_frames},
        {"cellcut_batch", "cellcut-batch", CELLCUT_BATCH_BINARY, {"sprites", "frames", "-pal", "hero.pal"},
         [](const test::TempDir& dir) {
             write_sprite(dir);
             fs::create_directory(dir.file("sprites"));
             fs::copy_file(dir.file("hero.dc6"), dir.file("sprites/hero.dc6"));
         }},
    };
}

std::vector<ClosedCase> closed_cases() {
    const std::vector<ProgramCase> programs = program_runs();
    // the packer says all it says on standard error, its last line once the packed file is
    // open; with --like the original is open through the run, without it nothing the run
    // holds open comes before the packed file
    const std::vector<ProgramCase> packs{
        {"cellcut_pack", "cellcut-pack", CELLCUT_PACK_BINARY,
         {"frames", "-o", "packed.dc6", "-pal", "hero.pal", "--like", "hero.dc6"}, write_edited_frames},
        {"cellcut_pack_without_like", "cellcut-pack", CELLCUT_PACK_BINARY,
         {"frames", "-o", "packed.dc6", "-pal", "hero.pal"}, write_edited_frames},
    };
    std::vector<ClosedCase> cases;
    for (const std::vector<ProgramCase>* group : {&programs, &packs}) {
        for (const ProgramCase& p : *group) {
            for (int closed = 0; closed <= 2; ++closed) {
                cases.push_back({p, closed});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedDescriptors, testing::ValuesIn(closed_cases()),
                         [](const testing::TestParamInfo<ClosedCase>& info) {
                             return std::string(info.param.program.name) + "_" +
                                    std::to_string(info.param.closed) + "_closed";
                         });

// Every program with its standard output on a full disk: the lines it had for it are
// lost, said once at the end ("PROGRAM: standard output: No space left on device"), and
// the status is 1 where it was 0; it writes the very files of the run whose output went
// through, none holding a line.
class FullOutput : public testing::TestWithParam<ProgramCase> {};

TEST_P(FullOutput, SayTheLostLinesOnceAndFail) {
    const ProgramCase& p = GetParam();
    test::TempDir open_dir;
    test::TempDir full_dir;
    p.prepare(open_dir);
    p.prepare(full_dir);
    if (HasFatalFailure()) {
        return;
    }
    const test::ProcessResult all_open = run_redirected(p, "", open_dir);
    ASSERT_FALSE(all_open.timed_out);
    ASSERT_NE(all_open.out, "") << "the run prints nothing: the row shows nothing";

    const test::ProcessResult r = run_redirected(p, ">/dev/full", full_dir);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, all_open.status == 0 ? 1 : all_open.status) << r.err;
    EXPECT_EQ(r.err, all_open.err + p.program + ": standard output: No space left on device\n");
    EXPECT_TRUE(files_under(full_dir.path) == files_under(open_dir.path))
        << "the files are not those of the run whose output went through";
}

std::vector<ProgramCase> full_output_cases() {
    std::vector<ProgramCase> cases = program_runs();
    const auto nothing = [](const test::TempDir&) {};
    // the usage of each program, asked for and given in error
    cases.push_back({"cellcut_help", "cellcut", CELLCUT_BINARY, {"--help"}, nothing});
    cases.push_back({"cellcut_usage", "cellcut", CELLCUT_BINARY, {"hero.dc6", "-H"}, nothing});
    cases.push_back({"cellcut_export_help", "cellcut-export", CELLCUT_EXPORT_BINARY, {"--help"}, nothing});
    cases.push_back({"cellcut_pack_help", "cellcut-pack", CELLCUT_PACK_BINARY, {"-h"}, nothing});
    cases.push_back({"cellcut_batch_help", "cellcut-batch", CELLCUT_BATCH_BINARY, {"--help"}, nothing});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, FullOutput, testing::ValuesIn(full_output_cases()),
                         [](const testing::TestParamInfo<ProgramCase>& info) {
                             return std::string(info.param.name);
                         });

// "--version" of every program, whatever descriptor is closed or full: one line with the
// program's own name, or the line that says it was lost and status 1.
TEST(Version, OfEveryProgramIsOneLineOrAFailure) {
    const auto nothing = [](const test::TempDir&) {};
    const std::vector<ProgramCase> programs{
        {"cellcut", "cellcut", CELLCUT_BINARY, {"--version"}, nothing},
        {"cellcut_export", "cellcut-export", CELLCUT_EXPORT_BINARY, {"--version"}, nothing},
        {"cellcut_pack", "cellcut-pack", CELLCUT_PACK_BINARY, {"--Version"}, nothing},
        {"cellcut_batch", "cellcut-batch", CELLCUT_BATCH_BINARY, {"--VERSION"}, nothing},
    };
    std::string version;  // the same for every program
    for (const ProgramCase& p : programs) {
        for (const std::string redirection : {"", "0<&-", "1>&-", "2>&-", ">/dev/full"}) {
            test::TempDir dir;
            const test::ProcessResult r = run_redirected(p, redirection, dir);
            const std::string shown = std::string(p.program) + " " + redirection;
            ASSERT_FALSE(r.timed_out) << shown;
            EXPECT_TRUE(files_under(dir.path).empty()) << shown;
            if (redirection == "1>&-" || redirection == ">/dev/full") {
                EXPECT_EQ(r.status, 1) << shown;
                EXPECT_EQ(r.out, "") << shown;
                EXPECT_EQ(r.err, std::string(p.program) + ": standard output: " +
                                     (redirection == "1>&-" ? "Bad file descriptor" : "No space left on device") + "\n")
                    << shown;
                continue;
            }
            EXPECT_EQ(r.status, 0) << shown;
            EXPECT_EQ(r.err, "") << shown;
            const std::string prefix = std::string(p.program) + " ";
            ASSERT_EQ(r.out.compare(0, prefix.size(), prefix), 0) << shown << ": " << r.out;
            ASSERT_EQ(r.out.find('\n'), r.out.size() - 1) << shown << ": " << r.out;
            const std::string number = r.out.substr(prefix.size());
            if (version.empty()) {
                version = number;
            }
            EXPECT_EQ(number, version) << shown;
        }
    }
    EXPECT_GT(version.size(), 1u);
}

}  // namespace
