// Animated GIFs read back with giflib: one global table when the frames' colours fit,
// a table per frame otherwise (libimagequant's for a frame of more than 255), the
// disposal, delay, transparency and loop of every frame, and the same bytes whatever
// the number of threads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dc6_builder.h"
#include "export.h"
#include "export_checks.h"

namespace {

using export_test::Rgba;

struct GifCase {
    const char* name;
    std::vector<int> colours;  // of each frame; frame k's are offset by k * `shift`
    int shift;
    bool global;               // one table for every frame
    bool exact;                // every pixel exactly as given
};

void PrintTo(const GifCase& c, std::ostream* out) {
    *out << c.name;
}

class Gif : public ::testing::TestWithParam<GifCase> {};

Rgba shifted_picture(int colours, int shift, uint32_t seed) {
    Rgba p = export_test::random_picture(24, 20, colours, 5, seed);
    for (std::size_t k = 0; k < p.pixels.size(); k += 4) {
        p.pixels[k] = static_cast<uint8_t>(p.pixels[k] + shift);
        p.pixels[k + 2] = static_cast<uint8_t>(p.pixels[k + 2] ^ (shift >> 8));
    }
    return p;
}

TEST_P(Gif, HasTheTablesTheColoursCallFor) {
    const GifCase& c = GetParam();
    std::vector<Rgba> pictures;
    std::vector<export_test::Frame> sets;
    for (std::size_t k = 0; k < c.colours.size(); ++k) {
        pictures.push_back(shifted_picture(c.colours[k], static_cast<int>(k) * c.shift, static_cast<uint32_t>(k + 3)));
    }
    for (const Rgba& p : pictures) {
        sets.push_back(export_test::frame_of(p));
    }
    test::TempDir dir;
    std::vector<std::vector<uint8_t>> files;
    // the frames as RGBA at 1 and 8 threads, then as indices where they fit a palette
    for (int jobs : {1, 8, -8}) {
        std::vector<frame_pixels> frames;
        for (const export_test::Frame& f : sets) {
            frames.push_back(f.pixels(jobs < 0));
        }
        const std::string name = dir.file("anim-" + std::to_string(jobs) + ".gif");
        ASSERT_EQ(write_gif(name.c_str(), 24, 20, frames, 7, std::abs(jobs)), 0);
        files.push_back(export_test::file_bytes(name));
    }
    EXPECT_EQ(files[1], files[0]) << "8 threads against 1";
    EXPECT_EQ(files[2], files[0]) << "the frames as indices against RGBA";

    export_test::Gif gif = export_test::read_gif(dir.file("anim-1.gif"));
    EXPECT_EQ(gif.width, 24);
    EXPECT_EQ(gif.height, 20);
    EXPECT_EQ(gif.global_table, c.global);
    EXPECT_EQ(gif.loop, 0) << "loops for ever";
    ASSERT_EQ(gif.frames.size(), pictures.size());
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        const export_test::GifFrame& f = gif.frames[k];
        EXPECT_EQ(f.local_table, !c.global) << "frame " << k;
        EXPECT_EQ(f.disposal, 2) << "frame " << k << ": disposed to the background";
        EXPECT_EQ(f.delay, 7) << "frame " << k;
        EXPECT_EQ(f.transparent, 0) << "frame " << k;
        EXPECT_EQ(f.left, 0);
        EXPECT_EQ(f.top, 0);
        ASSERT_EQ(f.width, 24);
        ASSERT_EQ(f.height, 20);
        const std::vector<uint8_t> want = export_test::cleared(pictures[k].pixels);
        if (c.exact) {
            EXPECT_EQ(f.rgba, want) << "frame " << k;
            continue;
        }
        // quantized: transparent where the frame is, and the colours near
        int64_t error = 0;
        for (std::size_t p = 0; p < want.size(); p += 4) {
            ASSERT_EQ(f.rgba[p + 3], want[p + 3]) << "frame " << k << " pixel " << p / 4;
            for (int ch = 0; ch < 3; ++ch) {
                error += std::abs(f.rgba[p + ch] - want[p + ch]);
            }
        }
        EXPECT_LT(error, static_cast<int64_t>(want.size() / 4) * 12) << "frame " << k << ": colours too far off";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Colours, Gif,
    ::testing::Values(
        GifCase{"few_colours_one_table", {3, 5, 4}, 0, true, true},
        // 64 colours in each of four frames, 256 in all: past one table, each exact
        GifCase{"many_colours_between_frames", {64, 64, 64, 64}, 64, false, true},
        GifCase{"two_hundred_fifty_five_in_all", {255, 100}, 0, true, true},
        GifCase{"a_frame_past_a_table_quantized", {40, 300, 40}, 0, false, false},
        GifCase{"two_hundred_fifty_six_in_one_frame", {256}, 0, false, false}),
    [](const ::testing::TestParamInfo<GifCase>& info) { return std::string(info.param.name); });

}  // namespace
