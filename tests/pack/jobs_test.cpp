// The work of cellcut-pack shared over threads: the loop that hands frames out and takes
// them back in order, stopping at the first frame that fails.
#include "pack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct OrderCase {
    const char* name;
    int jobs;
    int64_t first;
    int64_t count;
    int64_t failing;  // the frame whose work fails; -1: none
};

void PrintTo(const OrderCase& c, std::ostream* out) {
    *out << c.name;
}

class InOrder : public testing::TestWithParam<OrderCase> {};

// Frames that take different times, so that they finish out of order: every frame is
// taken in order, once, after its work; a worker number is never in use twice at once;
// nothing is taken after a failing frame, and nothing started once it is known.
TEST_P(InOrder, TakesEveryFrameInOrderUpToTheFirstFailure) {
    const OrderCase& c = GetParam();
    const std::size_t frames = static_cast<std::size_t>(c.count);
    std::vector<std::atomic<int>> worked(frames);
    std::vector<std::atomic<int>> busy(static_cast<std::size_t>(c.jobs > 0 ? c.jobs : 1));
    std::atomic<bool> overlapped{false};
    std::atomic<bool> bad_worker{false};
    std::vector<std::atomic<int>> used(busy.size());
    std::vector<int64_t> taken;
    std::vector<bool> worked_when_taken;
    // once the failing frame is taken, no thread starts a frame, but one that was on its
    // way to it already (at most one a thread besides the caller's)
    std::atomic<bool> failure_taken{false};
    std::atomic<int> started_after{0};
    run_in_order(
        c.jobs, c.first, c.count,
        [&](int64_t i, int worker) {
            if (worker < 0 || worker >= static_cast<int>(busy.size())) {
                bad_worker = true;
                return true;
            }
            if (failure_taken) {
                started_after.fetch_add(1);
            }
            used[static_cast<std::size_t>(worker)] = 1;
            if (busy[static_cast<std::size_t>(worker)].fetch_add(1) != 0) {
                overlapped = true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 13 * 50));
            worked[static_cast<std::size_t>(i)].fetch_add(1);
            busy[static_cast<std::size_t>(worker)].fetch_sub(1);
            return i != c.failing;
        },
        [&](int64_t i) {
            taken.push_back(i);
            worked_when_taken.push_back(worked[static_cast<std::size_t>(i)].load() == 1);
            if (i == c.failing) {
                failure_taken = true;
            }
        });
    EXPECT_FALSE(bad_worker);
    EXPECT_FALSE(overlapped);
    EXPECT_LE(started_after.load(), c.jobs > 1 ? c.jobs - 1 : 0) << "frames started after the failure was known";
    int workers = 0;
    for (const std::atomic<int>& u : used) {
        workers += u.load();
    }
    if (c.jobs > 1 && c.count - c.first >= 40 && c.failing < 0) {
        EXPECT_GT(workers, 1) << "the frames were packed on one thread";
    }
    const int64_t last = c.failing >= 0 ? c.failing : c.count - 1;
    std::vector<int64_t> expected;
    for (int64_t i = c.first; i <= last; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(taken, expected);
    for (std::size_t k = 0; k < worked_when_taken.size(); ++k) {
        EXPECT_TRUE(worked_when_taken[k]) << "frame " << taken[k] << " taken before its work was done";
    }
    for (int64_t i = 0; i < c.count; ++i) {
        const int times = worked[static_cast<std::size_t>(i)].load();
        if (i < c.first) {
            EXPECT_EQ(times, 0) << "frame " << i;
        } else if (i <= last) {
            EXPECT_EQ(times, 1) << "frame " << i;
        } else {
            EXPECT_LE(times, 1) << "frame " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InOrder,
                         testing::Values(OrderCase{"one_job", 1, 0, 40, -1}, OrderCase{"two_jobs", 2, 0, 40, -1},
                                         OrderCase{"eight_jobs", 8, 0, 200, -1},
                                         OrderCase{"more_jobs_than_frames", 16, 0, 5, -1},
                                         OrderCase{"from_the_second_frame", 8, 1, 60, -1},
                                         OrderCase{"nothing_to_do", 8, 3, 3, -1},
                                         OrderCase{"one_job_failing", 1, 0, 40, 17},
                                         OrderCase{"eight_jobs_failing", 8, 0, 200, 57},
                                         OrderCase{"eight_jobs_failing_first", 8, 0, 200, 0},
                                         OrderCase{"eight_jobs_failing_last", 8, 0, 200, 199}),
                         [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// How many threads the memory cap lets pack at once.
struct CapCase {
    const char* name;
    int64_t cap;
    int64_t each;
    int jobs;
    int expected;
};

void PrintTo(const CapCase& c, std::ostream* out) {
    *out << c.name;
}

class WithinCap : public testing::TestWithParam<CapCase> {};

TEST_P(WithinCap, TakesNoMoreThreadsThanTheCapHolds) {
    const CapCase& c = GetParam();
    EXPECT_EQ(jobs_within_cap(c.cap, c.each, c.jobs), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WithinCap,
    testing::Values(CapCase{"room_for_all", 1000, 100, 8, 8}, CapCase{"room_for_some", 1000, 300, 8, 3},
                    CapCase{"room_for_exactly_one", 300, 300, 8, 1}, CapCase{"room_for_none", 299, 300, 8, 0},
                    // a 16384 x 16384 frame with --like, in the default 4 GiB: one thread
                    CapCase{"the_largest_box", int64_t{4} << 30, frame_work_bytes(int64_t{16384} * 16384, 1, true), 15,
                            1}),
    [](const testing::TestParamInfo<CapCase>& info) { return std::string(info.param.name); });

// What a thread holds grows with the pixels, the files of a frame and --like, and never
// overflows.
TEST(FrameWork, CountsEveryBufferOfAFrame) {
    EXPECT_EQ(frame_work_bytes(0, 1, false), 18);
    EXPECT_EQ(frame_work_bytes(100, 1, false), 18 + 700);
    EXPECT_EQ(frame_work_bytes(100, 2, false), 18 + 900);
    EXPECT_EQ(frame_work_bytes(100, 1, true), 18 + 900);
    EXPECT_EQ(frame_work_bytes(INT64_MAX / 2, 4, true), INT64_MAX);
}

}  // namespace
