// Every refusal code through the one place that prints it: its lines on standard output
// and standard error, byte for byte; a reason given to the caller instead of said; and
// the program's name in front of the lines of standard error.
#include "cellcut.h"

#include "in_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// Keeps a table of refusals with the exact text each one must put on the two output streams, and
// checks the functions that turn a refusal into words against it. The table is built afresh on
// each call and read twice: once to make one parameterized test per row, which prints the refusal
// under capture, and once to check that no code lacks a row. The remaining tests build their own
// reasons to check handing a reason over and changing the program's name. A changed message
// therefore needs its row edited, and the texts for an empty file and for too many frames are
// repeated in those later tests.
struct RefusalCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, or GoogleTest rejects it.
    const char* name;
    refusal why;
    // An empty string here or in err is an expectation too: nothing at all may appear on that
    // stream.
    std::string out;
    std::string err;
};

// GoogleTest finds this by argument-dependent lookup when it shows a parameter; without it a
// failing row would be described by the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// A refusal of `code` about `name`, with the fields `fill` sets.
refusal of(refusal_code code, const std::string& name = "", const std::function<void(refusal&)>& fill = {}) {
    refusal r;
    r.code = code;
    r.name = name;
    // Rows without extra fields pass no function, and calling an empty std::function would throw
    // std::bad_function_call.
    if (fill) {
        fill(r);
    }
    return r;
}

using C = refusal_code;

