// A frame's colours: pixels of alpha 0 taken as one colour, the keys sorted with the
// transparent ones first, each pixel's index into them, and `many` past 256 colours,
// for one picture and for the frames together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export.h"
#include "export_checks.h"

namespace {

struct ColoursCase {
    const char* name;
    std::vector<uint8_t> rgba;
    bool many;
    std::vector<uint32_t> keys;
    std::vector<uint8_t> indices;
};

void PrintTo(const ColoursCase& c, std::ostream* out) {
    *out << c.name;
}

class Colours : public ::testing::TestWithParam<ColoursCase> {};

TEST_P(Colours, AreFoundWithEveryPixelsIndex) {
    const ColoursCase& c = GetParam();
    const int64_t pixels = static_cast<int64_t>(c.rgba.size() / 4);
    std::vector<uint8_t> indices(static_cast<size_t>(pixels), 0xee);
    const colour_set set = picture_colours(c.rgba.data(), pixels, indices.data());
    EXPECT_EQ(set.many, c.many);
    if (c.many) {
        return;
    }
    EXPECT_EQ(set.keys, c.keys);
    EXPECT_EQ(indices, c.indices);
    std::vector<uint8_t> looked_up(static_cast<size_t>(pixels));
    index_pixels(make_lookup(set.keys), c.rgba.data(), looked_up.size(), looked_up.data());
    EXPECT_EQ(looked_up, c.indices) << "the lookup table and the colours disagree";
}

// (10, 20, 30) opaque is key 0xff1e140a, (5, 6, 7) at alpha 128 is 0x80070605
INSTANTIATE_TEST_SUITE_P(
    Pictures, Colours,
    ::testing::Values(
        ColoursCase{"alpha_zero_is_one_colour_and_comes_first",
                    {10, 20, 30, 255, 10, 20, 30, 255, 1, 2, 3, 0, 5, 6, 7, 128, 10, 20, 30, 255, 0, 0, 0, 0},
                    false,
                    {0, 0x80070605, 0xff1e140a},
                    {2, 2, 0, 1, 2, 0}},
        ColoursCase{"one_colour", {9, 9, 9, 255, 9, 9, 9, 255}, false, {0xff090909}, {0, 0}}),
    [](const ::testing::TestParamInfo<ColoursCase>& info) { return std::string(info.param.name); });

TEST(Colours, PastTwoHundredFiftySixAreMany) {
    struct Row {
        int colours;
        int clear_every;
        bool many;
    };
    // 256 opaque fit; 255 and the transparent one fit; 256 and the transparent one do not
    for (const Row& r : {Row{256, 0, false}, Row{255, 3, false}, Row{256, 3, true}, Row{3000, 0, true}}) {
        export_test::Rgba p = export_test::random_picture(64, 64, r.colours, r.clear_every, 5);
        const colour_set set = picture_colours(p.pixels.data(), 64 * 64);
        EXPECT_EQ(set.many, r.many) << r.colours << " colours, clear every " << r.clear_every;
        if (!set.many) {
            EXPECT_EQ(set.keys.size(), static_cast<size_t>(r.colours + (r.clear_every ? 1 : 0)));
        }
    }
    // together: 200 and another 200 are many, 200 and the same 200 are not
    export_test::Rgba a = export_test::random_picture(32, 32, 200, 0, 1, 0);
    export_test::Rgba b = export_test::random_picture(32, 32, 200, 0, 2, 100);
    export_test::Rgba same = export_test::random_picture(32, 32, 200, 0, 3, 0);
    const colour_set ca = picture_colours(a.pixels.data(), 1024);
    EXPECT_TRUE(merge_colours(ca, picture_colours(b.pixels.data(), 1024)).many);
    const colour_set both = merge_colours(ca, picture_colours(same.pixels.data(), 1024));
    EXPECT_FALSE(both.many);
    EXPECT_EQ(both.keys, ca.keys);
}

}  // namespace
