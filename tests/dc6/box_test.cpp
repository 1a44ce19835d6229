// The common frame box over the block headers of the body and, in skill mode, the skill
// file: its extremes and size, the verbose edge lines, and a run without any frame.
#include "cellcut.h"

#include "in_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Frame {
    int32_t width;
    int32_t height;
    int32_t offset_x;
    int32_t offset_y;
};

// The frames in table order; with several directions the header's blockcount is the
// count of one direction, and the table holds them all.
void set_frames(dc6_file& record, const std::vector<Frame>& frames, int32_t directions = 1) {
    record.unknown3 = directions;
    record.blockcount = static_cast<int32_t>(frames.size()) / (directions > 1 ? directions : 1);
    record.dc6blockheader.clear();
    for (const Frame& f : frames) {
        dc6_block_header h{};
        h.width = f.width;
        h.height = f.height;
        h.offset_x = f.offset_x;
        h.offset_y = f.offset_y;
        record.dc6blockheader.push_back(h);
    }
}

using BoxResult = test::Printed;

BoxResult run_compute_box(run_context& run) {
    return test::capture_stdout([&] { return compute_box(run); });
}

struct BoxCase {
    const char* name;
    std::vector<Frame> body;
    std::vector<Frame> skill;
    int use_skill;
    int status;
    int64_t min_x, min_y, max_x, max_y, width, height;
    int32_t directions = 1;  // of the body and of the skill file
};

void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

// Edges of a frame: x from offset_x to offset_x + width, y from offset_y - height to offset_y.
const std::vector<BoxCase> box_cases = {
    {"single_frame", {{10, 20, -5, 10}}, {}, 0, 0, -5, -10, 5, 10, 11, 21},
    {"negative_offsets", {{4, 3, -20, -7}}, {}, 0, 0, -20, -10, -16, -7, 5, 4},
    // x 0..2 and 5..8, y 0..2 and 8..9
    {"two_body_frames", {{2, 2, 0, 2}, {3, 1, 5, 9}}, {}, 0, 0, 0, 0, 8, 9, 9, 10},
    // skill x -3..-2, y 19..20 joins body x 0..2, y 0..2
    {"union_with_skill", {{2, 2, 0, 2}}, {{1, 1, -3, 20}}, -1, 0, -3, 0, 2, 20, 6, 21},
    {"skill_ignored_when_off", {{2, 2, 0, 2}}, {{1, 1, -3, 20}}, 0, 0, 0, 0, 2, 2, 3, 3},
    {"skill_frames_alone", {}, {{1, 1, -3, 20}}, -1, 0, -3, 19, -2, 20, 2, 2},
    {"frame_of_no_pixels", {{0, 0, 3, 4}}, {}, 0, 0, 3, 4, 3, 4, 1, 1},
    // negative sizes swap the edges; the extremes still take both
    {"negative_sizes", {{-2, -3, 0, 0}}, {}, 0, 0, -2, 0, 0, 3, 3, 4},
    // edges beyond the 32-bit range: x up to 2147483647 + 2147483647, y down to -2147483648 - 2147483647
    {"edges_beyond_32_bits", {{1, 1, 0, 0}, {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN}}, {}, 0, 0, 0,
     -4294967295LL, 4294967294LL, 0, 4294967295LL, 4294967296LL},
    // 2 directions of 2 frames: the frames of direction 1 (x 10..11 and y -5..-4) widen the box
    {"every_direction_of_the_body", {{1, 1, 0, 1}, {1, 1, 1, 1}, {1, 1, 10, 1}, {1, 1, 0, -4}}, {}, 0, 0, 0, -5, 11,
     1, 12, 7, 2},
    // direction 1 of the skill file lies at x -7..-6
    {"every_direction_of_the_skill_file", {{1, 1, 0, 1}}, {{1, 1, 0, 1}, {1, 1, -7, 1}}, -1, 0, -7, 0, 1, 1, 9, 2,
     2},
    // no frame takes part: no box
    {"no_frame", {}, {}, 0, 1, 0, 0, 0, 0, 0, 0},
    {"no_frame_in_either_file", {}, {}, -1, 1, 0, 0, 0, 0, 0, 0},
    {"skill_frames_without_skill_mode", {}, {{1, 1, -3, 20}}, 0, 1, 0, 0, 0, 0, 0, 0},
};

class BoxTable : public testing::TestWithParam<BoxCase> {
protected:
    run_context run;
};

