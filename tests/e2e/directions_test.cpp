// Sprites of several directions and upper-case names, as extracted game folders hold
// them, converted by the real cellcut without a window: one image per frame of every
// direction, named by its place in the table, -from / -to counted the same way, the
// skill frames paired index by index, and a skill file found whatever the case of its
// name. Every image is read back through ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "dc6_builder.h"
#include "e2e.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Palette entry k is (k, 200, 255 - k): body frame i is drawn with entry 1 + i, skill
// frame i with entry 101 + i, so every pixel tells which frame drew it.
test::Rgba entry(int k) {
    return test::Rgba{static_cast<uint8_t>(k), 200, static_cast<uint8_t>(255 - k), 255};
}

Bytes palette() {
    return test::palette_file(entry);
}

const test::Rgba clear{0, 0, 0, 0};

int frames_of(int directions, int per_direction) {
    return directions > 1 ? directions * per_direction : per_direction;
}

// A file of `directions` of `per_direction` one-pixel frames, in table order; frame i lies
// at column i, on line 0 (offset_y 1) for the body and on line 1 (offset_y 2) for the
// skill file.
Bytes sprite(int directions, int per_direction, bool is_skill) {
    test::Dc6Builder b;
    b.directions = directions;
    b.blockcount = per_direction;
    for (int i = 0; i < frames_of(directions, per_direction); ++i) {
        b.add(test::frame_of({{(is_skill ? 101 : 1) + i}}, i, is_skill ? 2 : 1));
    }
    return b.build();
}

struct DirectionRun {
    const char* name;
    std::string body_name;
    int body_directions;
    int body_per_direction;
    std::string skill_name;  // the skill file's name in the folder; empty: none
    int skill_directions;
    int skill_per_direction;
    std::vector<std::string> options;
    std::string first_lines;  // printed before "opening palette"
    int first;                // the images written: out-<first> to out-<last>
    int last;
    bool with_skill;          // skill mode stays on
};

void PrintTo(const DirectionRun& c, std::ostream* os) {
    *os << c.name;
}

const DirectionRun direction_runs[] = {
    {"eight_directions_body_and_skill", "hero.dc6", 8, 2, "heros.dc6", 8, 2, {"-skill"}, "", 0, 15, true},
    {"from_and_to_across_directions", "hero.dc6", 8, 2, "heros.dc6", 8, 2, {"-skill", "-from", "3", "-to", "12"}, "",
     3, 12, true},
    {"from_in_the_last_direction", "hero.dc6", 8, 2, "heros.dc6", 8, 2, {"-skill", "-from", "14"}, "", 14, 15, true},
    {"to_past_the_last_direction", "hero.dc6", 8, 2, "", 0, 0, {"-from", "13", "-to", "99"}, "", 13, 15, false},
    // skill frames 0 to 3 over body frames 0 to 3; the others are written alone
    {"skill_of_fewer_directions", "hero.dc6", 8, 2, "heros.dc6", 2, 2, {"-skill"}, "", 0, 15, true},
    // the box spans every skill frame, the images are the body's two
    {"skill_of_more_directions", "hero.dc6", 1, 2, "heros.dc6", 8, 2, {"-skill"}, "", 0, 1, true},
    // a count of directions of 0 is one direction
    {"zero_directions", "hero.dc6", 0, 3, "heros.dc6", 0, 3, {"-skill"}, "", 0, 2, true},
    {"upper_case_pair", "HERO.DC6", 8, 2, "HEROS.DC6", 8, 2, {"-skill"}, "", 0, 15, true},
    {"upper_case_pair_in_a_folder", "units/HERO.DC6", 8, 2, "units/HEROS.DC6", 8, 2, {"-s"}, "", 0, 15, true},
    {"upper_case_skill_not_found", "units/HERO.DC6", 8, 2, "", 0, 0, {"-skill"}, "units/HEROs.dc6 not found\n", 0,
     15, false},
    // a skill file beside the folder is not the body's
    {"upper_case_skill_in_another_folder", "units/HERO.DC6", 8, 2, "HEROS.DC6", 8, 2, {"-skill"},
     "units/HEROs.dc6 not found\n", 0, 15, false},
};

void write_in(const test::TempDir& dir, const std::string& name, const Bytes& bytes) {
    fs::path path = fs::path(dir.path) / name;
    fs::create_directories(path.parent_path());
    test::write_file(path.string(), bytes);
}

class DirectionRuns : public testing::TestWithParam<DirectionRun> {};

