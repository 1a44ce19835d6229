// scripts/batch seen from outside, on small generated folder trees: one output folder per
// body file, skill pairs found and not converted on their own, the progress lines, the
// summary and the exit status, with names that hold blanks and shell syntax. The
// script runs the binary of this build (CELLCUT_BIN) without a display.
#include <gtest/gtest.h>

#include "script_checks.h"

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
#include "written.h"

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

// The names in a folder, less the record of written files (.cellcut) that every folder
// the batch wrote in holds; the tests of the record look for it themselves.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names = test::names_in(folder.string());
    names.erase(std::remove(names.begin(), names.end(), std::string(written_record_name)), names.end());
    return names;
}

// Notes the files `names` of `folder` in its record of written files, as an earlier batch
// would have.
void record_as_written(const fs::path& folder, const std::vector<std::string>& names) {
    written_record record;
    ASSERT_EQ(load_written(folder.string(), record), 0);
    for (const std::string& name : names) {
        ASSERT_EQ(note_file_as_it_is(record, name), 0) << name;
    }
    ASSERT_EQ(save_written(record), 0);
}

// What a batch without -pal says first on standard error, as the tool says it.
const std::string no_palette_line =
    "no -pal given: every drawn pixel is black (-pal <file> takes the colours from a Diablo 2 palette)";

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
    EXPECT_EQ(names_in(dest / "units/hero"), test::image_names(2));
    EXPECT_EQ(names_in(dest / "units/deep/lone"), test::image_names(3));
    EXPECT_EQ(names_in(dest / "odd/with space"), test::image_names(1));
    EXPECT_EQ(names_in(dest / "odd/it's $HOME [1]"), test::image_names(1));
    EXPECT_FALSE(fs::exists(dest / "units/heros")) << "the skill file was converted as a body";
    EXPECT_FALSE(fs::exists(dest / "bad")) << "the failed file left a folder";
    EXPECT_EQ(names_in(dest / "units"), (std::vector<std::string>{"deep", "hero"}));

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
    EXPECT_EQ(names_in(tmp.path), std::vector<std::string>{}) << "left in the temporary folder";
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
    record_as_written(hero, {"out-007.tga"});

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

    EXPECT_EQ(names_in(hero), test::image_names(2));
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
    EXPECT_NE(r.err.find("usage: scripts/batch SRC DEST [--png] [--sheet [COLUMNS]] [--gif [DELAY]] [--json] [--force] [cellcut options]"), std::string::npos) << r.err;
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{});
}

TEST(Batch, HelpGoesToStandardOutputWithStatusZero) {
    for (const char* word : {"-h", "--help"}) {
        test::TempDir dir;
        test::RunResult r = test::run_program(batch_script, dir, {word}, batch_settings());
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.describe(), "exit status 0") << word;
        EXPECT_EQ(r.out.rfind("usage: scripts/batch SRC DEST [--png] [--sheet [COLUMNS]] [--gif [DELAY]] [--json] [--force] [cellcut options]\n", 0), 0u) << word << ": " << r.out;
        EXPECT_EQ(r.err, "") << word;
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{});
    }
}

// Extracted game files are often upper case: HEROS.DC6 is found as the skill file of
// HERO.DC6 by the batch and by the tool, and the pair is composed.
// Every file under a folder with its bytes, by its path inside it.
std::map<std::string, std::vector<uint8_t>> tree_files(const fs::path& root) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), root).string()] = test::read_file(entry.path().string());
        }
    }
    return files;
}

// The cellcut and the cellcut-export beside the batch are run from the batch's own code, in
// copies of itself; copies of those programs elsewhere are started as programs. Both ways
// give the same folders, the same bytes in every file and the same lines.
TEST(Batch, RunsFromItsOwnCodeWhatTheProgramsBesideItWouldDo) {
    struct Outcome {
        std::string described, out, err;
        std::map<std::string, std::vector<uint8_t>> files;
    };
    auto batch_of = [](bool copies) {
        test::TempDir dir;
        test::TempDir tmp;
        fs::path src = fs::path(dir.path) / "src";
        write_tree(src);
        write_damaged(src / "units/broken.dc6");
        test::write_file(dir.file("p.pal"), palette_file());
        std::vector<std::string> env{"CELLCUT_JOBS=1"};
        if (copies) {
            for (const auto& [variable, program] : {std::pair<std::string, std::string>{"CELLCUT_BIN", CELLCUT_BINARY},
                                                   {"CELLCUT_EXPORT_BIN", CELLCUT_EXPORT_BINARY}}) {
                const std::string copy = tmp.path + "/" + fs::path(program).filename().string();
                fs::copy_file(program, copy);
                env.push_back(variable + "=" + copy);
            }
        }
        test::RunResult r = run_batch(dir, tmp, {"-pal", "p.pal", "-skill", "--png", "--sheet", "2", "--gif", "20"}, env);
        EXPECT_EQ(r.error, "");
        auto relative = [&](std::string text) {
            for (std::size_t at; (at = text.find(dir.path)) != std::string::npos;) {
                text.replace(at, dir.path.size(), "DIR");
            }
            return text;
        };
        return Outcome{r.describe(), relative(r.out), relative(r.err), tree_files(fs::path(dir.path) / "dest dir")};
    };
    const Outcome own = batch_of(false);
    const Outcome started = batch_of(true);
    EXPECT_EQ(own.described, "exit status 1");  // the damaged file
    EXPECT_EQ(own.described, started.described);
    EXPECT_EQ(own.out, started.out);
    EXPECT_EQ(own.err, started.err);
    EXPECT_GE(own.files.size(), 20u);
    EXPECT_EQ(own.files.size(), started.files.size());
    for (const auto& [name, bytes] : own.files) {
        auto other = started.files.find(name);
        ASSERT_NE(other, started.files.end()) << name;
        EXPECT_TRUE(bytes == other->second) << name;
    }
}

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
    EXPECT_EQ(names_in(hero), test::image_names(2));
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
    ASSERT_EQ(names_in(walk), test::image_names(16));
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
    record_as_written(walk, {"out-005.png"});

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
              (std::vector<std::string>{".cellcut", "anim.gif", "out-000.png", "out-000.tga", "out-001.png",
                                        "out-001.tga", "out-002.png", "out-002.tga", "sheet.png", "sheet.txt",
                                        "sprite.txt"}));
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
// earlier, longer sprite go, files of the user's stay (one of an image's name with a line).
TEST(Batch, ASecondRunLeavesOnlyItsOwnImagesInAFolder) {
    test::TempDir dir;
    test::TempDir tmp;
    fs::path src = fs::path(dir.path) / "src";
    put(src / "walk.dc6", dc6_of(12, {{1, 1}}, 0, 1));
    ASSERT_EQ(run_batch(dir, tmp, {}).describe(), "exit status 0");
    fs::path walk = fs::path(dir.path) / "dest dir/walk";
    ASSERT_EQ(names_in(walk), test::image_names(12));
    test::write_file((walk / "notes.txt").string(), {'h', 'i'});
    test::write_file((walk / "out-1000.tga").string(), {1});

    put(src / "walk.dc6", dc6_of(3, {{1, 1}}, 0, 1));
    test::RunResult r = run_batch(dir, tmp, {});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    EXPECT_EQ(progress(r.out, 1, "1 files: 1 converted, 0 failed").said["walk.dc6"], "3 images");
    EXPECT_EQ(r.err, "scripts/batch: " + no_palette_line + "\n" +
                         "scripts/batch: dest dir/walk/out-1000.tga: not written by cellcut-batch; kept (--force replaces it)\n");
    std::vector<std::string> expected{"notes.txt"};
    for (const std::string& name : test::image_names(3)) {
        expected.push_back(name);
    }
    expected.push_back("out-1000.tga");
    EXPECT_EQ(names_in(walk), expected);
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
        record_as_written(first, {"out-000.png", "out-007.png", "sheet.png", "sheet.txt", "anim.gif"});
    }
    test::RunSettings settings = test::without_display();
    settings.timeout_seconds = 60;
    test::RunResult r = test::run_program("/usr/bin/timeout", dir, args, settings);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status " + std::to_string(c.status)) << r.out << r.err;
    EXPECT_EQ(r.out, "interrupted: 0 of 6 files done (0 converted, 0 failed)\n");
    EXPECT_EQ(names_in(fs::path(dir.path) / "dest dir"), std::vector<std::string>{});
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
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"a file", "src"}));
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
    // the earlier run's, as the record of written files has them
    record_as_written(walk, {"out-005.tga", "out-000.png", "out-007.png", "sheet.png", "sheet.txt", "sheet.json",
                             "anim.gif", "anim-1.gif"});
    test::RunResult r = run_batch(dir, tmp, {"-from", "0", "-to", "1"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    EXPECT_EQ(progress(r.out, 1, "1 files: 1 converted, 0 failed").said["walk.dc6"], "2 images");
    EXPECT_EQ(names_in(walk),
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
    EXPECT_EQ(names_in(units / "a"), test::image_names(1));
    EXPECT_EQ(names_in(units / "a.dc6"), test::image_names(3));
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
    EXPECT_EQ(names_in(fs::path(dir.path) / "dest dir"), std::vector<std::string>{});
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
        EXPECT_EQ(names_in(fs::path(dir.path) / "dest dir" / name), test::image_names(2)) << name;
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
    // the two runs under way (the first two files in byte order), each in its folder with
    // the mark that tells the next batch that a batch was cut short there; nothing else
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
        left.push_back(fs::relative(entry.path(), dest).string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"set0", "set0/s0", "set0/s0/.cellcut-run", "set0/s0/out-000.tga",
                                              "set0/s0/out-001.tga", "set0/s2", "set0/s2/.cellcut-run",
                                              "set0/s2/out-000.tga", "set0/s2/out-001.tga"}));
    EXPECT_EQ(names_in(tmp.path), std::vector<std::string>{"slow-cellcut"});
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
        EXPECT_EQ(names_in(dest / ("set" + std::to_string(k % 2)) / ("s" + std::to_string(k))), test::image_names(2));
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

    test::write_file(dir.file("p.pal"), palette_file());
    test::RunSettings settings = long_run();
    test::RunResult second;
    test::RunResult packing;
    settings.watch = [&](int pid) {
        if (!fs::exists(dest / "walk/out-001.tga")) {
            return false;
        }
        second = run_batch(dir, tmp, {});
        // nor is it packed back while it is converted into
        packing = test::run_program("/usr/bin/env", dir,
                                    {"TMPDIR=" + tmp.path, batch_program, batch_script, "--pack", "dest dir", "packed",
                                     "--like", "src", "-pal", "p.pal"},
                                    long_run());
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
    ASSERT_EQ(packing.error, "");
    EXPECT_EQ(packing.describe(), "exit status 1") << packing.out << packing.err;
    EXPECT_EQ(packing.out, "");
    EXPECT_EQ(packing.err, "scripts/batch: dest dir is in use by another batch (nothing was packed)\n");
    // the first one's lock went with it
    EXPECT_EQ(run_batch(dir, tmp, {}).describe(), "exit status 0");
    EXPECT_EQ(names_in(dest / "walk"), test::image_names(2));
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
        bool ok = left == expected && names_in(tmp.path).empty() && test::processes_mentioning(tmp.path).empty();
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
                          << "; in the temporary folder: " << ::testing::PrintToString(names_in(tmp.path));
        }
        clean += ok ? 1 : 0;
    }
    EXPECT_EQ(clean, 20);
}


