// The DC6 reader on files built in code: header and block fields, the verbose dump, the
// report of bytes between blocks, and a file cut short at every length.
#include "cellcut.h"

#include "dc6_builder.h"
#include "fixtures.h"
#include "in_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

using ReadResult = test::Said;

// Writes the file, opens it and runs read_dc6_file into `record` (named `name`) with the
// dump `options` ask for, with what it prints on both streams.
ReadResult read_built(const run_options& options, const test::TempDir& dir, const bytes& file, dc6_file& record,
                      const std::string& name = "sprite.dc6") {
    test::write_file(dir.file(name), file);
    std::FILE* f = nullptr;
    ReadResult r = test::open_and_read(dir.file(name), name, record, f, options);
    if (f) {
        std::fclose(f);
    }
    return r;
}

class Dc6Reader : public testing::Test {
protected:
    test::TempDir dir;
    run_context run;
};

// Two blocks with every field chosen apart from the others:
//   header 24 bytes, pointers 32 and 71;
//   block 0 at 32: data 01 03 80 02 01 02 80 (bottom line {3}, top line {1, 2}), 7 bytes;
//   block 1 at 32 + 32 + 7 = 71: data 80 with a length field of 1000; the file ends at 104.
test::Dc6Builder chosen_fields() {
    test::Dc6Builder b;
    b.version = 0x01020304;
    b.unknown1 = -7;
    b.unknown2 = INT32_MIN;
    b.termination[0] = 238;
    b.termination[1] = 5;
    b.termination[2] = 0;
    b.termination[3] = 255;
    b.unknown3 = -3;  // a negative count of directions: a file of one direction
    test::Dc6Frame f0 = test::frame_of({{1, 2}, {3, test::transparent}}, -300, 2000);
    f0.unknown1 = 11;
    f0.unknown2 = -12;
    f0.next_block = 13;
    test::Dc6Frame f1;
    f1.width = 4;
    f1.height = 5;
    f1.offset_x = 6;
    f1.offset_y = 7;
    f1.unknown1 = -1;
    f1.unknown2 = 255;
    f1.next_block = 256;
    f1.data = bytes{0x80};
    f1.length = 1000;
    b.add(f0).add(f1);
    return b;
}

TEST_F(Dc6Reader, QuietReadFillsEveryField) {
    const bytes file = chosen_fields().build();
    ASSERT_EQ(file.size(), 104u);
    ReadResult r = read_built(run.options, dir, file, run.body);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");  // verbose off: nothing at all

    EXPECT_EQ(run.body.size, 104);
    EXPECT_EQ(run.body.version, 0x01020304);
    EXPECT_EQ(run.body.unknown1, -7);
    EXPECT_EQ(run.body.unknown2, INT32_MIN);
    EXPECT_EQ(run.body.termination[0], 238);
    EXPECT_EQ(run.body.termination[1], 5);
    EXPECT_EQ(run.body.termination[2], 0);
    EXPECT_EQ(run.body.termination[3], 255);
    EXPECT_EQ(run.body.unknown3, -3);
    EXPECT_EQ(run.body.blockcount, 2);
    EXPECT_EQ(run.body.block_ptr, (std::vector<int32_t>{32, 71}));
    ASSERT_EQ(run.body.dc6blockheader.size(), 2u);
    // unknown1, width, height, offset_x, offset_y, unknown2, next_block, length
    EXPECT_EQ(run.body.dc6blockheader[0], (dc6_block_header{11, 2, 2, -300, 2000, -12, 13, 7}));
    EXPECT_EQ(run.body.dc6blockheader[1], (dc6_block_header{-1, 4, 5, 6, 7, 255, 256, 1000}));
}

