// The rectangles packed frames get, and encoded data drawn into palette indices: the
// same pixels as the tool's own decoder draws into a bitmap, for data a real file holds
// and data only a damaged one does (runs past the right edge, lines above the top, data
// that ends inside a run), with the frame placed anywhere in a larger picture.
#include "pack.h"

#include "memory_bitmaps.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// No expected picture is stored in a case: the tool's decoder supplies it, so a new case needs
// only data, a size and a place.
struct DecodeCase {
    // Also the suffix of the generated test's name, so it must be unique in its table and hold
    // only letters, digits and underscores.
    const char* name;
    Bytes data;
    int width;
    int height;
    int at_x;  // where the frame's top-left pixel lands in a 6 x 5 picture
    int at_y;
};

// GoogleTest finds this by argument type when it prints a parameter; without it a failure would
// show the struct's raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name;
}

class IntoIndices : public testing::TestWithParam<DecodeCase> {};

// The bitmap is only as large as the frame, while the indices go straight into the 6 x 5 picture.
// Both are turned into text in picture coordinates, so a pixel that spills out of the frame into
// the rest of the picture fails the test too.
TEST_P(IntoIndices, DrawsWhatTheToolsDecoderDraws) {
    const DecodeCase& c = GetParam();
    palette_entry palette[256];
    // The first component is k itself, so no two entries are equal and a colour can be traced back
    // to its index.
    for (int k = 0; k < 256; ++k) {
        palette[k] = palette_entry{static_cast<unsigned char>(k), static_cast<unsigned char>(k ^ 0x55),
                                   static_cast<unsigned char>(255 - k), 0};
    }
    BITMAP* bmp = create_bitmap(c.width, c.height);
    ASSERT_NE(bmp, nullptr);
    // A new bitmap's contents are undefined, and pixels the data skips must read as background
    // below.
    clear_to_color(bmp, frame_background_pixel());
    decode_frame_data(palette, c.data.data(), c.data.size(), bmp);

    indexed_frame into;
    into.width = 6;
    into.height = 5;
    into.index.assign(30, 0);
    // Index 0 can be a real pixel, so this mask alone tells drawn from undrawn.
    into.drawn.assign(30, 0);
    decode_frame_indices(c.data.data(), c.data.size(), c.width, c.height, c.at_x, c.at_y, into);

    std::string want;
    std::string got;
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 6; ++x) {
            // Picture to frame coordinates: with the frame at -1, picture column 0 is frame column
            // 1, so the frame's column 0 is never compared.
            const int fx = x - c.at_x;
            const int fy = y - c.at_y;
            int pixel = -1;
            if (fx >= 0 && fy >= 0 && fx < c.width && fy < c.height) {
                const int p = getpixel(bmp, fx, fy);
                // A background pixel skips the search and stays -1, so a palette colour equal to
                // the background would count as undrawn.
                for (int k = 0; k < 256 && p != frame_background_pixel(); ++k) {
                    if (palette_pixel(palette[k]) == p) {
                        pixel = k;
                        break;
                    }
                }
            }
            const size_t at = static_cast<size_t>(y * 6 + x);
            // For "lines_from_the_bottom" the first two lines read " . 3 . . . ." and " 1 2 . . .
            // .", since the data gives the bottom line first.
            want += pixel < 0 ? " ." : " " + std::to_string(pixel);
            got += into.drawn[at] ? " " + std::to_string(into.index[at]) : " .";
        }
        want += "\n";
        got += "\n";
    }
    destroy_bitmap(bmp);
    EXPECT_EQ(got, want);
    EXPECT_NE(want.find_first_of("0123456789"), std::string::npos) << "a case that draws nothing shows nothing";
}

