// The frames of cellcut-pack packed on several threads: how many, and the loop that hands
// the frames out and takes the results back in order. Nothing here knows what a frame is.
#include "pack.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

bool all_digits(const char* text) {
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

int pack_jobs() {
    const char* text = std::getenv("CELLCUT_JOBS");
    if (text && *text) {
        if (!all_digits(text)) {
            return 1;
        }
        while (text[0] == '0' && text[1] != '\0') {
            ++text;
        }
        if (std::strlen(text) > 9) {
            return max_pack_jobs;
        }
        const long value = std::strtol(text, nullptr, 10);
        return value < 1 ? 1 : value > max_pack_jobs ? max_pack_jobs : static_cast<int>(value);
    }
    cpu_set_t cpus;
    int cores = 0;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
        cores = CPU_COUNT(&cpus);
    }
    if (cores < 1) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        cores = online > 0 ? static_cast<int>(online) : 1;
    }
    return cores > max_pack_jobs ? max_pack_jobs : cores;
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
