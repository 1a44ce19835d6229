// The original of a packed sprite (--like): read through the tool's reader and box, its
// blocks copied with the bytes after them, its frames drawn into indices; refused with
// the reader's own line when damaged; and every piece of it sound on a file cut at every
// length and with every byte changed.
#include "pack.h"

#include "dc6_builder.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int T = test::transparent;

// Two directions of two frames, bytes after some blocks: 3, 1 and none.
test::Dc6Builder sprite() {
    test::Dc6Builder b;
    b.directions = 2;
    test::Dc6Frame f0 = test::frame_of({{1, 2, T}, {T, 3, 4}}, -1, 2);
    f0.after = {0xCD, 0xCD, 0xCD};
    test::Dc6Frame f1 = test::frame_of({{5}}, 2, 0);
    f1.after = {0x07};
    b.add(f0).add(f1).add(test::frame_of({{6, 7}}, 0, -1)).add(test::frame_of({}, 0, 0));
    return b;
}

// The bytes a block carries: its own, then those it copies.
Bytes bytes_of(const dc6_block& block) {
    Bytes out = block.own;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(block.copied.size));
    if (block.copied.size > 0) {
        EXPECT_TRUE(block.copied.read(block.copied.offset, out.data() + at, static_cast<std::size_t>(block.copied.size)));
    }
    return out;
}

TEST(Original, IsReadPlacedAndCopiedAsTheToolReadsIt) {
    test::TempDir dir;
    const Bytes bytes = sprite().build();
    test::write_file(dir.file("f.dc6"), bytes);
    original_sprite o;
    ASSERT_EQ(read_original(dir.file("f.dc6"), o), "");
    ASSERT_EQ(frame_count(o.record), 4);
    // the box: x from -1 to 2 + 1, y from -2 to 2
    EXPECT_EQ(o.box.min_x, -1);
    EXPECT_EQ(o.box.min_y, -2);
    EXPECT_EQ(o.box.width, 5);
    EXPECT_EQ(o.box.height, 5);
    const pixel_rect r0 = original_rect(o, 0);
    EXPECT_EQ(r0.x, 0);
    EXPECT_EQ(r0.y, 2);
    EXPECT_EQ(r0.width, 3);
    EXPECT_EQ(r0.height, 2);

    // the bytes after each block: the original's, EE where it has fewer
    const std::array<uint8_t, 3> cd{0xCD, 0xCD, 0xCD};
    const std::array<uint8_t, 3> one{0x07, 0xEE, 0xEE};
    const std::array<uint8_t, 3> none{0xEE, 0xEE, 0xEE};
    EXPECT_EQ(original_terminator(o, 0), cd);
    EXPECT_EQ(original_terminator(o, 1), one);
    EXPECT_EQ(original_terminator(o, 2), none);
    EXPECT_EQ(original_terminator(o, 3), none);

    dc6_blocks blocks;
    copy_original_block(o, 0, blocks);
    ASSERT_EQ(blocks.list.size(), 1u);
    const Bytes block0(bytes.begin() + o.record.block_ptr[0], bytes.begin() + o.record.block_ptr[1]);
    EXPECT_EQ(bytes_of(blocks.list[0]), block0);
    EXPECT_EQ(original_block_size(o, 0), static_cast<int64_t>(block0.size()));

    indexed_frame f;
    decode_original_frame(o, 0, f);
    const Bytes drawn = {0, 0, 0, 0, 0,  //
                         0, 0, 0, 0, 0,  //
                         1, 1, 0, 0, 0,  //
                         0, 1, 1, 0, 0,  //
                         0, 0, 0, 0, 0};
    EXPECT_EQ(f.drawn, drawn);
    EXPECT_EQ(f.index[10], 1);
    EXPECT_EQ(f.index[17], 4);
}

// The original of a sprite of one frame, `f`, written and read back.
void read_one_frame(const test::Dc6Frame& f, original_sprite& o) {
    test::Dc6Builder b;
    b.add(f);
    test::TempDir dir;
    test::write_file(dir.file("f.dc6"), b.build());
    ASSERT_EQ(read_original(dir.file("f.dc6"), o), "");
}

