// The frames of cellcut-pack packed on several threads: the loop that hands the frames
// out and takes the results back in order, and how many threads the memory cap lets
// work at once. Nothing here knows what a frame is.
#include "pack.h"

#include <algorithm>
#include <cstdlib>

#include "ordered_work.h"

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
    // frames done run well ahead of their takes: the threads never wait on a slow one
    const int64_t window = std::max<int64_t>(16 * int64_t{std::max(jobs, 1)}, 256);
    const ordered_outcome out = run_ordered_work(
        count - first, ordered_work_plan{jobs, window}, [&](int64_t i, int worker) { return work(first + i, worker); },
        [&](int64_t i) {
            take(first + i);
            return true;
        });
    if (out.failed == ordered_step::work) {
        take(first + out.index);  // the frame that failed is taken last
    }
}