// Bytes above 0x80 skip pixels, 0x80 ends a line and smaller bytes count the literals that follow.
// In "transparent_run_past_the_edge_then_pixels", 0xFF skips 127 pixels in a frame 3 wide, so the
// 9 lies outside and the 7 starts the next line up.
INSTANTIATE_TEST_SUITE_P(
    Table, IntoIndices,
    testing::Values(DecodeCase{"lines_from_the_bottom", {0x02, 1, 2, 0x80, 0x81, 0x01, 3, 0x80}, 2, 2, 0, 0},
                    DecodeCase{"placed_inside", {0x02, 1, 2, 0x80, 0x81, 0x01, 3, 0x80}, 2, 2, 3, 2},
                    DecodeCase{"run_past_the_right_edge", {0x04, 1, 2, 3, 4, 0x01, 5, 0x80, 0x01, 6}, 2, 2, 1, 1},
                    DecodeCase{"transparent_run_past_the_edge_then_pixels", {0xFF, 0x01, 9, 0x80, 0x01, 7}, 3, 2, 0, 0},
                    DecodeCase{"lines_above_the_top_draw_nothing", {0x01, 1, 0x80, 0x80, 0x01, 2, 0x80, 0x01, 3}, 1, 2, 0, 0},
                    DecodeCase{"data_ending_inside_a_run", {0x01, 4, 0x80, 0x05, 5, 6}, 3, 2, 0, 0},
                    DecodeCase{"empty_literal_runs", {0x00, 0x01, 8, 0x00, 0x01, 9}, 3, 1, 0, 0},
                    DecodeCase{"frame_partly_left_and_above", {0x03, 1, 2, 3, 0x80, 0x03, 4, 5, 6, 0x80}, 3, 2, -1, -1},
                    DecodeCase{"frame_partly_right_and_below", {0x03, 1, 2, 3, 0x80, 0x03, 4, 5, 6, 0x80}, 3, 2, 4, 4}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

struct RectCase {
    const char* name;
    pixel_rect original;
    pixel_rect drawn;
    pixel_rect expected;
};

void PrintTo(const RectCase& c, std::ostream* out) {
    *out << c.name;
}

bool same(const pixel_rect& a, const pixel_rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

class LikeRect : public testing::TestWithParam<RectCase> {};

// The result spans both rectangles unless one is empty: columns 2 to 11 and 5 to 12 give x 2,
// width 11.
TEST_P(LikeRect, KeepsTheOriginalOrGrowsToHoldThePixels) {
    const RectCase& c = GetParam();
    const pixel_rect got = like_rect(c.original, c.drawn);
    EXPECT_TRUE(same(got, c.expected)) << got.x << "," << got.y << " " << got.width << " x " << got.height;
}

// The empty rectangles must not take part by position. Spanning the point 7,7 and {1, 2, 3, 4}
// would give 6 x 5 instead of the drawn 3 x 4.
INSTANTIATE_TEST_SUITE_P(
    Table, LikeRect,
    testing::Values(RectCase{"inside_keeps_the_original", {2, 3, 10, 8}, {4, 4, 2, 2}, {2, 3, 10, 8}},
                    RectCase{"same_as_the_original", {2, 3, 10, 8}, {2, 3, 10, 8}, {2, 3, 10, 8}},
                    RectCase{"nothing_drawn_keeps_the_original", {2, 3, 10, 8}, {0, 0, 0, 0}, {2, 3, 10, 8}},
                    RectCase{"past_the_right_edge_grows_right", {2, 3, 10, 8}, {5, 4, 8, 1}, {2, 3, 11, 8}},
                    RectCase{"left_and_above_grows_there", {2, 3, 10, 8}, {0, 0, 1, 1}, {0, 0, 12, 11}},
                    RectCase{"smaller_on_one_side_larger_on_another", {2, 3, 10, 8}, {5, 6, 10, 1}, {2, 3, 13, 8}},
                    RectCase{"original_of_no_pixels_takes_the_drawn", {7, 7, 0, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},
                    RectCase{"original_of_negative_width_takes_the_drawn", {7, 7, -3, 5}, {1, 2, 3, 4}, {1, 2, 3, 4}}),
    [](const testing::TestParamInfo<RectCase>& info) { return std::string(info.param.name); });

// The left edge comes from the last line and the top from the second, so no single line gives the
// whole box; the blank line between still counts towards the height of 3.
TEST(DrawnBounds, HoldEveryDrawnPixelAndNoMore) {
    indexed_frame f;
    f.width = 5;
    f.height = 4;
    f.drawn = {0, 0, 0, 0, 0,  //
               0, 0, 1, 0, 0,  //
               0, 0, 0, 0, 0,  //
               0, 1, 0, 0, 1};
    // Every index is 0, so the bounds can come only from the drawn mask.
    f.index.assign(20, 0);
    pixel_rect b = drawn_bounds(f);
    EXPECT_TRUE(same(b, {1, 1, 4, 3})) << b.x << "," << b.y << " " << b.width << " x " << b.height;
    f.drawn.assign(20, 0);
    EXPECT_EQ(drawn_bounds(f).width, 0);
    // A single pixel at the origin shares its x and y with an empty result at 0,0; only the 1 x 1
    // size tells them apart.
    f.drawn[0] = 1;
    b = drawn_bounds(f);
    EXPECT_TRUE(same(b, {0, 0, 1, 1}));
}

}  // namespace
