// The boxes of a sprite read back by the packer and the export: the tool's rules on the
// caller's own records (the file alone, the file with its skill file), refused as the
// tool refuses them.
#include "sprite_box.h"

#include "dc6_builder.h"
#include "fixtures.h"
#include "in_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int T = test::transparent;

dc6_file read_back(const std::string& path) {
    dc6_file record{};
    record.name = path;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    if (f) {
        EXPECT_EQ(test::read_and_say(f, record), 0);
        std::fclose(f);
    }
    return record;
}

struct BoxCase {
    const char* name;
    std::vector<test::Dc6Frame> frames;
    bool fits;
    struct frame_box want;  // when it fits; the width and height refused otherwise
};

void PrintTo(const BoxCase& c, std::ostream* out) {
    *out << c.name;
}

class SpriteBox : public testing::TestWithParam<BoxCase> {};

TEST_P(SpriteBox, IsTheToolsBox) {
    const BoxCase& c = GetParam();
    test::TempDir dir;
    test::Dc6Builder b;
    for (const test::Dc6Frame& f : c.frames) {
        b.add(f);
    }
    test::write_file(dir.file("f.dc6"), b.build());
    const dc6_file record = read_back(dir.file("f.dc6"));
    struct frame_box box {};
    refusal why;
    const bool fits = sprite_box(record, "shown.dc6", box, why);
    ASSERT_EQ(fits, c.fits);
    if (fits) {
        EXPECT_EQ(box.min_x, c.want.min_x);
        EXPECT_EQ(box.min_y, c.want.min_y);
        EXPECT_EQ(box.max_x, c.want.max_x);
        EXPECT_EQ(box.max_y, c.want.max_y);
        EXPECT_EQ(box.width, c.want.width);
        EXPECT_EQ(box.height, c.want.height);
        return;
    }
    EXPECT_EQ(why.name, "shown.dc6");
    if (c.frames.empty()) {
        EXPECT_EQ(why.code, refusal_code::no_frame);
    } else {
        EXPECT_EQ(why.code, refusal_code::box_too_large);
        EXPECT_EQ(why.width, c.want.width);
        EXPECT_EQ(why.height, c.want.height);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpriteBox,
    testing::Values(
        BoxCase{"near_the_origin", {test::frame_of({{1, 2}, {3, T}}, -1, 2), test::frame_of({{4}}, 3, 0)}, true,
                {6, 4, -1, -1, 4, 2}},
        // every frame beyond 2,000,000 on a side: the box reaches back to that distance
        BoxCase{"far_right_and_below", {test::frame_of({{1, 2}}, 2000010, 2000020)}, true,
                {13, 21, 2000000, 2000000, 2000012, 2000020}},
        BoxCase{"far_left_and_above", {test::frame_of({{1, 2}}, -2000010, -2000020)}, true,
                {11, 22, -2000010, -2000021, -2000000, -2000000}},
        BoxCase{"too_far_for_a_box", {test::frame_of({{1}}, -3000000, -3000000)}, false, {1000001, 1000002, 0, 0, 0, 0}},
        BoxCase{"no_frame", {}, false, {0, 0, 0, 0, 0, 0}}),
    [](const testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

// The box of a -skill run: the body's frames and its skill file's, found as the tool
// finds it; the skill file missing or refused is said, and nothing of it is kept.
TEST(SkillRunBox, HoldsTheSkillFramesToo) {
    test::TempDir dir;
    test::Dc6Builder body;
    body.add(test::frame_of({{1, 2}, {3, 4}}, 0, 0));
    test::Dc6Builder skill;
    skill.add(test::frame_of({{5, 6, 7}}, -4, 3));
    test::write_file(dir.file("hero.dc6"), body.build());
    test::write_file(dir.file("heros.dc6"), skill.build());
    const dc6_file record = read_back(dir.file("hero.dc6"));

    dc6_file skill_record;
    struct frame_box box {};
    refusal why;
    ASSERT_TRUE(skill_run_box(record, skill_record, box, why)) << refusal_text(why).out;
    EXPECT_EQ(skill_record.name, dir.file("heros.dc6"));
    EXPECT_EQ(frame_count(skill_record), 1);
    EXPECT_EQ(box.min_x, -4);
    EXPECT_EQ(box.min_y, -2);
    EXPECT_EQ(box.max_x, 2);
    EXPECT_EQ(box.max_y, 3);
    struct frame_box alone {};
    ASSERT_TRUE(sprite_box(record, record.name, alone, why));
    EXPECT_EQ(alone.width, 3);
    EXPECT_EQ(box.width, 7);

    test::write_file(dir.file("heros.dc6"), test::Bytes{1, 2, 3});
    EXPECT_FALSE(skill_run_box(record, skill_record, box, why));
    EXPECT_EQ(why.code, refusal_code::header_cut_short);
    EXPECT_EQ(frame_count(skill_record), 0);
    EXPECT_TRUE(skill_record.name.empty());

    ASSERT_EQ(std::remove(dir.file("heros.dc6").c_str()), 0);
    EXPECT_FALSE(skill_run_box(record, skill_record, box, why));
    EXPECT_EQ(why.code, refusal_code::not_found);
    EXPECT_EQ(why.name, dir.file("heros.dc6"));
}

}  // namespace
