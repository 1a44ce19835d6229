// The frame decoder on memory bitmaps, with no window: hand-written encoded data drawn
// pixel by pixel at 32 and 24 bits, and blocks decoded out of built DC6 files (lengths
// that lie, files that end early, frames with no pixels, frames without a palette).
#include "cellcut.h"

#include "dc6_builder.h"
#include "in_process.h"
#include "memory_bitmaps.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Every entry a colour of its own, none of them the frame background (255, 0, 255), so
// a pixel drawn from the wrong index or not drawn at all shows.
void fill_distinct_palette(run_context& run) {
    for (int k = 0; k < 256; ++k) {
        run.palette[k] = palette_entry{static_cast<unsigned char>(k), static_cast<unsigned char>(255 - k),
                                   static_cast<unsigned char>((k * 7 + 11) & 0xFF), 0};
    }
}

// A pixel the decoder drew: (x, y) in the frame, y from the top, and its palette index.
struct Drawn {
    int x;
    int y;
    int index;
};

// Compares every pixel of the bitmap with the expectation: the listed pixels carry their
// palette colour, every other pixel is the frame background. At 32 bits the alpha is
// checked too (255 drawn, 0 background); a 24-bit bitmap has none. `black` expects every
// drawn pixel in black whatever its index (no palette loaded).
void expect_pixels(const run_context& run, BITMAP* bmp, const std::vector<Drawn>& drawn, bool black = false) {
    ASSERT_NE(bmp, nullptr);
    const int depth = bitmap_color_depth(bmp);
    std::vector<int> want(static_cast<size_t>(bmp->w) * bmp->h, -1);
    for (const Drawn& d : drawn) {
        ASSERT_TRUE(d.x >= 0 && d.x < bmp->w && d.y >= 0 && d.y < bmp->h) << "bad expectation";
        want[static_cast<size_t>(d.y) * bmp->w + d.x] = d.index;
    }
    int wrong = 0;
    for (int y = 0; y < bmp->h; ++y) {
        for (int x = 0; x < bmp->w; ++x) {
            int index = want[static_cast<size_t>(y) * bmp->w + x];
            int r = 255, g = 0, b = 255, a = 0;
            if (index >= 0) {
                r = black ? 0 : run.palette[index].r;
                g = black ? 0 : run.palette[index].g;
                b = black ? 0 : run.palette[index].b;
                a = 255;
            }
            int c = getpixel(bmp, x, y);
            bool same = getr32(c) == r && getg32(c) == g && getb32(c) == b && (depth != 32 || geta32(c) == a);
            if (!same && ++wrong <= 8) {
                ADD_FAILURE() << depth << "-bit pixel (" << x << ", " << y << "): got (" << getr32(c) << ", "
                              << getg32(c) << ", " << getb32(c) << ", " << geta32(c) << "), expected ("
                              << r << ", " << g << ", " << b << ", " << a << ")"
                              << (index >= 0 ? " for index " + std::to_string(index) : " (background)");
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "pixels that differ";
}

// ---- encoded data, hand-written ----

struct StreamCase {
    const char* name;
    int width;
    int height;
    bytes data;
    // Bytes lying in memory right after the data but not part of it: never to be drawn.
    bytes beyond;
    std::vector<Drawn> drawn;
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

std::vector<Drawn> row_of(int y, int first_x, const std::vector<int>& indices) {
    std::vector<Drawn> d;
    for (size_t k = 0; k < indices.size(); ++k) {
        d.push_back({first_x + static_cast<int>(k), y, indices[k]});
    }
    return d;
}

// Two lines of 200 pixels, each drawn by a run of 127 (the longest) and one of 73, with
// every palette index used.
StreamCase two_full_lines_of_200() {
    StreamCase c{"two_full_lines_of_200", 200, 2, {}, {}, {}};
    for (int line = 0; line < 2; ++line) {
        std::vector<int> indices;
        for (int x = 0; x < 200; ++x) {
            indices.push_back((x + 56 * line) & 0xFF);
        }
        c.data.push_back(127);
        c.data.insert(c.data.end(), indices.begin(), indices.begin() + 127);
        c.data.push_back(73);
        c.data.insert(c.data.end(), indices.begin() + 127, indices.end());
        c.data.push_back(0x80);
        std::vector<Drawn> row = row_of(1 - line, 0, indices);
        c.drawn.insert(c.drawn.end(), row.begin(), row.end());
    }
    return c;
}

std::vector<StreamCase> stream_cases() {
    return {
        // The first line of data is the bottom line; every 0x80 goes one line up, back to x 0.
        {"lines_from_the_bottom_up", 3, 3, {0x02, 5, 6, 0x80, 0x03, 7, 8, 9, 0x80, 0x01, 10, 0x80}, {},
         {{0, 2, 5}, {1, 2, 6}, {0, 1, 7}, {1, 1, 8}, {2, 1, 9}, {0, 0, 10}}},
        {"empty_bottom_line", 2, 2, {0x80, 0x01, 7, 0x80}, {}, {{0, 0, 7}}},
        {"transparent_runs_between_pixels", 6, 1, {0x81, 0x01, 4, 0x83, 0x01, 5, 0x80}, {},
         {{1, 0, 4}, {5, 0, 5}}},
        // 0xFF skips 127 pixels: the run after it lands at x 127 on the same line.
        {"skip_of_127_then_pixels", 130, 2, {0xFF, 0x02, 10, 11, 0x80, 0x01, 12, 0x80}, {},
         {{127, 1, 10}, {128, 1, 11}, {0, 0, 12}}},
        {"two_skips_of_127_add_up", 256, 1, {0xFF, 0xFF, 0x01, 13, 0x80}, {}, {{254, 0, 13}}},
        // Pixel bytes look like control bytes here: they are palette indices all the same.
        {"pixel_bytes_are_never_control_bytes", 4, 1, {0x04, 0x80, 0xFF, 0x00, 0x81}, {},
         {{0, 0, 0x80}, {1, 0, 0xFF}, {2, 0, 0x00}, {3, 0, 0x81}}},
        // A run of 5 on a line of 3: its last two bytes (0x80 and 0x02) are pixels outside
        // the frame, so the 0x80 after them ends the line and 4 lands on the line above.
        {"run_past_the_right_edge", 3, 2, {0x05, 1, 2, 3, 0x80, 0x02, 0x80, 0x01, 4, 0x80}, {},
         {{0, 1, 1}, {1, 1, 2}, {2, 1, 3}, {0, 0, 4}}},
        {"skip_then_run_past_the_right_edge", 3, 1, {0x82, 0x03, 1, 2, 3, 0x80}, {}, {{2, 0, 1}}},
        {"run_after_passing_the_edge_draws_nothing", 3, 2, {0x04, 1, 2, 3, 4, 0x01, 5, 0x80, 0x01, 6}, {},
         {{0, 1, 1}, {1, 1, 2}, {2, 1, 3}, {0, 0, 6}}},
        {"skip_past_the_right_edge", 3, 2, {0x85, 0x01, 1, 0x80, 0x01, 2, 0x80}, {}, {{0, 0, 2}}},
        // 0x00 announces no pixel: the byte after it is the next control byte.
        {"zero_length_runs_do_nothing", 2, 1, {0x00, 0x01, 3, 0x00, 0x00, 0x01, 4, 0x80}, {},
         {{0, 0, 3}, {1, 0, 4}}},
        {"no_final_end_of_line", 2, 2, {0x02, 1, 2, 0x80, 0x01, 3}, {}, {{0, 1, 1}, {1, 1, 2}, {0, 0, 3}}},
        // Lines above the top are drawn nowhere, however many follow.
        {"lines_above_the_top", 2, 1, {0x01, 1, 0x80, 0x02, 2, 3, 0x80, 0x80, 0x81, 0x01, 4, 0x80, 0x7F}, {},
         {{0, 0, 1}}},
        // The data ends inside a literal run: only the pixel bytes present are drawn, not
        // the bytes that happen to follow in memory.
        {"cut_short_inside_a_run", 4, 1, {0x04, 1, 2}, {9, 9, 9}, {{0, 0, 1}, {1, 0, 2}}},
        {"cut_short_after_a_run_length", 3, 1, {0x01, 1, 0x02}, {9, 9}, {{0, 0, 1}}},
        {"no_data", 2, 2, {}, {9, 9}, {}},
        two_full_lines_of_200(),
    };
}

class DecoderStream : public testing::TestWithParam<StreamCase> {
protected:
    run_context run;
    void SetUp() override { fill_distinct_palette(run); }
};

// Every case is drawn into a 32-bit bitmap and into a 24-bit one (what a 24-bit window
// gives the frames): both must show the same picture.
TEST_P(DecoderStream, DrawsEveryPixelWhereTheDataPutsIt) {
    const StreamCase& c = GetParam();
    bytes memory = c.data;
    memory.insert(memory.end(), c.beyond.begin(), c.beyond.end());
    for (int depth : {32, 24}) {
        SCOPED_TRACE(std::to_string(depth) + " bits");
        BITMAP* bmp = create_bitmap_ex(depth, c.width, c.height);
        ASSERT_NE(bmp, nullptr);
        clear_to_color(bmp, frame_background_pixel());
        decode_frame_data(run.palette, memory.data(), c.data.size(), bmp);
        expect_pixels(run, bmp, c.drawn);
        destroy_bitmap(bmp);
    }
}

INSTANTIATE_TEST_SUITE_P(Data, DecoderStream, testing::ValuesIn(stream_cases()),
                         [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST(DecoderPixel, ValuesCarryThePaletteColourOpaqueAndTheBackgroundClear) {
    run_context run;
    run.palette[7] = palette_entry{12, 34, 56, 0};
    run.palette[255] = palette_entry{255, 0, 255, 0};
    int c = palette_pixel(run.palette[7]);
    EXPECT_EQ(getr32(c), 12);
    EXPECT_EQ(getg32(c), 34);
    EXPECT_EQ(getb32(c), 56);
    EXPECT_EQ(geta32(c), 255);
    int bg = frame_background_pixel();
    EXPECT_EQ(getr32(bg), 255);
    EXPECT_EQ(getg32(bg), 0);
    EXPECT_EQ(getb32(bg), 255);
    EXPECT_EQ(geta32(bg), 0);
    // A palette colour of magenta is still told apart from the background by its alpha.
    EXPECT_NE(palette_pixel(run.palette[255]), bg);
    EXPECT_EQ(geta32(palette_pixel(run.palette[255])), 255);
    // Palette black is opaque black, not the cleared value 0.
    EXPECT_EQ(palette_pixel(run.palette[0]), makeacol32(0, 0, 0, 255));
}

// ---- blocks decoded out of files ----

class DecoderFile : public testing::Test {
protected:
    test::TempDir dir;
    std::FILE* file = nullptr;
    BITMAP* earlier = nullptr;

    run_context run;
    void SetUp() override { fill_distinct_palette(run); }

    void TearDown() override {
        for (dc6_file* record : {&run.body, &run.skill}) {
            if (frame_bitmap_of(*record) && frame_bitmap_of(*record) != earlier) {
                destroy_bitmap(frame_bitmap_of(*record));
            }
            frame_bitmap_of(*record) = nullptr;
        }
        if (earlier) {
            destroy_bitmap(earlier);
        }
        if (file) {
            std::fclose(file);
        }
    }

    // Writes the built file, opens it (in place of any file opened before) and reads its
    // headers into `record`.
    void open_built(const test::Dc6Builder& built) { open_built(built, run.body); }
    void open_built(const test::Dc6Builder& built, dc6_file& record) {
        test::write_file(dir.file("sprite.dc6"), built.build());
        test::Said r = test::open_and_read(dir.file("sprite.dc6"), "sprite.dc6", record, file);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    // Decodes block i and destroys the previous frame bitmap of the record.
    BITMAP* decode(int32_t i) { return decode(i, run.body); }
    BITMAP* decode(int32_t i, dc6_file& record) {
        if (frame_bitmap_of(record)) {
            destroy_bitmap(frame_bitmap_of(record));
            frame_bitmap_of(record) = nullptr;
        }
        test::Printed r = test::capture_stdout([&] { return decode_frame(run.palette, file, i, record); });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        return frame_bitmap_of(record);
    }
};

void expect_size(BITMAP* bmp, int width, int height) {
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(bmp->w, width);
    EXPECT_EQ(bmp->h, height);
    EXPECT_EQ(bitmap_color_depth(bmp), 32);
}

// Each block is decoded from its own offset, into a bitmap of its own size.
TEST_F(DecoderFile, DecodesEachBlockFromItsOwnData) {
    test::Dc6Builder b;
    b.add(test::frame_of({{1, 2, 3}, {test::transparent, 4, test::transparent}}, 0, 0));
    b.add(test::frame_of({{200}}, 5, 5));
    b.add(test::frame_of({{test::transparent, 9}, {10, test::transparent}, {11, 12}}, -3, 7));
    b.frames[1].after = {0x01, 0x05, 0x80};  // bytes between blocks are no frame's data
    open_built(b);
    BITMAP* f2 = decode(2);
    expect_size(f2, 2, 3);
    expect_pixels(run, f2, {{1, 0, 9}, {0, 1, 10}, {0, 2, 11}, {1, 2, 12}});
    BITMAP* f0 = decode(0);
    expect_size(f0, 3, 2);
    expect_pixels(run, f0, {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {1, 1, 4}});
    BITMAP* f1 = decode(1);
    expect_size(f1, 1, 1);
    expect_pixels(run, f1, {{0, 0, 200}});
}

// A skill frame decodes the same way; with no window nothing is previewed.
TEST_F(DecoderFile, DecodesIntoTheSkillRecord) {
    test::Dc6Builder b;
    b.add(test::frame_of({{7, test::transparent}}, 0, 0));
    open_built(b, run.skill);
    BITMAP* f = decode(0, run.skill);
    expect_size(f, 2, 1);
    expect_pixels(run, f, {{0, 0, 7}});
    EXPECT_EQ(frame_bitmap_of(run.body), nullptr);
}

// A length of 0 or below reads no data: the bitmap is all background, whatever bytes
// follow the header in the file.
TEST_F(DecoderFile, LengthOfZeroOrBelowGivesAnAllBackgroundBitmap) {
    test::Dc6Builder b;
    for (int32_t length : {0, -1, -1000, INT32_MIN}) {
        test::Dc6Frame f = test::frame_of({{1, 2}, {3, 4}}, 0, 0);
        f.length = length;
        b.add(f);
    }
    open_built(b);
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("length " + std::to_string(run.body.dc6blockheader[i].length));
        BITMAP* f = decode(i);
        expect_size(f, 2, 2);
        expect_pixels(run, f, {});
    }
}

// The length field is what counts, not the bytes present: a length past the end of the
// file decodes what the file holds; a length shorter than the data stops there, also
// inside a run; a run cut off by the end of the file draws the bytes present only.
TEST_F(DecoderFile, LengthAndEndOfFileBoundTheData) {
    struct Row {
        const char* name;
        bytes data;
        int32_t length;
        std::vector<Drawn> drawn;
    };
    const std::vector<Row> rows = {
        {"length_past_the_end", {0x02, 1, 2, 0x80, 0x02, 3, 4, 0x80}, 1000,
         {{0, 1, 1}, {1, 1, 2}, {0, 0, 3}, {1, 0, 4}}},
        {"length_of_int32_max", {0x02, 1, 2, 0x80, 0x02, 3, 4, 0x80}, INT32_MAX,
         {{0, 1, 1}, {1, 1, 2}, {0, 0, 3}, {1, 0, 4}}},
        {"file_ends_inside_a_run", {0x02, 1, 2, 0x80, 0x02, 3}, 8, {{0, 1, 1}, {1, 1, 2}, {0, 0, 3}}},
        {"length_ends_inside_a_run", {0x02, 1, 2, 0x80, 0x02, 3, 4, 0x80}, 6, {{0, 1, 1}, {1, 1, 2}, {0, 0, 3}}},
        {"length_ends_after_a_control_byte", {0x02, 1, 2, 0x80, 0x02, 3, 4, 0x80}, 5, {{0, 1, 1}, {1, 1, 2}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::Dc6Builder b;
        test::Dc6Frame f;
        f.width = 2;
        f.height = 2;
        f.data = row.data;
        f.length = row.length;
        b.add(f);
        open_built(b);
        expect_pixels(run, decode(0), row.drawn);
    }
}

// The block's data is followed by the next block's header: a run announcing more pixels
// than the length holds must not take that header's bytes (here all 5s) as pixels.
TEST_F(DecoderFile, NeverReadsIntoTheNextBlock) {
    test::Dc6Builder b;
    test::Dc6Frame f0;
    f0.width = 4;
    f0.height = 1;
    f0.data = bytes{0x04, 1, 2};
    b.add(f0);
    test::Dc6Frame f1 = test::frame_of({{6}}, 0, 0);
    f1.unknown1 = 0x05050505;
    b.add(f1);
    open_built(b);
    expect_pixels(run, decode(0), {{0, 0, 1}, {1, 0, 2}});
}

// A frame of no pixels is an empty frame: no bitmap, and nothing is drawn. So is a frame
// too large to be had; none of them is asked of the library.
TEST_F(DecoderFile, FrameWithoutPixelsLeavesNoBitmap) {
    struct Size {
        int32_t width;
        int32_t height;
    };
    const std::vector<Size> sizes = {{0, 3}, {3, 0}, {0, 0}, {-2, 3}, {3, -2}, {INT32_MIN, INT32_MIN},
                                     {100000, 100000}, {INT32_MAX, 1}};
    test::Dc6Builder b;
    for (const Size& s : sizes) {
        test::Dc6Frame f;
        f.width = s.width;
        f.height = s.height;
        f.data = bytes{0x02, 1, 2, 0x80, 0x02, 3, 4, 0x80};
        b.add(f);
    }
    open_built(b);
    earlier = create_bitmap(1, 1);
    for (int32_t i = 0; i < static_cast<int32_t>(sizes.size()); ++i) {
        SCOPED_TRACE(std::to_string(sizes[i].width) + " x " + std::to_string(sizes[i].height));
        frame_bitmap_of(run.body) = earlier;  // what the record held before has no say
        test::Printed r = test::capture_stdout([&] { return decode_frame(run.palette, file, i, run.body); });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(frame_bitmap_of(run.body), nullptr);
    }
}

// Without a palette every drawn pixel is opaque black and the background stays magenta
// with alpha 0; a palette file that cannot be opened leaves it so.
TEST_F(DecoderFile, WithoutAPaletteEveryDrawnPixelIsOpaqueBlack) {
    std::fill(std::begin(run.palette), std::end(run.palette), palette_entry{});  // all black, as a run starts
    test::Dc6Builder b;
    b.add(test::frame_of({{1, test::transparent, 200}, {255, 0, test::transparent}}, 0, 0));
    open_built(b);
    const std::vector<Drawn> drawn = {{0, 0, 1}, {2, 0, 200}, {0, 1, 255}, {1, 1, 0}};
    BITMAP* f = decode(0);
    expect_size(f, 3, 2);
    expect_pixels(run, f, drawn, true);

    std::string missing = dir.file("missing.pal");
    run.options.palette_name = missing.c_str();
    test::Printed loaded = test::capture_stdout([&] { return load_palette(run); });
    EXPECT_EQ(loaded.status, 1);
    EXPECT_EQ(loaded.out, "can't open palette : " + missing + "\n");
    expect_pixels(run, decode(0), drawn, true);
}

// The most data a frame can use: two bytes a pixel and an end-of-line byte a line.
TEST(FrameDataBound, IsTwoBytesAPixelAndOneALine) {
    struct Row {
        int32_t width;
        int32_t height;
        int64_t bound;
    };
    for (const Row& row : std::vector<Row>{{1, 1, 3},
                                           {3, 2, 14},
                                           {127, 1, 255},
                                           {16384, 16384, int64_t{16384} * 32769},
                                           {INT32_MAX, INT32_MAX, int64_t{INT32_MAX} * (2 * int64_t{INT32_MAX} + 1)},
                                           {0, 5, 0},
                                           {5, 0, 0},
                                           {-1, 5, 0},
                                           {INT32_MIN, INT32_MIN, 0}}) {
        EXPECT_EQ(frame_data_bound(row.width, row.height), row.bound) << row.width << " x " << row.height;
    }
}

// A frame's data is read as far as its length and the file go (or until its last line
// has ended), however much longer it is than its drawing needs: empty runs, runs past
// the right edge and a line split into runs of one pixel still draw what they draw.
// What read_frame_data keeps of data longer than that is the drawing in plain runs.
TEST_F(DecoderFile, DataIsReadAsFarAsItDraws) {
    struct Row {
        const char* name;
        int32_t width;
        int32_t height;
        bytes data;
        bytes read;  // what read_frame_data gives
        std::vector<Drawn> drawn;
    };
    bytes padded{0x01, 5, 0x80};
    padded.resize(1000, 0x01);
    bytes empty_runs(5000, 0x00);
    empty_runs.insert(empty_runs.end(), {0x01, 7, 0x80});
    bytes split{0x81};
    for (int k = 0; k < 3; ++k) {
        split.insert(split.end(), {0x00, 0x01, static_cast<uint8_t>(20 + k)});
    }
    const std::vector<Row> rows = {
        {"one_pixel_of_a_thousand_bytes", 1, 1, padded, {0x01, 5, 0x80}, {{0, 0, 5}}},
        // every pixel a literal run of its own, every line ended: no longer than the
        // drawing can be, given as it is
        {"a_run_for_every_pixel", 2, 2, {0x01, 1, 0x01, 2, 0x80, 0x01, 3, 0x01, 4, 0x80},
         {0x01, 1, 0x01, 2, 0x80, 0x01, 3, 0x01, 4, 0x80}, {{0, 1, 1}, {1, 1, 2}, {0, 0, 3}, {1, 0, 4}}},
        {"empty_runs_before_the_pixel", 1, 1, empty_runs, {0x01, 7, 0x80}, {{0, 0, 7}}},
        {"runs_past_the_edge_then_more_on_the_line", 2, 1,
         {0x05, 1, 2, 3, 4, 5, 0x05, 6, 6, 6, 6, 6, 0x81, 0x01, 9, 0x80, 0x01, 8},
         {0x02, 1, 2, 0x80}, {{0, 0, 1}, {1, 0, 2}}},
        {"a_line_of_runs_split_by_empty_ones", 4, 1, split, {0x81, 0x01, 20, 0x01, 21, 0x01, 22},
         {{1, 0, 20}, {2, 0, 21}, {3, 0, 22}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::Dc6Builder b;
        test::Dc6Frame f;
        f.width = row.width;
        f.height = row.height;
        f.data = row.data;
        f.length = 2000000000;
        b.add(f);
        open_built(b);
        std::vector<unsigned char> data;
        ASSERT_EQ(test::read_frame_and_say(file, run.body, 0, data), 0);
        EXPECT_EQ(bytes(data.begin(), data.end()), row.read);
        expect_pixels(run, decode(0), row.drawn);
    }
}

// A file of up to 8 MiB is read whole with its headers: cut and written over after that,
// it still decodes as it was.
TEST_F(DecoderFile, SmallFileDecodesAsItWasRead) {
    test::Dc6Builder b;
    b.add(test::frame_of({{1, 2}, {3, 4}}, 0, 0));
    open_built(b);
    EXPECT_TRUE(run.body.whole);
    test::Dc6Builder other;
    other.add(test::frame_of({{9, 9}, {9, 9}}, 0, 0));
    test::write_file(dir.file("sprite.dc6"), other.build());
    ASSERT_EQ(truncate(dir.file("sprite.dc6").c_str(), 40), 0);
    expect_pixels(run, decode(0), {{0, 0, 1}, {1, 0, 2}, {0, 1, 3}, {1, 1, 4}});
}

// A larger file is read a part at a time: once it is cut, no frame is decoded from it,
// and the run is told once.
TEST_F(DecoderFile, LargeFileCutUnderTheRunGivesNoFrame) {
    test::Dc6Builder b;
    b.add(test::frame_of({{1, 2}, {3, 4}}, 0, 0));
    b.add(test::frame_of({{5}}, 0, 0));
    const std::string path = dir.file("sprite.dc6");
    test::write_file(path, b.build());
    ASSERT_EQ(truncate(path.c_str(), (off_t{8} << 20) + 1), 0);
    ASSERT_EQ(test::open_and_read(path, "sprite.dc6", run.body, file).status, 0);
    EXPECT_FALSE(run.body.whole);
    EXPECT_TRUE(run.body.bytes.empty());
    expect_pixels(run, decode(1), {{0, 0, 5}});
    destroy_bitmap(frame_bitmap_of(run.body));
    frame_bitmap_of(run.body) = nullptr;

    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(b.build().size())), 0);
    for (int pass = 0; pass < 2; ++pass) {
        test::Said r = test::capture_output([&] { return decode_frame(run.palette, file, 0, run.body); });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, pass == 0 ? "cellcut: sprite.dc6: the file changed while it was read\n" : "");
        EXPECT_EQ(frame_bitmap_of(run.body), nullptr);
    }
}

// What happens to a large file between the reads of a run: its status changes (a chmod,
// a hard link added or removed), or bytes are written with the modification time set back
// as it was, which only the status time shows.
enum class Meddling { chmod, link_added, link_removed, same_bytes_written, header_byte_written, frame_byte_written };

struct MeddlingCase {
    const char* name;
    Meddling meddling;
    bool changed;  // a change of what the run has read: the next read fails
};

void PrintTo(const MeddlingCase& c, std::ostream* os) { *os << c.name; }

// File times come from a coarse clock: until it has passed the file's status time, a
// meddling could leave that time as it is.
void wait_for_a_later_status_time(const struct stat& file) {
    for (int k = 0; k < 1000; ++k) {
        struct timespec now;
        ASSERT_EQ(clock_gettime(CLOCK_REALTIME_COARSE, &now), 0);
        if (now.tv_sec > file.st_ctim.tv_sec ||
            (now.tv_sec == file.st_ctim.tv_sec && now.tv_nsec > file.st_ctim.tv_nsec)) {
            return;
        }
        const struct timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    FAIL() << "the clock did not pass the file's status time";
}

class DecoderMeddledFile : public DecoderFile, public testing::WithParamInterface<MeddlingCase> {};

// Frame 0 is decoded, the file meddled with, then frame 1 decoded: it comes when no byte
// that was read has changed, and else the change is said once and no frame comes.
TEST_P(DecoderMeddledFile, StatusAloneIsNoChangeBytesAre) {
    const MeddlingCase& c = GetParam();
    test::Dc6Builder b;
    b.add(test::frame_of({{1, 2}, {3, 4}}, 0, 0));
    b.add(test::frame_of({{5}}, 0, 0));
    const std::string path = dir.file("sprite.dc6");
    const std::string other_name = dir.file("other-name.dc6");
    test::write_file(path, b.build());
    ASSERT_EQ(truncate(path.c_str(), (off_t{8} << 20) + 1), 0);
    if (c.meddling == Meddling::link_removed) {
        ASSERT_EQ(link(path.c_str(), other_name.c_str()), 0);
    }
    ASSERT_EQ(test::open_and_read(path, "sprite.dc6", run.body, file).status, 0);
    ASSERT_FALSE(run.body.whole);
    expect_pixels(run, decode(0), {{0, 0, 1}, {1, 0, 2}, {0, 1, 3}, {1, 1, 4}});
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    wait_for_a_later_status_time(before);

    // a byte of what has been read: frame 1's header (its x offset), frame 0's data
    auto write_byte = [&](int64_t at, bool same) {
        int fd = open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        unsigned char byte = 0;
        ASSERT_EQ(pread(fd, &byte, 1, at), 1);
        byte = same ? byte : static_cast<unsigned char>(byte ^ 0x01);
        ASSERT_EQ(pwrite(fd, &byte, 1, at), 1);
        close(fd);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    switch (c.meddling) {
    case Meddling::chmod:
        ASSERT_EQ(chmod(path.c_str(), 0400), 0);
        break;
    case Meddling::link_added:
        ASSERT_EQ(link(path.c_str(), other_name.c_str()), 0);
        break;
    case Meddling::link_removed:
        ASSERT_EQ(unlink(other_name.c_str()), 0);
        break;
    case Meddling::same_bytes_written:
        write_byte(run.body.block_ptr[1] + 12, true);
        break;
    case Meddling::header_byte_written:
        write_byte(run.body.block_ptr[1] + 12, false);
        break;
    case Meddling::frame_byte_written:
        write_byte(run.body.block_ptr[0] + 32, false);
        break;
    }
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_EQ(after.st_size, before.st_size);

    for (int pass = 0; pass < 2; ++pass) {
        if (frame_bitmap_of(run.body)) {
            destroy_bitmap(frame_bitmap_of(run.body));
            frame_bitmap_of(run.body) = nullptr;
        }
        test::Said r = test::capture_output([&] { return decode_frame(run.palette, file, 1, run.body); });
        EXPECT_EQ(r.out, "");
        if (c.changed) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, pass == 0 ? "cellcut: sprite.dc6: the file changed while it was read\n" : "");
            EXPECT_EQ(frame_bitmap_of(run.body), nullptr);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            expect_pixels(run, frame_bitmap_of(run.body), {{0, 0, 5}});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecoderMeddledFile,
    testing::Values(MeddlingCase{"chmod", Meddling::chmod, false},
                    MeddlingCase{"link_added", Meddling::link_added, false},
                    MeddlingCase{"link_removed", Meddling::link_removed, false},
                    MeddlingCase{"same_bytes_written_time_set_back", Meddling::same_bytes_written, false},
                    MeddlingCase{"header_byte_written_time_set_back", Meddling::header_byte_written, true},
                    MeddlingCase{"frame_byte_written_time_set_back", Meddling::frame_byte_written, true}),
    [](const testing::TestParamInfo<MeddlingCase>& info) { return std::string(info.param.name); });

}  // namespace