TEST_F(Dc6Reader, VerboseReadDumpsHeaderPointersAndBlocks) {
    run.options.verbose = -1;
    ReadResult r = read_built(run.options, dir, chosen_fields().build(), run.skill);
    EXPECT_EQ(r.status, 0);
    // block 1 follows block 0's 7 data bytes directly (71 - 32 - 7 - 32 = 0): no HOLE line;
    // the length of 1000 claimed by the last block is no gap, nothing follows it.
    EXPECT_EQ(r.out,
              "version     : 16909060\n"
              "unknown1    : -7\n"
              "unknown2    : -2147483648\n"
              "termination : EE 05 00 FF\n"
              "unknown3    : -3\n"
              "blockcount  : 2\n"
              "\n"
              "   block pointer   0 : 32\n"
              "   block pointer   1 : 71\n"
              "\n"
              "   block header 000 (offset 32 in file):\n"
              "      unknown1   : 11\n"
              "      width      : 2\n"
              "      height     : 2\n"
              "      offset_x   : -300\n"
              "      offset_y   : 2000\n"
              "      unknown2   : -12\n"
              "      next_block : 13\n"
              "      length     : 7\n"
              "\n"
              "   block header 001 (offset 71 in file):\n"
              "      unknown1   : -1\n"
              "      width      : 4\n"
              "      height     : 5\n"
              "      offset_x   : 6\n"
              "      offset_y   : 7\n"
              "      unknown2   : 255\n"
              "      next_block : 256\n"
              "      length     : 1000\n");
}

