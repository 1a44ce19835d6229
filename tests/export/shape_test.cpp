// --like: the directions, frames per direction and origin read from a DC6 file with the
// tool's reader and box, the skill file's box taken when the frames were made with it,
// and the refusals, each one line, nothing on standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dc6_builder.h"
#include "export.h"

namespace {

// A frame of 3 x 2 pixels at (x, y): it spans x to x + 3 and y - 2 to y in the box.
test::Dc6Frame small_frame(int32_t x, int32_t y) {
    return test::frame_of({{1, 2, 3}, {4, 5, 6}}, x, y);
}

struct ShapeCase {
    const char* name;
    std::vector<test::Dc6Frame> body;
    int32_t directions;             // the header's unknown3
    std::vector<test::Dc6Frame> skill;  // heros.dc6 when not empty
    int width, height;              // of the frames in the folder
    bool known;
    int64_t want_directions, want_per_direction, origin_x, origin_y;
    const char* error;              // "{}" stands for the folder
};

void PrintTo(const ShapeCase& c, std::ostream* out) {
    *out << c.name;
}

class Shape : public ::testing::TestWithParam<ShapeCase> {};

std::string with_folder(std::string text, const std::string& folder) {
    for (std::size_t at; (at = text.find("{}")) != std::string::npos;) {
        text.replace(at, 2, folder);
    }
    return text;
}

TEST_P(Shape, ComesFromTheFileAsTheToolReadsIt) {
    const ShapeCase& c = GetParam();
    test::TempDir dir;
    test::Dc6Builder body;
    body.frames = c.body;
    body.unknown3 = c.directions;
    if (c.directions > 1) {
        body.directions = c.directions;
    }
    if (!c.body.empty()) {
        test::write_file(dir.file("hero.dc6"), body.build());
    }
    if (!c.skill.empty()) {
        test::Dc6Builder skill;
        skill.frames = c.skill;
        test::write_file(dir.file("heros.dc6"), skill.build());
    }
    sprite_shape shape;
    std::string error;
    testing::internal::CaptureStdout();
    const bool read = read_sprite_shape(dir.file("hero.dc6"), c.width, c.height, shape, error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(read, c.known) << error;
    EXPECT_EQ(error, with_folder(c.error, dir.path));
    if (!c.known) {
        return;
    }
    EXPECT_TRUE(shape.known);
    EXPECT_EQ(shape.directions, c.want_directions);
    EXPECT_EQ(shape.frames_per_direction, c.want_per_direction);
    EXPECT_EQ(shape.origin_x, c.origin_x);
    EXPECT_EQ(shape.origin_y, c.origin_y);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Shape,
    ::testing::Values(
        // x from -2 to 6, y from -4 to 3: a box of 9 x 8, the origin at (2, 4)
        ShapeCase{"four_directions_of_two",
                  {small_frame(-2, 0), small_frame(3, 3), small_frame(0, -2), small_frame(-1, 1), small_frame(0, 0),
                   small_frame(1, 0), small_frame(0, 1), small_frame(0, 0)},
                  4, {}, 9, 8, true, 4, 2, 2, 4, ""},
        // a fifth field of 1 or less is one direction
        ShapeCase{"one_direction", {small_frame(5, 7), small_frame(6, 8)}, 0, {}, 5, 4, true, 1, 2, -5, -5, ""},
        // the skill frame reaches further: frames made with -skill are the box of both
        ShapeCase{"frames_made_with_the_skill_file", {small_frame(0, 0)}, 1, {test::frame_of({{1}}, -4, 0)}, 8, 3,
                  true, 1, 1, 4, 2, ""},
        ShapeCase{"frames_of_another_sprite", {small_frame(0, 0)}, 1, {test::frame_of({{1}}, -4, 0)}, 7, 7, false, 0, 0,
                  0, 0, "the frames are 7 x 7, but the frames of {}/hero.dc6 make a box of 4 x 3"},
        ShapeCase{"no_such_file", {}, 1, {}, 4, 3, false, 0, 0, 0, 0,
                  "cannot open {}/hero.dc6: No such file or directory"}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// The reader's own line for a damaged file, or its diagnostic when it gives one (which
// says more), without the tool's name; nothing on standard output or standard error.
TEST(Shape, ADamagedFileGivesTheReadersLine) {
    struct Row {
        std::vector<uint8_t> bytes;
        const char* starts;  // after the file's path
    };
    for (const Row& r : {Row{std::vector<uint8_t>(10, 0), " : damaged file, 10 bytes are too few for the file header"},
                         Row{std::vector<uint8_t>(100, 'A'), ": not a DC6 file (its header says version 1094795585"}}) {
        test::TempDir dir;
        test::write_file(dir.file("hero.dc6"), r.bytes);
        sprite_shape shape;
        std::string error;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(read_sprite_shape(dir.file("hero.dc6"), 4, 3, shape, error));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        const std::string starts = dir.file("hero.dc6") + r.starts;
        EXPECT_EQ(error.substr(0, starts.size()), starts) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

}  // namespace