TEST_P(DirectionRuns, WriteEveryFrameByItsPlaceInTheTable) {
    const DirectionRun& c = GetParam();
    test::TempDir dir;
    write_in(dir, c.body_name, sprite(c.body_directions, c.body_per_direction, false));
    if (!c.skill_name.empty()) {
        write_in(dir, c.skill_name, sprite(c.skill_directions, c.skill_per_direction, true));
    }
    test::write_file(dir.file("pal.dat"), palette());

    std::vector<std::string> args = {c.body_name, "-nowindow", "-pal", "pal.dat"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    test::RunResult r = test::run_cellcut(dir, args, test::without_display());

    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.status, 0) << r.describe() << "\n" << r.err;
    EXPECT_EQ(r.out, c.first_lines + "opening palette : pal.dat\n" + test::shutdown_lines);
    std::vector<std::string> images;
    for (int i = c.first; i <= c.last; ++i) {
        images.push_back(test::image_name(i));
    }
    std::vector<std::string> written;
    for (const std::string& name : r.created) {
        if (name.rfind("out-", 0) == 0) {
            written.push_back(name);
        }
    }
    ASSERT_EQ(written, images);

    // Body frame i covers column i of line 0, skill frame i column i of line 1; the box
    // runs one column past the last frame, and one line past the body's when a skill file
    // takes part.
    const int body_frames = frames_of(c.body_directions, c.body_per_direction);
    const int skill_frames = c.with_skill ? frames_of(c.skill_directions, c.skill_per_direction) : 0;
    const int width = std::max(body_frames, skill_frames) + 1;
    const int height = c.with_skill ? 3 : 2;
    for (int i = c.first; i <= c.last; ++i) {
        SCOPED_TRACE(test::image_name(i));
        test::Image image = test::read_image(dir.file(test::image_name(i)));
        ASSERT_EQ(image.width, width);
        ASSERT_EQ(image.height, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                test::Rgba want = clear;
                if (x == i && y == 0) {
                    want = entry(1 + i);
                } else if (x == i && y == 1 && i < skill_frames) {
                    want = entry(101 + i);
                }
                EXPECT_EQ(image.at(x, y), want) << "at (" << x << ", " << y << ")";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, DirectionRuns, testing::ValuesIn(direction_runs),
                         [](const testing::TestParamInfo<DirectionRun>& info) { return std::string(info.param.name); });

// The dump of an upper-case pair of 8 directions: the skill file under its own name, the
// header fields as read, and a pointer and a header for every frame of every direction.
TEST(DirectionDump, NamesTheSkillFileFoundAndListsEveryFrame) {
    test::TempDir dir;
    write_in(dir, "units/HERO.DC6", sprite(8, 2, false));
    write_in(dir, "units/HEROS.DC6", sprite(8, 2, true));
    test::RunResult r =
        test::run_cellcut(dir, {"units/HERO.DC6", "-skill", "-v", "-nowindow"}, test::without_display());

    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.status, 0) << r.describe() << "\n" << r.err;
    const size_t skill_banner = r.out.find("====================\nunits/HEROS.DC6\n====================\n");
    ASSERT_NE(skill_banner, std::string::npos) << r.out;
    const std::string body_dump = r.out.substr(0, skill_banner);
    const std::string skill_dump = r.out.substr(skill_banner);
    for (const std::string& dump : {body_dump, skill_dump}) {
        EXPECT_NE(dump.find("unknown3    : 8\nblockcount  : 2\n\n   block pointer   0 : 88\n"), std::string::npos);
        // 16 pointers after the 24-byte header; frames of 35 bytes from 88 on
        EXPECT_NE(dump.find("   block pointer  15 : 613\n\n   block header 000 (offset 88 in file):\n"),
                  std::string::npos);
        EXPECT_NE(dump.find("\n   block header 015 (offset 613 in file):\n"), std::string::npos);
        EXPECT_EQ(dump.find("block pointer  16"), std::string::npos);
        EXPECT_EQ(dump.find("HOLE"), std::string::npos);
    }
    EXPECT_NE(r.out.find("\nanalyse dc6 \"skill\" file\n"), std::string::npos);
    EXPECT_NE(r.out.find("frame  15 :   1,   1 (  15,    2) ---> (  15,    2) TO (  16,    1)\n"), std::string::npos);
    EXPECT_NE(r.out.find(" ==> box =   17,    3\n"), std::string::npos);
}

}  // namespace
