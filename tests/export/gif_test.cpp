// Animated GIFs read back with giflib: one global table when the frames' colours fit,
// a table per frame otherwise (libimagequant's for a frame of more than 255), the
// disposal, delay, transparency and loop of every frame, each frame stored as the
// rectangle of its drawn pixels and shown as the whole frame, and the same bytes
// whatever the number of threads.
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
    const std::vector<std::vector<uint8_t>> shown = export_test::shown_frames(gif);
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        const export_test::GifFrame& f = gif.frames[k];
        EXPECT_EQ(f.local_table, !c.global) << "frame " << k;
        EXPECT_EQ(f.disposal, 2) << "frame " << k << ": disposed to the background";
        EXPECT_EQ(f.delay, 7) << "frame " << k;
        EXPECT_EQ(f.transparent, 0) << "frame " << k;
        const std::vector<uint8_t> want = export_test::cleared(pictures[k].pixels);
        const std::vector<uint8_t>& got = shown[k];
        if (c.exact) {
            EXPECT_EQ(got, want) << "frame " << k;
            continue;
        }
        // quantized: transparent where the frame is, and the colours near
        int64_t error = 0;
        for (std::size_t p = 0; p < want.size(); p += 4) {
            ASSERT_EQ(got[p + 3], want[p + 3]) << "frame " << k << " pixel " << p / 4;
            for (int ch = 0; ch < 3; ++ch) {
                error += std::abs(got[p + ch] - want[p + ch]);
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

// Frames of 40 x 30, transparent but for the rectangles drawn in them, one after the
// other in one GIF: each is stored as the smallest rectangle that holds its drawn
// pixels, and shown as the whole frame (what an earlier, larger frame drew is cleared).
struct Drawn {
    int x, y, w, h;
    int colours;
};

struct RectangleCase {
    const char* name;
    std::vector<Drawn> drawn;
    int left, top, width, height;  // the rectangle stored
};

TEST(GifRectangles, HoldEachFramesDrawnPixelsAndShowTheWholeFrame) {
    const std::vector<RectangleCase> rows{
        {"drawn_whole", {{0, 0, 40, 30, 9}}, 0, 0, 40, 30},
        {"one_pixel_in_the_far_corner", {{39, 29, 1, 1, 1}}, 39, 29, 1, 1},
        {"nothing_drawn", {}, 0, 0, 1, 1},
        // the left end from one line, the right end from another
        {"two_lines_apart", {{3, 5, 2, 1, 2}, {10, 2, 4, 1, 3}}, 3, 2, 11, 4},
        {"a_column_at_the_left_edge", {{0, 7, 1, 20, 4}}, 0, 7, 1, 20},
        {"a_line_at_the_bottom", {{6, 29, 30, 1, 5}}, 6, 29, 30, 1},
        // more colours than a table holds: quantized, then the rectangle of what is drawn
        {"past_a_table_inside", {{5, 4, 20, 16, 300}}, 5, 4, 20, 16},
    };
    std::vector<Rgba> pictures;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        Rgba p;
        p.width = 40;
        p.height = 30;
        p.pixels.assign(40 * 30 * 4, 0);
        for (const Drawn& d : rows[k].drawn) {
            const Rgba part = export_test::random_picture(d.w, d.h, d.colours, 0, static_cast<uint32_t>(k + 1),
                                                          static_cast<int>(k) * 17);
            for (int y = 0; y < d.h; ++y) {
                for (int x = 0; x < d.w; ++x) {
                    for (int ch = 0; ch < 4; ++ch) {
                        p.pixels[(static_cast<std::size_t>(d.y + y) * 40 + static_cast<std::size_t>(d.x + x)) * 4 +
                                 static_cast<std::size_t>(ch)] =
                            part.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(d.w) +
                                         static_cast<std::size_t>(x)) * 4 + static_cast<std::size_t>(ch)];
                    }
                }
            }
        }
        pictures.push_back(std::move(p));
    }
    std::vector<export_test::Frame> sets;
    for (const Rgba& p : pictures) {
        sets.push_back(export_test::frame_of(p));
    }
    test::TempDir dir;
    // the frames of few colours under one table, then all of them with a table each
    for (const std::size_t count : {rows.size() - 1, rows.size()}) {
        for (const bool compact : {false, true}) {
            std::vector<frame_pixels> frames;
            for (std::size_t k = 0; k < count; ++k) {
                frames.push_back(sets[k].pixels(compact));
            }
            const std::string name = dir.file("anim.gif");
            ASSERT_EQ(write_gif(name.c_str(), 40, 30, frames, 5, 3), 0);
            const export_test::Gif gif = export_test::read_gif(name);
            EXPECT_EQ(gif.width, 40);
            EXPECT_EQ(gif.height, 30);
            ASSERT_EQ(gif.frames.size(), count);
            const std::vector<std::vector<uint8_t>> shown = export_test::shown_frames(gif);
            for (std::size_t k = 0; k < count; ++k) {
                const RectangleCase& row = rows[k];
                const export_test::GifFrame& f = gif.frames[k];
                const std::string where = std::string(row.name) + " of " + std::to_string(count) +
                                          (compact ? " frames as indices" : " frames as RGBA");
                EXPECT_EQ(f.disposal, 2) << where;
                EXPECT_EQ(f.left, row.left) << where;
                EXPECT_EQ(f.top, row.top) << where;
                EXPECT_EQ(f.width, row.width) << where;
                EXPECT_EQ(f.height, row.height) << where;
                const std::vector<uint8_t> want = export_test::cleared(pictures[k].pixels);
                if (!sets[k].colours.many) {
                    EXPECT_EQ(shown[k], want) << where;
                    continue;
                }
                int64_t error = 0;
                for (std::size_t p = 0; p < want.size(); p += 4) {
                    ASSERT_EQ(shown[k][p + 3], want[p + 3]) << where << " pixel " << p / 4;
                    for (int ch = 0; ch < 3; ++ch) {
                        error += std::abs(shown[k][p + ch] - want[p + ch]);
                    }
                }
                EXPECT_LT(error, int64_t{20 * 16} * 12) << where << ": colours too far off";
            }
        }
    }
}

}  // namespace