// Index padding: "%3i" for pointers and "%03i" for block headers, up to three digits and past.
// 101 blocks of no data: the table ends at 24 + 4 * 101 = 428, block i lies at 428 + 32 i.
TEST_F(Dc6Reader, PointerAndBlockIndicesArePadded) {
    test::Dc6Frame no_data;
    no_data.data.emplace();
    test::Dc6Builder b;
    b.frames.assign(101, no_data);
    run.options.verbose = -1;
    ReadResult r = read_built(run.options, dir, b.build(), run.body);
    ASSERT_EQ(r.status, 0);
    for (const char* line : {"   block pointer   0 : 428\n", "   block pointer   9 : 716\n",
                             "   block pointer  10 : 748\n", "   block pointer  99 : 3596\n",
                             "   block pointer 100 : 3628\n", "\n   block header 000 (offset 428 in file):\n",
                             "\n   block header 009 (offset 716 in file):\n",
                             "\n   block header 010 (offset 748 in file):\n",
                             "\n   block header 099 (offset 3596 in file):\n",
                             "\n   block header 100 (offset 3628 in file):\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(r.out.find("HOLE"), std::string::npos);
}

// --- every direction of a file ---

struct DirectionCase {
    const char* name;
    int32_t unknown3;
    int32_t blockcount;
    int frames_written;  // one-pixel frames (35 bytes each), a pointer to each
    int status;
    std::string out;
    int32_t frames;      // frame_count after the read
};

void PrintTo(const DirectionCase& c, std::ostream* os) {
    *os << c.name;
}

// A file of one frame: 24 + 4 + 35 = 63 bytes; of none: the 24-byte header alone.
const DirectionCase direction_cases[] = {
    {"one_direction", 1, 3, 3, 0, "", 3},
    {"zero_directions_is_one", 0, 3, 3, 0, "", 3},
    {"negative_directions_is_one", -8, 3, 3, 0, "", 3},
    {"most_negative_directions_is_one", INT32_MIN, 3, 3, 0, "", 3},
    {"two_directions", 2, 2, 4, 0, "", 4},
    {"eight_directions", 8, 2, 16, 0, "", 16},
    {"three_directions_of_one_frame", 3, 1, 3, 0, "", 3},
    {"eight_directions_of_no_frame", 8, 0, 0, 0, "", 0},
    // the table of every direction, 16 pointers, needs 24 + 64 bytes
    {"table_the_file_cannot_hold", 8, 2, 1, 1,
     "sprite.dc6 : damaged file, 16 block pointers (8 directions of 2) do not fit in its 63 bytes\n", 0},
    // 2147483647 frames can be counted, 2147483648 cannot
    {"largest_product", INT32_MAX, 1, 0, 1,
     "sprite.dc6 : damaged file, 2147483647 block pointers (2147483647 directions of 1) do not fit in its 24 "
     "bytes\n",
     0},
    {"product_one_past_32_bits", 2, 1073741824, 0, 1,
     "sprite.dc6 : damaged file, 2 directions of 1073741824 frames are too many frames\n", 0},
    {"product_of_two_16_bit_counts", 65536, 65536, 1, 1,
     "sprite.dc6 : damaged file, 65536 directions of 65536 frames are too many frames\n", 0},
    {"product_of_the_largest_counts", INT32_MAX, INT32_MAX, 1, 1,
     "sprite.dc6 : damaged file, 2147483647 directions of 2147483647 frames are too many frames\n", 0},
    // a negative count of frames is refused as it always was, whatever the directions
    {"negative_blockcount_with_directions", 8, -1, 1, 1, "not enough memory for -1 block pointers\n", 0},
};

class Directions : public Dc6Reader, public testing::WithParamInterface<DirectionCase> {};

// Frame i of the file sits at offset_x i, so that the table order can be seen.
TEST_P(Directions, TableHoldsEveryFrameOfEveryDirection) {
    const DirectionCase& c = GetParam();
    test::Dc6Builder b;
    b.unknown3 = c.unknown3;
    b.blockcount = c.blockcount;
    for (int i = 0; i < c.frames_written; ++i) {
        b.add(test::frame_of({{5}}, i, 1));
    }
    ReadResult r = read_built(run.options, dir, b.build(), run.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(run.body.blockcount, c.blockcount);  // the header field stays as read
    EXPECT_EQ(frame_count(run.body), c.frames);
    if (c.status != 0) {
        return;
    }
    EXPECT_EQ(run.body.block_ptr, b.offsets());
    ASSERT_EQ(run.body.dc6blockheader.size(), static_cast<size_t>(c.frames));
    for (int32_t i = 0; i < c.frames; ++i) {
        EXPECT_EQ(run.body.dc6blockheader[i].offset_x, i) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Directions, testing::ValuesIn(direction_cases),
                         [](const testing::TestParamInfo<DirectionCase>& info) { return info.param.name; });

// 2 directions of 2 one-pixel frames (35 bytes each): the table ends at 24 + 16 = 40;
// frames at 40 and 75, then 2 bytes, then direction 1 at 112 and 147; the file ends at 182.
// The header lines are as read; pointers, gap checks and headers run on by table index,
// and the bytes between the directions are reported before the first frame of direction 1.
TEST_F(Dc6Reader, VerboseDumpOfTwoDirections) {
    test::Dc6Builder b;
    b.directions = 2;
    test::Dc6Frame last_of_direction_0 = test::frame_of({{6}}, 1, 1);
    last_of_direction_0.after = {0xAA, 0xBB};
    b.add(test::frame_of({{5}}, 0, 1)).add(last_of_direction_0);
    b.add(test::frame_of({{7}}, 2, 1)).add(test::frame_of({{8}}, 3, 1));
    run.options.verbose = -1;
    ReadResult r = read_built(run.options, dir, b.build(), run.body);
    EXPECT_EQ(r.status, 0);
    std::string block_header;
    for (int i = 0; i < 4; ++i) {
        const int offsets[] = {40, 75, 112, 147};
        if (i == 2) {
            block_header += "\n      HOLE       : 2 ( AA BB )\n";
        }
        block_header += "\n   block header 00" + std::to_string(i) + " (offset " + std::to_string(offsets[i]) +
                        " in file):\n"
                        "      unknown1   : 0\n"
                        "      width      : 1\n"
                        "      height     : 1\n"
                        "      offset_x   : " +
                        std::to_string(i) +
                        "\n"
                        "      offset_y   : 1\n"
                        "      unknown2   : 0\n"
                        "      next_block : 0\n"
                        "      length     : 3\n";
    }
    EXPECT_EQ(r.out,
              "version     : 6\n"
              "unknown1    : 1\n"
              "unknown2    : 0\n"
              "termination : EE EE EE EE\n"
              "unknown3    : 2\n"
              "blockcount  : 2\n"
              "\n"
              "   block pointer   0 : 40\n"
              "   block pointer   1 : 75\n"
              "   block pointer   2 : 112\n"
              "   block pointer   3 : 147\n" +
                  block_header);
    EXPECT_EQ(frame_count(run.body), 4);
}

// --- bytes between blocks ---

struct HoleFrame {
    bytes data;
    std::optional<int32_t> length;
    bytes after;
};

struct HoleCase {
    const char* name;
    std::vector<HoleFrame> frames;
    std::vector<std::string> before;  // the text just before each block's header dump
};

void PrintTo(const HoleCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string none;
std::string hole(const std::string& text) {
    return "\n      HOLE       : " + text + "\n";
}

std::vector<HoleCase> hole_cases() {
    const bytes line = {0x80};
    return {
        {"contiguous", {{line, {}, {}}, {line, {}, {}}, {line, {}, {}}}, {none, none, none}},
        // the bytes after the last block have no following block to report them
        {"three_bytes_after_every_block",
         {{line, {}, {1, 2, 3}}, {line, {}, {4, 5, 6}}, {line, {}, {7, 8, 9}}},
         {none, hole("3 ( 01 02 03 )"), hole("3 ( 04 05 06 )")}},
        {"one_gap_in_the_middle", {{line, {}, {}}, {line, {}, {0xFF}}, {line, {}, {}}},
         {none, none, hole("1 ( FF )")}},
        {"upper_case_digits", {{line, {}, {0xAB, 0xCD, 0xEF, 0x0A}}, {line, {}, {}}},
         {none, hole("4 ( AB CD EF 0A )")}},
        // a length field shorter than the data leaves its tail as a gap
        {"length_shorter_than_data", {{{0x02, 0x07, 0x08, 0x80}, 1, {}}, {line, {}, {}}},
         {none, hole("3 ( 07 08 80 )")}},
        // a length field reaching into the next block: a negative gap, no byte shown
        {"length_longer_than_data", {{line, 6, {}}, {line, {}, {}}}, {none, hole("-5 ( )")}},
    };
}

class Holes : public Dc6Reader, public testing::WithParamInterface<HoleCase> {};

test::Dc6Builder holes_builder(const HoleCase& c) {
    test::Dc6Builder b;
    for (const HoleFrame& hf : c.frames) {
        test::Dc6Frame f;
        f.width = 1;
        f.height = 1;
        f.data = hf.data;
        f.length = hf.length;
        f.after = hf.after;
        b.add(f);
    }
    return b;
}

TEST_P(Holes, AreReportedBeforeTheBlockThatFollowsThem) {
    const HoleCase& c = GetParam();
    const test::Dc6Builder b = holes_builder(c);
    const bytes file = b.build();
    const std::vector<int32_t> offsets = b.offsets();

    run.options.verbose = -1;
    ReadResult r = read_built(run.options, dir, file, run.body);
    ASSERT_EQ(r.status, 0);

    size_t end_of_previous = r.out.rfind("   block pointer ");
    ASSERT_NE(end_of_previous, std::string::npos);
    end_of_previous = r.out.find('\n', end_of_previous) + 1;
    for (size_t i = 0; i < c.frames.size(); ++i) {
        char marker[96];
        std::snprintf(marker, sizeof marker, "\n   block header %03i (offset %li in file):\n", static_cast<int>(i),
                      static_cast<long>(offsets[i]));
        size_t at = r.out.find(marker, end_of_previous);
        ASSERT_NE(at, std::string::npos) << marker;
        EXPECT_EQ(r.out.substr(end_of_previous, at - end_of_previous), c.before[i]) << "before block " << i;
        size_t length_line = r.out.find("      length     : ", at);
        ASSERT_NE(length_line, std::string::npos);
        end_of_previous = r.out.find('\n', length_line) + 1;
    }
    EXPECT_EQ(end_of_previous, r.out.size());

    // The same file read quietly prints nothing, gaps or not.
    dc6_file quiet;
    r = read_built(run_options{}, dir, file, quiet);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Table, Holes, testing::ValuesIn(hole_cases()),
                         [](const testing::TestParamInfo<HoleCase>& info) { return info.param.name; });

// --- damaged files ---

// The chosen-fields file (104 bytes) cut at every length: each cut is either refused with the
// one line that names the first thing missing, or, once every header is whole, read.
TEST_F(Dc6Reader, FileCutAtEveryLength) {
    const bytes whole = chosen_fields().build();
    for (size_t size = 0; size <= whole.size(); ++size) {
        run_context run;
        bytes file(whole.begin(), whole.begin() + static_cast<long>(size));
        ReadResult r = read_built(run.options, dir, file, run.body, "cut.dc6");
        std::string n = std::to_string(size);
        std::string expected;
        if (size < 24) {
            expected = "cut.dc6 : damaged file, " + n + " bytes are too few for the file header\n";
        } else if (size < 24 + 2 * 4) {
            expected = "cut.dc6 : damaged file, 2 block pointers do not fit in its " + n + " bytes\n";
        } else if (size <= 32) {
            expected = "cut.dc6 : damaged file, block 0 at offset 32 lies outside its " + n + " bytes\n";
        } else if (size < 32 + 32) {
            expected = "cut.dc6 : damaged file, the header of block 0 at offset 32 is cut short by the end of its " +
                       n + " bytes\n";
        } else if (size <= 71) {
            expected = "cut.dc6 : damaged file, block 1 at offset 71 lies outside its " + n + " bytes\n";
        } else if (size < 71 + 32) {
            expected = "cut.dc6 : damaged file, the header of block 1 at offset 71 is cut short by the end of its " +
                       n + " bytes\n";
        }
        // From 103 bytes on both headers are whole; the encoded data is the decoder's to cut.
        EXPECT_EQ(r.out, expected) << "cut at " << size;
        EXPECT_EQ(r.status, expected.empty() ? 0 : 1) << "cut at " << size;
    }
}

TEST_F(Dc6Reader, NegativeBlockcountIsTheMemoryFailure) {
    test::Dc6Builder b;
    b.blockcount = -1;
    b.add(test::frame_of({{1}}, 0, 1));  // a pointer and a block the count does not admit
    run.options.verbose = -1;
    ReadResult r = read_built(run.options, dir, b.build(), run.body);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "version     : 6\n"
              "unknown1    : 1\n"
              "unknown2    : 0\n"
              "termination : EE EE EE EE\n"
              "unknown3    : 1\n"
              "blockcount  : -1\n"
              "\n"
              "not enough memory for -1 block pointers\n");
    EXPECT_TRUE(run.body.block_ptr.empty());
    EXPECT_TRUE(run.body.dc6blockheader.empty());
}

// --- files that are no DC6 file, and tables past the cap ---

test::Dc6Builder with_header(int32_t version, int32_t directions, int32_t blockcount, int frames) {
    test::Dc6Builder b;
    b.version = version;
    b.unknown3 = directions;
    b.blockcount = blockcount;
    for (int k = 0; k < frames; ++k) {
        b.add(test::frame_of({{1}}, 0, 1));
    }
    return b;
}


struct RefusalCase {
    const char* name;
    bytes file;
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

std::string no_dc6(const std::string& version, const std::string& frames, size_t size) {
    return test::not_dc6_line("sprite.dc6", version, frames, size);
}

// One frame of one pixel: 24 + 4 + 35 = 63 bytes.
std::vector<RefusalCase> refusal_cases() {
    const std::string damaged = "sprite.dc6 : damaged file, ";
    return {
        {"png_picture", test::png_start(100, 0), dc6_refused, "not enough memory for -268435456 block pointers\n",
         no_dc6("1196314761", "-268435456", 100)},
        // a version other than 6 is no fault of its own, nor a negative count with version 6
        {"version_7_of_a_right_count", with_header(7, 1, 1, 1).build(), 0, "", ""},
        {"version_6_of_a_negative_count", with_header(6, 1, -5, 1).build(), dc6_refused,
         "not enough memory for -5 block pointers\n", ""},
        {"version_7_of_a_negative_count", with_header(7, 1, -5, 1).build(), dc6_refused,
         "not enough memory for -5 block pointers\n", no_dc6("7", "-5", 63)},
        // a table a little longer than the file: a DC6 file cut short, unless the version says otherwise
        {"version_6_cut_in_its_table", with_header(6, 1, 10, 1).build(), dc6_refused,
         damaged + "10 block pointers do not fit in its 63 bytes\n", ""},
        {"version_7_cut_in_its_table", with_header(7, 1, 10, 1).build(), dc6_refused,
         damaged + "10 block pointers do not fit in its 63 bytes\n", no_dc6("7", "10", 63)},
        // a table of more than twice the file is no DC6 file, whatever its version
        {"table_of_twice_the_file", with_header(6, 1, 26, 1).build(), dc6_refused,
         damaged + "26 block pointers do not fit in its 63 bytes\n", no_dc6("6", "26", 63)},
        {"table_of_just_under_twice_the_file", with_header(6, 1, 25, 1).build(), dc6_refused,
         damaged + "25 block pointers do not fit in its 63 bytes\n", ""},
        {"directions_past_32_bits", with_header(6, 2, 1073741824, 1).build(), dc6_refused,
         damaged + "2 directions of 1073741824 frames are too many frames\n", no_dc6("6", "2147483648", 63)},
        // the product of two counts near the top of 32 bits takes 62 bits
        {"directions_and_frames_of_62_bits", with_header(6, 1953789044, 1953789044, 1).build(), dc6_refused,
         damaged + "1953789044 directions of 1953789044 frames are too many frames\n",
         no_dc6("6", "3817291628454433936", 63)},
    };
}

class Refusals : public Dc6Reader, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, SayWhatTheFileIs) {
    const RefusalCase& c = GetParam();
    ReadResult r = read_built(run.options, dir, c.file, run.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

// The reader prints nothing and hands over a refusal whose lines are the ones the tool
// says for it.
TEST_P(Refusals, GiveTheReasonToTheCaller) {
    const RefusalCase& c = GetParam();
    test::write_file(dir.file("sprite.dc6"), c.file);
    std::FILE* f = std::fopen(dir.file("sprite.dc6").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    run.body.name = "sprite.dc6";
    refusal why;
    test::Said r = test::capture_output([&] { return read_dc6_file(f, run.body, why); });
    std::fclose(f);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out + r.err, "");
    const refusal_lines lines = refusal_text(why);
    std::string err;
    for (const std::string& line : lines.err) {
        err += "cellcut: " + line + "\n";
    }
    EXPECT_EQ(lines.out, c.out);
    EXPECT_EQ(err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Table, Refusals, testing::ValuesIn(refusal_cases()),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// The tables of a file are capped at 1,048,576 frames (36 MiB): at the cap every block
// header is read, one frame more is refused as memory that cannot be had.
TEST_F(Dc6Reader, TablesAreCappedAtAMillionFrames) {
    for (int32_t frames : {1048576, 1048577}) {
        SCOPED_TRACE(frames);
        run_context run;
        test::Dc6Builder b;
        b.add(test::frame_of({{1}}, 0, 1));
        b.blockcount = frames;
        b.block_ptr = std::vector<int32_t>(static_cast<size_t>(frames), 24 + 4 * frames);
        ReadResult r = read_built(run.options, dir, b.build(), run.body);
        if (frames == max_frames) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(frame_count(run.body), frames);
            EXPECT_EQ(run.body.dc6blockheader.back().width, 1);
            EXPECT_EQ(r.out + r.err, "");
        } else {
            EXPECT_EQ(r.status, dc6_failed);
            EXPECT_EQ(r.out, "not enough memory for 1048577 block pointers\n");
            EXPECT_EQ(r.err, "cellcut: sprite.dc6: 1048577 frames are more than the 1048576 a file may have\n");
            EXPECT_TRUE(run.body.block_ptr.empty());
        }
    }
}

// A stream held in memory is read as a file is: measured by its end, and whole.
TEST_F(Dc6Reader, StreamInMemoryReadsAsAFile) {
    const bytes file = chosen_fields().build();
    std::FILE* stream = fmemopen(const_cast<uint8_t*>(file.data()), file.size(), "rb");
    ASSERT_NE(stream, nullptr);
    run.body.name = "memory";
    test::Printed r = test::capture_stdout([&] { return test::read_and_say(stream, run.body); });
    std::fclose(stream);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(run.body.size, 104);
    EXPECT_TRUE(run.body.whole);
    EXPECT_EQ(run.body.bytes, file);
    EXPECT_EQ(run.body.dc6blockheader[1], (dc6_block_header{-1, 4, 5, 6, 7, 255, 256, 1000}));
}

}  // namespace
