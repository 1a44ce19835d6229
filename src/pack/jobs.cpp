// The frames of cellcut-pack packed on several threads: the loop that hands the frames
// out and takes the results back in order, and how many threads the memory cap lets
// work at once. Nothing here knows what a frame is.
#include "pack.h"

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

std::string pack_memory_cap(int64_t& cap) {
    cap = default_max_output;
    const char* setting = std::getenv("CELLCUT_MAX_OUTPUT");
    if (setting && *setting && !parse_size(setting, cap)) {
        return refusal_text(refusal{refusal_code::output_cap_unreadable, setting}).err.front();
    }
    return "";
}

int64_t frame_work_bytes(int64_t pixels, int64_t files, bool like) {
    const int64_t per_pixel = 4 + 2 * std::max<int64_t>(files, 1) + (like ? 2 : 0) + 1;
    return pixels > (INT64_MAX - 18) / per_pixel ? INT64_MAX : 18 + pixels * per_pixel;
}

int jobs_within_cap(int64_t cap, int64_t each, int jobs) {
    if (each <= 0) {
        return jobs;
    }
    const int64_t fit = cap / each;
    return static_cast<int>(std::min<int64_t>(fit, jobs));
}

void run_in_order(int jobs, int64_t first, int64_t count, const std::function<bool(int64_t, int)>& work,
                  const std::function<void(int64_t)>& take) {
    if (first >= count) {
        return;
    }
    std::atomic<int64_t> next{first};
    // the lowest frame whose work failed: no frame past it is started
    std::atomic<int64_t> stop{INT64_MAX};
    std::mutex lock;
    std::condition_variable finished;
    std::vector<uint8_t> done(static_cast<std::size_t>(count - first), 0);
    std::vector<uint8_t> ok(done.size(), 0);
    auto worker = [&](int number) {
        for (;;) {
            const int64_t i = next.fetch_add(1);
            if (i >= count || i > stop.load()) {
                return;
            }
            const bool went = work(i, number);
            if (!went) {
                int64_t seen = stop.load();
                while (i < seen && !stop.compare_exchange_weak(seen, i)) {
                }
            }
            {
                std::lock_guard<std::mutex> hold(lock);
                done[static_cast<std::size_t>(i - first)] = 1;
                ok[static_cast<std::size_t>(i - first)] = went;
            }
            finished.notify_one();
        }
    };
    std::vector<std::thread> threads;
    const int64_t threads_wanted = std::min<int64_t>(jobs, count - first);
    if (threads_wanted > 1) {
        try {
            for (int k = 0; k < threads_wanted; ++k) {
                threads.emplace_back(worker, k);
            }
        } catch (const std::system_error&) {
            // as many threads as could be had
        }
    }
    if (threads.empty()) {
        for (int64_t i = first; i < count; ++i) {
            const bool went = work(i, 0);
            take(i);
            if (!went) {
                return;
            }
        }
        return;
    }
    for (int64_t i = first; i < count; ++i) {
        bool went;
        {
            std::unique_lock<std::mutex> hold(lock);
            finished.wait(hold, [&] { return done[static_cast<std::size_t>(i - first)] != 0; });
            went = ok[static_cast<std::size_t>(i - first)] != 0;
        }
        take(i);
        if (!went) {
            break;
        }
    }
    for (std::thread& t : threads) {
        t.join();
    }
}