// ---- what a batch writes over, removes and follows ----

// The bytes of a file, or {} when there is none.
std::vector<uint8_t> bytes_of(const fs::path& path) {
    return fs::exists(path) ? test::read_file(path.string()) : std::vector<uint8_t>{};
}

struct GuardCase {
    const char* name;
    // Writes what the batch finds, in `root` (the test's folder, where the batch starts).
    std::function<void(const fs::path& root)> setup;
    std::string dest;
    std::vector<std::string> options;
    std::string out;    // standard output, whole
    std::string err;    // standard error, whole, each line after "scripts/batch: "
    int status;
    // What must be left as it was afterwards, by its path under `root`, with its bytes.
    std::map<std::string, std::vector<uint8_t>> untouched;
    std::vector<std::string> made;  // and what must be there
};

void PrintTo(const GuardCase& c, std::ostream* out) {
    *out << c.name;
}

class BatchGuards : public ::testing::TestWithParam<GuardCase> {};

// A batch writes only in folders of its own under DEST, and replaces or removes only what
// it wrote: anything else in its way is said, one line each, and left as it was. One
// run at a time, so that the lines come in the files' order.
TEST_P(BatchGuards, LeaveWhatIsNotTheirsAsItWas) {
    const GuardCase& c = GetParam();
    test::TempDir dir;
    test::TempDir tmp;
    const fs::path root = fs::path(dir.path);
    put(root / "src/hero.dc6", dc6_of(2, {{1, 1}}, 0, 1));
    test::write_file(dir.file("p.pal"), palette_file());
    c.setup(root);
    test::RunResult r = run_batch_into(dir, tmp, c.dest, c.options, {"CELLCUT_JOBS=1"}, long_run());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status " + std::to_string(c.status)) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
    std::string err;
    for (const std::string& line : lines_of(c.err)) {
        err += "scripts/batch: " + line + "\n";
    }
    EXPECT_EQ(r.err, err);
    for (const auto& [path, bytes] : c.untouched) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(root / path))) << path << " was removed";
        EXPECT_EQ(bytes_of(root / path), bytes) << path;
    }
    for (const std::string& path : c.made) {
        EXPECT_TRUE(fs::exists(root / path)) << path;
    }
}

