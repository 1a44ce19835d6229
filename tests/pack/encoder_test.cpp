// The DC6 encoder: frames of palette indices encoded byte by byte as the table says, the
// same data drawn back by the tool's own decoder (and by the pack's decoder into indices)
// into the very pixels it came from, and whole files that the tool's reader reads back
// with every field and no byte between blocks but the three terminator bytes.
#include "dc6_encoder.h"
#include "pack.h"

#include "dc6_builder.h"
#include "in_process.h"
#include "memory_bitmaps.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<std::vector<int>>;
constexpr int T = test::transparent;

// A picture of indices from rows (top to bottom, all of one length).
struct Picture {
    indexed_frame frame;
    explicit Picture(const Rows& rows) {
        frame.height = static_cast<int64_t>(rows.size());
        frame.width = rows.empty() ? 0 : static_cast<int64_t>(rows[0].size());
        for (const auto& row : rows) {
            for (int v : row) {
                frame.index.push_back(v == T ? 0 : static_cast<uint8_t>(v));
                frame.drawn.push_back(v == T ? 0 : 1);
            }
        }
    }
};

Rows line_of(int count, int value) {
    return {std::vector<int>(static_cast<size_t>(count), value)};
}

Rows joined(const Rows& a, const Rows& b) {
    Rows out = a;
    for (size_t y = 0; y < out.size(); ++y) {
        out[y].insert(out[y].end(), b[y].begin(), b[y].end());
    }
    return out;
}

