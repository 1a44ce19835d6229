// The ordered-work loop: workers take items in increasing order while the window lets
// them, the calling thread prepares items ahead and takes the results in order.
#include "ordered_work.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>

#include "whole_file.h"

namespace {

enum class slot_state : unsigned char { pending, ok, failed };

struct shared_state {
    std::mutex lock;
    std::condition_variable may_start;  // an item may start, or the end
    std::condition_variable finished;   // a worker finished an item
    int64_t count = 0;
    int64_t window = 1;
    bool with_prepare = false;
    int64_t prepared = 0;  // items below this are prepared (with a prepare step)
    int64_t next = 0;      // the next item a worker begins
    int64_t taken = 0;     // items below this are taken
    int64_t stop_at = INT64_MAX;  // the lowest item known to have failed: nothing from it on begins
    bool stop = false;
    // one slot per item under way, item i in slot i % window
    std::vector<slot_state> slots;
    std::vector<std::exception_ptr> thrown;

    // Items below this may be given to a worker.
    int64_t ready() const {
        const int64_t limit = with_prepare ? prepared : std::min(count, taken + window);
        return std::min(limit, stop_at);
    }
};

void work_items(shared_state& s, const std::function<bool(int64_t, int)>& work, int number) {
    std::unique_lock<std::mutex> hold(s.lock);
    for (;;) {
        s.may_start.wait(hold, [&] { return s.stop || s.next < s.ready() || s.next >= std::min(s.count, s.stop_at); });
        if (s.stop || s.next >= std::min(s.count, s.stop_at)) {
            return;
        }
        const int64_t i = s.next++;
        hold.unlock();
        bool went = false;
        std::exception_ptr error;
        try {
            went = work(i, number);
        } catch (...) {
            error = std::current_exception();
        }
        hold.lock();
        const std::size_t slot = static_cast<std::size_t>(i % s.window);
        s.slots[slot] = went ? slot_state::ok : slot_state::failed;
        s.thrown[slot] = error;
        if (!went && i < s.stop_at) {
            s.stop_at = i;
            s.may_start.notify_all();  // the others may stop waiting
        }
        if (i == s.taken) {
            s.finished.notify_one();  // the calling thread waits for no other
        }
    }
}

// Stops the workers and waits for them, however the calling thread leaves.
struct workers_joined {
    shared_state& s;
    std::vector<std::thread>& threads;
    ~workers_joined() {
        {
            std::lock_guard<std::mutex> hold(s.lock);
            s.stop = true;
        }
        s.may_start.notify_all();
        for (std::thread& t : threads) {
            t.join();
        }
    }
};

ordered_outcome one_by_one(int64_t count, const std::function<bool(int64_t, int)>& work,
                           const std::function<bool(int64_t)>& take, const std::function<bool(int64_t)>& prepare) {
    ordered_outcome out;
    for (int64_t i = 0; i < count; ++i) {
        if (prepare && !prepare(i)) {
            out.failed = ordered_step::prepare;
            out.index = i;
            return out;
        }
        out.prepared = i + 1;
        out.started = i + 1;
        if (!work(i, 0)) {
            out.failed = ordered_step::work;
            out.index = i;
            return out;
        }
        if (!take(i)) {
            out.failed = ordered_step::take;
            out.index = i;
            return out;
        }
        out.taken = i + 1;
    }
    return out;
}

}  // namespace

ordered_outcome run_ordered_work(int64_t count, const ordered_work_plan& plan,
                                 const std::function<bool(int64_t, int)>& work,
                                 const std::function<bool(int64_t)>& take,
                                 const std::function<bool(int64_t)>& prepare) {
    if (count <= 0) {
        return {};
    }
    const int64_t window = std::min(count, std::max<int64_t>(1, plan.window));
    const int64_t wanted = std::min<int64_t>(plan.threads, count);
    if (wanted <= 1) {
        return one_by_one(count, work, take, prepare);
    }
    shared_state s;
    s.count = count;
    s.window = window;
    s.with_prepare = static_cast<bool>(prepare);
    s.slots.assign(static_cast<std::size_t>(window), slot_state::pending);
    s.thrown.resize(static_cast<std::size_t>(window));

    std::vector<std::thread> threads;
    {
        sigset_t before;
        const bool blocked = block_whole_file_signals(&before);
        try {
            threads.reserve(static_cast<std::size_t>(wanted));
            for (int k = 0; k < wanted; ++k) {
                threads.emplace_back(work_items, std::ref(s), std::cref(work), k);
            }
        } catch (const std::system_error&) {
            // as many threads as could be had
        } catch (const std::bad_alloc&) {
        }
        if (blocked) {
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
        }
    }
    if (threads.empty()) {
        return one_by_one(count, work, take, prepare);
    }

    ordered_outcome out;
    std::exception_ptr rethrow;
    {
        workers_joined joined{s, threads};
        int64_t prepare_failed = -1;
        std::unique_lock<std::mutex> hold(s.lock);
        while (s.taken < count) {
            const int64_t i = s.taken;
            if (i == prepare_failed) {
                out.failed = ordered_step::prepare;
                out.index = i;
                break;
            }
            const std::size_t slot = static_cast<std::size_t>(i % window);
            if (i < s.next && s.slots[slot] != slot_state::pending) {
                const bool went = s.slots[slot] == slot_state::ok;
                rethrow = s.thrown[slot];
                s.slots[slot] = slot_state::pending;
                s.thrown[slot] = nullptr;
                if (!went) {
                    out.failed = ordered_step::work;
                    out.index = i;
                    break;
                }
                hold.unlock();
                const bool kept = take(i);  // an exception: the workers are stopped and joined
                hold.lock();
                if (!kept) {
                    out.failed = ordered_step::take;
                    out.index = i;
                    break;
                }
                ++s.taken;
                s.may_start.notify_one();  // one more item may start
                continue;
            }
            if (s.with_prepare && prepare_failed < 0 && s.prepared < std::min(count, s.stop_at) &&
                s.prepared < s.taken + window) {
                const int64_t p = s.prepared;
                hold.unlock();
                const bool ready = prepare(p);
                hold.lock();
                if (!ready) {
                    prepare_failed = p;
                    s.stop_at = std::min(s.stop_at, p);
                    s.may_start.notify_all();
                    continue;
                }
                ++s.prepared;
                s.may_start.notify_one();
                continue;
            }
            s.finished.wait(hold);
        }
        s.stop = true;
        hold.unlock();
    }
    // every thread is joined here
    out.prepared = s.with_prepare ? s.prepared : s.next;
    out.started = s.next;
    out.taken = s.taken;
    if (rethrow) {
        std::rethrow_exception(rethrow);
    }
    return out;
}
