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
// by its bare name all the same), with descriptor `closed` closed (-1: none).
test::ProcessResult run_closed(const ProgramCase& p, int closed, const test::TempDir& dir) {
    std::string script = std::string(p.program) == "cellcut-batch" ? "shift; exec \"$0\" \"$@\""
                                                                    : "name=$1; shift; exec -a \"$name\" \"$0\" \"$@\"";
    if (closed >= 0) {
        script += " " + std::to_string(closed) + ">&-";
    }
    std::vector<std::string> args{"-c", script, p.binary, p.program};
    args.insert(args.end(), p.args.begin(), p.args.end());
    std::vector<std::string> env =
        test::child_environment("", {"CELLCUT_BIN=" + std::string(CELLCUT_BINARY),
                                     "CELLCUT_EXPORT_BIN=" + std::string(CELLCUT_EXPORT_BINARY)});
    return test::run_process(test::find_executable("bash"), args, env, test::Clock::now() + std::chrono::seconds(60),
                             dir.path);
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

std::vector<ClosedCase> closed_cases() {
    const std::vector<ProgramCase> programs{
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

}  // namespace
