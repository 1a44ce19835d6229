// Work done on several threads and used in order: work(i, worker) runs on worker threads
// as soon as item i may start, take(i) runs on the calling thread in increasing order of i
// as each result becomes ready. Used by every program of the family that writes what its
// threads make in a fixed order (the export's sheet cuts and GIF frames, the packer's
// frames, the tool's images).
#pragma once

#include <cstdint>
#include <functional>

struct ordered_work_plan {
    // Worker threads to start. With 1 or less, or when no thread can be had, everything
    // runs on the calling thread as worker 0: prepare(i), work(i), take(i), item after item.
    int threads = 1;
    // The most items under way at once: begun (prepared, or given to a worker) and not yet
    // taken. Item j is begun only once every item up to j - window is taken, so i % window
    // names a slot no other item under way holds. Less than 1 counts as 1; more than the
    // count of items as that count. The loop keeps a few bytes for each slot.
    int64_t window = 1;
};

enum class ordered_step { none, prepare, work, take };

struct ordered_outcome {
    ordered_step failed = ordered_step::none;  // what failed first in the order of items
    int64_t index = -1;                        // the item it failed on, or -1
    // Items from 0 to prepared - 1 were prepared (without a prepare step, given out), items
    // from 0 to started - 1 had their work begun (and finished) by the time the call
    // returned, items from 0 to taken - 1 were taken. After a failure the items from taken
    // (or index + 1) to started - 1 were worked and never taken: the caller gives back
    // what they hold.
    int64_t prepared = 0;
    int64_t started = 0;
    int64_t taken = 0;
};

// Runs, for every item from 0 to count - 1: prepare(i) on the calling thread (when given;
// in increasing order of i, ahead of the takes as far as the window lets), then work(i,
// worker) on one of the threads (worker from 0 to threads - 1, each thread a number of its
// own), then take(i) on the calling thread in increasing order of i.
//
// A step that returns false (or throws) is a failure. The first failure in the order of
// items ends the run: no item past a failed one is begun once the failure is known (work
// under way finishes, but is never taken), the items before it are still worked and
// taken, and the call returns which step failed on which item once every thread is done.
// An exception out of a step is thrown again from the call, in that same place of the
// order, after every thread is done.
//
// The threads are started with the signals that end a run blocked, so that only the
// calling thread takes them (it is the one that names and removes files).
ordered_outcome run_ordered_work(int64_t count, const ordered_work_plan& plan,
                                 const std::function<bool(int64_t i, int worker)>& work,
                                 const std::function<bool(int64_t i)>& take,
                                 const std::function<bool(int64_t i)>& prepare = {});
