// Work shared over threads: a plain parallel loop, and the ordered-work loop with codes
// for results (the sheet's cuts and the GIF's frames, written as they come).
#include "export.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <signal.h>

#include "ordered_work.h"
#include "whole_file.h"

namespace {

// Threads are started with the signals that end a run blocked, as the frame loop starts
// its own: an interrupt is taken by the thread that started them, which is the only
// one that names files, so that the handler that removes the files under way never runs
// while another thread is naming one it does not know of yet.
class start_blocked {
public:
    start_blocked() : held_(block_whole_file_signals(&before_)) {}
    ~start_blocked() {
        if (held_) {
            pthread_sigmask(SIG_SETMASK, &before_, nullptr);
        }
    }
    start_blocked(const start_blocked&) = delete;
    start_blocked& operator=(const start_blocked&) = delete;

private:
    sigset_t before_;
    bool held_ = false;
};

}  // namespace

void run_parallel(int jobs, int64_t count, const std::function<void(int64_t)>& task) {
    std::atomic<int64_t> next{0};
    auto work = [&] {
        for (int64_t i; (i = next.fetch_add(1)) < count;) {
            task(i);
        }
    };
    const int64_t helpers = std::min<int64_t>(jobs, count) - 1;
    std::vector<std::thread> threads;
    {
        start_blocked blocked;
        for (int64_t k = 0; k < helpers; ++k) {
            try {
                threads.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // fewer threads: the work still gets done
            }
        }
    }
    work();
    for (std::thread& t : threads) {
        t.join();
    }
}

int run_in_order(int jobs, int64_t count, int64_t window, const std::function<int(int64_t)>& produce,
                 const std::function<int(int64_t)>& consume) {
    if (count <= 0) {
        return 0;
    }
    // each item's code in the slot the window gives it
    const int64_t slots = std::min(count, std::max<int64_t>(window, 1));
    std::vector<int> made(static_cast<std::size_t>(slots), 0);
    int used = 0;
    const ordered_outcome out = run_ordered_work(
        count, ordered_work_plan{jobs, slots},
        [&](int64_t i, int) {
            int& code = made[static_cast<std::size_t>(i % slots)];
            code = produce(i);
            return code == 0;
        },
        [&](int64_t i) {
            used = consume(i);
            return used == 0;
        });
    switch (out.failed) {
    case ordered_step::work:
        return made[static_cast<std::size_t>(out.index % slots)];
    case ordered_step::take:
        return used;
    default:
        return 0;
    }
}