Bytes repeated(int count, uint8_t value) {
    return Bytes(static_cast<size_t>(count), value);
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

struct EncodeCase {
    const char* name;
    Rows rows;
    pixel_rect rect;  // width -1: the whole picture
    Bytes expected;
};

void PrintTo(const EncodeCase& c, std::ostream* out) {
    *out << c.name;
}

pixel_rect rect_of(const EncodeCase& c, const indexed_frame& f) {
    return c.rect.width < 0 ? pixel_rect{0, 0, f.width, f.height} : c.rect;
}

const pixel_rect whole{0, 0, -1, -1};

class Encoding : public testing::TestWithParam<EncodeCase> {};

TEST_P(Encoding, GivesTheBytesOfTheFormat) {
    const EncodeCase& c = GetParam();
    Picture pic(c.rows);
    Bytes out;
    encode_frame_data(pixels_of(pic.frame), rect_of(c, pic.frame), out);
    EXPECT_EQ(out, c.expected);
}

// What the tool's decoder draws from the encoded data is the rectangle of the picture,
// pixel for pixel; the pack's own decoder into indices draws the same.
TEST_P(Encoding, DecodesIntoThePixelsItCameFrom) {
    const EncodeCase& c = GetParam();
    Picture pic(c.rows);
    const pixel_rect r = rect_of(c, pic.frame);
    palette_entry palette[256];
    for (int k = 0; k < 256; ++k) {
        palette[k] = palette_entry{static_cast<unsigned char>(k), static_cast<unsigned char>(255 - k),
                                   static_cast<unsigned char>(k * 7 + 3), 0};
    }
    Bytes data;
    encode_frame_data(pixels_of(pic.frame), r, data);
    BITMAP* bmp = create_bitmap(static_cast<int>(r.width), static_cast<int>(r.height));
    ASSERT_NE(bmp, nullptr);
    clear_to_color(bmp, frame_background_pixel());
    decode_frame_data(palette, data.data(), data.size(), bmp);

    indexed_frame back;
    back.width = r.width;
    back.height = r.height;
    back.index.assign(static_cast<size_t>(r.width * r.height), 0);
    back.drawn.assign(static_cast<size_t>(r.width * r.height), 0);
    decode_frame_indices(data.data(), data.size(), r.width, r.height, 0, 0, back);

    int wrong = 0;
    for (int64_t y = 0; y < r.height; ++y) {
        for (int64_t x = 0; x < r.width; ++x) {
            const int64_t px = r.x + x;
            const int64_t py = r.y + y;
            const bool inside = px >= 0 && py >= 0 && px < pic.frame.width && py < pic.frame.height;
            const size_t at = static_cast<size_t>(py * pic.frame.width + px);
            const bool drawn = inside && pic.frame.drawn[at];
            const int want = drawn ? palette_pixel(palette[pic.frame.index[at]]) : frame_background_pixel();
            const size_t here = static_cast<size_t>(y * r.width + x);
            wrong += getpixel(bmp, static_cast<int>(x), static_cast<int>(y)) != want;
            wrong += back.drawn[here] != (drawn ? 1 : 0) || (drawn && back.index[here] != pic.frame.index[at]);
        }
    }
    destroy_bitmap(bmp);
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Encoding,
    testing::Values(
        EncodeCase{"one_line", {{1, 2, 3}}, whole, {0x03, 1, 2, 3, 0x80}},
        EncodeCase{"bottom_line_first", {{1}, {2}}, whole, {0x01, 2, 0x80, 0x01, 1, 0x80}},
        EncodeCase{"transparent_at_the_start_and_inside", {{T, T, 5, T, 6}}, whole, {0x82, 0x01, 5, 0x81, 0x01, 6, 0x80}},
        EncodeCase{"transparent_end_of_line_takes_no_byte", {{7, T, T}}, whole, {0x01, 7, 0x80}},
        EncodeCase{"empty_lines", {{1, T}, {T, T}, {T, 2}}, whole, {0x81, 0x01, 2, 0x80, 0x80, 0x01, 1, 0x80}},
        EncodeCase{"index_0x80_and_0_drawn_as_pixels", {{0x80, 0, 0xFF}}, whole, {0x03, 0x80, 0, 0xFF, 0x80}},
        EncodeCase{"literal_run_of_127", line_of(127, 9), whole, cat({{0x7F}, repeated(127, 9), {0x80}})},
        EncodeCase{"literal_run_of_128", line_of(128, 9), whole,
                   cat({{0x7F}, repeated(127, 9), {0x01, 9, 0x80}})},
        EncodeCase{"literal_run_of_300", line_of(300, 4), whole,
                   cat({{0x7F}, repeated(127, 4), {0x7F}, repeated(127, 4), {0x2E}, repeated(46, 4), {0x80}})},
        EncodeCase{"transparent_run_of_127", joined(line_of(127, T), {{3}}), whole, {0xFF, 0x01, 3, 0x80}},
        EncodeCase{"transparent_run_of_128", joined(line_of(128, T), {{3}}), whole, {0xFF, 0x81, 0x01, 3, 0x80}},
        EncodeCase{"transparent_run_of_254", joined(line_of(254, T), {{3}}), whole, {0xFF, 0xFF, 0x01, 3, 0x80}},
        EncodeCase{"only_transparent_line", line_of(300, T), whole, {0x80}},
        EncodeCase{"part_of_a_picture", {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}, {1, 1, 2, 1}, {0x02, 6, 7, 0x80}},
        EncodeCase{"rectangle_reaching_left_of_the_picture", {{T, 4}}, {-2, 0, 4, 1}, {0x83, 0x01, 4, 0x80}},
        EncodeCase{"rectangle_reaching_past_the_picture", {{1, 2}}, {0, -1, 4, 3}, {0x80, 0x02, 1, 2, 0x80, 0x80}},
        EncodeCase{"one_transparent_pixel_outside_any_picture", Rows{}, {0, 0, 1, 1}, {0x80}}),
    [](const testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

// A file of two directions of two frames, one block copied as it stands, written whole:
// the reader finds every field, the pointers lead to the blocks, and between two blocks
// lie exactly the three terminator bytes.
// The rectangle of the drawn pixels, for a drawn mask (undrawn 0) and for palette
// indices whose transparent entry is another: the corners, lines empty at the top, the
// bottom and between, and lines whose drawn ends lie further out than the first's.
struct RectOfDrawn {
    const char* name;
    int64_t width;
    std::vector<uint8_t> pixels;
    uint8_t undrawn;
    pixel_rect expected;
};

void PrintTo(const RectOfDrawn& c, std::ostream* out) {
    *out << c.name;
}

class DrawnRect : public testing::TestWithParam<RectOfDrawn> {};

TEST_P(DrawnRect, HoldsEveryDrawnPixelAndNoMore) {
    const RectOfDrawn& c = GetParam();
    const int64_t height = c.width > 0 ? static_cast<int64_t>(c.pixels.size()) / c.width : 3;
    const pixel_rect got = drawn_rect(c.pixels.data(), c.width, height, c.undrawn);
    EXPECT_EQ(got.x, c.expected.x);
    EXPECT_EQ(got.y, c.expected.y);
    EXPECT_EQ(got.width, c.expected.width);
    EXPECT_EQ(got.height, c.expected.height);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DrawnRect,
    testing::Values(RectOfDrawn{"nothing", 4, std::vector<uint8_t>(12, 0), 0, {0, 0, 0, 0}},
                    RectOfDrawn{"no_columns", 0, {}, 0, {0, 0, 0, 0}},
                    RectOfDrawn{"top_left", 3, {1, 0, 0, /**/ 0, 0, 0}, 0, {0, 0, 1, 1}},
                    RectOfDrawn{"bottom_right", 3, {0, 0, 0, /**/ 0, 0, 1}, 0, {2, 1, 1, 1}},
                    RectOfDrawn{"lines_empty_around_and_between", 5,
                                {0, 0, 0, 0, 0, /**/ 0, 0, 1, 0, 0, /**/ 0, 0, 0, 0, 0, /**/ 0, 1, 0, 0, 1,
                                 /**/ 0, 0, 0, 0, 0},
                                0, {1, 1, 4, 3}},
                    // each line reaches further out than the one before
                    RectOfDrawn{"ends_widening_down", 9,
                                {0, 0, 0, 0, 1, 0, 0, 0, 0, /**/ 0, 0, 0, 1, 1, 1, 0, 0, 0, /**/ 0, 1, 0, 0, 0, 0,
                                 0, 1, 0},
                                0, {1, 0, 7, 3}},
                    // a line further in than the one before keeps the ends already found
                    RectOfDrawn{"ends_narrowing_down", 5, {0, 1, 0, 0, 1, /**/ 0, 0, 1, 0, 0, /**/ 0, 0, 0, 1, 0}, 0,
                                {1, 0, 4, 3}},
                    // a long line: the eight-byte steps and the byte after them
                    RectOfDrawn{"past_eight_bytes", 20,
                                {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0, {18, 0, 1, 1}},
                    RectOfDrawn{"indices_undrawn_seven", 4, {7, 7, 7, 7, /**/ 7, 0, 3, 7, /**/ 7, 7, 7, 7}, 7,
                                {1, 1, 2, 1}},
                    RectOfDrawn{"indices_where_zero_is_drawn", 3, {0, 7, 7, /**/ 7, 7, 7}, 7, {0, 0, 1, 1}}),
    [](const testing::TestParamInfo<RectOfDrawn>& info) { return std::string(info.param.name); });

TEST(Dc6File, IsReadBackWholeByTheReader) {
    Picture a(Rows{{1, 2, T}, {T, 3, 4}});
    Picture b(Rows{{5}});
    dc6_blocks blocks;
    const uint8_t odd[3] = {0xCD, 0xCD, 0x01};
    dc6_block_header h{7, 3, 2, -1, 4, 9, 0, 0};
    ASSERT_TRUE(add_frame_block(blocks, h, pixels_of(a.frame), {0, 0, 3, 2}, default_block_terminator));
    ASSERT_TRUE(add_frame_block(blocks, {0, 1, 1, 10, 20, 0, 0, 0}, pixels_of(b.frame), {0, 0, 1, 1}, odd));
    const Bytes copied = cat({{0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               3, 0, 0, 0},
                              {0x01, 6, 0x80, 0xEE, 0xEE, 0xEE}});
    // a block of bytes of its own and bytes read from elsewhere as it is written
    auto read_copied = [&copied](int64_t at, unsigned char* out, std::size_t n) {
        std::copy_n(copied.begin() + at, n, out);
        return true;
    };
    add_copied_block(blocks, Bytes(copied.begin(), copied.begin() + 20), copied_bytes{read_copied, 20, 18});
    ASSERT_TRUE(add_frame_block(blocks, {}, pixels_of(b.frame), {0, 0, 0, 0}, default_block_terminator));
    // a frame placed after the others: its header rewritten, its length kept
    set_block_header(blocks.list[1], {0, 1, 1, -5, -6, 2, 3, 12345});

    Bytes head;
    ASSERT_TRUE(dc6_file_head(new_dc6_header(2, 2), blocks, head));
    test::TempDir dir;
    ASSERT_EQ(write_dc6_file(dir.file("made.dc6").c_str(), head, blocks), 0);
    const size_t file_size = test::read_file(dir.file("made.dc6")).size();
    std::FILE* f = std::fopen(dir.file("made.dc6").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    dc6_file made{};
    made.name = "made.dc6";
    run_options verbose{};
    verbose.verbose = -1;
    test::Printed read = test::capture_stdout([&] { return test::read_and_say(f, made, verbose_dump(verbose)); });
    ASSERT_EQ(read.status, 0) << read.out;
    // data of frame 0: bottom line {T, 3, 4}, then {1, 2}
    const Bytes data0 = {0x81, 0x02, 3, 4, 0x80, 0x02, 1, 2, 0x80};
    Bytes data;
    EXPECT_EQ(test::read_frame_and_say(f, made, 0, data), 0);
    EXPECT_EQ(data, data0);
    std::fclose(f);

    EXPECT_EQ(made.version, 6);
    EXPECT_EQ(made.unknown1, 1);
    EXPECT_EQ(made.unknown2, 0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(made.termination[k], 0xEE);
    }
    EXPECT_EQ(made.unknown3, 2);
    EXPECT_EQ(made.blockcount, 2);
    ASSERT_EQ(frame_count(made), 4);
    EXPECT_EQ(made.dc6blockheader[0], (dc6_block_header{7, 3, 2, -1, 4, 9, 0, static_cast<int32_t>(data0.size())}));
    EXPECT_EQ(made.dc6blockheader[1], (dc6_block_header{0, 1, 1, -5, -6, 2, 3, 3}));
    EXPECT_EQ(made.dc6blockheader[2], (dc6_block_header{0, 1, 1, 0, 1, 0, 0, 3}));
    EXPECT_EQ(made.dc6blockheader[3], (dc6_block_header{0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(made.block_ptr[0], 24 + 16);
    // every gap is the three terminator bytes, shown by the dump
    EXPECT_NE(read.out.find("HOLE       : 3 ( EE EE EE )"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("HOLE       : 3 ( CD CD 01 )"), std::string::npos) << read.out;
    size_t holes = 0;
    for (size_t at = read.out.find("HOLE"); at != std::string::npos; at = read.out.find("HOLE", at + 1)) {
        ++holes;
    }
    EXPECT_EQ(holes, 3u);
    EXPECT_EQ(made.block_ptr[3] + 32 + 0 + 3, static_cast<int32_t>(file_size));
}

}  // namespace