// A code may have several rows when its words depend on the fields, as with one direction or
// eight. Adjacent string literals join into one expected text, so a line split over two literals
// must keep its space at the break. The wording for ENOSPC and EBADF is the C library's own;
// standard_output_failed with no error set expects "write error" instead.
std::vector<RefusalCase> refusal_cases() {
    return {
        {"none", of(C::none, "hero.dc6"), "", ""},
        {"not_found", of(C::not_found, "units/HEROs.dc6"), "units/HEROs.dc6 not found\n", ""},
        {"not_regular_file", of(C::not_regular_file, "pipe.dc6"), "pipe.dc6 : not a regular file\n", ""},
        {"header_cut_short", of(C::header_cut_short, "cut.dc6", [](refusal& r) { r.size = 23; }),
         "cut.dc6 : damaged file, 23 bytes are too few for the file header\n", ""},
        {"negative_block_count", of(C::negative_block_count, "hero.dc6", [](refusal& r) { r.frames = -5; }),
         "not enough memory for -5 block pointers\n", ""},
        {"negative_block_count_of_no_dc6_file",
         of(C::negative_block_count, "hero.png",
            [](refusal& r) {
                r.frames = -268435456;
                r.version = 1196314761;
                r.size = 300;
                // This flag is what calls for the extra line on standard error, which quotes
                // version, frames and size; the row before it leaves the flag alone and expects
                // that stream empty. The line on standard output has the same form in both.
                r.not_dc6 = true;
            }),
         "not enough memory for -268435456 block pointers\n",
         "cellcut: hero.png: not a DC6 file (its header says version 1196314761 and -268435456 frames; the file "
         "has 300 bytes)\n"},
        {"too_many_directions",
         of(C::too_many_directions, "hero.dc6",
            [](refusal& r) {
                r.directions = 1953789044;
                r.blockcount = 1953789044;
                // The product of the two counts above, 1953789044 x 1953789044. It is far beyond
                // 32 bits but still below the signed 64-bit maximum, so it must be printed without
                // wrapping.
                r.frames = 3817291628454433936;
                r.version = 6;
                r.size = 63;
                r.not_dc6 = true;
            }),
         "hero.dc6 : damaged file, 1953789044 directions of 1953789044 frames are too many frames\n",
         "cellcut: hero.dc6: not a DC6 file (its header says version 6 and 3817291628454433936 frames; the file "
         "has 63 bytes)\n"},
        {"pointers_past_the_end",
         of(C::pointers_past_the_end, "hero.dc6",
            [](refusal& r) {
                r.frames = 10;
                // With a single direction the message gives only the total; the next row has 8
                // directions of 6 and expects the breakdown in brackets after its 48.
                r.directions = 1;
                r.blockcount = 10;
                r.size = 63;
            }),
         "hero.dc6 : damaged file, 10 block pointers do not fit in its 63 bytes\n", ""},
        {"pointers_past_the_end_of_directions",
         of(C::pointers_past_the_end, "hero.dc6",
            [](refusal& r) {
                r.frames = 48;
                r.directions = 8;
                r.blockcount = 6;
                r.size = 150;
            }),
         "hero.dc6 : damaged file, 48 block pointers (8 directions of 6) do not fit in its 150 bytes\n", ""},
        {"too_many_frames",
         of(C::too_many_frames, "hero.dc6",
            [](refusal& r) {
                // One more than the limit, the smallest count that breaks it. Standard output
                // words this as a lack of memory, and only standard error tells of the limit.
                r.frames = 1048577;
                r.limit = 1048576;
            }),
         "not enough memory for 1048577 block pointers\n",
         "cellcut: hero.dc6: 1048577 frames are more than the 1048576 a file may have\n"},
        {"no_memory_for_pointers", of(C::no_memory_for_pointers, "hero.dc6", [](refusal& r) { r.frames = 700000; }),
         "not enough memory for 700000 block pointers\n", ""},
        {"no_memory_for_headers", of(C::no_memory_for_headers, "hero.dc6", [](refusal& r) { r.frames = 1048576; }),
         "not enough memory for 1048576 block headers\n", ""},
        {"block_outside_file",
         of(C::block_outside_file, "hero.dc6",
            [](refusal& r) {
                r.frame = 1;
                // The lowest 32-bit signed value, which has no positive counterpart in 32 bits; it
                // must come out with its sign and all its digits.
                r.offset = -2147483648;
                r.size = 119;
            }),
         "hero.dc6 : damaged file, block 1 at offset -2147483648 lies outside its 119 bytes\n", ""},
        {"block_header_cut_short",
         of(C::block_header_cut_short, "hero.dc6",
            [](refusal& r) {
                r.frame = 0;
                // This offset lies inside the file, with 119 - 100 = 19 bytes after it, so the
                // words speak of a header cut short and not of a block outside the file as in the
                // row above.
                r.offset = 100;
                r.size = 119;
            }),
         "hero.dc6 : damaged file, the header of block 0 at offset 100 is cut short by the end of its 119 bytes\n",
         ""},
        {"bytes_outside_file",
         of(C::bytes_outside_file, "hero.dc6",
            [](refusal& r) {
                // The range starts inside the file but ends at 100 + 32 = 132, 13 bytes past its
                // 119.
                r.bytes = 32;
                r.offset = 100;
                r.size = 119;
            }),
         "", "cellcut: hero.dc6: 32 bytes at offset 100 lie outside its 119 bytes\n"},
        {"file_changed", of(C::file_changed, "hero.dc6"), "", "cellcut: hero.dc6: the file changed while it was read\n"},
        {"file_changed_again", of(C::file_changed_again, "hero.dc6"), "", ""},
        {"no_memory_for_frame", of(C::no_memory_for_frame, "heros.dc6", [](refusal& r) { r.frame = 12; }), "",
         "cellcut: heros.dc6: not enough memory for the data of frame 12\n"},
        {"frame_bitmap",
         of(C::frame_bitmap, "heros.dc6",
            [](refusal& r) {
                r.width = 3000;
                r.height = 2000;
                r.frame = 1;
            }),
         "heros.dc6 : can't create a 3000 x 2000 bitmap for frame 1\n", ""},
        {"no_frame", of(C::no_frame, "empty.dc6"), "empty.dc6 : no frame to extract\n", ""},
        {"box_too_large",
         of(C::box_too_large, "hero.dc6",
            [](refusal& r) {
                // This is 2 to the power 32, which would turn into 0 if the width passed through a
                // 32-bit integer on its way to the text.
                r.width = 4294967296;
                r.height = 2;
            }),
         "hero.dc6 : the frames span a box of 4294967296 x 2 pixels, too large to extract\n", ""},
        {"output_cap_unreadable", of(C::output_cap_unreadable, "12Q"), "",
         "cellcut: CELLCUT_MAX_OUTPUT=12Q: not a size (a number of bytes, or of K, M, G or T)\n"},
        {"output_over_cap",
         of(C::output_over_cap, "hero.dc6",
            [](refusal& r) {
                r.frames = 3;
                r.width = 100;
                r.height = 50;
                // Each image takes 100 x 50 x 4 bytes of pixels and an 18-byte TGA header, 20018
                // bytes; three of them make 60054, just 54 over the cap below.
                r.bytes = 60054;
                r.limit = 60000;
            }),
         "",
         "cellcut: hero.dc6: 3 images of 100 x 50 pixels would take 60054 bytes, more than the 60000 a run may "
         "write (CELLCUT_MAX_OUTPUT sets another cap)\n"},
        {"output_over_cap_of_one_image",
         of(C::output_over_cap, "hero.dc6",
            [](refusal& r) {
                // A count of one must give "1 image" where the row above has "3 images"; the bytes
                // are those of one such image, 20018.
                r.frames = 1;
                r.width = 100;
                r.height = 50;
                r.bytes = 20018;
                r.limit = 1024;
            }),
         "",
         "cellcut: hero.dc6: 1 image of 100 x 50 pixels would take 20018 bytes, more than the 1024 a run may "
         "write (CELLCUT_MAX_OUTPUT sets another cap)\n"},
        {"output_over_disk",
         of(C::output_over_disk, "hero.dc6",
            [](refusal& r) {
                r.frames = 250;
                r.width = 35001;
                r.height = 4001;
                r.bytes = 140038008000;
                // Zero is a real amount here, a full disk, and must be printed as such rather than
                // taken for a limit that was not set.
                r.limit = 0;
            }),
         "",
         "cellcut: hero.dc6: 250 images of 35001 x 4001 pixels need 140038008000 bytes of disk, more than the 0 "
         "free in the working folder's file system\n"},
        {"palette_not_opened", of(C::palette_not_opened, "no/such.pal"), "can't open palette : no/such.pal\n", ""},
        {"no_library", of(C::no_library), "can't start the graphics library\n", ""},
        {"no_window_mode", of(C::no_window_mode),
         "can't select a 640 x 480 truecolor graphic mode (24 or 32 bits depth)\n"
         "to convert without a window (no display needed), add -nowindow\n",
         ""},
        {"box_bitmap",
         of(C::box_bitmap, "",
            [](refusal& r) {
                r.width = 16384;
                r.height = 16384;
            }),
         "can't create a 16384 x 16384 bitmap for the box\n", ""},
        {"image_not_written",
         of(C::image_not_written, "out-007.tga", [](refusal& r) { r.error = ENOSPC; }),
         "can't write image : out-007.tga\n", "cellcut: can't write out-007.tga: No space left on device\n"},
        {"image_not_written_too_wide",
         of(C::image_not_written, "out-000.tga",
            [](refusal& r) {
                // With EINVAL and a size given, the message explains the size instead of quoting
                // the system's error text. A TGA header stores the width in 16 bits, at most
                // 65535, so 65536 is the first width that does not fit.
                r.error = EINVAL;
                r.width = 65536;
                r.height = 3;
            }),
         "can't write image : out-000.tga\n",
         "cellcut: can't write out-000.tga: an image of 65536 x 3 pixels does not fit a TGA file\n"},
        {"standard_output_failed", of(C::standard_output_failed, "", [](refusal& r) { r.error = EBADF; }), "",
         "cellcut: standard output: Bad file descriptor\n"},
        {"standard_output_failed_without_errno", of(C::standard_output_failed), "",
         "cellcut: standard output: write error\n"},
        {"no_memory", of(C::no_memory), "", "cellcut: not enough memory\n"},
        {"failure", of(C::failure, "basic_string::_M_create"), "", "cellcut: basic_string::_M_create\n"},
        {"nothing_in_file", of(C::nothing_in_file, "empty.dc6"), "",
         "cellcut: nothing is converted: empty.dc6 holds no frame\n"},
        {"from_past_the_end",
         of(C::from_past_the_end, "hero.dc6",
            [](refusal& r) {
                r.frame = 9;
                // Frames are numbered from 0, so a file of 3 ends at frame 2, the number the
                // message must show.
                r.frames = 3;
            }),
         "", "cellcut: nothing is converted: -from 9 is past the last frame of hero.dc6 (frame 2)\n"},
        {"no_palette_given", of(C::no_palette_given), "",
         "cellcut: no -pal given: every drawn pixel is black (-pal <file> takes the colours from a Diablo 2 "
         "palette)\n"},
        {"palette_is_dc6", of(C::palette_is_dc6, "units/hero.dc6"), "",
         "cellcut: -pal units/hero.dc6: a DC6 file, not a palette: its bytes are taken as the colours (-pal takes a "
         "palette file of 768 bytes, such as pal.dat)\n"},
        {"key_wait", of(C::key_wait), "",
         "cellcut: the last frame is done: press a key in the cellcut window to quit (with -nowindow it converts "
         "without a window and without a key)\n"},
        {"argument_mistake", of(C::argument_mistake, "ignored \"--pal\": not an option (did you mean -pal?)"), "",
         "cellcut: ignored \"--pal\": not an option (did you mean -pal?)\n"},
        {"blur_without_skill", of(C::blur_without_skill), "",
         "cellcut: -blur does nothing without -skill: it adds a skill file's frames to the body frames\n"},
    };
}

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, SaysItsLines) {
    const RefusalCase& c = GetParam();
    test::Said said = test::capture_output([&] {
        say_refusal(c.why);
        // The capture helper takes its status from the function it runs; say_refusal has none to
        // check here, so the value is a filler.
        return 0;
    });
    EXPECT_EQ(said.out, c.out);
    EXPECT_EQ(said.err, c.err);
}

