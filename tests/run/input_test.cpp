// The whole input phase on DC6 files written into a temporary working folder: the skill
// switches, the verbose dump of a body and skill run, and the table of damaged and
// missing files with the one line each prints and the status it ends with.
#include "cellcut.h"

#include "command_line.h"
#include "dc6_builder.h"
#include "fixtures.h"
#include "in_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;
using test::Args;

using PhaseResult = test::Printed;

PhaseResult run_input_phase(run_context& run, const std::vector<std::string>& args) {
    Args a(args);
    return test::capture_stdout([&] { return input_phase(run, a.argc(), a.argv.data()); });
}

class InputPhase : public testing::Test {
protected:
    test::TempDir dir;
    std::optional<test::InFolder> here;
    run_context run;
    void SetUp() override { here.emplace(dir.path); }
    void TearDown() override {
        release_inputs(run);
        here.reset();
    }
};

// A small valid file: one frame of two pixels, 24 + 4 + 32 + 4 = 64 bytes.
bytes one_frame_file() {
    test::Dc6Builder b;
    b.add(test::frame_of({{1, 2}}, 0, 1));
    return b.build();
}

using test::cut;

// --- the skill switches and the body file name ---

struct SwitchCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    int use_skill;
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.name;
}

class SkillSwitches : public InputPhase, public testing::WithParamInterface<SwitchCase> {};

