// scripts/batch seen from outside, on small generated folder trees: one output folder per
// body file, skill pairs found and not converted on their own, the progress lines, the
// summary and the exit status, with names that hold blanks and shell syntax. The
// script runs the binary of this build (CELLCUT_BIN) without a display.
#include <gtest/gtest.h>

#include "script_checks.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dc6_builder.h"
#include "e2e.h"
#include "file_writers.h"

namespace fs = std::filesystem;

namespace {

const std::string batch_script = (test::source_dir / "scripts" / "batch").string();
// The wrapper runs the cellcut-batch of this build instead of building one in build/,
// and that runs the cellcut-export of this build.
const std::string batch_program = "CELLCUT_BATCH_BIN=" + std::string(CELLCUT_BATCH_BINARY);
const std::string export_program = "CELLCUT_EXPORT_BIN=" + std::string(CELLCUT_EXPORT_BINARY);

// Without a display, the wrapper running this build's program.
test::RunSettings batch_settings() {
    test::RunSettings settings = test::without_display();
    settings.extra_env.push_back(batch_program);
    return settings;
}

using Rows = std::vector<std::vector<int>>;

// Palette entry 1 is (red 10, green 20, blue 30), entry 2 pure green; the file holds
// blue, green, red.
const test::Rgba ink{10, 20, 30, 255};
const test::Rgba green{0, 200, 0, 255};
const test::Rgba clear{0, 0, 0, 0};

std::vector<uint8_t> palette_file() {
    return test::palette_file([](int k) { return k == 1 ? ink : k == 2 ? green : test::Rgba{}; });
}

std::vector<uint8_t> dc6_of(int frames, const Rows& rows, int32_t offset_x, int32_t offset_y) {
    test::Dc6Builder builder;
    for (int i = 0; i < frames; ++i) {
        builder.add(test::frame_of(rows, offset_x, offset_y));
    }
    return builder.build();
}

void put(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    test::write_file(path.string(), bytes);
}

// The tree every test starts from, under `src`:
//   units/hero.dc6 + units/heros.dc6  a body of two 3 x 2 frames at (0, 2) and a skill
//                                     file of one 2 x 2 frame at (5, 2): boxes 4 x 3
//                                     alone, 8 x 3 together
//   units/deep/lone.dc6               three 2 x 2 frames at (0, 2): box 3 x 3
//   odd/with space.dc6                one frame
//   odd/it's $HOME [1].DC6            one frame
const char* const odd_name = "odd/it's $HOME [1].DC6";

void write_tree(const fs::path& src) {
    put(src / "units/hero.dc6", dc6_of(2, {{1, 1, 1}, {1, 1, 1}}, 0, 2));
    put(src / "units/heros.dc6", dc6_of(1, {{2, 2}, {2, 2}}, 5, 2));
    put(src / "units/deep/lone.dc6", dc6_of(3, {{1, 1}, {1, 1}}, 0, 2));
    put(src / "odd/with space.dc6", dc6_of(1, {{1}}, 0, 1));
    put(src / odd_name, dc6_of(1, {{1}}, 0, 1));
}

// A file whose block pointers point past its end: what is left of a two-frame file
// cut short after the first block header's first field.
void write_damaged(const fs::path& path) {
    std::vector<uint8_t> bytes = dc6_of(2, {{1, 1}}, 0, 1);
    bytes.resize(24 + 2 * 4 + 4);
    put(path, bytes);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// scripts/batch src "dest dir" options..., run in `dir` itself (so that relative names
// in the options are relative to the folder the batch was started in), two runs at a
// time, no display.
// The same into another destination, with NAME=VALUE entries in `env` that come after
// (and so replace) those, and `settings` of its own.
test::RunResult run_batch_into(const test::TempDir& dir, const test::TempDir& tmp, const std::string& dest,
                               const std::vector<std::string>& options, const std::vector<std::string>& env,
                               test::RunSettings settings) {
    std::vector<std::string> args{"CELLCUT_BIN=" + std::string(CELLCUT_BINARY), batch_program, export_program,
                                  "TMPDIR=" + tmp.path, "CELLCUT_JOBS=2"};
    args.insert(args.end(), env.begin(), env.end());
    args.insert(args.end(), {batch_script, "src", dest});
    args.insert(args.end(), options.begin(), options.end());
    return test::run_program("/usr/bin/env", dir, args, settings);
}

test::RunSettings long_run() {
    test::RunSettings settings = test::without_display();
    settings.timeout_seconds = 180;
    return settings;
}

test::RunResult run_batch(const test::TempDir& dir, const test::TempDir& tmp, const std::vector<std::string>& options,
                          const std::vector<std::string>& env = {}) {
    return run_batch_into(dir, tmp, "dest dir", options, env, long_run());
}

// A stand-in for cellcut in `tmp`: a shell script of that body.
std::string fake_cellcut(const test::TempDir& tmp, const std::string& name, const std::string& body) {
    std::string path = tmp.file(name);
    std::string script = "#!/bin/sh\n" + body + "\n";
    test::write_file(path, std::vector<uint8_t>(script.begin(), script.end()));
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// What a batch printed: the text after "name: " of every progress line, the skill file
// each body was converted with, and the "SKILL: the skill file of BODY" lines.
struct Report {
    std::map<std::string, std::string> said;
    std::map<std::string, std::string> with_skill;
    std::vector<std::string> pairs;
};

// Checks the "[k/total] name: ..." lines: one per file, counted 1 to total in the order
// they come, then one line per skill file taken, then the summary.
Report progress(const std::string& out, int total, const std::string& summary) {
    Report report;
    std::vector<std::string> lines = lines_of(out);
    EXPECT_GE(lines.size(), static_cast<size_t>(total) + 1) << out;
    if (lines.size() < static_cast<size_t>(total) + 1) {
        return report;
    }
    const std::regex line_form(R"(\[(\d+)/(\d+)\] (.+?\.(dc6|DC6))( \(with (.+\.(dc6|DC6))\))?: (.*))");
    for (int k = 0; k < total; ++k) {
        std::smatch m;
        if (!std::regex_match(lines[static_cast<size_t>(k)], m, line_form)) {
            ADD_FAILURE() << "not a progress line: " << lines[static_cast<size_t>(k)];
            continue;
        }
        EXPECT_EQ(m[1].str(), std::to_string(k + 1)) << lines[static_cast<size_t>(k)];
        EXPECT_EQ(m[2].str(), std::to_string(total)) << lines[static_cast<size_t>(k)];
        EXPECT_TRUE(report.said.emplace(m[3].str(), m[8].str()).second) << "twice: " << m[3].str();
        if (m[6].matched) {
            report.with_skill[m[3].str()] = m[6].str();
        }
    }
    report.pairs.assign(lines.begin() + total, lines.end() - 1);
    EXPECT_EQ(lines.back(), summary);
    return report;
}

void expect_size(const fs::path& image, int width, int height) {
    test::Image picture = test::read_image(image.string());
    EXPECT_EQ(picture.width, width) << image;
    EXPECT_EQ(picture.height, height) << image;
}

int count_in(const fs::path& image, const test::Rgba& colour) {
    test::Image picture = test::read_image(image.string());
    return picture.count(colour, 0, 0, picture.width, picture.height);
}

TEST(Batch, ConvertsEveryFileIntoItsOwnFolderAndFailsForTheDamagedOne) {
    test::TempDir dir;
    test::TempDir tmp;
    fs::path src = fs::canonical(dir.path) / "src";
    write_tree(src);
    write_damaged(src / "bad.dc6");
    test::write_file(dir.file("p.pal"), palette_file());

    test::RunResult r = run_batch(dir, tmp, {"-skill", "-pal", dir.file("p.pal")});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 1") << r.out << r.err;

    // five bodies: heros.dc6 is hero.dc6's skill file and no body of its own
    Report report = progress(r.out, 5, "5 files: 4 converted, 1 failed");
    std::map<std::string, std::string>& said = report.said;
    EXPECT_EQ(report.pairs, std::vector<std::string>{"units/heros.dc6: the skill file of units/hero.dc6"});
    EXPECT_EQ(report.with_skill, (std::map<std::string, std::string>{{"units/hero.dc6", "units/heros.dc6"}}));
    std::map<std::string, std::string> expected{
        {"units/hero.dc6", "2 images"},
        {"units/deep/lone.dc6", "3 images"},
        {"odd/with space.dc6", "1 image"},
        {odd_name, "1 image"},
    };
    for (const auto& [name, text] : expected) {
        EXPECT_EQ(said[name], text) << name;
    }
    // the tool's own line, naming the file by the path it was given
    const std::string damaged = (src / "bad.dc6").string() + " : damaged file, ";
    EXPECT_EQ(said["bad.dc6"].substr(0, damaged.size()), damaged) << said["bad.dc6"];

    fs::path dest = fs::path(dir.path) / "dest dir";
    EXPECT_EQ(test::names_in(dest / "units/hero"), test::image_names(2));
    EXPECT_EQ(test::names_in(dest / "units/deep/lone"), test::image_names(3));
    EXPECT_EQ(test::names_in(dest / "odd/with space"), test::image_names(1));
    EXPECT_EQ(test::names_in(dest / "odd/it's $HOME [1]"), test::image_names(1));
    EXPECT_FALSE(fs::exists(dest / "units/heros")) << "the skill file was converted as a body";
    EXPECT_FALSE(fs::exists(dest / "bad")) << "the failed file left a folder";
    EXPECT_EQ(test::names_in(dest / "units"), (std::vector<std::string>{"deep", "hero"}));

    // the pair was composed: the box spans both files, the skill frame lies over frame 0
    // only, and the palette reached every run
    expect_size(dest / "units/hero/out-000.tga", 8, 3);
    expect_size(dest / "units/hero/out-001.tga", 8, 3);
    EXPECT_EQ(count_in(dest / "units/hero/out-000.tga", green), 4);
    EXPECT_EQ(count_in(dest / "units/hero/out-001.tga", green), 0);
    EXPECT_EQ(count_in(dest / "units/hero/out-001.tga", ink), 6);
    for (const std::string& name : test::image_names(3)) {
        fs::path image = dest / "units/deep/lone" / name;
        expect_size(image, 3, 3);
        EXPECT_EQ(count_in(image, ink), 4) << image;
        EXPECT_EQ(count_in(image, clear), 5) << image;
    }

    EXPECT_EQ(test::processes_mentioning(tmp.path), std::vector<std::string>{}) << "left running after the script";
    EXPECT_EQ(test::names_in(tmp.path), std::vector<std::string>{}) << "left in the temporary folder";
}

struct SkillCase {
    const char* name;
    std::vector<std::string> options;
    bool skill;  // hero.dc6 is converted with heros.dc6, which is no body then
};

// Test names in failure messages instead of the bytes of the case.
void PrintTo(const SkillCase& c, std::ostream* out) {
    *out << c.name;
}

class BatchSkill : public ::testing::TestWithParam<SkillCase> {};

TEST_P(BatchSkill, PairsOnlyWhenTheOptionsAskForIt) {
    const SkillCase& c = GetParam();
    test::TempDir dir;
    test::TempDir tmp;
    write_tree(fs::path(dir.path) / "src");
    // images an earlier run left: replaced by this run's, not counted with them
    fs::path hero = fs::path(dir.path) / "dest dir/units/hero";
    fs::create_directories(hero);
    test::write_file((hero / "out-007.tga").string(), {1, 2, 3});

    test::RunResult r = run_batch(dir, tmp, c.options);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    int total = c.skill ? 4 : 5;
    std::string summary = std::to_string(total) + " files: " + std::to_string(total) + " converted, 0 failed";
    Report report = progress(r.out, total, summary);
    std::map<std::string, std::string>& said = report.said;
    EXPECT_EQ(report.pairs.size(), c.skill ? 1u : 0u);
    EXPECT_EQ(said["units/hero.dc6"], "2 images");
    EXPECT_EQ(said.count("units/heros.dc6"), c.skill ? 0u : 1u);

    EXPECT_EQ(test::names_in(hero), test::image_names(2));
    expect_size(hero / "out-000.tga", c.skill ? 8 : 4, 3);
    fs::path heros = fs::path(dir.path) / "dest dir/units/heros";
    EXPECT_EQ(fs::exists(heros), !c.skill);
    if (!c.skill) {
        EXPECT_EQ(said["units/heros.dc6"], "1 image");
        expect_size(heros / "out-000.tga", 3, 3);
    }
    EXPECT_EQ(test::processes_mentioning(tmp.path), std::vector<std::string>{}) << "left running after the script";
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchSkill,
                         ::testing::Values(SkillCase{"no_option", {}, false},
                                           SkillCase{"short_option_in_capitals", {"-S"}, true},
                                           SkillCase{"verbose_without_skill", {"-v"}, false}),
                         [](const ::testing::TestParamInfo<SkillCase>& info) { return std::string(info.param.name); });

TEST(Batch, WithoutArgumentsShowsItsUsage) {
    test::TempDir dir;
    test::RunResult r = test::run_program(batch_script, dir, {"only-one"}, batch_settings());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 1");
    EXPECT_NE(r.err.find("usage: scripts/batch SRC DEST [--png] [--sheet [COLUMNS]] [--gif [DELAY]] [cellcut options]"), std::string::npos) << r.err;
    EXPECT_EQ(test::names_in(dir.path), std::vector<std::string>{});
}

TEST(Batch, HelpGoesToStandardOutputWithStatusZero) {
    for (const char* word : {"-h", "--help"}) {
        test::TempDir dir;
        test::RunResult r = test::run_program(batch_script, dir, {word}, batch_settings());
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.describe(), "exit status 0") << word;
        EXPECT_EQ(r.out.rfind("usage: scripts/batch SRC DEST [--png] [--sheet [COLUMNS]] [--gif [DELAY]] [cellcut options]\n", 0), 0u) << word << ": " << r.out;
        EXPECT_EQ(r.err, "") << word;
        EXPECT_EQ(test::names_in(dir.path), std::vector<std::string>{});
    }
}

// Extracted game files are often upper case: HEROS.DC6 is found as the skill file of
// HERO.DC6 by the batch and by the tool, and the pair is composed.
TEST(Batch, PairsAnUpperCaseBodyWithItsUpperCaseSkillFile) {
    test::TempDir dir;
    test::TempDir tmp;
    fs::path src = fs::path(dir.path) / "src";
    put(src / "units/HERO.DC6", dc6_of(2, {{1, 1, 1}, {1, 1, 1}}, 0, 2));
    put(src / "units/HEROS.DC6", dc6_of(1, {{2, 2}, {2, 2}}, 5, 2));

    test::RunResult r = run_batch(dir, tmp, {"-skill"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    Report report = progress(r.out, 1, "1 files: 1 converted, 0 failed");
    EXPECT_EQ(report.said["units/HERO.DC6"], "2 images");
    EXPECT_EQ(report.with_skill["units/HERO.DC6"], "units/HEROS.DC6");
    EXPECT_EQ(report.pairs, std::vector<std::string>{"units/HEROS.DC6: the skill file of units/HERO.DC6"});
    fs::path hero = fs::path(dir.path) / "dest dir/units/HERO";
    EXPECT_EQ(test::names_in(hero), test::image_names(2));
    expect_size(hero / "out-000.tga", 8, 3);
    // without a palette every drawn pixel is opaque black: the body's 6 and, beside them,
    // the skill frame's 4 in frame 0, the body's alone in frame 1
    EXPECT_EQ(count_in(hero / "out-000.tga", test::Rgba{0, 0, 0, 255}), 6 + 4);
    EXPECT_EQ(count_in(hero / "out-001.tga", test::Rgba{0, 0, 0, 255}), 6);
    EXPECT_FALSE(fs::exists(fs::path(dir.path) / "dest dir/units/HEROS"));
}

// A sprite of 8 directions of 2 frames, and its skill file of 8 directions of 1 frame:
// every frame of every direction is written, numbered by its place in the file's table,
// and the skill frames are laid over the body frames of the same index.
TEST(Batch, ConvertsEveryDirectionOfABodyAndItsSkillFile) {
    test::TempDir dir;
    test::TempDir tmp;
    fs::path src = fs::path(dir.path) / "src";
    test::Dc6Builder body;
    body.directions = 8;
    for (int k = 0; k < 16; ++k) {
        body.add(test::frame_of({{1, 1, 1}, {1, 1, 1}}, 0, 2));
    }
    test::Dc6Builder skill;
    skill.directions = 8;
    for (int k = 0; k < 8; ++k) {
        skill.add(test::frame_of({{2, 2}, {2, 2}}, 5, 2));
    }
    put(src / "walk.dc6", body.build());
    put(src / "walks.dc6", skill.build());
    test::write_file(dir.file("p.pal"), palette_file());

    test::RunResult r = run_batch(dir, tmp, {"-skill", "-pal", "p.pal"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    Report report = progress(r.out, 1, "1 files: 1 converted, 0 failed");
    EXPECT_EQ(report.said["walk.dc6"], "16 images");
    EXPECT_EQ(report.with_skill["walk.dc6"], "walks.dc6");
    fs::path walk = fs::path(dir.path) / "dest dir/walk";
    ASSERT_EQ(test::names_in(walk), test::image_names(16));
    for (int i = 0; i < 16; ++i) {
        fs::path image = walk / test::image_name(i);
        expect_size(image, 8, 3);
        EXPECT_EQ(count_in(image, ink), 6) << image;
        // the skill file's 8 frames pair with the body's frames 0 to 7
        EXPECT_EQ(count_in(image, green), i < 8 ? 4 : 0) << image;
    }
}

// With scripts/export's flags every folder is exported once its file is converted, and
// the progress line says what was made; the PNG files of an earlier, longer sprite go.
TEST(Batch, ExportsEveryFolderWithTheFlagsGiven) {
    test::TempDir dir;
    test::TempDir tmp;
    fs::path src = fs::path(dir.path) / "src";
    put(src / "walk.dc6", dc6_of(3, {{1, 1}}, 0, 1));
    fs::path walk = fs::path(dir.path) / "dest dir/walk";
    fs::create_directories(walk);
    test::write_file((walk / "out-005.png").string(), {1});

    test::RunResult r = run_batch(dir, tmp, {"--png", "-pal", "p.pal", "--sheet", "2", "--gif", "20"});
    ASSERT_EQ(r.error, "");
    // the palette is missing: the batch stops before it converts anything
    EXPECT_EQ(r.describe(), "exit status 1") << r.out << r.err;
    test::write_file(dir.file("p.pal"), palette_file());
    r = run_batch(dir, tmp, {"--png", "-pal", "p.pal", "--sheet", "2", "--gif", "20"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    Report report = progress(r.out, 1, "1 files: 1 converted, 0 failed");
    EXPECT_EQ(report.said["walk.dc6"], "3 images; exported out-000.png ... out-002.png, sheet.png, anim.gif");
    EXPECT_EQ(test::names_in(walk),
              (std::vector<std::string>{"anim.gif", "out-000.png", "out-000.tga", "out-001.png", "out-001.tga",
                                        "out-002.png", "out-002.tga", "sheet.png", "sheet.txt"}));
    std::vector<uint8_t> sheet_txt = test::read_file((walk / "sheet.txt").string());
    EXPECT_NE(std::string(sheet_txt.begin(), sheet_txt.end()).find("columns=2\n"), std::string::npos);
    test::Image first = test::read_image((walk / "out-000.png").string());
    EXPECT_EQ(first.count(ink, 0, 0, first.width, first.height), 2);
}

TEST(Batch, TakesARelativePaletteFromTheFolderItWasStartedIn) {
    test::TempDir dir;
    test::TempDir tmp;
    write_tree(fs::path(dir.path) / "src");
    test::write_file(dir.file("p.pal"), palette_file());

    // the option word in capitals, as the tool takes it
    test::RunResult r = run_batch(dir, tmp, {"-PAL", "p.pal"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    fs::path lone = fs::path(dir.path) / "dest dir/units/deep/lone";
    for (const std::string& name : test::image_names(3)) {
        EXPECT_EQ(count_in(lone / name, ink), 4) << name << ": the palette did not reach the run";
    }
}

TEST(Batch, APaletteThatCannotBeOpenedStopsItBeforeAnyFileIsConverted) {
    test::TempDir dir;
    test::TempDir tmp;
    write_tree(fs::path(dir.path) / "src");
    fs::create_directory(fs::path(dir.path) / "a folder.pal");
    for (const std::string palette : {"missing.pal", "a folder.pal"}) {
        test::RunResult r = run_batch(dir, tmp, {"-skill", "-pal", palette});
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.describe(), "exit status 1") << palette << "\n" << r.out;
        EXPECT_EQ(r.out, "") << palette;
        EXPECT_EQ(r.err, "scripts/batch: can't open palette : " + palette + " (nothing was converted)\n");
        EXPECT_FALSE(fs::exists(fs::path(dir.path) / "dest dir")) << palette;
    }
}

// A second run into the same destination leaves that run's images only: the images of an
// earlier, longer sprite go, a file of the user's stays.
TEST(Batch, ASecondRunLeavesOnlyItsOwnImagesInAFolder) {
    test::TempDir dir;
    test::TempDir tmp;
    fs::path src = fs::path(dir.path) / "src";
    put(src / "walk.dc6", dc6_of(12, {{1, 1}}, 0, 1));
    ASSERT_EQ(run_batch(dir, tmp, {}).describe(), "exit status 0");
    fs::path walk = fs::path(dir.path) / "dest dir/walk";
    ASSERT_EQ(test::names_in(walk), test::image_names(12));
    test::write_file((walk / "notes.txt").string(), {'h', 'i'});
    test::write_file((walk / "out-1000.tga").string(), {1});

    put(src / "walk.dc6", dc6_of(3, {{1, 1}}, 0, 1));
    test::RunResult r = run_batch(dir, tmp, {});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    EXPECT_EQ(progress(r.out, 1, "1 files: 1 converted, 0 failed").said["walk.dc6"], "3 images");
    std::vector<std::string> expected{"notes.txt"};
    for (const std::string& name : test::image_names(3)) {
        expected.push_back(name);
    }
    EXPECT_EQ(test::names_in(walk), expected);
}

// A destination on a disk that is full: every run is refused with the tool's line saying
// that its images need more than the free space, the batch ends with status 1 and no
// folder is left in the destination. The disk is a file system of its own in a mount
// namespace of its own, seen only by the shell that runs the batch.
TEST(Batch, OnAFullDiskEveryFileFailsWithItsLineAndLeavesNoFolder) {
    test::TempDir dir;
    test::TempDir tmp;
    fs::path src = fs::path(dir.path) / "src";
    put(src / "a.dc6", dc6_of(2, {{1, 1}}, 0, 1));
    put(src / "units/b.dc6", dc6_of(2, {{1, 1}}, 0, 1));
    static const char script[] =
        "cat /dev/zero >\"$d/filler\" 2>/dev/null\n"
        "\"$@\" src \"$d/dest\"\n"
        "echo \"status $?\"\n"
        "cd \"$d\" && find . | LC_ALL=C sort\n";
    test::RunResult r = test::run_on_own_disk(
        dir, "size=64k", script,
        {"/usr/bin/env", "CELLCUT_BIN=" + std::string(CELLCUT_BINARY), batch_program, "TMPDIR=" + tmp.path,
         "CELLCUT_JOBS=2", batch_script});
    ASSERT_EQ(r.error, "");
    if (r.status != 0) {
        GTEST_SKIP() << test::no_disk_of_its_own(r);
    }
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 5u) << r.out;
    std::map<std::string, std::string> said;
    for (size_t k = 0; k < 2; ++k) {
        const std::regex line_form(R"(\[\d/2\] ([^:]+\.dc6): (.*))");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[k], m, line_form)) << lines[k];
        said[m[1].str()] = m[2].str();
    }
    const std::regex no_room(
        R"(cellcut: .+\.dc6: \d+ images? of \d+ x \d+ pixels need \d+ bytes of disk, more than the 0 free in the working folder's file system)");
    EXPECT_TRUE(std::regex_match(said["a.dc6"], no_room)) << said["a.dc6"];
    EXPECT_TRUE(std::regex_match(said["units/b.dc6"], no_room)) << said["units/b.dc6"];
    EXPECT_EQ(lines[2], "2 files: 0 converted, 2 failed");
    EXPECT_EQ(lines[3], "status 1");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
              (std::vector<std::string>{".", "./dest", "./filler"}))
        << "no folder of a failed file, and no image, is left";
    EXPECT_EQ(test::processes_mentioning(tmp.path), std::vector<std::string>{}) << "left running after the script";
}

struct InterruptCase {
    const char* name;
    const char* signal;
    int status;
    // With export flags, and an earlier export's results in the first file's folder:
    // nothing of a run cut short is left, its export's results neither.
    bool exporting = false;
};

void PrintTo(const InterruptCase& c, std::ostream* out) {
    *out << c.name;
}

class BatchInterrupted : public ::testing::TestWithParam<InterruptCase> {};

// Every run converts its file and then lingers, so that the signal finds two runs that
// have written images and are not done: the batch stops them, takes their images and
// folders away, says how far it got and ends with the signal's status.
TEST_P(BatchInterrupted, StopsItsRunsAndRemovesWhatTheyLeft) {
    const InterruptCase& c = GetParam();
    test::TempDir dir;
    test::TempDir tmp;
    fs::path src = fs::path(dir.path) / "src";
    for (int k = 0; k < 6; ++k) {
        put(src / ("s" + std::to_string(k) + ".dc6"), dc6_of(2, {{1, 1}}, 0, 1));
    }
    std::string slow = tmp.file("slow-cellcut");
    std::string script = "#!/bin/sh\n\"" + std::string(CELLCUT_BINARY) + "\" \"$@\"\nexec sleep 60\n";
    test::write_file(slow, std::vector<uint8_t>(script.begin(), script.end()));
    fs::permissions(slow, fs::perms::owner_all);

    std::vector<std::string> args{"-s",           c.signal,      "--preserve-status", "3",
                                  "/usr/bin/env", "CELLCUT_BIN=" + slow, batch_program, export_program,
                                  "TMPDIR=" + tmp.path, "CELLCUT_JOBS=2", batch_script, "src", "dest dir"};
    if (c.exporting) {
        args.insert(args.end(), {"--png", "--sheet", "--gif"});
        fs::path first = fs::path(dir.path) / "dest dir/s0";
        fs::create_directories(first);
        for (const char* name : {"out-000.png", "out-007.png", "sheet.png", "sheet.txt", "anim.gif"}) {
            test::write_file((first / name).string(), {1});
        }
    }
    test::RunSettings settings = test::without_display();
    settings.timeout_seconds = 60;
    test::RunResult r = test::run_program("/usr/bin/timeout", dir, args, settings);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status " + std::to_string(c.status)) << r.out << r.err;
    EXPECT_EQ(r.out, "interrupted: 0 of 6 files done (0 converted, 0 failed)\n");
    EXPECT_EQ(test::names_in(fs::path(dir.path) / "dest dir"), std::vector<std::string>{});
    EXPECT_EQ(test::processes_mentioning(tmp.path), std::vector<std::string>{}) << "left running after the script";
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchInterrupted,
                         ::testing::Values(InterruptCase{"ctrl_c", "INT", 130}, InterruptCase{"term", "TERM", 143},
                                           InterruptCase{"term_while_exporting", "TERM", 143, true}),
                         [](const ::testing::TestParamInfo<InterruptCase>& info) {
                             return std::string(info.param.name);
                         });

struct RefusedCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> lines;  // on standard error, after "scripts/batch: "
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

class BatchRefused : public ::testing::TestWithParam<RefusedCase> {};

// What every run would ignore or refuse stops the batch before anything is converted:
// status 2, a line for each mistake, no folder made.
TEST_P(BatchRefused, MistakesStopItBeforeAnythingIsConverted) {
    const RefusedCase& c = GetParam();
    test::TempDir dir;
    test::TempDir tmp;
    write_tree(fs::path(dir.path) / "src");
    test::write_file(dir.file("p.pal"), palette_file());
    test::RunResult r = run_batch(dir, tmp, c.options);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 2") << r.out << r.err;
    EXPECT_EQ(r.out, "");
    std::string expected;
    for (const std::string& line : c.lines) {
        expected += "scripts/batch: " + line + "\n";
    }
    EXPECT_EQ(r.err, expected + "scripts/batch: nothing was converted\n");
    EXPECT_FALSE(fs::exists(fs::path(dir.path) / "dest dir"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchRefused,
    ::testing::Values(
        RefusedCase{"mistyped_palette_word", {"-skill", "--pal", "p.pal"}, {"\"--pal\": not an option (did you mean -pal?)"}},
        RefusedCase{"palette_word_without_its_file", {"-skill", "-pal"}, {"\"-pal\": no value follows it (-pal <file>)"}},
        RefusedCase{"mistyped_export_flags",
                    {"-pal", "p.pal", "--sheets", "-gif"},
                    {"\"--sheets\": not an option (did you mean --sheet?)", "\"-gif\": not an option (did you mean --gif?)"}},
        RefusedCase{"no_columns", {"--png", "--sheet", "0"}, {"--sheet 0: the columns must be 1 or more"}},
        RefusedCase{"a_delay_past_sixteen_bits", {"--gif", "70000"}, {"--gif 70000: the delay must be 2 to 65535"}},
        RefusedCase{"a_dc6_file_among_the_options",
                    {"-v", "src/units/hero.dc6"},
                    {"\"src/units/hero.dc6\": a DC6 file among the options (the batch converts the files under SRC)"}}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

struct DestinationCase {
    const char* name;
    const char* dest;
    const char* line;  // on standard error, after "scripts/batch: "
};

void PrintTo(const DestinationCase& c, std::ostream* out) {
    *out << c.name;
}

class BatchDestination : public ::testing::TestWithParam<DestinationCase> {};

// A destination that cannot hold the folders is one line and status 1 before any run.
TEST_P(BatchDestination, ThatCannotBeUsedIsOneLine) {
    const DestinationCase& c = GetParam();
    test::TempDir dir;
    test::TempDir tmp;
    write_tree(fs::path(dir.path) / "src");
    test::write_file(dir.file("a file"), {1});
    test::RunResult r = run_batch_into(dir, tmp, c.dest, {}, {}, long_run());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 1") << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "scripts/batch: " + std::string(c.line) + "\n");
    EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{"a file", "src"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchDestination,
    ::testing::Values(DestinationCase{"a_file", "a file", "a file is not a folder (nothing was converted)"},
                      DestinationCase{"below_a_file", "a file/frames",
                                      "cannot make a file/frames: Not a directory (nothing was converted)"}),
    [](const ::testing::TestParamInfo<DestinationCase>& info) { return std::string(info.param.name); });

// A skill file that the tool refuses is not reported as used: the body is converted
// alone, its line says so with the tool's own line, and so does the skill file's.
TEST(Batch, ADamagedSkillFileIsNotReportedAsUsed) {
    test::TempDir dir;
    test::TempDir tmp;
    fs::path src = fs::canonical(dir.path) / "src";
    put(src / "units/hero.dc6", dc6_of(2, {{1, 1, 1}, {1, 1, 1}}, 0, 2));
    write_damaged(src / "units/heros.dc6");

    test::RunResult r = run_batch(dir, tmp, {"-skill"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    Report report = progress(r.out, 1, "1 files: 1 converted, 0 failed");
    EXPECT_EQ(report.with_skill, (std::map<std::string, std::string>{}));
    const std::string said = "2 images, without its skill file: " + (src / "units/heros.dc6").string() +
                             " : damaged file, ";
    EXPECT_EQ(report.said["units/hero.dc6"].substr(0, said.size()), said) << report.said["units/hero.dc6"];
    EXPECT_EQ(report.pairs,
              std::vector<std::string>{"units/heros.dc6: not used as the skill file of units/hero.dc6 (cellcut refuses it)"});
    // the box of the body alone
    expect_size(fs::path(dir.path) / "dest dir/units/hero/out-000.tga", 4, 3);
    EXPECT_FALSE(fs::exists(fs::path(dir.path) / "dest dir/units/heros"));
}

// Whatever the flags of the new run, the results of an earlier run and its export go
// with its images: a folder never holds a sheet or GIF of frames that are not there.
TEST(Batch, ReconvertingAFolderRemovesTheEarlierExportsWhateverTheFlags) {
    test::TempDir dir;
    test::TempDir tmp;
    put(fs::path(dir.path) / "src/walk.dc6", dc6_of(3, {{1, 1}}, 0, 1));
    fs::path walk = fs::path(dir.path) / "dest dir/walk";
    fs::create_directories(walk);
    // with the hidden files of an export killed outright while it wrote (its writers gone),
    // and one of the user's that only looks like one
    for (const char* name : {"out-005.tga", "out-000.png", "out-007.png", "sheet.png", "sheet.txt", "sheet.json",
                             "anim.gif", "anim-1.gif", "notes.txt", "out-7.png", ".sheet.png.2147483", ".out-003.png.7",
                             ".anim-2.gif.99-1", ".notes.txt.12"}) {
        test::write_file((walk / name).string(), {1});
    }
    test::RunResult r = run_batch(dir, tmp, {"-from", "0", "-to", "1"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    EXPECT_EQ(progress(r.out, 1, "1 files: 1 converted, 0 failed").said["walk.dc6"], "2 images");
    EXPECT_EQ(test::names_in(walk),
              (std::vector<std::string>{".notes.txt.12", "notes.txt", "out-000.tga", "out-001.tga", "out-7.png"}));
}

// a.dc6 and a.DC6 in one folder: the first in byte order has "a/", the other keeps its
// extension, and the summary says so.
TEST(Batch, FilesThatWouldShareAFolderGetOneEach) {
    test::TempDir dir;
    test::TempDir tmp;
    fs::path src = fs::path(dir.path) / "src";
    put(src / "units/a.dc6", dc6_of(3, {{1, 1}}, 0, 1));
    put(src / "units/a.DC6", dc6_of(1, {{1}}, 0, 1));
    test::RunResult r = run_batch(dir, tmp, {});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    Report report = progress(r.out, 2, "2 files: 2 converted, 0 failed");
    EXPECT_EQ(report.said["units/a.DC6"], "1 image");
    EXPECT_EQ(report.said["units/a.dc6"], "3 images");
    EXPECT_EQ(report.pairs, std::vector<std::string>{"units/a.dc6: converted into units/a.dc6/, as units/a.DC6 has units/a/"});
    fs::path units = fs::path(dir.path) / "dest dir/units";
    EXPECT_EQ(test::names_in(units / "a"), test::image_names(1));
    EXPECT_EQ(test::names_in(units / "a.dc6"), test::image_names(3));
}

struct FailingRunCase {
    const char* name;
    const char* script;  // the body of a stand-in for cellcut
    const char* line;    // what the file's progress line says
    const char* time_limit = "600";
};

void PrintTo(const FailingRunCase& c, std::ostream* out) {
    *out << c.name;
}

class BatchFailingRun : public ::testing::TestWithParam<FailingRunCase> {};

// A message line far longer than the batch keeps (4096 bytes), written in several pieces
// and never ended: the file's line is its start, cut.
const std::string long_reason = "cellcut: " + std::string(4096 - 9, 'x');

// However a run fails, the batch goes on, says why in the file's line, leaves no empty
// folder and nothing of the run running.
TEST_P(BatchFailingRun, IsOneLineAndLeavesNothingRunning) {
    const FailingRunCase& c = GetParam();
    test::TempDir dir;
    test::TempDir tmp;
    put(fs::path(dir.path) / "src/walk.dc6", dc6_of(2, {{1, 1}}, 0, 1));
    std::string fake = fake_cellcut(tmp, "fake-cellcut", c.script);
    test::RunResult r =
        run_batch(dir, tmp, {}, {"CELLCUT_BIN=" + fake, "CELLCUT_BATCH_TIMEOUT=" + std::string(c.time_limit)});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 1") << r.out << r.err;
    EXPECT_EQ(r.out, "[1/1] walk.dc6: " + std::string(c.line) + "\n1 files: 0 converted, 1 failed\n");
    EXPECT_EQ(test::names_in(fs::path(dir.path) / "dest dir"), std::vector<std::string>{});
    EXPECT_EQ(test::processes_mentioning(tmp.path), std::vector<std::string>{}) << "left running after the batch";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchFailingRun,
    ::testing::Values(
        FailingRunCase{"killed_by_a_signal", "kill -SEGV $$", "stopped by signal 11 (Segmentation fault)"},
        // sleeps far past the test's own limit: the batch must end it, not wait for it
        FailingRunCase{"hung", "exec sleep 3600", "no result within 1 s; stopped", "1"},
        FailingRunCase{"hung_and_deaf_to_sigterm", "trap '' TERM\nexec sleep 3600", "no result within 1 s; stopped", "1"},
        FailingRunCase{"a_reason_on_standard_error",
                       "echo 'opening palette : p.pal'\necho 'cellcut: something went wrong' >&2\nexit 1",
                       "cellcut: something went wrong"},
        FailingRunCase{"the_error_line_and_its_reason",
                       "echo BLUR\necho \"can't write image : out-000.tga\"\necho 'close body_f ...ok'\n"
                       "echo 'cellcut: out-000.tga: No space left on device' >&2\nexit 1",
                       "can't write image : out-000.tga; cellcut: out-000.tga: No space left on device"},
        FailingRunCase{"nothing_said", "exit 3", "exit status 3"},
        FailingRunCase{"a_line_without_end_in_sight",
                       "printf 'cellcut: '\nhead -c 300000 /dev/zero | tr '\\0' x\nexit 1", long_reason.c_str()},
        FailingRunCase{"leaving_a_process_behind", "tail -f \"$0\" >/dev/null 2>&1 &\nexit 1", "exit status 1"}),
    [](const ::testing::TestParamInfo<FailingRunCase>& info) { return std::string(info.param.name); });

// Under a low limit of open files the batch runs fewer files at once than it was asked
// to, rather than failing the files it has no descriptors for.
TEST(Batch, RunsNoMoreFilesAtOnceThanItsDescriptorsAllow) {
    test::TempDir dir;
    test::TempDir tmp;
    fs::path src = fs::path(dir.path) / "src";
    for (int k = 0; k < 20; ++k) {
        put(src / ("s" + std::to_string(k) + ".dc6"), dc6_of(2, {{1, 1}}, 0, 1));
    }
    test::RunResult r = test::run_program(
        "/bin/sh", dir,
        {"-c", "ulimit -n 24 && exec \"$@\"", "sh", "/usr/bin/env", "CELLCUT_BIN=" + std::string(CELLCUT_BINARY),
         batch_program, "TMPDIR=" + tmp.path, "CELLCUT_JOBS=16", batch_script, "src", "dest dir"},
        long_run());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    Report report = progress(r.out, 20, "20 files: 20 converted, 0 failed");
    for (int k = 0; k < 20; ++k) {
        const std::string name = "s" + std::to_string(k);
        EXPECT_EQ(report.said[name + ".dc6"], "2 images") << name;
        EXPECT_EQ(test::names_in(fs::path(dir.path) / "dest dir" / name), test::image_names(2)) << name;
    }
}

// A batch killed outright leaves the folders of the runs under way only (folders are
// made as their files start), no work folder, nothing of its runs running, and no lock:
// the next batch into the same destination converts every file.
TEST(Batch, KilledOutrightItLeavesOnlyTheRunsUnderWay) {
    test::TempDir dir;
    test::TempDir tmp;
    fs::path src = fs::path(dir.path) / "src";
    for (int k = 0; k < 6; ++k) {
        put(src / ("set" + std::to_string(k % 2)) / ("s" + std::to_string(k) + ".dc6"), dc6_of(2, {{1, 1}}, 0, 1));
    }
    // each run lingers once its images are written, as a process that names the script
    std::string slow = fake_cellcut(tmp, "slow-cellcut",
                                    "\"" + std::string(CELLCUT_BINARY) + "\" \"$@\"\nexec tail -f \"$0\" >/dev/null");
    fs::path dest = fs::path(dir.path) / "dest dir";

    test::RunSettings settings = long_run();
    settings.watch = [&](int pid) {
        // once both runs under way have written their images and linger
        if (!fs::exists(dest / "set0/s0/out-001.tga") || !fs::exists(dest / "set0/s2/out-001.tga")) {
            return false;
        }
        usleep(100000);
        kill(pid, SIGKILL);
        return true;
    };
    test::RunResult r = run_batch_into(dir, tmp, "dest dir", {}, {"CELLCUT_BIN=" + slow}, settings);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.describe(), "killed by signal 9") << r.out << r.err;
    // the two runs under way (the first two files in byte order), each in its folder;
    // nothing else
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
        left.push_back(fs::relative(entry.path(), dest).string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"set0", "set0/s0", "set0/s0/out-000.tga", "set0/s0/out-001.tga",
                                              "set0/s2", "set0/s2/out-000.tga", "set0/s2/out-001.tga"}));
    EXPECT_EQ(test::names_in(tmp.path), std::vector<std::string>{"slow-cellcut"});
    // the runs die with the batch
    for (int k = 0; k < 100 && !test::processes_mentioning(tmp.path).empty(); ++k) {
        usleep(20000);
    }
    EXPECT_EQ(test::processes_mentioning(tmp.path), std::vector<std::string>{}) << "left running after the batch";

    r = run_batch(dir, tmp, {});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    progress(r.out, 6, "6 files: 6 converted, 0 failed");
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(test::names_in(dest / ("set" + std::to_string(k % 2)) / ("s" + std::to_string(k))), test::image_names(2));
    }
}

// Two batches into one destination would mix their sprites: the second is refused while
// the first holds it.
TEST(Batch, ADestinationInUseIsRefused) {
    test::TempDir dir;
    test::TempDir tmp;
    put(fs::path(dir.path) / "src/walk.dc6", dc6_of(2, {{1, 1}}, 0, 1));
    std::string slow = fake_cellcut(tmp, "slow-cellcut", "\"" + std::string(CELLCUT_BINARY) + "\" \"$@\"\nexec sleep 60");
    fs::path dest = fs::path(dir.path) / "dest dir";

    test::RunSettings settings = long_run();
    test::RunResult second;
    settings.watch = [&](int pid) {
        if (!fs::exists(dest / "walk/out-001.tga")) {
            return false;
        }
        second = run_batch(dir, tmp, {});
        kill(pid, SIGTERM);
        return true;
    };
    test::RunResult first = run_batch_into(dir, tmp, "dest dir", {}, {"CELLCUT_BIN=" + slow}, settings);
    ASSERT_EQ(first.error, "");
    EXPECT_EQ(first.describe(), "exit status 143") << first.out << first.err;
    ASSERT_EQ(second.error, "");
    EXPECT_EQ(second.describe(), "exit status 1") << second.out << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "scripts/batch: dest dir is in use by another batch (nothing was converted)\n");
    // the first one's lock went with it
    EXPECT_EQ(run_batch(dir, tmp, {}).describe(), "exit status 0");
    EXPECT_EQ(test::names_in(dest / "walk"), test::image_names(2));
}

// Every file under `root` with its bytes, by its path under `root`; folders as "path/".
std::map<std::string, std::vector<uint8_t>> tree_of(const fs::path& root) {
    std::map<std::string, std::vector<uint8_t>> tree;
    if (!fs::exists(root)) {
        return tree;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string path = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            tree[path + "/"] = {};
        } else {
            tree[path] = test::read_file(entry.path().string());
        }
    }
    return tree;
}

// Twenty interrupts, SIGINT and SIGTERM in turn, at moments spread over a batch with the
// export flags (conversions, exports, the moments between): each time, what is left is
// the whole results of the files the batch reported done, byte for byte those of an
// uninterrupted batch, and nothing else: no other folder, no partial or hidden file, no
// work folder, nothing running.
TEST(Batch, InterruptedAtAnyMomentItLeavesOnlyWholeResults) {
    test::TempDir dir;
    test::TempDir tmp;
    fs::path src = fs::path(dir.path) / "src";
    for (int k = 0; k < 24; ++k) {
        const int size = 8 + 4 * (k % 5);
        std::vector<std::vector<int>> rows(static_cast<size_t>(size), std::vector<int>(static_cast<size_t>(size), 1 + k % 7));
        put(src / ("set" + std::to_string(k % 3)) / ("s" + std::to_string(k) + ".dc6"), dc6_of(6 + k % 4, rows, 0, size));
    }
    put(src / "set0/s0s.dc6", dc6_of(2, {{2, 2}}, 3, 1));
    const std::vector<std::string> options{"-skill", "--png", "--sheet", "--gif", "5", "--json"};
    const std::vector<std::string> env{"CELLCUT_JOBS=4"};

    // the results of a batch that runs to its end, and how long it takes
    test::Clock::time_point start = test::Clock::now();
    test::RunResult whole = run_batch_into(dir, tmp, "whole", options, env, long_run());
    const double took = std::chrono::duration<double>(test::Clock::now() - start).count();
    ASSERT_EQ(whole.error, "");
    ASSERT_EQ(whole.describe(), "exit status 0") << whole.out << whole.err;
    const std::map<std::string, std::vector<uint8_t>> reference = tree_of(fs::path(dir.path) / "whole");

    const std::regex done_line(R"(\[\d+/24\] (set\d/s\d+)\.dc6( \(with [^)]*\))?: .*)");
    std::mt19937 random(20250601);
    int clean = 0;
    for (int k = 0; k < 20; ++k) {
        const int sig = k % 2 == 0 ? SIGINT : SIGTERM;
        // from the program's start (before it, the wrapper alone would be interrupted)
        // to the end of the batch
        const double moment = took * (k + std::uniform_real_distribution<double>(0, 1)(random)) / 20;
        const std::string dest = "dest " + std::to_string(k);
        test::RunSettings settings = long_run();
        std::optional<test::Clock::time_point> started;
        settings.watch = [&](int pid) {
            if (!started) {
                std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
                std::string name;
                std::getline(comm, name);
                if (name != "cellcut-batch") {
                    return false;
                }
                started = test::Clock::now();
            }
            if (std::chrono::duration<double>(test::Clock::now() - *started).count() < moment) {
                return false;
            }
            kill(pid, sig);
            return true;
        };
        test::RunResult r = run_batch_into(dir, tmp, dest, options, env, settings);
        ASSERT_EQ(r.error, "");
        SCOPED_TRACE("interrupt " + std::to_string(k) + " at " + std::to_string(moment) + " s: " + r.out + r.err);

        // what the batch reported done, and what a whole batch leaves of those files
        std::map<std::string, std::vector<uint8_t>> expected;
        std::vector<std::string> lines = lines_of(r.out);
        for (const std::string& line : lines) {
            std::smatch m;
            if (!std::regex_match(line, m, done_line)) {
                continue;
            }
            const std::string folder = m[1].str() + "/";
            for (auto it = reference.lower_bound(folder); it != reference.end() && it->first.rfind(folder, 0) == 0; ++it) {
                expected.insert(*it);
            }
            expected[folder] = {};
            expected[m[1].str().substr(0, 4) + "/"] = {};
        }
        std::map<std::string, std::vector<uint8_t>> left = tree_of(fs::path(dir.path) / dest);
        bool ok = left == expected && test::names_in(tmp.path).empty() && test::processes_mentioning(tmp.path).empty();
        if (r.describe() == "exit status 0") {
            // the whole batch was done before the signal
            ok = ok && left == reference;
        } else if (r.describe() == "killed by signal " + std::to_string(sig)) {
            // the signal came before the program could take it: it had begun nothing
            ok = ok && left.empty() && r.out.empty();
        } else {
            ok = ok && (r.describe() == "exit status " + std::to_string(128 + sig)) && !lines.empty() &&
                 lines.back().rfind("interrupted: ", 0) == 0;
        }
        if (!ok) {
            std::vector<std::string> extra;
            for (const auto& [path, bytes] : left) {
                auto it = expected.find(path);
                if (it == expected.end() || it->second != bytes) {
                    extra.push_back(path);
                }
            }
            ADD_FAILURE() << r.describe() << "; not whole or not reported done: " << ::testing::PrintToString(extra)
                          << "; in the temporary folder: " << ::testing::PrintToString(test::names_in(tmp.path));
        }
        clean += ok ? 1 : 0;
    }
    EXPECT_EQ(clean, 20);
}

}  // namespace