const std::vector<uint8_t> users{'m', 'i', 'n', 'e'};

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchGuards,
    ::testing::Values(
        // DEST/hero a link to a folder elsewhere: its files are not the batch's to remove
        GuardCase{"a_linked_folder",
                  [](const fs::path& root) {
                      put(root / "elsewhere/sheet.png", users);
                      put(root / "elsewhere/out-000.png", users);
                      fs::create_directories(root / "dest dir");
                      fs::create_directory_symlink("../elsewhere", root / "dest dir/hero");
                  },
                  "dest dir",
                  {"-pal", "p.pal", "--png"},
                  "[1/1] hero.dc6: dest dir/hero is a symbolic link; the batch follows none out of DEST\n"
                  "1 files: 0 converted, 1 failed\n",
                  "",
                  1,
                  {{"elsewhere/sheet.png", users}, {"elsewhere/out-000.png", users}},
                  {"dest dir/hero"}},
        // a link on the way to a deeper folder counts the same
        GuardCase{"a_linked_folder_on_the_way",
                  [](const fs::path& root) {
                      put(root / "src/units/walk.dc6", dc6_of(1, {{1}}, 0, 1));
                      put(root / "elsewhere/walk/out-000.tga", users);
                      fs::create_directories(root / "dest dir");
                      fs::create_directory_symlink("../elsewhere", root / "dest dir/units");
                  },
                  "dest dir",
                  {"-pal", "p.pal"},
                  "[1/2] hero.dc6: 2 images\n"
                  "[2/2] units/walk.dc6: dest dir/units is a symbolic link; the batch follows none out of DEST\n"
                  "2 files: 1 converted, 1 failed\n",
                  "",
                  1,
                  {{"elsewhere/walk/out-000.tga", users}},
                  {"dest dir/hero/out-001.tga"}},
        // a file of the user's where the folder goes
        GuardCase{"a_file_where_the_folder_goes",
                  [](const fs::path& root) { put(root / "dest dir/hero", users); },
                  "dest dir",
                  {"-pal", "p.pal"},
                  "[1/1] hero.dc6: cannot make the folder dest dir/hero: Not a directory\n"
                  "1 files: 0 converted, 1 failed\n",
                  "",
                  1,
                  {{"dest dir/hero", users}},
                  {}},
        // SRC inside DEST, and a file named after SRC: SRC itself would be its folder
        GuardCase{"a_folder_in_src",
                  [](const fs::path& root) {
                      put(root / "src/src.dc6", dc6_of(1, {{1}}, 0, 1));
                      put(root / "src/sheet.txt", users);
                      put(root / "src/out-000.tga", users);
                  },
                  ".",
                  {"-pal", "p.pal", "--sheet"},
                  "[1/2] hero.dc6: 2 images; exported sheet.png\n"
                  "[2/2] src.dc6: its folder ./src is in SRC; the batch writes in no folder of SRC\n"
                  "2 files: 1 converted, 1 failed\n",
                  "",
                  1,
                  {{"src/sheet.txt", users}, {"src/out-000.tga", users}},
                  {"hero/sheet.png"}},
        // DEST SRC itself: the folder of a file beside a folder of sprites of its name is
        // that folder; the others are new and the batch's
        GuardCase{"converted_in_place",
                  [](const fs::path& root) {
                      put(root / "src/units.dc6", dc6_of(1, {{1}}, 0, 1));
                      put(root / "src/units/walk.dc6", dc6_of(1, {{1}}, 0, 1));
                      put(root / "src/units/out-000.tga", users);
                  },
                  "src",
                  {"-pal", "p.pal"},
                  "[1/3] hero.dc6: 2 images\n"
                  "[2/3] units.dc6: its folder src/units is in SRC; the batch writes in no folder of SRC\n"
                  "[3/3] units/walk.dc6: 1 image\n"
                  "3 files: 2 converted, 1 failed\n",
                  "",
                  1,
                  {{"src/units/out-000.tga", users}},
                  {"src/hero/out-000.tga", "src/units/walk/out-000.tga"}},
        // an image of the user's where the run would write one: the file is not converted
        GuardCase{"an_image_in_the_way",
                  [](const fs::path& root) { put(root / "dest dir/hero/out-001.tga", users); },
                  "dest dir",
                  {"-pal", "p.pal"},
                  "[1/1] hero.dc6: not converted: its folder holds out-001.tga, kept (--force replaces it)\n"
                  "1 files: 0 converted, 0 failed, 1 left as they were (their images kept)\n",
                  "dest dir/hero/out-001.tga: not written by cellcut-batch; kept (--force replaces it)",
                  0,
                  {{"dest dir/hero/out-001.tga", users}},
                  {}},
        // and one the run would not write: converted beside it
        GuardCase{"an_image_out_of_the_way",
                  [](const fs::path& root) { put(root / "dest dir/hero/out-002.tga", users); },
                  "dest dir",
                  {"-pal", "p.pal"},
                  "[1/1] hero.dc6: 2 images\n"
                  "1 files: 1 converted, 0 failed\n",
                  "dest dir/hero/out-002.tga: not written by cellcut-batch; kept (--force replaces it)",
                  0,
                  {{"dest dir/hero/out-002.tga", users}},
                  {"dest dir/hero/out-001.tga"}},
        // a link where an image goes is not written through
        GuardCase{"a_linked_image",
                  [](const fs::path& root) {
                      put(root / "elsewhere/picture.tga", users);
                      fs::create_directories(root / "dest dir/hero");
                      fs::create_symlink("../../elsewhere/picture.tga", root / "dest dir/hero/out-000.tga");
                  },
                  "dest dir",
                  {"-pal", "p.pal"},
                  "[1/1] hero.dc6: not converted: its folder holds out-000.tga, kept (--force replaces it)\n"
                  "1 files: 0 converted, 0 failed, 1 left as they were (their images kept)\n",
                  "dest dir/hero/out-000.tga: not written by cellcut-batch; kept (--force replaces it)",
                  0,
                  {{"elsewhere/picture.tga", users}},
                  {}},
        // a sheet of the user's where the export would write one: converted, not exported
        GuardCase{"a_sheet_in_the_way",
                  [](const fs::path& root) { put(root / "dest dir/hero/sheet.png", users); },
                  "dest dir",
                  {"-pal", "p.pal", "--sheet"},
                  "[1/1] hero.dc6: 2 images; not exported: its folder holds sheet.png, kept (--force replaces it)\n"
                  "1 files: 1 converted, 0 failed\n",
                  "dest dir/hero/sheet.png: not written by cellcut-batch; kept (--force replaces it)",
                  0,
                  {{"dest dir/hero/sheet.png", users}},
                  {"dest dir/hero/out-001.tga"}},
        // --force: what is in the way is replaced
        GuardCase{"forced",
                  [](const fs::path& root) {
                      put(root / "dest dir/hero/out-000.tga", users);
                      put(root / "dest dir/hero/sheet.png", users);
                  },
                  "dest dir",
                  {"-pal", "p.pal", "--sheet", "--force"},
                  "[1/1] hero.dc6: 2 images; exported sheet.png\n"
                  "1 files: 1 converted, 0 failed\n",
                  "",
                  0,
                  {},
                  {"dest dir/hero/sheet.txt"}},
        // a name with a line break in it stays on its line
        GuardCase{"control_characters_in_a_name",
                  [](const fs::path& root) {
                      fs::rename(root / "src/hero.dc6", root / "src/he\nro\t\x1b.dc6");
                  },
                  "dest dir",
                  {"-pal", "p.pal"},
                  "[1/1] he\\nro\\t\\x1b.dc6: 2 images\n"
                  "1 files: 1 converted, 0 failed\n",
                  "",
                  0,
                  {},
                  {"dest dir/he\nro\t\x1b/out-001.tga"}},
        // without -pal, the tree of black images is said
        GuardCase{"no_palette",
                  [](const fs::path&) {},
                  "dest dir",
                  {},
                  "[1/1] hero.dc6: 2 images\n"
                  "1 files: 1 converted, 0 failed\n",
                  no_palette_line,
                  0,
                  {},
                  {"dest dir/hero/out-001.tga"}}),
    [](const ::testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });


// scripts/batch WORDS... as they are, in `dir`.
test::RunResult run_batch_words(const test::TempDir& dir, const test::TempDir& tmp, const std::vector<std::string>& words) {
    std::vector<std::string> args{"CELLCUT_BIN=" + std::string(CELLCUT_BINARY), batch_program, export_program,
                                  "TMPDIR=" + tmp.path, "CELLCUT_JOBS=2", batch_script};
    args.insert(args.end(), words.begin(), words.end());
    return test::run_program("/usr/bin/env", dir, args, long_run());
}

// The tool's habit (options first) is said in one line, with the form to use.
TEST(Batch, OptionsBeforeTheFoldersAreOneLineAndTheUsage) {
    test::TempDir dir;
    test::TempDir tmp;
    write_tree(fs::path(dir.path) / "src");
    test::write_file(dir.file("p.pal"), palette_file());
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"-skill", "-pal", "p.pal", "src", "dest dir"},
          std::vector<std::string>{"src", "-skill", "dest dir"}}) {
        test::RunResult r = run_batch_words(dir, tmp, words);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.describe(), "exit status 2") << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "scripts/batch: SRC and DEST come first\n"
                         "usage: scripts/batch SRC DEST [--png] [--sheet [COLUMNS]] [--gif [DELAY]] [--json] [--force] [cellcut options]\n");
        EXPECT_FALSE(fs::exists(fs::path(dir.path) / "dest dir"));
    }
}