// The tool reads a frame's data as far as its length goes, however much longer than its
// drawing needs (2 x 2: 10 bytes at most in plain runs): a run after nine skips and the
// end of the bottom line is drawn on the top line, as its conversion draws it.
TEST(Original, IsDrawnAsFarAsTheToolReadsItsData) {
    test::Dc6Frame f;
    f.width = 2;
    f.height = 2;
    // nine skips on the bottom line, its end (byte 10), then index 7 on the top line
    f.data = Bytes{0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x80, 0x01, 0x07, 0x80};
    original_sprite o;
    ASSERT_NO_FATAL_FAILURE(read_one_frame(f, o));
    indexed_frame drawn;
    decode_original_frame(o, 0, drawn);
    ASSERT_EQ(drawn.drawn.size(), 9u);  // the 3 x 3 box
    const pixel_rect at = original_rect(o, 0);
    Bytes expected(9, 0);
    expected[static_cast<std::size_t>(at.y * 3 + at.x)] = 1;
    EXPECT_EQ(drawn.drawn, expected);
    EXPECT_EQ(drawn.index[static_cast<std::size_t>(at.y * 3 + at.x)], 7);
}

// A block's data is the same as encoded data only at the same length: data that begins
// the same and goes on into the bytes after the block is other data.
TEST(Original, IsTheSameDataOnlyAtItsOwnLength) {
    test::Dc6Frame f;
    f.width = 1;
    f.height = 2;
    f.data = Bytes{0x01, 0x05};
    f.after = {0x80, 0x80, 0xEE};
    original_sprite o;
    ASSERT_NO_FATAL_FAILURE(read_one_frame(f, o));
    const Bytes own{0x01, 0x05};
    const Bytes longer{0x01, 0x05, 0x80, 0x80};
    EXPECT_TRUE(same_as_original_data(o, 0, own.data(), own.size()));
    EXPECT_FALSE(same_as_original_data(o, 0, longer.data(), longer.size()));
    EXPECT_FALSE(same_as_original_data(o, 0, own.data(), 1));
}

// A file larger than what the reader keeps whole is read where its blocks are, and
// every block copied is the file's bytes.
TEST(Original, LargerThanTheReadersCopyIsReadInPlace) {
    test::Dc6Builder b;
    std::vector<std::vector<int>> rows(3000, std::vector<int>(3000));
    for (size_t y = 0; y < rows.size(); ++y) {
        for (size_t x = 0; x < rows[y].size(); ++x) {
            rows[y][x] = static_cast<int>((x * 7 + y) % 255);
        }
    }
    b.add(test::frame_of(rows, 0, 0)).add(test::frame_of({{1}}, 2, 2));
    const Bytes bytes = b.build();
    ASSERT_GT(static_cast<int64_t>(bytes.size()), max_whole_input);
    test::TempDir dir;
    test::write_file(dir.file("big.dc6"), bytes);
    original_sprite o;
    ASSERT_EQ(read_original(dir.file("big.dc6"), o), "");
    EXPECT_TRUE(o.record.bytes.empty());
    EXPECT_TRUE(original_block_whole(o, 0));
    EXPECT_TRUE(original_block_whole(o, 1));
    dc6_blocks blocks;
    copy_original_block(o, 0, blocks);
    copy_original_block(o, 1, blocks);
    const auto p1 = bytes.begin() + o.record.block_ptr[1];
    EXPECT_TRUE(bytes_of(blocks.list[0]) == Bytes(bytes.begin() + o.record.block_ptr[0], p1));
    EXPECT_TRUE(bytes_of(blocks.list[1]) == Bytes(p1, bytes.end()));
}

// A large original written over after it was read: a block copied from it then is not
// read (the bytes it would give are not the original's), and the reason is kept for the
// run to say.
TEST(Original, ChangedAfterItWasReadGivesNoBytes) {
    test::Dc6Builder b;
    test::Dc6Frame big = test::frame_of({{1, 2}}, 0, 0);
    big.after = Bytes(static_cast<std::size_t>(max_whole_input), 0xAB);
    b.add(big).add(test::frame_of({{3}}, 1, 1));
    test::TempDir dir;
    test::write_file(dir.file("big.dc6"), b.build());
    original_sprite o;
    ASSERT_EQ(read_original(dir.file("big.dc6"), o), "");
    EXPECT_EQ(original_failure(o), "");
    dc6_blocks blocks;
    copy_original_block(o, 1, blocks);
    Bytes bytes(static_cast<std::size_t>(blocks.list[0].copied.size));
    ASSERT_TRUE(blocks.list[0].copied.read(blocks.list[0].copied.offset, bytes.data(), bytes.size()));
    test::write_file(dir.file("big.dc6"), test::Dc6Builder{b}.add(test::frame_of({{4}}, 1, 1)).build());
    EXPECT_FALSE(blocks.list[0].copied.read(blocks.list[0].copied.offset, bytes.data(), bytes.size()));
    EXPECT_NE(original_failure(o).find("changed while it was read"), std::string::npos) << original_failure(o);
}

