// The export's work shared over threads: every result used once, in order, on the calling
// thread, and the first failure in that order, of the making or the using, ends the work
// and is what the loop returns (a sheet cut or a GIF frame that failed is never joined).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>
#include <vector>

#include "export.h"

namespace {

struct InOrderCase {
    const char* name;
    int jobs;
    int64_t count;
    int64_t window;
    int64_t failing_make;  // the index whose making fails; -1: none
    int64_t failing_use;   // the index whose use fails; -1: none
    int want;              // what the loop returns
    int64_t want_used;     // the indices used: 0 to this - 1
};

void PrintTo(const InOrderCase& c, std::ostream* out) {
    *out << c.name;
}

class InOrder : public ::testing::TestWithParam<InOrderCase> {};

TEST_P(InOrder, UsesEveryResultInOrderUpToTheFirstFailure) {
    const InOrderCase& c = GetParam();
    std::vector<std::atomic<int>> made(static_cast<std::size_t>(c.count));
    std::vector<int64_t> used;
    bool used_before_made = false;
    const std::thread::id caller = std::this_thread::get_id();
    bool used_elsewhere = false;
    const int result = run_in_order(
        c.jobs, c.count, c.window,
        [&](int64_t i) {
            // later ones finish first now and then
            std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 13 * 40));
            made[static_cast<std::size_t>(i)].fetch_add(1);
            return i == c.failing_make ? 12 : 0;
        },
        [&](int64_t i) {
            used.push_back(i);
            used_before_made = used_before_made || made[static_cast<std::size_t>(i)].load() != 1;
            used_elsewhere = used_elsewhere || std::this_thread::get_id() != caller;
            return i == c.failing_use ? 34 : 0;
        });
    EXPECT_EQ(result, c.want);
    std::vector<int64_t> want_used;
    for (int64_t i = 0; i < c.want_used; ++i) {
        want_used.push_back(i);
    }
    EXPECT_EQ(used, want_used);
    EXPECT_FALSE(used_before_made);
    EXPECT_FALSE(used_elsewhere);
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_LE(made[i].load(), 1) << "made twice: " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Work, InOrder,
    ::testing::Values(InOrderCase{"one_thread", 1, 30, 4, -1, -1, 0, 30},
                      InOrderCase{"eight_threads", 8, 200, 18, -1, -1, 0, 200},
                      InOrderCase{"a_window_of_one", 4, 50, 1, -1, -1, 0, 50},
                      InOrderCase{"nothing_to_do", 4, 0, 4, -1, -1, 0, 0},
                      InOrderCase{"making_fails", 8, 200, 18, 37, -1, 12, 37},
                      InOrderCase{"the_first_making_fails", 8, 200, 18, 0, -1, 12, 0},
                      InOrderCase{"the_last_making_fails", 3, 20, 8, 19, -1, 12, 19},
                      InOrderCase{"using_fails", 8, 200, 18, -1, 50, 34, 51},
                      InOrderCase{"the_earlier_failure_wins", 8, 200, 18, 60, 40, 34, 41},
                      InOrderCase{"making_fails_on_one_thread", 1, 30, 4, 7, -1, 12, 7}),
    [](const ::testing::TestParamInfo<InOrderCase>& info) { return std::string(info.param.name); });

// Every index once, on up to `jobs` threads, however few tasks there are.
TEST(Parallel, RunsEveryTaskOnce) {
    for (int jobs : {1, 3, 64}) {
        for (int64_t count : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{500}}) {
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
            run_parallel(jobs, count, [&](int64_t i) { runs[static_cast<std::size_t>(i)].fetch_add(1); });
            for (std::size_t i = 0; i < runs.size(); ++i) {
                EXPECT_EQ(runs[i].load(), 1) << "jobs " << jobs << ", task " << i << " of " << count;
            }
        }
    }
}

}  // namespace