// The generator names each test after its row, so a failure shows the row's name instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Table, Refusals, testing::ValuesIn(refusal_cases()),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// Every code has its row above, and every code but the two quiet ones says something.
TEST(RefusalTable, EveryCodeHasARowAndWords) {
    // A set, because several codes have more than one row; the count below is then 1 for a covered
    // code however many rows it has.
    std::set<int> in_table;
    for (const RefusalCase& c : refusal_cases()) {
        in_table.insert(static_cast<int>(c.why.code));
    }
    // Walks the numeric values from 0 up to end, which relies on the codes running without gaps
    // and on end staying last. A code added before end fails here until it gets a row.
    for (int k = 0; k < static_cast<int>(refusal_code::end); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(in_table.count(k), 1u) << "no row for this code";
        const refusal_code code = static_cast<refusal_code>(k);
        // Only the code and a name are set, so each text must also come out when its numeric
        // fields keep their defaults.
        const refusal_lines lines = refusal_text(of(code, "x.dc6"));
        const bool quiet = code == refusal_code::none || code == refusal_code::file_changed_again;
        // Comparing for equality checks both directions: a quiet code that speaks fails just as a
        // silent one that should speak does.
        EXPECT_EQ(lines.out.empty() && lines.err.empty(), quiet);
    }
}