struct RefusalCase {
    const char* name;
    Bytes bytes;
    std::string line;
    int lines = 1;  // a file that is no DC6 file by its header gets a second line
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class OriginalRefused : public testing::TestWithParam<RefusalCase> {};

TEST_P(OriginalRefused, WithTheReadersLine) {
    const RefusalCase& c = GetParam();
    test::TempDir dir;
    test::write_file(dir.file("f.dc6"), c.bytes);
    original_sprite o;
    const std::string why = read_original(dir.file("f.dc6"), o);
    EXPECT_NE(why.find(c.line), std::string::npos) << why;
    EXPECT_EQ(std::count(why.begin(), why.end(), '\n') + 1, c.lines) << why;
    EXPECT_EQ(why.find("cellcut: "), std::string::npos) << "the tool's name is taken off: " << why;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OriginalRefused,
    testing::Values(RefusalCase{"header_cut_short", test::cut(sprite().build(), 10), "f.dc6 : damaged file, "},
                    RefusalCase{"block_past_the_end", test::cut(sprite().build(), 60), "f.dc6 : damaged file, "},
                    RefusalCase{"no_frame", test::Dc6Builder{}.build(), "f.dc6 : no frame to extract"},
                    RefusalCase{"not_a_dc6_file", Bytes(40, 'x'), "f.dc6: not a DC6 file", 2}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Cut at every length and with every byte changed: read, or refused with a line; and
// when read, every frame drawn and copied without a fault (the sanitizer build is the
// judge) into a file the reader takes back whole, with the same box.
TEST(Original, StandsDamage) {
    const Bytes good = sprite().build();
    std::vector<Bytes> variants;
    for (size_t n = 0; n < good.size(); ++n) {
        variants.push_back(test::cut(good, n));
    }
    for (size_t k = 0; k < good.size(); ++k) {
        for (uint8_t v : {uint8_t{0x00}, uint8_t{0x80}, uint8_t{0xFF}, static_cast<uint8_t>(good[k] + 1)}) {
            Bytes b = good;
            b[k] = v;
            variants.push_back(b);
        }
    }
    test::TempDir dir;
    int read = 0;
    for (const Bytes& b : variants) {
        test::write_file(dir.file("f.dc6"), b);
        original_sprite o;
        const std::string why = read_original(dir.file("f.dc6"), o);
        if (!why.empty()) {
            continue;
        }
        ++read;
        dc6_blocks blocks;
        indexed_frame f;
        for (int32_t i = 0; i < frame_count(o.record); ++i) {
            // a box of a changed size field can reach the limit, and only a frame read of
            // that size is ever compared with it
            if (o.box.width * o.box.height <= (1 << 16)) {
                decode_original_frame(o, i, f);
                ASSERT_EQ(static_cast<int64_t>(f.drawn.size()), o.box.width * o.box.height);
            }
            copy_original_block(o, i, blocks);
        }
        Bytes head;
        ASSERT_TRUE(dc6_file_head(new_dc6_header(1, frame_count(o.record)), blocks, head));
        ASSERT_EQ(write_dc6_file(dir.file("g.dc6").c_str(), head, blocks), 0);
        // the copy is sound: read back whole, every block inside the file, the same box
        original_sprite again;
        ASSERT_EQ(read_original(dir.file("g.dc6"), again), "");
        for (int32_t i = 0; i < frame_count(again.record); ++i) {
            EXPECT_TRUE(original_block_whole(again, i)) << "block " << i;
            if (o.box.width * o.box.height <= (1 << 16)) {
                // what the tool draws of the frame, data cut short or not
                indexed_frame before;
                indexed_frame after;
                decode_original_frame(o, i, before);
                decode_original_frame(again, i, after);
                EXPECT_EQ(after.drawn, before.drawn) << "block " << i;
                EXPECT_EQ(after.index, before.index) << "block " << i;
            }
        }
        EXPECT_EQ(again.box.width, o.box.width);
        EXPECT_EQ(again.box.min_x, o.box.min_x);
    }
    EXPECT_GT(read, 0);
}

}  // namespace