// Convert with PNGs, edit a PNG, add GIFs: the edit stays, said with how to replace it;
// asking for PNGs again leaves it too, until --force.
TEST(Batch, AnEditedFrameOutlivesTheNextBatches) {
    test::TempDir dir;
    test::TempDir tmp;
    put(fs::path(dir.path) / "src/hero.dc6", dc6_of(3, {{1, 1}}, 0, 1));
    test::write_file(dir.file("p.pal"), palette_file());
    fs::path hero = fs::path(dir.path) / "dest dir/hero";
    test::RunResult r = run_batch(dir, tmp, {"-pal", "p.pal", "--png"});
    ASSERT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    const std::vector<uint8_t> exported = bytes_of(hero / "out-002.png");
    ASSERT_FALSE(exported.empty());
    std::vector<uint8_t> edited = exported;
    edited.push_back(0);  // what an editor saves is another file
    test::write_file((hero / "out-002.png").string(), edited);
    const std::string kept_line =
        "scripts/batch: dest dir/hero/out-002.png: changed since it was written; kept (--force replaces it)\n";

    r = run_batch(dir, tmp, {"-pal", "p.pal", "--gif"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    EXPECT_EQ(r.out, "[1/1] hero.dc6: 3 images; exported anim.gif\n1 files: 1 converted, 0 failed\n");
    EXPECT_EQ(r.err, kept_line);
    EXPECT_EQ(bytes_of(hero / "out-002.png"), edited);
    EXPECT_EQ(names_in(hero), (std::vector<std::string>{"anim.gif", "out-000.tga", "out-001.tga", "out-002.png",
                                                        "out-002.tga", "sprite.txt"}));

    r = run_batch(dir, tmp, {"-pal", "p.pal", "--png"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    EXPECT_EQ(r.out, "[1/1] hero.dc6: 3 images; not exported: its folder holds out-002.png, kept (--force replaces "
                     "it)\n1 files: 1 converted, 0 failed\n");
    EXPECT_EQ(r.err, kept_line);
    EXPECT_EQ(bytes_of(hero / "out-002.png"), edited);

    r = run_batch(dir, tmp, {"-pal", "p.pal", "--png", "--force"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    EXPECT_EQ(r.out, "[1/1] hero.dc6: 3 images; exported out-000.png ... out-002.png\n1 files: 1 converted, 0 failed\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bytes_of(hero / "out-002.png"), exported);
    // and what the forced run wrote is the batch's again: the next run replaces it
    r = run_batch(dir, tmp, {"-pal", "p.pal", "--png"});
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    EXPECT_EQ(r.err, "");
}


// ---- the batch's name, and what it hands its runs ----

struct NameCase {
    const char* name;
    // a bash line started in the test's folder, "$1" the batch of this build, the batch's
    // arguments after it
    const char* start;
    const char* shown;  // the name its lines begin with
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class BatchName : public ::testing::TestWithParam<NameCase> {};

// However it is started, the batch names itself as the family's other programs do, by its
// bare name; the name a wrapper gives it stays.
TEST_P(BatchName, StartsEveryLineItSays) {
    const NameCase& c = GetParam();
    test::TempDir dir;
    write_tree(fs::path(dir.path) / "src");
    test::write_file(dir.file("p.pal"), palette_file());
    const std::string name = c.shown;
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"src", "dest", "-pall", "p.pal"}, std::vector<std::string>{"--help"}}) {
        std::vector<std::string> args{"-c", c.start, "bash", CELLCUT_BATCH_BINARY};
        args.insert(args.end(), words.begin(), words.end());
        test::RunResult r = test::run_program(test::find_executable("bash"), dir, args, long_run());
        ASSERT_EQ(r.error, "");
        if (words[0] == "--help") {
            EXPECT_EQ(r.describe(), "exit status 0") << r.err;
            EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
                      "usage: " + name + " SRC DEST [--png] [--sheet [COLUMNS]] [--gif [DELAY]] [--json] [--force] [cellcut options]");
            continue;
        }
        EXPECT_EQ(r.describe(), "exit status 2") << r.out << r.err;
        EXPECT_EQ(r.err, name + ": \"-pall\": not an option (did you mean -pal?)\n" + name +
                             ": nothing was converted\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchName,
    ::testing::Values(NameCase{"by_its_full_path", "exec \"$@\"", "cellcut-batch"},
                      NameCase{"by_a_relative_path",
                               "mkdir -p bin && ln -sf \"$1\" bin/cellcut-batch && shift && exec bin/cellcut-batch \"$@\"",
                               "cellcut-batch"},
                      NameCase{"by_its_name_on_the_path",
                               "PATH=\"$(dirname \"$1\"):$PATH\" && shift && exec cellcut-batch \"$@\"",
                               "cellcut-batch"},
                      NameCase{"under_a_wrapper_name", "b=$1 && shift && exec -a scripts/batch \"$b\" \"$@\"",
                               "scripts/batch"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

std::string text_of(const std::string& path) {
    const std::vector<uint8_t> bytes = test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// The cores this test may use, which the programs it starts inherit.
int cores_here() {
    cpu_set_t cpus;
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0 ? CPU_COUNT(&cpus) : 1;
}

struct JobsCase {
    const char* name;
    int files;
    int open_files;         // the limit of open files the batch runs under; 0: as it is
    int runs_at_once;       // what that limit leaves the batch (0: no fewer than the cores)
    const char* user_jobs;  // CELLCUT_JOBS given to the batch, or null
};

void PrintTo(const JobsCase& c, std::ostream* out) {
    *out << c.name;
}

class BatchJobs : public ::testing::TestWithParam<JobsCase> {};

// Each conversion gets CELLCUT_JOBS: its share of the cores among the runs at once, so
// that the runs together start a thread per core; a value the user gave the batch is
// handed on as it is. An export gets one thread, unless one run goes at once: then the
// user's value, or every core.
TEST_P(BatchJobs, EachRunGetsItsShareOfTheCores) {
    const JobsCase& c = GetParam();
    test::TempDir dir;
    test::TempDir tmp;
    for (int k = 0; k < c.files; ++k) {
        put(fs::path(dir.path) / "src" / ("s" + std::to_string(k) + ".dc6"), dc6_of(1, {{1}}, 0, 1));
    }
    // stand-ins that note what they were given and run the real program
    auto probe = [&](const std::string& name, const std::string& program) {
        return fake_cellcut(tmp, name, "echo \"${CELLCUT_JOBS-unset}\" >> '" + tmp.file(name + ".seen") + "'\nexec '" +
                                           program + "' \"$@\"");
    };
    const std::string cellcut = probe("cellcut", CELLCUT_BINARY);
    const std::string exporter = probe("export", CELLCUT_EXPORT_BINARY);
    std::vector<std::string> args{"-c", c.open_files > 0 ? "ulimit -n " + std::to_string(c.open_files) + " && exec \"$@\""
                                                         : "exec \"$@\"",
                                  "sh", "/usr/bin/env", "-u", "CELLCUT_JOBS", "CELLCUT_BIN=" + cellcut,
                                  "CELLCUT_EXPORT_BIN=" + exporter, batch_program, "TMPDIR=" + tmp.path};
    if (c.user_jobs) {
        args.push_back("CELLCUT_JOBS=" + std::string(c.user_jobs));
    }
    args.insert(args.end(), {batch_script, "src", "dest dir", "--png"});
    test::RunResult r = test::run_program("/bin/sh", dir, args, long_run());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    const int cores = cores_here();
    int at_once = std::min(cores, c.files);
    if (c.runs_at_once > 0) {
        at_once = std::min(at_once, c.runs_at_once);
    }
    const std::string want = c.user_jobs ? c.user_jobs : std::to_string(std::max(1, cores / at_once));
    EXPECT_EQ(lines_of(text_of(tmp.file("cellcut.seen"))), std::vector<std::string>(static_cast<size_t>(c.files), want))
        << cores << " cores";
    int batch_jobs = c.user_jobs ? std::atoi(c.user_jobs) : cores;
    if (c.runs_at_once > 0) {
        batch_jobs = std::min(batch_jobs, c.runs_at_once);
    }
    const std::string exported = batch_jobs > 1 ? "1" : c.user_jobs ? c.user_jobs : "unset";
    EXPECT_EQ(lines_of(text_of(tmp.file("export.seen"))),
              std::vector<std::string>(static_cast<size_t>(c.files), exported))
        << cores << " cores";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchJobs,
    ::testing::Values(JobsCase{"one_file_takes_every_core", 1, 0, 0, nullptr},
                      JobsCase{"many_files_share_them", 6, 0, 0, nullptr},
                      // 18 descriptors leave two runs at once
                      JobsCase{"fewer_runs_than_cores_share_them", 6, 18, 2, nullptr},
                      JobsCase{"the_users_value", 3, 0, 0, "3"},
                      JobsCase{"the_users_value_of_one", 3, 0, 0, "1"}),
    [](const ::testing::TestParamInfo<JobsCase>& info) { return std::string(info.param.name); });

// A DC6 file given as the palette: the runs take its bytes as the colours, and the batch
// says so once, as each run would.
TEST(Batch, SaysOnceThatThePaletteIsADc6File) {
    test::TempDir dir;
    test::TempDir tmp;
    write_tree(fs::path(dir.path) / "src");
    put(fs::path(dir.path) / "hero.dc6", dc6_of(2, {{1, 1}}, 0, 1));
    test::RunResult r = run_batch(dir, tmp, {"-pal", "hero.dc6"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    EXPECT_EQ(r.err, "scripts/batch: -pal hero.dc6: a DC6 file, not a palette: its bytes are taken as the colours "
                     "(-pal takes a palette file of 768 bytes, such as pal.dat)\n");
    progress(r.out, 5, "5 files: 5 converted, 0 failed");

    // a palette says nothing, nor a file that only starts as a DC6 file would
    std::vector<uint8_t> cut_short = dc6_of(2, {{1, 1}}, 0, 1);
    cut_short.resize(24 + 4);  // the table of two block pointers past its end
    put(fs::path(dir.path) / "short.dc6", cut_short);
    test::write_file(dir.file("p.pal"), palette_file());
    for (const char* palette : {"p.pal", "short.dc6"}) {
        r = run_batch(dir, tmp, {"-pal", palette});
        EXPECT_EQ(r.describe(), "exit status 0") << palette << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, "") << palette;
    }
}

// Under a low process limit the batch runs fewer files at once instead of failing those it
// cannot start. The system keeps the limit for other users than root only: as root the
// batch runs as a user of its own that has no other process.
TEST(Batch, UnderAProcessLimitItRunsFewerAtOnce) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run the batch as a user of its own";
    }
    test::TempDir dir;
    test::TempDir tmp;
    fs::path src = fs::path(dir.path) / "src";
    for (int k = 0; k < 8; ++k) {
        put(src / ("s" + std::to_string(k) + ".dc6"), dc6_of(2, {{1, 1}}, 0, 1));
    }
    const std::string user = std::to_string(300000 + getpid() % 100000);
    for (const std::string& path : {dir.path, tmp.path}) {
        ASSERT_EQ(system(("chown -R " + user + ":" + user + " '" + path + "'").c_str()), 0);
    }
    // a build in a folder only root may enter (a clone under mktemp -d) runs for no one else
    const std::string reach = "/usr/bin/setpriv --reuid=" + user + " --regid=" + user + " --clear-groups test -x '" +
                              std::string(CELLCUT_BATCH_BINARY) + "'";
    if (system(reach.c_str()) != 0) {
        GTEST_SKIP() << "the build's programs are out of reach of another user";
    }
    test::RunSettings settings = long_run();
    settings.limits.push_back({RLIMIT_NPROC, 4});
    std::vector<std::string> args{"--reuid=" + user, "--regid=" + user, "--clear-groups", "/usr/bin/env",
                                  "CELLCUT_BIN=" + std::string(CELLCUT_BINARY), batch_program, export_program,
                                  "TMPDIR=" + tmp.path, "CELLCUT_JOBS=8"};
    if (test::sanitized_build) {
        // LeakSanitizer's checker needs a process of its own at the end of each run
        args.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
    }
    args.insert(args.end(), {batch_script, "src", "dest dir", "--png"});
    test::RunResult r = test::run_program("/usr/bin/setpriv", dir, args, settings);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    Report report = progress(r.out, 8, "8 files: 8 converted, 0 failed");
    for (int k = 0; k < 8; ++k) {
        const std::string name = "s" + std::to_string(k);
        EXPECT_EQ(report.said[name + ".dc6"], "2 images; exported out-000.png ... out-001.png") << name;
    }
}


// ---- --pack: a tree of frames back into DC6 files ----

// cellcut-pack, beside the batch that runs it.
const std::string pack_program = "CELLCUT_PACK_BIN=" + (fs::path(CELLCUT_BATCH_BINARY).parent_path() / "cellcut-pack").string();

// src/ holds the originals; the batch converts them into "dest dir", as a modder would
// before editing.
void convert_originals(const test::TempDir& dir, const test::TempDir& tmp) {
    fs::path src = fs::path(dir.path) / "src";
    put(src / "units/hero.dc6", dc6_of(2, {{1, 1, 0}, {0, 1, 1}}, 0, 2));
    put(src / "units/deep/lone.dc6", dc6_of(3, {{1, 1}, {1, 0}}, 0, 2));
    put(src / "solo.dc6", dc6_of(1, {{1}}, 0, 1));
    test::write_file(dir.file("p.pal"), palette_file());
    test::RunResult r = run_batch(dir, tmp, {"-pal", "p.pal"});
    ASSERT_EQ(r.describe(), "exit status 0") << r.out << r.err;
}

// An edit of a 32-bit image as cellcut writes it: every drawn pixel painted green.
void paint_over(const fs::path& image) {
    std::vector<uint8_t> bytes = test::read_file(image.string());
    ASSERT_GT(bytes.size(), 18u);
    int drawn = 0;
    for (size_t at = 18; at + 4 <= bytes.size(); at += 4) {
        if (bytes[at + 3] == 255) {
            bytes[at] = green.b;
            bytes[at + 1] = green.g;
            bytes[at + 2] = green.r;
            ++drawn;
        }
    }
    ASSERT_GT(drawn, 0) << image << " has no drawn pixel";
    test::write_file(image.string(), bytes);
}

test::RunResult run_pack(const test::TempDir& dir, const test::TempDir& tmp, const std::vector<std::string>& more = {}) {
    std::vector<std::string> words{pack_program, batch_script, "--pack", "dest dir", "packed", "--like", "src",
                                   "-pal", "p.pal"};
    words.insert(words.end(), more.begin(), more.end());
    std::vector<std::string> args{"TMPDIR=" + tmp.path, "CELLCUT_JOBS=2", batch_program};
    args.insert(args.end(), words.begin(), words.end());
    return test::run_program("/usr/bin/env", dir, args, long_run());
}

// Every file of a tree by its path under `root`, hidden ones too.
std::vector<std::string> files_under(const fs::path& root) {
    std::vector<std::string> files;
    if (!fs::exists(root)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        files.push_back(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Convert a tree, edit a frame of one sprite, pack the tree back: that sprite alone is
// written, where the tree of originals has it, and converts into the edited frame; an
// edit of the packed file survives the next pack, until --force.
TEST(BatchPack, PacksTheSpritesWithChangedFramesIntoTheMirroredTree) {
    test::TempDir dir;
    test::TempDir tmp;
    convert_originals(dir, tmp);
    const fs::path root = fs::path(dir.path);
    paint_over(root / "dest dir/units/hero/out-001.tga");
    const std::vector<uint8_t> edited = bytes_of(root / "dest dir/units/hero/out-001.tga");

    test::RunResult r = run_pack(dir, tmp);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    EXPECT_EQ(r.err, "");
    Report report = progress(r.out, 3, "3 sprites: 1 packed, 2 unchanged, 0 failed");
    const std::string packed = "packed into packed/units/hero.dc6: 2 frames";
    EXPECT_EQ(report.said["units/hero.dc6"].substr(0, packed.size()), packed) << report.said["units/hero.dc6"];
    for (const char* name : {"solo.dc6", "units/deep/lone.dc6"}) {
        EXPECT_EQ(report.said[name], "unchanged (its frames are as converted), not packed") << name;
    }
    EXPECT_EQ(files_under(root / "packed"), (std::vector<std::string>{"units/", "units/.cellcut", "units/hero.dc6"}));
    // the packed file gives the edited frame back, and the other as it was
    r = run_batch_words(dir, tmp, {"packed", "check", "-pal", "p.pal"});
    ASSERT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    EXPECT_EQ(bytes_of(root / "check/units/hero/out-001.tga"), edited);
    EXPECT_EQ(bytes_of(root / "check/units/hero/out-000.tga"), bytes_of(root / "dest dir/units/hero/out-000.tga"));

    // packed again: its own file replaced
    r = run_pack(dir, tmp);
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    EXPECT_EQ(r.err, "");
    progress(r.out, 3, "3 sprites: 1 packed, 2 unchanged, 0 failed");

    // an edit of the packed file is kept
    std::vector<uint8_t> mine = bytes_of(root / "packed/units/hero.dc6");
    mine.push_back(0);
    test::write_file((root / "packed/units/hero.dc6").string(), mine);
    r = run_pack(dir, tmp);
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    EXPECT_EQ(r.err, "scripts/batch: packed/units/hero.dc6: changed since it was written; kept (--force replaces it)\n");
    report = progress(r.out, 3, "3 sprites: 0 packed, 2 unchanged, 0 failed, 1 kept as they were");
    EXPECT_EQ(report.said["units/hero.dc6"], "not packed: packed/units/hero.dc6 kept");
    EXPECT_EQ(bytes_of(root / "packed/units/hero.dc6"), mine);
    r = run_pack(dir, tmp, {"--force"});
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    progress(r.out, 3, "3 sprites: 1 packed, 2 unchanged, 0 failed");
    mine.pop_back();
    EXPECT_EQ(bytes_of(root / "packed/units/hero.dc6"), mine);

    // the frames put back as they were: the packed file of the change goes with it
    r = run_batch(dir, tmp, {"-pal", "p.pal", "--force"});
    ASSERT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    r = run_pack(dir, tmp);
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    report = progress(r.out, 3, "3 sprites: 0 packed, 3 unchanged, 0 failed");
    EXPECT_EQ(report.said["units/hero.dc6"],
              "unchanged (its frames are as converted), not packed; the earlier packed/units/hero.dc6 removed");
    EXPECT_EQ(files_under(root / "packed"), (std::vector<std::string>{"units/"}));
}

// Changes the first `count` pixels of colour `from` in the PNG at `path` to `to` with PIL
// (Debian's Python, which has it), as an image editor saves it: another PNG.
void repaint_with_pil(const test::TempDir& dir, const fs::path& path, const test::Rgba& from, const test::Rgba& to,
                      int count) {
    static const char script[] =
        "import sys\n"
        "from PIL import Image\n"
        "path, count = sys.argv[1], int(sys.argv[2])\n"
        "old = tuple(int(v) for v in sys.argv[3:7])\n"
        "new = tuple(int(v) for v in sys.argv[7:11])\n"
        "im = Image.open(path).convert('RGBA')\n"
        "done = 0\n"
        "for y in range(im.height):\n"
        "    for x in range(im.width):\n"
        "        if done < count and im.getpixel((x, y)) == old:\n"
        "            im.putpixel((x, y), new)\n"
        "            done += 1\n"
        "if done < count:\n"
        "    sys.exit('only %d pixels of that colour' % done)\n"
        "im.save(path)\n";
    std::vector<std::string> args{"-I", "-c", script, path.string(), std::to_string(count)};
    for (const test::Rgba& colour : {from, to}) {
        for (int value : {colour.r, colour.g, colour.b, colour.a}) {
            args.push_back(std::to_string(value));
        }
    }
    test::RunResult r = test::run_program("/usr/bin/python3", dir, args, test::without_display());
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
}

// Convert with PNGs, edit a PNG in an editor, convert again (the images written anew, after
// the edit), pack: the packed sprite holds the edited frame, taken from the PNG that
// differs from the original's frame, and every other frame as it was.
TEST(BatchPack, AnEditedPngComesBackInThePackedSpriteAfterAnotherConversion) {
    test::TempDir dir;
    test::TempDir tmp;
    const fs::path root = fs::path(dir.path);
    test::Dc6Builder builder;
    const std::vector<Rows> frames{{{1, 1, 0}, {0, 1, 1}}, {{1, 0}, {1, 1}}, {{1, 1, 1}, {1, 2, 1}}, {{2, 1}}};
    for (const Rows& rows : frames) {
        builder.add(test::frame_of(rows, 0, 2));
    }
    put(root / "src/hero.dc6", builder.build());
    test::write_file(dir.file("p.pal"), palette_file());
    test::RunResult r = run_batch(dir, tmp, {"-pal", "p.pal", "--png"});
    ASSERT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    const fs::path hero = root / "dest dir/hero";
    repaint_with_pil(dir, hero / "out-002.png", ink, green, 2);
    if (HasFatalFailure()) {
        return;
    }
    r = run_batch(dir, tmp, {"-pal", "p.pal"});
    ASSERT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    EXPECT_EQ(r.err, "scripts/batch: dest dir/hero/out-002.png: changed since it was written; kept (--force replaces it)\n");
    EXPECT_EQ(names_in(hero),
              (std::vector<std::string>{"out-000.tga", "out-001.tga", "out-002.png", "out-002.tga", "out-003.tga"}));
    EXPECT_GE(fs::last_write_time(hero / "out-002.tga"), fs::last_write_time(hero / "out-002.png"));

    r = run_pack(dir, tmp);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    Report report = progress(r.out, 1, "1 sprites: 1 packed, 0 unchanged, 0 failed");
    const std::string packed = "packed into packed/hero.dc6";
    EXPECT_EQ(report.said["hero.dc6"].substr(0, packed.size()), packed) << report.said["hero.dc6"];

    r = run_batch_words(dir, tmp, {"packed", "check", "-pal", "p.pal"});
    ASSERT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    const fs::path check = root / "check/hero";
    for (int k = 0; k < 4; ++k) {
        const std::string name = test::image_names(4)[static_cast<size_t>(k)];
        if (k != 2) {
            EXPECT_EQ(bytes_of(check / name), bytes_of(hero / name)) << name;
        }
    }
    // frame 2: 5 pixels of ink and one green, two of the ink ones green now
    EXPECT_EQ(count_in(hero / "out-002.tga", ink), 5);
    EXPECT_EQ(count_in(check / "out-002.tga", ink), 3);
    EXPECT_EQ(count_in(check / "out-002.tga", green), 3);
    expect_size(check / "out-002.tga", test::read_image((hero / "out-002.tga").string()).width,
                test::read_image((hero / "out-002.tga").string()).height);
}

// A pack that fails is the packer's line for its sprite; the others go on.
// Each pack takes a conversion's share of the cores (the cores over the runs at once), or
// the value the user gave the batch.
TEST(BatchPack, EachPackGetsItsShareOfTheCores) {
    for (const char* user_jobs : {static_cast<const char*>(nullptr), "3"}) {
        test::TempDir dir;
        test::TempDir tmp;
        convert_originals(dir, tmp);
        const fs::path root = fs::path(dir.path);
        paint_over(root / "dest dir/solo/out-000.tga");
        paint_over(root / "dest dir/units/hero/out-000.tga");
        const std::string packer = (fs::path(CELLCUT_BATCH_BINARY).parent_path() / "cellcut-pack").string();
        const std::string probe = fake_cellcut(tmp, "pack", "echo \"${CELLCUT_JOBS-unset}\" >> '" +
                                                                tmp.file("pack.seen") + "'\nexec '" + packer + "' \"$@\"");
        std::vector<std::string> args{"-u", "CELLCUT_JOBS", "TMPDIR=" + tmp.path, "CELLCUT_PACK_BIN=" + probe,
                                      batch_program};
        if (user_jobs) {
            args.push_back("CELLCUT_JOBS=" + std::string(user_jobs));
        }
        args.insert(args.end(), {batch_script, "--pack", "dest dir", "packed", "--like", "src", "-pal", "p.pal"});
        test::RunResult r = test::run_program("/usr/bin/env", dir, args, long_run());
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
        const int cores = cores_here();
        const std::string want = user_jobs ? user_jobs : std::to_string(std::max(1, cores / std::min(cores, 3)));
        EXPECT_EQ(lines_of(text_of(tmp.file("pack.seen"))), std::vector<std::string>(2, want)) << cores << " cores";
    }
}

TEST(BatchPack, AFailedPackIsItsLineAndWritesNothing) {
    test::TempDir dir;
    test::TempDir tmp;
    convert_originals(dir, tmp);
    const fs::path root = fs::path(dir.path);
    paint_over(root / "dest dir/solo/out-000.tga");
    test::write_file((root / "dest dir/units/hero/out-001.tga").string(), {1, 2, 3});
    test::RunResult r = run_pack(dir, tmp);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 1") << r.out << r.err;
    Report report = progress(r.out, 3, "3 sprites: 1 packed, 1 unchanged, 1 failed");
    // the packer's line without its name, the frame by the folder as given
    EXPECT_EQ(report.said["units/hero.dc6"].rfind("dest dir/units/hero/out-001.tga: ", 0), 0u)
        << report.said["units/hero.dc6"];
    EXPECT_EQ(files_under(root / "packed"), (std::vector<std::string>{".cellcut", "solo.dc6"}));
}

// What the packer says on its way is kept, one line each, naming its sprite and the
// frames by the folder as given; a frame of its own name in another letter case makes a
// sprite changed.
TEST(BatchPack, WhatThePackerSaysOnItsWayNamesTheSprite) {
    test::TempDir dir;
    test::TempDir tmp;
    convert_originals(dir, tmp);
    const fs::path root = fs::path(dir.path);
    test::write_file((root / "dest dir/solo/OUT-001.TGA").string(), bytes_of(root / "dest dir/solo/out-000.tga"));
    test::RunResult r = run_pack(dir, tmp);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    // The frame not read leaves the sprite as it was: packed, it is its original.
    Report report = progress(r.out, 3, "3 sprites: 0 packed, 3 unchanged, 0 failed");
    EXPECT_EQ(report.said["solo.dc6"], "unchanged: packed, it is its original byte for byte; not written");
    const std::string said = "scripts/batch: solo.dc6: dest dir/solo/OUT-001.TGA ";
    EXPECT_EQ(r.err.rfind(said, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A sprite whose pack gives its original byte for byte is not written: the changes did not
// reach its frames (here a frame saved under a name the packer does not read).
TEST(BatchPack, APackThatGivesTheOriginalIsNotWritten) {
    test::TempDir dir;
    test::TempDir tmp;
    convert_originals(dir, tmp);
    const fs::path root = fs::path(dir.path);
    // an original as the packer writes it, which it gives back byte for byte
    paint_over(root / "dest dir/solo/out-000.tga");
    ASSERT_EQ(run_pack(dir, tmp).describe(), "exit status 0");
    put(root / "canon/solo.dc6", bytes_of(root / "packed/solo.dc6"));
    ASSERT_EQ(run_batch_words(dir, tmp, {"canon", "frames", "-pal", "p.pal"}).describe(), "exit status 0");
    put(root / "frames/solo/OUT-009.TGA", bytes_of(root / "frames/solo/out-000.tga"));

    std::vector<std::string> args{"TMPDIR=" + tmp.path, batch_program, pack_program, batch_script, "--pack",
                                  "frames", "again", "--like", "canon", "-pal", "p.pal"};
    test::RunResult r = test::run_program("/usr/bin/env", dir, args, long_run());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    EXPECT_EQ(r.out, "[1/1] solo.dc6: unchanged: packed, it is its original byte for byte; not written\n"
                     "1 sprites: 0 packed, 1 unchanged, 0 failed\n");
    EXPECT_EQ(files_under(root / "again"), std::vector<std::string>{});
}

// DEST the tree of originals: no original is packed over or removed, --force or not.
TEST(BatchPack, NeverWritesOverItsOriginals) {
    test::TempDir dir;
    test::TempDir tmp;
    convert_originals(dir, tmp);
    const fs::path root = fs::path(dir.path);
    paint_over(root / "dest dir/solo/out-000.tga");
    const std::vector<uint8_t> original = bytes_of(root / "src/solo.dc6");
    std::vector<std::string> args{"TMPDIR=" + tmp.path, "CELLCUT_JOBS=1", batch_program, pack_program, batch_script,
                                  "--pack", "dest dir", "src", "--like", "src", "-pal", "p.pal", "--force"};
    test::RunResult r = test::run_program("/usr/bin/env", dir, args, long_run());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 1") << r.out << r.err;
    EXPECT_EQ(r.out, "[1/3] solo.dc6: src/solo.dc6 is its original; not packed over it\n"
                     "[2/3] units/deep/lone.dc6: src/units/deep/lone.dc6 is its original; not packed over it\n"
                     "[3/3] units/hero.dc6: src/units/hero.dc6 is its original; not packed over it\n"
                     "3 sprites: 0 packed, 0 unchanged, 3 failed\n");
    EXPECT_EQ(bytes_of(root / "src/solo.dc6"), original);
}

// Interrupted, the batch stops its packs and leaves none of their files.
TEST(BatchPack, InterruptedItLeavesNoFileOfItsPacks) {
    test::TempDir dir;
    test::TempDir tmp;
    convert_originals(dir, tmp);
    const fs::path root = fs::path(dir.path);
    paint_over(root / "dest dir/solo/out-000.tga");
    paint_over(root / "dest dir/units/hero/out-000.tga");
    // each pack lingers once it has written its file
    std::string slow = fake_cellcut(tmp, "slow-pack",
                                    "\"" + (fs::path(CELLCUT_BATCH_BINARY).parent_path() / "cellcut-pack").string() +
                                        "\" \"$@\"\nexec tail -f \"$0\" >/dev/null");
    std::vector<std::string> args{"-s", "TERM", "--preserve-status", "3", "/usr/bin/env", "TMPDIR=" + tmp.path,
                                  "CELLCUT_JOBS=2", batch_program, "CELLCUT_PACK_BIN=" + slow, batch_script, "--pack",
                                  "dest dir", "packed", "--like", "src", "-pal", "p.pal"};
    test::RunResult r = test::run_program("/usr/bin/timeout", dir, args, long_run());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 143") << r.out << r.err;
    // the sprite without a change needs no pack, and is done before the signal
    EXPECT_EQ(r.out, "[1/3] units/deep/lone.dc6: unchanged (its frames are as converted), not packed\n"
                     "interrupted: 1 of 3 sprites done (0 packed, 1 unchanged, 0 failed)\n");
    EXPECT_EQ(files_under(root / "packed"), std::vector<std::string>{});
    for (int k = 0; k < 100 && !test::processes_mentioning(tmp.path).empty(); ++k) {
        usleep(20000);
    }
    EXPECT_EQ(test::processes_mentioning(tmp.path), std::vector<std::string>{}) << "left running after the batch";
}

// A folder of DEST that links elsewhere is not packed into, nor is anything removed
// through it.
TEST(BatchPack, FollowsNoLinkOutOfDest) {
    test::TempDir dir;
    test::TempDir tmp;
    convert_originals(dir, tmp);
    const fs::path root = fs::path(dir.path);
    paint_over(root / "dest dir/units/hero/out-000.tga");
    put(root / "elsewhere/hero.dc6", users);
    put(root / "elsewhere/deep/lone.dc6", users);
    record_as_written(root / "elsewhere", {"hero.dc6"});
    record_as_written(root / "elsewhere/deep", {"lone.dc6"});
    fs::create_directories(root / "packed");
    fs::create_directory_symlink("../elsewhere", root / "packed/units");
    std::vector<std::string> args{"TMPDIR=" + tmp.path, "CELLCUT_JOBS=1", batch_program, pack_program, batch_script,
                                  "--pack", "dest dir", "packed", "--like", "src", "-pal", "p.pal"};
    test::RunResult r = test::run_program("/usr/bin/env", dir, args, long_run());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 1") << r.out << r.err;
    EXPECT_EQ(r.out, "[1/3] solo.dc6: unchanged (its frames are as converted), not packed\n"
                     "[2/3] units/deep/lone.dc6: unchanged (its frames are as converted), not packed\n"
                     "[3/3] units/hero.dc6: packed/units is a symbolic link; the batch follows none out of DEST\n"
                     "3 sprites: 0 packed, 2 unchanged, 1 failed\n");
    EXPECT_EQ(bytes_of(root / "elsewhere/hero.dc6"), users);
    EXPECT_EQ(bytes_of(root / "elsewhere/deep/lone.dc6"), users);
}

// Killed outright while its packs linger, a batch leaves their work folders; the next one
// into the same DEST removes them, and packs as if nothing had happened.
TEST(BatchPack, WhatABatchKilledOutrightLeftGoesWithTheNext) {
    test::TempDir dir;
    test::TempDir tmp;
    convert_originals(dir, tmp);
    const fs::path root = fs::path(dir.path);
    paint_over(root / "dest dir/solo/out-000.tga");
    paint_over(root / "dest dir/units/hero/out-000.tga");
    std::string slow = fake_cellcut(tmp, "slow-pack",
                                    "\"" + (fs::path(CELLCUT_BATCH_BINARY).parent_path() / "cellcut-pack").string() +
                                        "\" \"$@\"\nexec tail -f \"$0\" >/dev/null");
    test::RunSettings settings = long_run();
    settings.watch = [&](int pid) {
        // once both packs have written their files and linger
        for (const fs::path& folder : {root / "packed", root / "packed/units"}) {
            if (!fs::exists(folder)) {
                return false;
            }
            bool written = false;
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                written = written || (name.rfind(".", 0) == 0 && entry.is_directory() &&
                                      fs::exists(entry.path() / (name.substr(1, name.find(".batch-") - 1))));
            }
            if (!written) {
                return false;
            }
        }
        kill(pid, SIGKILL);
        return true;
    };
    std::vector<std::string> args{"TMPDIR=" + tmp.path, "CELLCUT_JOBS=2", batch_program, "CELLCUT_PACK_BIN=" + slow,
                                  batch_script, "--pack", "dest dir", "packed", "--like", "src", "-pal", "p.pal"};
    test::RunResult r = test::run_program("/usr/bin/env", dir, args, settings);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.describe(), "killed by signal 9") << r.out << r.err;
    for (int k = 0; k < 100 && !test::processes_mentioning(tmp.path).empty(); ++k) {
        usleep(20000);
    }
    EXPECT_EQ(test::processes_mentioning(tmp.path), std::vector<std::string>{}) << "left running after the batch";

    r = run_pack(dir, tmp);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;
    progress(r.out, 3, "3 sprites: 2 packed, 1 unchanged, 0 failed");
    EXPECT_EQ(files_under(root / "packed"),
              (std::vector<std::string>{".cellcut", "solo.dc6", "units/", "units/.cellcut", "units/hero.dc6"}));
}

struct PackMistakeCase {
    const char* name;
    std::vector<std::string> words;  // after scripts/batch
    int status;
    std::string err;  // each line after "scripts/batch: "
};

void PrintTo(const PackMistakeCase& c, std::ostream* out) {
    *out << c.name;
}

class BatchPackMistakes : public ::testing::TestWithParam<PackMistakeCase> {};

TEST_P(BatchPackMistakes, AreOneLineEachAndPackNothing) {
    const PackMistakeCase& c = GetParam();
    test::TempDir dir;
    test::TempDir tmp;
    fs::create_directories(fs::path(dir.path) / "frames/hero");
    put(fs::path(dir.path) / "src/hero.dc6", dc6_of(1, {{1}}, 0, 1));
    test::write_file(dir.file("p.pal"), palette_file());
    std::vector<std::string> words{pack_program, batch_script};
    words.insert(words.end(), c.words.begin(), c.words.end());
    std::vector<std::string> args{"TMPDIR=" + tmp.path, batch_program};
    args.insert(args.end(), words.begin(), words.end());
    test::RunResult r = test::run_program("/usr/bin/env", dir, args, long_run());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status " + std::to_string(c.status)) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    std::string err;
    for (const std::string& line : lines_of(c.err)) {
        err += "scripts/batch: " + line + "\n";
    }
    EXPECT_EQ(r.err, err);
    EXPECT_FALSE(fs::exists(fs::path(dir.path) / "packed"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchPackMistakes,
    ::testing::Values(
        PackMistakeCase{"no_originals", {"--pack", "frames", "packed", "-pal", "p.pal"}, 2,
                        "--pack needs --like ORIGINALS: the folder of the original DC6 files, mirrored by FRAMES\n"
                        "nothing was packed"},
        PackMistakeCase{"no_palette", {"--pack", "frames", "packed", "--like", "src"}, 2,
                        "--pack needs -pal PALETTE: the palette the frames were converted with\nnothing was packed"},
        PackMistakeCase{"mistyped", {"--pack", "frames", "packed", "--lik", "src", "-pal", "p.pal"}, 2,
                        "\"--lik\": not an option of --pack (did you mean --like?)\n"
                        "\"src\": not an option of --pack (--like ORIGINALS, -pal PALETTE, --force)\n"
                        "nothing was packed"},
        PackMistakeCase{"no_folders", {"--pack", "frames"}, 2,
                        "--pack FRAMES DEST: the folder of frames and the folder of the DC6 files to write\n"
                        "nothing was packed"},
        PackMistakeCase{"originals_not_a_folder", {"--pack", "frames", "packed", "--like", "src/hero.dc6", "-pal", "p.pal"},
                        1, "src/hero.dc6 is not a folder (--like ORIGINALS: the folder of the original DC6 files)"},
        PackMistakeCase{"frames_not_a_folder", {"--pack", "nowhere", "packed", "--like", "src", "-pal", "p.pal"}, 1,
                        "nowhere is not a folder"},
        PackMistakeCase{"palette_missing", {"--pack", "frames", "packed", "--like", "src", "-pal", "no.pal"}, 1,
                        "can't open palette : no.pal (nothing was packed)"}),
    [](const ::testing::TestParamInfo<PackMistakeCase>& info) { return std::string(info.param.name); });

}  // namespace

// One job: every sprite goes through the same worker, one after another. Whatever a run
// leaves behind (-v's reports, a damaged file's refusal, a skill file, no palette) the next
// finds nothing of it: the batch's lines, status and files are those of the programs
// beside it started anew for each sprite.
TEST(Batch, SpriteAfterSpriteInOneWorkerGoAsSeparateRunsWould) {
    struct Outcome {
        std::string described, out, err;
        std::map<std::string, std::vector<uint8_t>> files;
    };
    auto batch_of = [](const std::vector<std::string>& options, bool copies) {
        test::TempDir dir;
        test::TempDir tmp;
        fs::path src = fs::path(dir.path) / "src";
        write_tree(src);
        write_damaged(src / "units/broken.dc6");
        write_damaged(src / "units/deep/broken.dc6");
        put(src / "units/deep/next.dc6", dc6_of(2, {{3, 1}, {1, 2}}, 0, 2));
        put(src / "units/deep/nexts.dc6", dc6_of(1, {{2, 2}, {2, 2}}, 1, 2));
        test::write_file(dir.file("p.pal"), palette_file());
        std::vector<std::string> env{"CELLCUT_JOBS=1"};
        if (copies) {
            const std::string copy = tmp.path + "/cellcut";
            fs::copy_file(CELLCUT_BINARY, copy);
            env.push_back("CELLCUT_BIN=" + copy);
        }
        test::RunResult r = run_batch(dir, tmp, options, env);
        EXPECT_EQ(r.error, "");
        auto relative = [&](std::string text) {
            for (std::size_t at; (at = text.find(dir.path)) != std::string::npos;) {
                text.replace(at, dir.path.size(), "DIR");
            }
            return text;
        };
        return Outcome{r.describe(), relative(r.out), relative(r.err), tree_files(fs::path(dir.path) / "dest dir")};
    };
    const std::vector<std::vector<std::string>> cases{
        {"-v", "-pal", "p.pal"}, {"-skill", "-pal", "p.pal"}, {"-skill", "-blur", "-v"}, {}, {"-pal", "p.pal"}};
    for (const std::vector<std::string>& options : cases) {
        std::string shown;
        for (const std::string& option : options) {
            shown += option + " ";
        }
        SCOPED_TRACE("options: " + shown);
        const Outcome own = batch_of(options, false);
        const Outcome started = batch_of(options, true);
        EXPECT_EQ(own.described, "exit status 1");  // the damaged files
        EXPECT_EQ(own.described, started.described);
        EXPECT_EQ(own.out, started.out);
        EXPECT_EQ(own.err, started.err);
        EXPECT_GE(own.files.size(), 8u);
        EXPECT_EQ(own.files.size(), started.files.size());
        for (const auto& [name, bytes] : own.files) {
            auto other = started.files.find(name);
            ASSERT_NE(other, started.files.end()) << name;
            EXPECT_TRUE(bytes == other->second) << name;
        }
    }
}

// The processes a batch has started, from /proc.
std::vector<int> children_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<int> pids;
    for (int child; in >> child;) {
        pids.push_back(child);
    }
    return pids;
}

bool process_gone(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    return text.empty() || end == std::string::npos || end + 2 >= text.size() || text[end + 2] == 'Z';
}

// A batch killed outright leaves none of its workers running.
TEST(Batch, KilledOutrightItLeavesNoWorkerRunning) {
    test::TempDir dir;
    test::TempDir tmp;
    fs::path src = fs::path(dir.path) / "src";
    for (int k = 0; k < 400; ++k) {
        put(src / ("s" + std::to_string(k) + ".dc6"), dc6_of(2, {{1, 1}}, 0, 1));
    }
    test::RunSettings settings = long_run();
    std::vector<int> workers;
    settings.watch = [&](int pid) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != "cellcut-batch") {
            return false;
        }
        workers = children_of(pid);
        if (workers.size() < 2) {
            return false;
        }
        kill(pid, SIGKILL);
        return true;
    };
    test::RunResult r = run_batch_into(dir, tmp, "dest dir", {}, {"CELLCUT_JOBS=2"}, settings);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "killed by signal 9") << r.out << r.err;
    ASSERT_GE(workers.size(), 2u);
    for (int pid : workers) {
        for (int tries = 0; tries < 10000 && !process_gone(pid); ++tries) {
            usleep(1000);
        }
        EXPECT_TRUE(process_gone(pid)) << pid;
    }
}