TEST_P(BoxTable, SpansEveryFrameAtItsOffset) {
    const BoxCase& c = GetParam();
    set_frames(run.body, c.body, c.directions);
    set_frames(run.skill, c.skill, c.directions);
    run.options.use_skill = c.use_skill;
    BoxResult r = run_compute_box(run);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(run.frame_box.width, c.width);
    EXPECT_EQ(run.frame_box.height, c.height);
    if (c.status == 0) {
        EXPECT_EQ(run.frame_box.min_x, c.min_x);
        EXPECT_EQ(run.frame_box.min_y, c.min_y);
        EXPECT_EQ(run.frame_box.max_x, c.max_x);
        EXPECT_EQ(run.frame_box.max_y, c.max_y);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BoxTable, testing::ValuesIn(box_cases),
                         [](const testing::TestParamInfo<BoxCase>& info) { return info.param.name; });

// The verbose edge lines and result of compute_box, byte for byte.
struct VerboseCase {
    const char* name;
    std::vector<Frame> body;
    std::vector<Frame> skill;
    int use_skill;
    int32_t directions;  // of the body
    int status;
    std::string out;
};

void PrintTo(const VerboseCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<VerboseCase> verbose_cases = {
    {"single_frame", {{10, 20, -5, 10}}, {}, 0, 1, 0,
     "\nanalyse dc6 \"body\" file\n"
     "frame   0 :  10,  20 (  -5,   10) ---> (  -5,   10) TO (   5,  -10)\n"
     "\nRESULT :\n"
     "min x, y =   -5,  -10\n"
     "max x, y =    5,   10\n"
     " ==> box =   11,   21\n"},
    // Body frame 1 spans x -12345..0, y -1..0; skill frame 0 spans x 7..8, y -4..-3. With
    // body frame 0 (x -5..5, y -10..10): min -12345, -10, max 8, 10, box 12354 x 21.
    // Numbers wider than their fields are printed whole; the skill frames count from 0 again.
    {"skill_run_lists_both_files", {{10, 20, -5, 10}, {12345, 1, -12345, 0}}, {{1, 1, 7, -3}}, -1, 1, 0,
     "\nanalyse dc6 \"body\" file\n"
     "frame   0 :  10,  20 (  -5,   10) ---> (  -5,   10) TO (   5,  -10)\n"
     "frame   1 : 12345,   1 (-12345,    0) ---> (-12345,    0) TO (   0,   -1)\n"
     "\nanalyse dc6 \"skill\" file\n"
     "frame   0 :   1,   1 (   7,   -3) ---> (   7,   -3) TO (   8,   -4)\n"
     "\nRESULT :\n"
     "min x, y = -12345,  -10\n"
     "max x, y =    8,   10\n"
     " ==> box = 12354,   21\n"},
    // The frames of every direction are listed by their place in the table.
    {"every_direction_by_table_index",
     {{1, 1, 0, 1}, {2, 1, 0, 1}, {3, 1, 0, 1}, {4, 1, 0, 1}, {5, 1, 0, 1}, {6, 1, 0, 1}}, {}, 0, 3, 0,
     "\nanalyse dc6 \"body\" file\n"
     "frame   0 :   1,   1 (   0,    1) ---> (   0,    1) TO (   1,    0)\n"
     "frame   1 :   2,   1 (   0,    1) ---> (   0,    1) TO (   2,    0)\n"
     "frame   2 :   3,   1 (   0,    1) ---> (   0,    1) TO (   3,    0)\n"
     "frame   3 :   4,   1 (   0,    1) ---> (   0,    1) TO (   4,    0)\n"
     "frame   4 :   5,   1 (   0,    1) ---> (   0,    1) TO (   5,    0)\n"
     "frame   5 :   6,   1 (   0,    1) ---> (   0,    1) TO (   6,    0)\n"
     "\nRESULT :\n"
     "min x, y =    0,    0\n"
     "max x, y =    6,    1\n"
     " ==> box =    7,    2\n"},
    {"without_frames_no_result", {}, {}, -1, 1, 1, "\nanalyse dc6 \"body\" file\n\nanalyse dc6 \"skill\" file\n"},
};

class VerboseBox : public testing::TestWithParam<VerboseCase> {
protected:
    run_context run;
    void SetUp() override { run.options.verbose = -1; }
};

TEST_P(VerboseBox, PrintsEveryFramesEdgesAndTheResult) {
    const VerboseCase& c = GetParam();
    set_frames(run.body, c.body, c.directions);
    set_frames(run.skill, c.skill);
    run.options.use_skill = c.use_skill;
    BoxResult r = run_compute_box(run);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(Table, VerboseBox, testing::ValuesIn(verbose_cases),
                         [](const testing::TestParamInfo<VerboseCase>& info) { return info.param.name; });

}  // namespace
