// The ordered-work loop: takes in order whatever order the work finishes in, the window
// bound, the first failure ending the run, one thread and many, no items.
#include "ordered_work.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// What one run saw, written from every thread.
struct record {
    std::mutex lock;
    std::vector<int64_t> prepared;
    std::vector<int64_t> worked;
    std::vector<int64_t> taken;
    std::atomic<int64_t> under_way{0};  // begun and not yet taken
    std::atomic<int64_t> most_under_way{0};

    void begin() {
        const int64_t now = ++under_way;
        int64_t seen = most_under_way.load();
        while (now > seen && !most_under_way.compare_exchange_weak(seen, now)) {
        }
    }
    void add(std::vector<int64_t>& to, int64_t i) {
        std::lock_guard<std::mutex> hold(lock);
        to.push_back(i);
    }
};

std::vector<int64_t> zero_to(int64_t n) {
    std::vector<int64_t> v;
    for (int64_t i = 0; i < n; ++i) {
        v.push_back(i);
    }
    return v;
}

struct ShapeCase {
    const char* name;
    int threads;
    int64_t window;
    int64_t count;
    bool with_prepare;
};

void PrintTo(const ShapeCase& c, std::ostream* out) {
    *out << c.name;
}

class OrderedShapes : public testing::TestWithParam<ShapeCase> {};

// Every item is prepared, worked and taken once, the prepares and takes in order, never
// more items under way than the window, and never two items at once on one worker number.
TEST_P(OrderedShapes, TakesInOrderWithinTheWindow) {
    const ShapeCase& c = GetParam();
    record r;
    std::vector<std::atomic<int>> busy(static_cast<std::size_t>(std::max(c.threads, 1)));
    std::atomic<bool> shared_worker{false};
    const auto work = [&](int64_t i, int worker) {
        if (!c.with_prepare) {
            r.begin();
        }
        if (worker < 0 || worker >= std::max(c.threads, 1) || busy[static_cast<std::size_t>(worker)]++ != 0) {
            shared_worker = true;
        }
        // items finish out of their order: the even ones give way to others first
        if (i % 2 == 0) {
            for (int k = 0; k < 50; ++k) {
                std::this_thread::yield();
            }
        }
        r.add(r.worked, i);
        --busy[static_cast<std::size_t>(worker)];
        return true;
    };
    const auto take = [&](int64_t i) {
        r.add(r.taken, i);
        --r.under_way;
        return true;
    };
    const auto prepare = [&](int64_t i) {
        r.begin();
        r.add(r.prepared, i);
        return true;
    };
    const ordered_outcome out = c.with_prepare
                                    ? run_ordered_work(c.count, {c.threads, c.window}, work, take, prepare)
                                    : run_ordered_work(c.count, {c.threads, c.window}, work, take);
    EXPECT_EQ(out.failed, ordered_step::none);
    EXPECT_EQ(out.index, -1);
    EXPECT_EQ(out.taken, c.count);
    EXPECT_EQ(out.started, c.count);
    EXPECT_EQ(r.taken, zero_to(c.count));
    if (c.with_prepare) {
        EXPECT_EQ(r.prepared, zero_to(c.count));
    }
    std::sort(r.worked.begin(), r.worked.end());
    EXPECT_EQ(r.worked, zero_to(c.count));
    EXPECT_LE(r.most_under_way.load(), std::max<int64_t>(c.window, 1));
    EXPECT_FALSE(shared_worker.load());
}

