// The frames the render loop visits, from the "-from" and "-to" values and the body's
// frame count: every index from start to end - 1, never a frame the body lacks, and no
// overflow at the ends of the 32-bit range; in a file of several directions the values
// count the frames of every direction in table order.
#include "cellcut.h"

#include "dc6_builder.h"
#include "in_process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>

namespace {

// When count is 0, first is not compared with anything, so its value in such a row only documents
// the expected start.
struct RangeCase {
    const char* name;
    int32_t from;
    int32_t to;
    int32_t blockcount;
    int64_t first;   // the first index visited (when any)
    int64_t count;   // how many indices are visited
};

// GoogleTest finds this overload by argument type and prints the row's inputs with a failure
// instead of the raw bytes of the struct.
void PrintTo(const RangeCase& c, std::ostream* out) {
    *out << c.name << " (from " << c.from << ", to " << c.to << ", " << c.blockcount << " frames)";
}

// A to of -1 runs to the last frame, while any other value below the start leaves the start frame
// alone: from 7 to 3 visits just 7. A negative from begins at 0 without shifting to, so -3 to 1
// visits frames 0 and 1. A from at or past the frame count visits nothing, whatever to says.
const RangeCase range_cases[] = {
    {"defaults_visit_every_frame", 0, -1, 5, 0, 5},
    {"to_includes_its_frame", 0, 5, 10, 0, 6},
    {"to_of_0_is_the_first_frame_alone", 0, 0, 10, 0, 1},
    {"from_up_to_the_last_frame", 2, -1, 5, 2, 3},
    {"from_and_to", 3, 6, 10, 3, 4},
    {"to_on_the_last_frame", 0, 4, 5, 0, 5},
    {"to_beyond_the_last_frame_is_clipped", 0, 9, 5, 0, 5},
    {"from_after_to_visits_from_alone", 7, 3, 10, 7, 1},
    {"from_equal_to_to", 4, 4, 10, 4, 1},
    {"negative_to_visits_the_start_alone", 2, -2, 10, 2, 1},
    {"negative_to_from_the_first_frame", 0, -5, 10, 0, 1},
    {"negative_from_starts_at_0", -3, -1, 4, 0, 4},
    {"negative_from_with_to", -3, 1, 4, 0, 2},
    {"from_on_the_last_frame", 4, -1, 5, 4, 1},
    {"from_just_past_the_last_frame", 5, -1, 5, 5, 0},
    {"from_far_past_the_last_frame", 9, 2, 5, 9, 0},
    {"from_past_the_last_frame_with_to_past_it", 7, 20, 5, 7, 0},
    {"no_frames", 0, -1, 0, 0, 0},
    {"no_frames_with_to", 0, 3, 0, 0, 0},
    {"no_frames_with_negative_from", -1, -1, 0, 0, 0},
    {"to_int32_max", 0, INT32_MAX, 5, 0, 5},
    {"to_int32_min", 0, INT32_MIN, 5, 0, 1},
    {"from_int32_max", INT32_MAX, -1, 5, INT32_MAX, 0},
    {"from_int32_max_to_int32_max", INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0},
    {"from_int32_max_to_int32_min", INT32_MAX, INT32_MIN, 5, INT32_MAX, 0},
    {"from_int32_min", INT32_MIN, -1, 5, 0, 5},
    {"from_int32_min_to_int32_min", INT32_MIN, INT32_MIN, 5, 0, 1},
    {"from_int32_min_to_int32_max", INT32_MIN, INT32_MAX, 5, 0, 5},
    {"last_of_int32_max_frames", INT32_MAX - 1, INT32_MAX, INT32_MAX, INT32_MAX - 1, 1},
    {"every_one_of_int32_max_frames", 0, -1, INT32_MAX, 0, INT32_MAX},
    {"to_int32_max_of_int32_max_frames", 0, INT32_MAX, INT32_MAX, 0, INT32_MAX},
};

class RangeTable : public testing::TestWithParam<RangeCase> {};

TEST_P(RangeTable, VisitsTheFramesTheValuesChoose) {
    const RangeCase& c = GetParam();
    frame_range r = compute_frame_range(c.from, c.to, c.blockcount);
    // The end is exclusive, so 3 to 6 gives end 7 and count 4. An end at or below the start counts
    // as an empty range, not a negative one.
    int64_t count = r.end > r.start ? r.end - r.start : 0;
    EXPECT_EQ(count, c.count) << "start " << r.start << ", end " << r.end;
    if (c.count > 0) {
        EXPECT_EQ(r.start, c.first);
    }
    // Whatever the values, the loop stays among the body's frames.
    EXPECT_GE(r.start, 0);
    // An empty range may lie past the body, as with from 9 of 5 frames, so its end is left
    // unchecked.
    if (count > 0) {
        EXPECT_LE(r.end, c.blockcount);
    }
}

// The row name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Frames, RangeTable, testing::ValuesIn(range_cases),
                         [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

// --- files of several directions ---

struct DirectionRangeCase {
    const char* name;
    int32_t directions;  // the header's unknown3
    int32_t per_direction;
    int32_t from;
    int32_t to;
    int64_t first;
    int64_t count;
};

void PrintTo(const DirectionRangeCase& c, std::ostream* out) {
    *out << c.name;
}

// With 2 frames per direction, index 5 is the second frame of direction 2, since 5 = 2 * 2 + 1.
// From 3 to 12 therefore starts in direction 1, ends in direction 6 and visits 10 frames.
const DirectionRangeCase direction_range_cases[] = {
    {"every_frame_of_8_directions", 8, 2, 0, -1, 0, 16},
    {"to_in_direction_1", 8, 2, 0, 2, 0, 3},
    {"from_in_direction_2", 8, 2, 5, -1, 5, 11},
    {"from_and_to_across_directions", 8, 2, 3, 12, 3, 10},
    {"to_past_the_last_direction_is_clipped", 8, 2, 14, 100, 14, 2},
    {"from_on_the_last_frame_of_the_last_direction", 8, 2, 15, -1, 15, 1},
    {"from_past_every_direction", 8, 2, 16, -1, 16, 0},
    {"one_direction", 1, 3, 0, -1, 0, 3},
    {"zero_directions_is_one", 0, 3, 1, 5, 1, 2},
    {"negative_directions_is_one", -4, 3, 0, -1, 0, 3},
};

class RangeDirections : public testing::TestWithParam<DirectionRangeCase> {
protected:
    test::TempDir dir;
    run_context run;
    // Runs even after a failed ASSERT in the test body, and before run and dir are destroyed.
    void TearDown() override { release_inputs(run); }
};

TEST_P(RangeDirections, CountFramesInTableOrder) {
    const DirectionRangeCase& c = GetParam();
    test::Dc6Builder b;
    b.unknown3 = c.directions;
    b.blockcount = c.per_direction;
    // The header keeps the raw value, 0 or -4 included, but the file then holds the frames of one
    // direction.
    const int32_t directions = c.directions > 1 ? c.directions : 1;
    for (int32_t i = 0; i < directions * c.per_direction; ++i) {
        // The index goes in as the x offset, which marks each frame so that the last check can
        // recognise it.
        b.add(test::frame_of({{1}}, i, 1));
    }
    test::write_file(dir.file("hero.dc6"), b.build());
    ASSERT_EQ(test::open_and_read(dir.file("hero.dc6"), "hero.dc6", run.body, run.body_f).status, 0);

    // The limit is the total over the directions, 16 for 8 by 2, so from 14 to 100 is clipped to
    // frames 14 and 15.
    frame_range r = compute_frame_range(c.from, c.to, frame_count(run.body));
    int64_t count = r.end > r.start ? r.end - r.start : 0;
    EXPECT_EQ(count, c.count) << "start " << r.start << ", end " << r.end;
    if (c.count > 0) {
        EXPECT_EQ(r.start, c.first);
        // the last frame visited is the one the table holds at that place
        EXPECT_EQ(run.body.dc6blockheader[static_cast<size_t>(r.end - 1)].offset_x, r.end - 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, RangeDirections, testing::ValuesIn(direction_range_cases),
                         [](const testing::TestParamInfo<DirectionRangeCase>& info) { return info.param.name; });

}  // namespace