// Given a place for it, a reason is handed over and nothing is printed; without one, it
// is said. The status is the caller's either way.
TEST(RefusalTable, RefuseGivesTheReasonOrSaysIt) {
    const refusal reason = of(C::no_frame, "empty.dc6");
    refusal given;
    // The status 2 differs from the 1 that the call without a status returns below, so this shows
    // that the argument is passed through.
    test::Said handed = test::capture_output([&] { return refuse(reason, &given, 2); });
    EXPECT_EQ(handed.status, 2);
    EXPECT_EQ(handed.out + handed.err, "");
    EXPECT_EQ(given.code, C::no_frame);
    EXPECT_EQ(given.name, "empty.dc6");

    test::Said said = test::capture_output([&] { return refuse(reason, nullptr); });
    EXPECT_EQ(said.status, 1);
    EXPECT_EQ(said.out, "empty.dc6 : no frame to extract\n");
    EXPECT_EQ(said.err, "");
}

// The lines of standard error carry the name of the program that says them; standard
// output's stay the tool's own.
TEST(RefusalTable, ProgramNameLeadsTheLinesOfStandardError) {
    // This code has words on both streams, so one call can show that the name given changes
    // standard error and leaves standard output as it is in the table.
    const refusal reason = of(C::too_many_frames, "hero.dc6", [](refusal& r) {
        r.frames = 1048577;
        r.limit = 1048576;
    });
    test::Said said = test::capture_output([&] {
        say_refusal(reason, "cellcut-pack");
        return 0;
    });
    EXPECT_EQ(said.out, "not enough memory for 1048577 block pointers\n");
    EXPECT_EQ(said.err, "cellcut-pack: hero.dc6: 1048577 frames are more than the 1048576 a file may have\n");
}

}  // namespace