INSTANTIATE_TEST_SUITE_P(Shapes, OrderedShapes,
                         testing::Values(ShapeCase{"no_items", 4, 4, 0, false},
                                         ShapeCase{"no_items_prepared", 4, 4, 0, true},
                                         ShapeCase{"one_thread", 1, 4, 50, false},
                                         ShapeCase{"one_thread_prepared", 1, 4, 50, true},
                                         ShapeCase{"no_thread_asked", 0, 4, 20, false},
                                         ShapeCase{"many_threads", 8, 16, 500, false},
                                         ShapeCase{"many_threads_prepared", 8, 16, 500, true},
                                         ShapeCase{"window_of_one", 8, 1, 100, false},
                                         ShapeCase{"window_below_one", 4, 0, 50, true},
                                         ShapeCase{"window_smaller_than_threads", 8, 3, 300, false},
                                         ShapeCase{"window_smaller_than_threads_prepared", 8, 3, 300, true},
                                         ShapeCase{"more_threads_than_items", 16, 16, 3, false},
                                         ShapeCase{"one_item", 4, 4, 1, true}),
                         [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// A later item finishes before an earlier one is even past its work: the earlier one is
// still taken first.
TEST(OrderedWork, TakesWaitForTheEarlierItem) {
    std::mutex lock;
    std::condition_variable changed;
    bool second_done = false;
    std::vector<int64_t> taken;
    const auto work = [&](int64_t i, int) {
        std::unique_lock<std::mutex> hold(lock);
        if (i == 0) {
            changed.wait(hold, [&] { return second_done; });
        } else if (i == 1) {
            second_done = true;
            changed.notify_all();
        }
        return true;
    };
    const ordered_outcome out =
        run_ordered_work(4, {2, 4}, work, [&](int64_t i) { taken.push_back(i); return true; });
    EXPECT_EQ(out.failed, ordered_step::none);
    EXPECT_EQ(taken, zero_to(4));
}

// On one thread everything runs on the caller, step after step.
TEST(OrderedWork, OneThreadRunsOnTheCaller) {
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::string> steps;
    bool elsewhere = false;
    run_ordered_work(
        2, {1, 8},
        [&](int64_t i, int worker) {
            elsewhere |= std::this_thread::get_id() != caller || worker != 0;
            steps.push_back("work " + std::to_string(i));
            return true;
        },
        [&](int64_t i) { steps.push_back("take " + std::to_string(i)); return true; },
        [&](int64_t i) { steps.push_back("prepare " + std::to_string(i)); return true; });
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(steps, (std::vector<std::string>{"prepare 0", "work 0", "take 0", "prepare 1", "work 1", "take 1"}));
}

// The worker threads do not take the signals that end a run; the caller's mask is as it was.
TEST(OrderedWork, WorkersStartWithTheEndingSignalsBlocked) {
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
    ASSERT_EQ(sigismember(&before, SIGINT), 0);
    std::atomic<int> unblocked{0};
    run_ordered_work(
        16, {4, 8},
        [&](int64_t, int) {
            sigset_t now;
            if (pthread_sigmask(SIG_SETMASK, nullptr, &now) != 0 || sigismember(&now, SIGINT) != 1 ||
                sigismember(&now, SIGTERM) != 1) {
                ++unblocked;
            }
            return true;
        },
        [](int64_t) { return true; });
    EXPECT_EQ(unblocked.load(), 0);
    sigset_t after;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    EXPECT_EQ(sigismember(&after, SIGINT), 0);
}

// The use the tool's frame loop makes of it: prepare(i) takes slot i % window (the task's
// box and files), the work uses it, take(i) gives it back; after a failure the caller gives
// back the slots of the items prepared and never taken. No slot is ever taken twice, and
// every one comes back, whether the run ends well or not.
TEST(OrderedWork, SlotsOfTheWindowAreNeverShared) {
    for (int64_t fail_at : {int64_t{-1}, int64_t{150}}) {
        constexpr int64_t window = 5;
        std::vector<std::atomic<int>> held(window);
        std::atomic<bool> shared{false};
        const auto slot = [&](int64_t i) -> std::atomic<int>& { return held[static_cast<std::size_t>(i % window)]; };
        const ordered_outcome out = run_ordered_work(
            400, {4, window},
            [&](int64_t i, int) {
                if (slot(i).load() != 1) {
                    shared = true;
                }
                return i != fail_at;
            },
            [&](int64_t i) {
                slot(i) = 0;
                return true;
            },
            [&](int64_t i) {
                if (slot(i).exchange(1) != 0) {
                    shared = true;
                }
                return true;
            });
        for (int64_t i = out.taken; i < out.prepared; ++i) {
            slot(i) = 0;  // prepared, never taken: given back by the caller
        }
        EXPECT_FALSE(shared.load()) << "failing at " << fail_at;
        for (const std::atomic<int>& h : held) {
            EXPECT_EQ(h.load(), 0) << "failing at " << fail_at;
        }
        EXPECT_EQ(out.taken, fail_at < 0 ? 400 : fail_at);
    }
}

struct FailureCase {
    const char* name;
    ordered_step step;  // which step fails
    int64_t at;         // on which item
    int threads;
    int64_t window;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class OrderedFailures : public testing::TestWithParam<FailureCase> {};

// The first failure ends the run: every item before it is taken, none after it, and no
// item is begun further than a window past it.
TEST_P(OrderedFailures, FirstFailureStopsTheRest) {
    const FailureCase& c = GetParam();
    constexpr int64_t count = 1000;
    record r;
    const auto work = [&](int64_t i, int) {
        r.add(r.worked, i);
        return !(c.step == ordered_step::work && i == c.at);
    };
    const auto take = [&](int64_t i) {
        r.add(r.taken, i);
        return !(c.step == ordered_step::take && i == c.at);
    };
    const auto prepare = [&](int64_t i) {
        r.add(r.prepared, i);
        return !(c.step == ordered_step::prepare && i == c.at);
    };
    const ordered_outcome out = run_ordered_work(count, {c.threads, c.window}, work, take, prepare);
    EXPECT_EQ(out.failed, c.step);
    EXPECT_EQ(out.index, c.at);
    const int64_t takes = c.step == ordered_step::take ? c.at + 1 : c.at;
    EXPECT_EQ(r.taken, zero_to(takes));
    EXPECT_EQ(out.taken, c.at);
    const int64_t last_worked = r.worked.empty() ? -1 : *std::max_element(r.worked.begin(), r.worked.end());
    EXPECT_LT(last_worked, c.at + std::max<int64_t>(c.window, 1));
    if (c.step == ordered_step::prepare) {
        EXPECT_LT(last_worked, c.at);
        EXPECT_EQ(r.prepared.back(), c.at);
    }
    EXPECT_EQ(out.started, static_cast<int64_t>(r.worked.size()));
    EXPECT_EQ(out.prepared, static_cast<int64_t>(r.prepared.size()) - (c.step == ordered_step::prepare ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, OrderedFailures,
    testing::Values(FailureCase{"work_many_threads", ordered_step::work, 37, 8, 8},
                    FailureCase{"work_first_item", ordered_step::work, 0, 8, 8},
                    FailureCase{"work_one_thread", ordered_step::work, 5, 1, 8},
                    FailureCase{"work_window_of_one", ordered_step::work, 9, 4, 1},
                    FailureCase{"take_many_threads", ordered_step::take, 20, 8, 4},
                    FailureCase{"take_one_thread", ordered_step::take, 3, 1, 4},
                    FailureCase{"prepare_many_threads", ordered_step::prepare, 12, 8, 6},
                    FailureCase{"prepare_first_item", ordered_step::prepare, 0, 8, 6},
                    FailureCase{"prepare_one_thread", ordered_step::prepare, 4, 1, 6}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A later item that fails before an earlier one does is not the one reported: the order of
// the items decides, not the order in time.
TEST(OrderedWork, TheFailureReportedIsTheFirstInOrder) {
    std::mutex lock;
    std::condition_variable changed;
    bool later_failed = false;
    const auto work = [&](int64_t i, int) {
        std::unique_lock<std::mutex> hold(lock);
        if (i == 1) {
            changed.wait(hold, [&] { return later_failed; });
            return false;
        }
        if (i == 2) {
            later_failed = true;
            changed.notify_all();
            return false;
        }
        return true;
    };
    std::vector<int64_t> taken;
    const ordered_outcome out =
        run_ordered_work(10, {3, 4}, work, [&](int64_t i) { taken.push_back(i); return true; });
    EXPECT_EQ(out.failed, ordered_step::work);
    EXPECT_EQ(out.index, 1);
    EXPECT_EQ(taken, zero_to(1));
}

// An exception out of a work comes out of the call in its place in the order, after the
// items before it are taken.
TEST(OrderedWork, AnExceptionComesOutInOrder) {
    for (int threads : {1, 6}) {
        std::vector<int64_t> taken;
        EXPECT_THROW(run_ordered_work(
                         100, {threads, 8},
                         [](int64_t i, int) {
                             if (i == 7) {
                                 throw std::runtime_error("no memory");
                             }
                             return true;
                         },
                         [&](int64_t i) { taken.push_back(i); return true; }),
                     std::runtime_error);
        EXPECT_EQ(taken, zero_to(7)) << threads << " threads";
    }
}

// An exception out of a take stops the workers before it leaves the call.
TEST(OrderedWork, AnExceptionFromATakeStopsTheWorkers) {
    std::atomic<int64_t> worked{0};
    EXPECT_THROW(run_ordered_work(
                     1000, {6, 4},
                     [&](int64_t, int) { ++worked; return true; },
                     [](int64_t i) {
                         if (i == 3) {
                             throw std::runtime_error("full");
                         }
                         return true;
                     }),
                 std::runtime_error);
    EXPECT_LE(worked.load(), 3 + 4);
}

}  // namespace
