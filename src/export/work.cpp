// Work shared over threads: a plain parallel loop, and a loop whose results are used in
// order on the calling thread while later ones are still being made (the sheet's cuts
// and the GIF's frames, written as they come).
#include "export.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <signal.h>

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
    if (window < 1) {
        window = 1;
    }
    std::mutex lock;
    std::condition_variable changed;
    int64_t next = 0;       // the next index to produce
    int64_t consumed = 0;   // indices below this are consumed
    bool stop = false;
    std::map<int64_t, int> done;  // produced, not yet consumed: their results
    auto work = [&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            changed.wait(hold, [&] { return stop || next >= count || next < consumed + window; });
            if (stop || next >= count) {
                return;
            }
            const int64_t i = next++;
            hold.unlock();
            const int result = produce(i);
            hold.lock();
            done[i] = result;
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    const int64_t workers = std::max<int64_t>(1, std::min<int64_t>(jobs, count));
    {
        start_blocked blocked;
        for (int64_t k = 0; k < workers; ++k) {
            try {
                threads.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    int outcome = 0;
    if (threads.empty()) {
        // no thread at all could be had: everything on this one
        for (int64_t i = 0; i < count && outcome == 0; ++i) {
            outcome = produce(i);
            if (outcome == 0) {
                outcome = consume(i);
            }
        }
        return outcome;
    }
    {
        std::unique_lock<std::mutex> hold(lock);
        while (consumed < count) {
            changed.wait(hold, [&] { return done.count(consumed) != 0; });
            const int result = done[consumed];
            done.erase(consumed);
            if (result != 0) {
                outcome = result;
                break;
            }
            hold.unlock();
            const int used = consume(consumed);
            hold.lock();
            if (used != 0) {
                outcome = used;
                break;
            }
            ++consumed;
            changed.notify_all();
        }
        stop = true;
        changed.notify_all();
    }
    for (std::thread& t : threads) {
        t.join();
    }
    return outcome;
}
