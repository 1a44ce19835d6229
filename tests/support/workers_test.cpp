// The number of workers CELLCUT_JOBS gives every program that shares its work (the
// export's and the packing's threads, the batch's runs), each with its own most.
#include "cellcut.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>

namespace {

struct WorkersCase {
    const char* name;
    const char* value;  // CELLCUT_JOBS; nullptr: not set
    int most;
    int expected;       // 0: one per core the process may run on, at most `most`
};

void PrintTo(const WorkersCase& c, std::ostream* out) {
    *out << c.name;
}

class Workers : public testing::TestWithParam<WorkersCase> {};

TEST_P(Workers, FollowCellcutJobs) {
    const WorkersCase& c = GetParam();
    const char* before = std::getenv("CELLCUT_JOBS");
    const std::string kept = before ? before : "";
    if (c.value) {
        setenv("CELLCUT_JOBS", c.value, 1);
    } else {
        unsetenv("CELLCUT_JOBS");
    }
    const int got = worker_count(c.most);
    if (before) {
        setenv("CELLCUT_JOBS", kept.c_str(), 1);
    } else {
        unsetenv("CELLCUT_JOBS");
    }
    if (c.expected > 0) {
        EXPECT_EQ(got, c.expected);
        return;
    }
    cpu_set_t cpus;
    ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
    const int cores = CPU_COUNT(&cpus);
    EXPECT_EQ(got, cores < c.most ? cores : c.most);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Workers,
    testing::Values(WorkersCase{"unset", nullptr, 64, 0}, WorkersCase{"empty", "", 64, 0},
                    WorkersCase{"unset_most_one", nullptr, 1, 0}, WorkersCase{"unset_most_two", nullptr, 2, 0},
                    WorkersCase{"three", "3", 64, 3}, WorkersCase{"leading_zeros", "0008", 64, 8},
                    WorkersCase{"zeros_then_three", "003", 64, 3}, WorkersCase{"zero", "0", 64, 1},
                    WorkersCase{"zeros", "000", 64, 1}, WorkersCase{"not_a_number", "four", 64, 1},
                    WorkersCase{"negative", "-2", 64, 1}, WorkersCase{"a_plus_sign", "+3", 256, 1},
                    WorkersCase{"a_space_before", " 3", 256, 1}, WorkersCase{"a_space_after", "3 ", 256, 1},
                    WorkersCase{"the_most", "64", 64, 64}, WorkersCase{"past_the_most", "65", 64, 64},
                    WorkersCase{"a_thousand", "1000", 64, 64},
                    WorkersCase{"a_thousand_for_the_batch", "1000", 256, 256},
                    WorkersCase{"under_the_batchs_most", "200", 256, 200},
                    WorkersCase{"fourteen_digits", "99999999999999", 64, 64},
                    WorkersCase{"past_a_long", "99999999999999999999", 256, 256},
                    WorkersCase{"ten_digits_of_zeros_then_five", "00000000005", 64, 5}),
    [](const testing::TestParamInfo<WorkersCase>& info) { return std::string(info.param.name); });

// The threads cellcut's frame loop draws and writes images on: CELLCUT_JOBS (else the
// cores the process may run on) less the main thread's processor, one at least and
// images_in_flight - 2 at most, whatever the machine has.
TEST(FrameLoopWorkers, LeaveTheMainThreadItsProcessor) {
    struct Row {
        const char* name;
        const char* value;  // CELLCUT_JOBS; nullptr: not set
        int expected;       // 0: the cores the process may run on, less one, from 1 to the most
    };
    constexpr int most = images_in_flight - 2;
    const Row rows[] = {{"one", "1", 1},           {"two", "2", 1},        {"three", "3", 2},
                        {"four", "4", 3},          {"fifteen", "15", 14},  {"the_most", "47", most},
                        {"many", "64", most},      {"a_thousand", "1000", most},
                        {"not_a_number", "four", 1}, {"unset", nullptr, 0}};
    const char* before = std::getenv("CELLCUT_JOBS");
    const std::string kept = before ? before : "";
    cpu_set_t cpus;
    ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
    const int cores = CPU_COUNT(&cpus);
    const int by_cores = cores > most + 1 ? most : (cores > 1 ? cores - 1 : 1);
    for (const Row& row : rows) {
        if (row.value) {
            setenv("CELLCUT_JOBS", row.value, 1);
        } else {
            unsetenv("CELLCUT_JOBS");
        }
        EXPECT_EQ(frame_loop_workers(), row.expected > 0 ? row.expected : by_cores) << row.name;
    }
    if (before) {
        setenv("CELLCUT_JOBS", kept.c_str(), 1);
    } else {
        unsetenv("CELLCUT_JOBS");
    }
}

// How the frame loop shares a range of images: a box for every task in flight, within
// the memory the boxes may take; several small images a task; no more images begun at
// once than a killed run may leave, or than files may be open; fewer tasks in flight
// where that gives each more small images; no more threads than there are tasks to take.
TEST(FrameLoopShape, BoundedByMemoryFilesAndTasks) {
    struct Row {
        const char* name;
        int64_t box_pixels;
        int64_t frames;
        int workers;
        frame_loop_shape expected;  // slots, images a task, threads
        int files = images_in_flight;
    };
    const int64_t huge = int64_t{16384} * 16384;  // the largest box: 1 GiB
    const Row rows[] = {
        {"large_boxes_on_fifteen_cores", 257 * 257, 1000, 14, {16, 3, 14}},
        {"dense_boxes_share_tasks", 200 * 200, 600, 14, {8, 6, 7}},
        {"a_box_of_half_a_task", 362 * 362, 600, 14, {16, 2, 14}},
        {"small_boxes_share_tasks", 100 * 100, 10000, 14, {6, 8, 5}},
        {"small_boxes_on_two_cores", 100 * 100, 10000, 1, {3, 16, 1}},
        {"tiny_boxes_many_a_task", 1, 10000, 1, {3, 16, 1}},
        {"more_threads_than_tasks", 100 * 100, 20, 14, {6, 8, 3}},
        {"one_task", 100 * 100, 2, 14, {6, 8, 1}},
        {"boxes_past_the_memory", 4096 * 4096, 100, 14, {4, 1, 3}},
        {"the_largest_box_twice", huge, 100, 14, {2, 1, 1}},
        {"many_cores_few_files", 257 * 257, 1000, 46, {16, 3, 15}},
        // a low limit of open files
        {"files_for_fewer_slots", 257 * 257, 1000, 14, {10, 1, 9}, 10},
        {"files_for_fewer_images_a_task", 100 * 100, 10000, 14, {6, 2, 5}, 12},
        {"files_for_two", 100 * 100, 10000, 14, {2, 1, 1}, 2},
        {"files_past_those_in_flight", 100 * 100, 10000, 14, {6, 8, 5}, 1000},
    };
    for (const Row& row : rows) {
        const frame_loop_shape got = frame_loop_shape_of(row.box_pixels, row.frames, row.workers, row.files);
        EXPECT_EQ(got.slots, row.expected.slots) << row.name;
        EXPECT_EQ(got.images_per_task, row.expected.images_per_task) << row.name;
        EXPECT_EQ(got.threads, row.expected.threads) << row.name;
        EXPECT_LE(int64_t{got.slots} * got.images_per_task, std::min(row.files, images_in_flight)) << row.name;
        EXPECT_LE(got.slots * row.box_pixels * 4, std::max(boxes_in_flight_bytes, 2 * row.box_pixels * 4)) << row.name;
    }
}

}  // namespace