TEST_P(SkillSwitches, TurnSkillModeOnFromTheSecondArgument) {
    const SwitchCase& c = GetParam();
    test::write_file("hero.dc6", one_frame_file());
    test::write_file("heros.dc6", one_frame_file());

    PhaseResult r = run_input_phase(run, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(run.options.use_skill, c.use_skill);
    if (c.status == 0) {
        EXPECT_EQ(run.body.blockcount, 1);
        EXPECT_EQ(run.skill.blockcount, c.use_skill ? 1 : 0);
        EXPECT_EQ(run.skill.name, c.use_skill ? "heros.dc6" : "");
    } else {
        EXPECT_EQ(run.body_f, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SkillSwitches,
    testing::Values(SwitchCase{"no_switch", {"hero.dc6"}, 0, "", 0},
                    SwitchCase{"s", {"hero.dc6", "-s"}, 0, "", -1},
                    SwitchCase{"capital_s", {"hero.dc6", "-S"}, 0, "", -1},
                    SwitchCase{"skill", {"hero.dc6", "-skill"}, 0, "", -1},
                    SwitchCase{"both_and_repeated", {"hero.dc6", "-s", "-SKILL", "-s", "-skill"}, 0, "", -1},
                    // the palette search takes "-s" as its value, the "-s" search still sees it
                    SwitchCase{"s_as_the_palette_value", {"hero.dc6", "-pal", "-s"}, 0, "", -1},
                    SwitchCase{"s_as_the_file_name", {"-s", "-v"}, 1, "-s not found\n", 0},
                    SwitchCase{"v_as_the_file_name", {"-v"}, 1, "-v not found\n", 0},
                    SwitchCase{"v_as_file_name_and_option", {"-v", "-v"}, 1, "-v not found\n", 0}),
    [](const testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

TEST_F(InputPhase, SAsTheFileNameDoesNotTurnSkillModeOn) {
    test::write_file("-s", one_frame_file());
    PhaseResult r = run_input_phase(run, {"-s"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(run.options.use_skill, 0);
    EXPECT_EQ(run.body.name, "-s");
}

// --- the verbose dump of a whole run with body and skill ---

// hero.dc6, 115 bytes:
//   header 24 bytes, 2 pointers (32, 77);
//   block 0 at 32: 3 x 2 at (-1, 2), data 03 04 05 06 80 03 01 02 03 80 (10 bytes), then 01 02 03;
//   block 1 at 32 + 32 + 10 + 3 = 77: 3 x 1 at (2, 0), data 01 07 81 01 08 80 (6 bytes); ends at 115.
// heros.dc6, 105 bytes, 2 directions of 1 frame:
//   termination 05 EE 00 FF, unknown3 2, blockcount 1, 2 pointers (32, 69);
//   block 0 at 32: 1 x 1 at (-4, 3), data 01 09 80 (3 bytes), then AB CD;
//   block 1 (direction 1) at 32 + 32 + 3 + 2 = 69: 3 x 1 at (0, 6), data 82 01 0A 80 (4 bytes);
//   ends at 105. Pointers, gap check and headers go on across the directions by table index.
// Edges: body (-1, 2)-(2, 0) and (2, 0)-(5, -1); skill (-4, 3)-(-3, 2) and (0, 6)-(3, 5);
// so min -4, -1, max 5, 6 and a box of 5 - -4 + 1 = 10 by 6 - -1 + 1 = 8.
TEST_F(InputPhase, VerboseSkillRunDumpsBothFilesAndTheBox) {
    test::Dc6Builder hero;
    test::Dc6Frame f0 = test::frame_of({{1, 2, 3}, {4, 5, 6}}, -1, 2);
    f0.after = {0x01, 0x02, 0x03};
    hero.add(f0).add(test::frame_of({{7, test::transparent, 8}}, 2, 0));
    test::write_file("hero.dc6", hero.build());

    test::Dc6Builder heros;
    heros.termination[0] = 0x05;
    heros.termination[1] = 0xEE;
    heros.termination[2] = 0x00;
    heros.termination[3] = 0xFF;
    heros.directions = 2;
    test::Dc6Frame s0 = test::frame_of({{9}}, -4, 3);
    s0.after = {0xAB, 0xCD};
    heros.add(s0).add(test::frame_of({{test::transparent, test::transparent, 10}}, 0, 6));
    test::write_file("heros.dc6", heros.build());

    const std::string expected =
        "====================\n"
        "hero.dc6\n"
        "====================\n"
        "file size   : 115\n"
        "\n"
        "version     : 6\n"
        "unknown1    : 1\n"
        "unknown2    : 0\n"
        "termination : EE EE EE EE\n"
        "unknown3    : 1\n"
        "blockcount  : 2\n"
        "\n"
        "   block pointer   0 : 32\n"
        "   block pointer   1 : 77\n"
        "\n"
        "   block header 000 (offset 32 in file):\n"
        "      unknown1   : 0\n"
        "      width      : 3\n"
        "      height     : 2\n"
        "      offset_x   : -1\n"
        "      offset_y   : 2\n"
        "      unknown2   : 0\n"
        "      next_block : 0\n"
        "      length     : 10\n"
        "\n"
        "      HOLE       : 3 ( 01 02 03 )\n"
        "\n"
        "   block header 001 (offset 77 in file):\n"
        "      unknown1   : 0\n"
        "      width      : 3\n"
        "      height     : 1\n"
        "      offset_x   : 2\n"
        "      offset_y   : 0\n"
        "      unknown2   : 0\n"
        "      next_block : 0\n"
        "      length     : 6\n"
        "\n"
        "\n"
        "******* check for dc6 skill file *******\n"
        "\n"
        "====================\n"
        "heros.dc6\n"
        "====================\n"
        "file size   : 105\n"
        "\n"
        "version     : 6\n"
        "unknown1    : 1\n"
        "unknown2    : 0\n"
        "termination : 05 EE 00 FF\n"
        "unknown3    : 2\n"
        "blockcount  : 1\n"
        "\n"
        "   block pointer   0 : 32\n"
        "   block pointer   1 : 69\n"
        "\n"
        "   block header 000 (offset 32 in file):\n"
        "      unknown1   : 0\n"
        "      width      : 1\n"
        "      height     : 1\n"
        "      offset_x   : -4\n"
        "      offset_y   : 3\n"
        "      unknown2   : 0\n"
        "      next_block : 0\n"
        "      length     : 3\n"
        "\n"
        "      HOLE       : 2 ( AB CD )\n"
        "\n"
        "   block header 001 (offset 69 in file):\n"
        "      unknown1   : 0\n"
        "      width      : 3\n"
        "      height     : 1\n"
        "      offset_x   : 0\n"
        "      offset_y   : 6\n"
        "      unknown2   : 0\n"
        "      next_block : 0\n"
        "      length     : 4\n"
        "\n"
        "analyse dc6 \"body\" file\n"
        "frame   0 :   3,   2 (  -1,    2) ---> (  -1,    2) TO (   2,    0)\n"
        "frame   1 :   3,   1 (   2,    0) ---> (   2,    0) TO (   5,   -1)\n"
        "\n"
        "analyse dc6 \"skill\" file\n"
        "frame   0 :   1,   1 (  -4,    3) ---> (  -4,    3) TO (  -3,    2)\n"
        "frame   1 :   3,   1 (   0,    6) ---> (   0,    6) TO (   3,    5)\n"
        "\n"
        "RESULT :\n"
        "min x, y =   -4,   -1\n"
        "max x, y =    5,    6\n"
        " ==> box =   10,    8\n";

    PhaseResult r = run_input_phase(run, {"hero.dc6", "-v", "-skill"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(run.options.use_skill, -1);
    EXPECT_NE(run.body_f, nullptr);
    EXPECT_NE(run.skill_f, nullptr);
    EXPECT_EQ(run.frame_box.width, 10);
    EXPECT_EQ(run.frame_box.height, 8);
}

// Without its skill file a "-skill" run prints what the run without "-skill" prints, plus the
// skill-check banner and the "not found" line, both before the box analysis.
TEST_F(InputPhase, MissingSkillFileAddsOnlyItsBannerAndLine) {
    test::Dc6Builder hero;
    test::Dc6Frame f0 = test::frame_of({{1, 2, 3}}, 4, 5);
    f0.after = {0x10, 0x20, 0x30};
    hero.add(f0).add(test::frame_of({{6}, {7}}, -3, 1));
    test::write_file("hero.dc6", hero.build());

    PhaseResult plain = run_input_phase(run, {"hero.dc6", "-v"});
    ASSERT_EQ(plain.status, 0);
    const struct frame_box plain_box = run.frame_box;
    run_context again;
    PhaseResult with_skill = run_input_phase(again, {"hero.dc6", "-v", "-skill"});

    size_t analysis = plain.out.find("\nanalyse dc6 \"body\" file\n");
    ASSERT_NE(analysis, std::string::npos);
    std::string expected = plain.out.substr(0, analysis) + "\n\n******* check for dc6 skill file *******\n\n" +
                           "heros.dc6 not found\n" + plain.out.substr(analysis);
    EXPECT_EQ(with_skill.status, 0);
    EXPECT_EQ(with_skill.out, expected);
    EXPECT_EQ(again.options.use_skill, 0);
    EXPECT_EQ(again.skill_f, nullptr);
    EXPECT_EQ(again.skill.blockcount, 0);
    EXPECT_EQ(again.frame_box, plain_box);
    release_inputs(again);
}

// --- damaged and missing files ---

struct DamageCase {
    const char* name;
    std::optional<bytes> body;   // hero.dc6, or no such file
    std::optional<bytes> skill;  // heros.dc6, or no such file
    std::vector<std::string> args;
    std::string out;
    int status;
    int use_skill;  // after the phase
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

bytes with_pointers(int32_t blockcount, const std::vector<int32_t>& pointers,
                    const std::vector<test::Dc6Frame>& frames) {
    test::Dc6Builder b;
    b.blockcount = blockcount;
    b.block_ptr.emplace(pointers);
    b.frames = frames;
    return b.build();
}

// The one-frame file with a header that claims `directions` of `blockcount` frames.
bytes with_directions(int32_t directions, int32_t blockcount) {
    test::Dc6Builder b;
    b.unknown3 = directions;
    b.blockcount = blockcount;
    b.add(test::frame_of({{1, 2}}, 0, 1));
    return b.build();
}

bytes no_frames() {
    return test::Dc6Builder{}.build();  // the 24-byte header alone, blockcount 0
}

// Two one-pixel frames whose edges span (0, 0) to (last_x, last_y).
bytes two_corners(int32_t last_x, int32_t last_y) {
    test::Dc6Builder b;
    b.add(test::frame_of({{1}}, 0, 1)).add(test::frame_of({{1}}, last_x - 1, last_y));
    return b.build();
}

std::vector<DamageCase> damage_cases() {
    const std::vector<std::string> plain = {"hero.dc6"};
    const std::vector<std::string> skilled = {"hero.dc6", "-skill"};
    const bytes good = one_frame_file();
    // One good frame at 32 (24 + 2 pointers), 24 + 8 + 32 + 4 = 68 bytes, the second pointer chosen.
    auto second_at = [](int32_t offset) {
        return with_pointers(2, {32, offset}, {test::frame_of({{1, 2}}, 0, 1)});
    };
    return {
        {"empty_body", bytes{}, std::nullopt, plain,
         "hero.dc6 : damaged file, 0 bytes are too few for the file header\n", 1, 0},
        {"body_cut_in_version", cut(good, 3), std::nullopt, plain,
         "hero.dc6 : damaged file, 3 bytes are too few for the file header\n", 1, 0},
        {"body_cut_in_termination", cut(good, 14), std::nullopt, plain,
         "hero.dc6 : damaged file, 14 bytes are too few for the file header\n", 1, 0},
        {"body_cut_in_blockcount", cut(good, 23), std::nullopt, plain,
         "hero.dc6 : damaged file, 23 bytes are too few for the file header\n", 1, 0},
        {"blockcount_minus_one", with_pointers(-1, {}, {}), std::nullopt, plain,
         "not enough memory for -1 block pointers\n", 1, 0},
        {"blockcount_most_negative", with_pointers(INT32_MIN, {}, {}), std::nullopt, plain,
         "not enough memory for -2147483648 block pointers\n", 1, 0},
        {"blockcount_fifty_million", with_pointers(50000000, {}, {}), std::nullopt, plain,
         "hero.dc6 : damaged file, 50000000 block pointers do not fit in its 24 bytes\n", 1, 0},
        {"blockcount_largest", with_pointers(INT32_MAX, {32, 32}, {}), std::nullopt, plain,
         "hero.dc6 : damaged file, 2147483647 block pointers do not fit in its 32 bytes\n", 1, 0},
        // 3 pointers need 12 bytes after the header, the file has 8
        {"pointer_table_cut", with_pointers(3, {32, 32}, {}), std::nullopt, plain,
         "hero.dc6 : damaged file, 3 block pointers do not fit in its 32 bytes\n", 1, 0},
        {"offset_past_the_end", second_at(5000), std::nullopt, plain,
         "hero.dc6 : damaged file, block 1 at offset 5000 lies outside its 68 bytes\n", 1, 0},
        // a header needs 32 bytes: at 36 of 68 it just fits (whatever it reads), at 37 it does not
        {"offset_leaves_a_whole_header", second_at(36), std::nullopt, plain, "", 0, 0},
        {"offset_leaves_a_header_short", second_at(37), std::nullopt, plain,
         "hero.dc6 : damaged file, the header of block 1 at offset 37 is cut short by the end of its 68 bytes\n", 1, 0},
        {"offset_at_the_end", second_at(68), std::nullopt, plain,
         "hero.dc6 : damaged file, block 1 at offset 68 lies outside its 68 bytes\n", 1, 0},
        {"negative_offset", with_pointers(1, {-4}, {test::frame_of({{1, 2}}, 0, 1)}), std::nullopt, plain,
         "hero.dc6 : damaged file, block 0 at offset -4 lies outside its 64 bytes\n", 1, 0},
        // 20 of block 0's 32 header bytes are left
        {"body_cut_in_block_header", cut(good, 48), std::nullopt, plain,
         "hero.dc6 : damaged file, the header of block 0 at offset 28 is cut short by the end of its 48 bytes\n", 1, 0},
        {"body_without_frames", no_frames(), std::nullopt, plain, "hero.dc6 : no frame to extract\n", 1, 0},
        {"body_and_skill_without_frames", no_frames(), no_frames(), skilled, "hero.dc6 : no frame to extract\n", 1,
         -1},
        {"body_without_frames_skill_missing", no_frames(), std::nullopt, skilled,
         "heros.dc6 not found\nhero.dc6 : no frame to extract\n", 1, 0},
        // the skill frames alone make a box
        {"body_without_frames_skill_with_frames", no_frames(), good, skilled, "", 0, -1},
        {"skill_empty", good, bytes{}, skilled,
         "heros.dc6 : damaged file, 0 bytes are too few for the file header\n", 0, 0},
        {"skill_cut_in_header", good, cut(good, 20), skilled,
         "heros.dc6 : damaged file, 20 bytes are too few for the file header\n", 0, 0},
        {"skill_blockcount_minus_one", good, with_pointers(-1, {}, {}), skilled,
         "not enough memory for -1 block pointers\n", 0, 0},
        {"skill_offset_past_the_end", good, second_at(5000), skilled,
         "heros.dc6 : damaged file, block 1 at offset 5000 lies outside its 68 bytes\n", 0, 0},
        {"skill_damaged_without_skill_mode", good, bytes{}, plain, "", 0, 0},
        // skill tables refused as memory that cannot be had end the run (a damaged skill
        // file does not): 1048577 pointers to the one frame at 24 + 4 x 1048577
        {"skill_tables_past_the_cap", good,
         with_pointers(1048577, std::vector<int32_t>(1048577, 24 + 4 * 1048577), {test::frame_of({{1, 2}}, 0, 1)}),
         skilled, "not enough memory for 1048577 block pointers\n", 1, 0},
        {"body_tables_past_the_cap",
         with_pointers(1048577, std::vector<int32_t>(1048577, 24 + 4 * 1048577), {test::frame_of({{1, 2}}, 0, 1)}),
         std::nullopt, plain, "not enough memory for 1048577 block pointers\n", 1, 0},
        // the table of every direction: 16 pointers need 24 + 64 bytes
        {"body_directions_table_cut", with_directions(16, 1), std::nullopt, plain,
         "hero.dc6 : damaged file, 16 block pointers (16 directions of 1) do not fit in its 64 bytes\n", 1, 0},
        {"body_directions_overflow", with_directions(INT32_MAX, 2), std::nullopt, plain,
         "hero.dc6 : damaged file, 2147483647 directions of 2 frames are too many frames\n", 1, 0},
        {"skill_directions_table_cut", good, with_directions(16, 1), skilled,
         "heros.dc6 : damaged file, 16 block pointers (16 directions of 1) do not fit in its 64 bytes\n", 0, 0},
        {"skill_directions_overflow", good, with_directions(65536, 65536), skilled,
         "heros.dc6 : damaged file, 65536 directions of 65536 frames are too many frames\n", 0, 0},
        {"missing_body", std::nullopt, good, skilled, "hero.dc6 not found\n", 1, -1},
        {"missing_skill", good, std::nullopt, skilled, "heros.dc6 not found\n", 0, 0},
        // 16384 x 16384 is the largest box taken; one more column is refused.
        {"box_at_the_limit", two_corners(16383, 16383), std::nullopt, plain, "", 0, 0},
        {"box_too_wide", two_corners(16384, 16383), std::nullopt, plain,
         "hero.dc6 : the frames span a box of 16385 x 16384 pixels, too large to extract\n", 1, 0},
        {"box_too_large", two_corners(20001, 20001), std::nullopt, plain,
         "hero.dc6 : the frames span a box of 20002 x 20002 pixels, too large to extract\n", 1, 0},
        {"box_too_large_through_skill", good, two_corners(20001, 20001), skilled,
         "hero.dc6 : the frames span a box of 20002 x 20002 pixels, too large to extract\n", 1, -1},
    };
}

class DamagedFiles : public InputPhase, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFiles, PrintOneLineAndEndOrGoOn) {
    const DamageCase& c = GetParam();
    if (c.body) {
        test::write_file("hero.dc6", *c.body);
    }
    if (c.skill) {
        test::write_file("heros.dc6", *c.skill);
    }
    PhaseResult r = run_input_phase(run, c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(run.options.use_skill, c.use_skill);
    if (c.status == 1) {
        // everything is released when the run ends here
        EXPECT_EQ(run.body_f, nullptr);
        EXPECT_EQ(run.skill_f, nullptr);
    } else {
        EXPECT_NE(run.body_f, nullptr);
        EXPECT_GT(run.frame_box.width, 0);
        EXPECT_GT(run.frame_box.height, 0);
    }
    if (!c.use_skill) {
        // a skill file that could not be used leaves nothing behind
        EXPECT_EQ(run.skill_f, nullptr);
        EXPECT_EQ(run.skill.blockcount, 0);
        EXPECT_TRUE(run.skill.block_ptr.empty());
        EXPECT_TRUE(run.skill.dc6blockheader.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedFiles, testing::ValuesIn(damage_cases()),
                         [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// A damaged skill file switches skill mode off and the box is the body's alone.
TEST_F(InputPhase, DamagedSkillLeavesTheBodyBox) {
    test::Dc6Builder hero;
    hero.add(test::frame_of({{1, 2, 3}}, 2, 4));  // x 2 to 5, y 3 to 4
    test::write_file("hero.dc6", hero.build());
    test::write_file("heros.dc6", cut(two_corners(500, 500), 40));

    PhaseResult r = run_input_phase(run, {"hero.dc6", "-skill"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "heros.dc6 : damaged file, the header of block 0 at offset 32 is cut short by the end of its 40 bytes\n");
    const struct frame_box body_box{4, 2, 2, 3, 5, 4};  // width, height, min_x, min_y, max_x, max_y
    EXPECT_EQ(run.frame_box, body_box);
}

// --- the skill file of upper-case names ---

struct CaseFile {
    std::string path;  // a folder when it ends in '/'
    bytes content;
};

struct CaseNameCase {
    const char* name;
    std::vector<CaseFile> files;
    std::string body;  // the body file's name on the command line
    std::string out;
    std::string skill_name;  // empty: skill mode is off after the phase
};

void PrintTo(const CaseNameCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<CaseNameCase> case_name_cases() {
    const bytes good = one_frame_file();
    return {
        {"upper_case_pair", {{"HERO.DC6", good}, {"HEROS.DC6", good}}, "HERO.DC6", "", "HEROS.DC6"},
        {"upper_case_pair_in_a_folder", {{"units/HERO.DC6", good}, {"units/HEROS.DC6", good}}, "units/HERO.DC6", "",
         "units/HEROS.DC6"},
        // the folder part is kept as it was given
        {"folder_part_as_given", {{"units/HERO.DC6", good}, {"units/HEROS.DC6", good}}, "./units//HERO.DC6", "",
         "./units//HEROS.DC6"},
        {"mixed_case", {{"Hero.Dc6", good}, {"hEROS.dC6", good}}, "Hero.Dc6", "", "hEROS.dC6"},
        {"lower_case_skill_of_an_upper_case_body", {{"HERO.DC6", good}, {"heros.dc6", good}}, "HERO.DC6", "",
         "heros.dc6"},
        // the derived name itself comes first; then the first in byte order
        {"derived_name_itself_first", {{"HERO.DC6", good}, {"HEROS.DC6", good}, {"HEROs.dc6", good}}, "HERO.DC6", "",
         "HEROs.dc6"},
        {"first_in_byte_order", {{"HERO.DC6", good}, {"heros.DC6", good}, {"HeroS.dc6", good}, {"HEROS.DC6", good}},
         "HERO.DC6", "", "HEROS.DC6"},
        // the same, created in the other order: the folder's listing order does not count
        {"first_in_byte_order_created_first",
         {{"HERO.DC6", good}, {"HEROS.DC6", good}, {"HeroS.dc6", good}, {"heros.DC6", good}}, "HERO.DC6", "",
         "HEROS.DC6"},
        // a folder of a matching name is no skill file
        {"folder_of_the_name_passed_over", {{"HERO.DC6", good}, {"HEROS.DC6/", {}}, {"heroS.dc6", good}}, "HERO.DC6",
         "", "heroS.dc6"},
        {"only_a_folder_of_the_name", {{"HERO.DC6", good}, {"HEROS.DC6/", {}}}, "HERO.DC6", "HEROs.dc6 not found\n",
         ""},
        {"nothing_of_the_name", {{"HERO.DC6", good}, {"HEROS.DC6.bak", good}, {"HERO_S.DC6", good}, {"HEROS.DC", good}},
         "HERO.DC6", "HEROs.dc6 not found\n", ""},
        // only the body file's folder is looked in, and a folder name is not matched ignoring case
        {"other_folders_not_looked_in", {{"units/HERO.DC6", good}, {"HEROS.DC6", good}, {"UNITS/HEROS.DC6", good}},
         "units/HERO.DC6", "units/HEROs.dc6 not found\n", ""},
        // the skill file's own name is in its messages
        {"damaged_upper_case_skill", {{"HERO.DC6", good}, {"HEROS.DC6", bytes{}}}, "HERO.DC6",
         "HEROS.DC6 : damaged file, 0 bytes are too few for the file header\n", ""},
    };
}

class SkillFileNames : public InputPhase, public testing::WithParamInterface<CaseNameCase> {};

TEST_P(SkillFileNames, AreFoundIgnoringCaseInTheBodysFolder) {
    const CaseNameCase& c = GetParam();
    for (const CaseFile& f : c.files) {
        std::filesystem::path path(f.path);
        if (f.path.back() == '/') {
            std::filesystem::create_directories(path);
            continue;
        }
        if (path.has_parent_path()) {
            std::filesystem::create_directories(path.parent_path());
        }
        test::write_file(f.path, f.content);
    }
    PhaseResult r = run_input_phase(run, {c.body, "-skill"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(run.skill.name, c.skill_name);
    EXPECT_EQ(run.options.use_skill, c.skill_name.empty() ? 0 : -1);
    EXPECT_EQ(run.skill_f != nullptr, !c.skill_name.empty());
    EXPECT_EQ(run.skill.blockcount, c.skill_name.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Table, SkillFileNames, testing::ValuesIn(case_name_cases()),
                         [](const testing::TestParamInfo<CaseNameCase>& info) { return info.param.name; });

// The dump names the skill file by its own name.
TEST_F(InputPhase, VerboseBannerNamesTheSkillFileFound) {
    std::filesystem::create_directory("units");
    test::write_file("units/HERO.DC6", one_frame_file());
    test::write_file("units/HEROS.DC6", one_frame_file());
    PhaseResult r = run_input_phase(run, {"units/HERO.DC6", "-skill", "-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("******* check for dc6 skill file *******\n\n"
                         "====================\nunits/HEROS.DC6\n====================\nfile size   : 64\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("HEROs.dc6"), std::string::npos);
}

// A folder opens for reading but is no file to read.
TEST_F(InputPhase, FolderAsBodyFileIsRefusedWithASensibleLine) {
    std::filesystem::create_directory("hero.dc6");
    PhaseResult r = run_input_phase(run, {"hero.dc6"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "hero.dc6 : not a regular file\n");
}

// Names longer than any fixed buffer: three folders of 100 characters, then the file.
TEST_F(InputPhase, LongNamesAreOpenedAndDerivedInFull) {
    std::string folder = std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c');
    std::filesystem::create_directories(folder);
    std::string body_name = folder + "/hero.dc6";
    std::string skill_name = folder + "/heros.dc6";
    ASSERT_GT(body_name.size(), 300u);
    test::write_file(body_name, one_frame_file());
    test::write_file(skill_name, one_frame_file());

    PhaseResult r = run_input_phase(run, {body_name, "-skill", "-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(run.body.name, body_name);
    EXPECT_EQ(run.skill.name, skill_name);
    EXPECT_EQ(run.skill.blockcount, 1);
    EXPECT_EQ(r.out.rfind("====================\n" + body_name + "\n====================\n", 0), 0u);
    EXPECT_NE(r.out.find("====================\n" + skill_name + "\n====================\n"), std::string::npos);

    run_context again;
    std::filesystem::remove(skill_name);
    r = run_input_phase(again, {body_name, "-skill"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, skill_name + " not found\n");
    release_inputs(again);
}

// The one limit on the box: a side of 0 or less, or more pixels than max_box_pixels, is
// no box the render phase can make.
TEST(BoxLimit, FitsOnlyWithinItsLimit) {
    struct Case {
        int64_t width;
        int64_t height;
        bool fits;
    };
    const int64_t side = 16384;
    for (const Case& c : std::vector<Case>{{1, 1, true},
                                           {side, side, true},
                                           {max_box_pixels, 1, true},
                                           {max_box_pixels + 1, 1, false},
                                           {side + 1, side, false},
                                           {int64_t{1} << 40, int64_t{1} << 40, false},
                                           {0, 5, false},
                                           {5, 0, false},
                                           {-3, -3, false}}) {
        struct frame_box b {};
        b.width = c.width;
        b.height = c.height;
        EXPECT_EQ(box_fits(b), c.fits) << c.width << " x " << c.height;
    }
}

// The sizes CELLCUT_MAX_OUTPUT takes: bytes, or KiB, MiB, GiB, TiB by their letter.
TEST(OutputCap, SizesAreBytesOrAPowerOf1024) {
    struct Case {
        const char* text;
        bool taken;
        int64_t bytes;
    };
    for (const Case& c : std::vector<Case>{{"0", true, 0},
                                           {"4096", true, 4096},
                                           {"1K", true, 1024},
                                           {"3k", true, 3072},
                                           {"5M", true, int64_t{5} << 20},
                                           {"4G", true, int64_t{4} << 30},
                                           {"2t", true, int64_t{2} << 40},
                                           {"007", true, 7},
                                           {"9223372036854775807", true, INT64_MAX},
                                           {"8388607T", true, int64_t{8388607} << 40},
                                           {"9223372036854775808", false, 0},
                                           {"8388608T", false, 0},
                                           {"", false, 0},
                                           {"K", false, 0},
                                           {"-1", false, 0},
                                           {"+1", false, 0},
                                           {" 1", false, 0},
                                           {"1 ", false, 0},
                                           {"1.5G", false, 0},
                                           {"1KB", false, 0},
                                           {"1KiB", false, 0},
                                           {"1P", false, 0}}) {
        int64_t bytes = -1;
        EXPECT_EQ(parse_size(c.text, bytes), c.taken) << '"' << c.text << '"';
        if (c.taken) {
            EXPECT_EQ(bytes, c.bytes) << '"' << c.text << '"';
        }
    }
}

}  // namespace
