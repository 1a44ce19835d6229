// The frame loop: one turn for one frame index (its frames decoded, composed into the
// box, written as an image, the frame bitmaps released), and the loop over a range of
// frames. Without a window, the image of one frame is written on a second thread while
// the next frame is decoded into a second box; every line a turn prints still comes out
// in frame order, where and when the turns one after the other would print it.
#include "cellcut.h"

#include <allegro.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "whole_file.h"

namespace {

void release_frame_bitmaps(bool with_skill) {
    if (body.frame_bmp) {
        destroy_bitmap(body.frame_bmp);
        body.frame_bmp = nullptr;
    }
    if (with_skill && skill.frame_bmp) {
        destroy_bitmap(skill.frame_bmp);
        skill.frame_bmp = nullptr;
    }
}

// The threads that decode the frames of a run without a window into boxes of their own
// and write the bytes of the images, each taking the image asked for first that no other
// has taken, while the main thread reads the frames of the next images. Only the bytes:
// the main thread reads every frame's data, opens each file and names it, in frame
// order, and prints every line. So every name a file gets or loses comes from the thread
// that takes the signals which end a run (they are blocked in these), and the handler
// that removes the hidden file of an interrupted write never runs while another thread
// makes one.
constexpr int most_workers = 3;
// The images in flight: one for each worker, one being read by the main thread and one
// being finished by it.
constexpr int slots = most_workers + 2;
static_assert(slots <= images_in_flight, "no more images are begun at once than said");

struct image_job {
    image_frames frames;      // read by the main thread
    BITMAP* image = nullptr;  // the box the frames are drawn into
    whole_file file;          // begun for the image by the main thread
    bool write = false;       // the file is begun: the image is to be written
    int64_t order = 0;        // the turn that asked for it
    int error = 0;            // what writing its bytes gave (an errno value, or 0)
    bool asked = false;       // to be drawn (and written)
    bool taken = false;       // being drawn or written
};

struct image_workers {
    std::mutex lock;
    std::condition_variable changed;
    std::thread threads[most_workers];
    int started = 0;
    image_job jobs[slots];  // one for each turn in flight
    bool stop = false;
};

// The job asked for first that no thread has taken, or null.
image_job* next_job(image_workers& w) {
    image_job* first = nullptr;
    for (image_job& job : w.jobs) {
        if (job.asked && !job.taken && (!first || job.order < first->order)) {
            first = &job;
        }
    }
    return first;
}

void draw_and_write_images(image_workers& w) {
    std::unique_lock<std::mutex> hold(w.lock);
    for (;;) {
        image_job* job = nullptr;
        w.changed.wait(hold, [&] { return (job = next_job(w)) != nullptr || w.stop; });
        if (!job) {
            return;
        }
        job->taken = true;
        hold.unlock();
        draw_image_frames(job->frames, job->image);
        const int error = job->write ? write_tga_bytes(job->file, job->image) : 0;
        hold.lock();
        job->error = error;
        job->asked = false;
        job->taken = false;
        w.changed.notify_all();
    }
}

// Starts up to `count` threads, with the signals that end a run blocked in them. False
// when no thread can be had.
bool start_workers(image_workers& w, int count) {
    sigset_t before;
    block_whole_file_signals(&before);
    try {
        while (w.started < count) {
            w.threads[w.started] = std::thread(draw_and_write_images, std::ref(w));
            ++w.started;
        }
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return w.started > 0;
}

void ask_for_image(image_workers& w, image_job& job, int64_t order) {
    std::lock_guard<std::mutex> hold(w.lock);
    job.order = order;
    job.asked = true;
    w.changed.notify_all();
}

// Waits until no thread draws or writes the job's image any more; returns what writing
// it gave.
int job_done(image_workers& w, image_job& job) {
    std::unique_lock<std::mutex> hold(w.lock);
    w.changed.wait(hold, [&job] { return !job.asked; });
    return job.error;
}

void stop_workers(image_workers& w) {
    {
        std::lock_guard<std::mutex> hold(w.lock);
        w.stop = true;
        w.changed.notify_all();
    }
    for (int k = 0; k < w.started; ++k) {
        w.threads[k].join();
    }
    w.started = 0;
}

// One turn of the overlapped loop, from the reading of its frames to its last line (why
// a frame could not be read is kept with the frames).
struct turn_state {
    bool in_flight = false;  // read, and not yet finished
    int begun = 0;           // what beginning its file gave (an errno value, or 0)
};

// What the overlapped loop holds, given back however the loop ends (also by an exception
// out of a turn, for want of memory): the threads stopped, a file whose image was not
// finished abandoned (nothing of it is left), the other boxes destroyed and the run's own
// box in `box` again.
struct overlapped_loop {
    image_workers workers;
    turn_state turns[slots];
    BITMAP* boxes[slots] = {};

    overlapped_loop() = default;
    overlapped_loop(const overlapped_loop&) = delete;
    overlapped_loop& operator=(const overlapped_loop&) = delete;
    ~overlapped_loop() {
        if (workers.started > 0) {
            for (int slot = 0; slot < slots; ++slot) {
                if (turns[slot].in_flight) {
                    job_done(workers, workers.jobs[slot]);
                    if (workers.jobs[slot].write) {
                        abandon_whole_file(workers.jobs[slot].file);
                    }
                }
            }
            stop_workers(workers);
        }
        box = boxes[0];
        for (int slot = 1; slot < slots; ++slot) {
            if (boxes[slot]) {
                destroy_bitmap(boxes[slot]);
            }
        }
    }
};

int convert_one_by_one(frame_range range) {
    int status = 0;
    for (int64_t k = range.start; k < range.end; ++k) {
        if (convert_frame(static_cast<int32_t>(k)) != 0) {
            status = 1;
        }
    }
    return status;
}

}  // namespace

int frame_loop_workers() {
    // one of the processors is the main thread's
    const int processors = worker_count(most_workers + 1);
    return processors > 1 ? processors - 1 : 1;
}

bool skill_frame_of(int32_t i) { return run_options.use_skill && i < frame_count(skill); }

int convert_frame(int32_t i) {
    if (decodes_into_box()) {
        if (compose_into_box(i) != 0) {
            return 1;  // an image without one of its frames would be wrong: none is written
        }
        if (blur_line_due(i)) {
            std::printf("BLUR\n");
        }
        return write_box_image(i);
    }
    bool decoded = decode_frame(body_f, i, body) == 0;
    const bool with_skill = skill_frame_of(i);
    if (with_skill && decode_frame(skill_f, i, skill) != 0) {
        decoded = false;
    }
    const int status = (!decoded || compose_frame(i) != 0) ? 1 : 0;
    release_frame_bitmaps(with_skill);
    return status;
}

int convert_frames(frame_range range, int64_t overlap_from_pixels) {
    if (!decodes_into_box() || range.end - range.start < 2 || int64_t{box->w} * box->h < overlap_from_pixels) {
        return convert_one_by_one(range);
    }
    overlapped_loop loop;
    loop.boxes[0] = box;
    for (int slot = 1; slot < slots; ++slot) {
        loop.boxes[slot] = create_bitmap(box->w, box->h);
        if (!loop.boxes[slot]) {
            return convert_one_by_one(range);
        }
        if (box->line[0] != box->dat) {
            lay_lines_bottom_up(loop.boxes[slot]);  // as the first one's lines are
        }
    }
    if (!start_workers(loop.workers, frame_loop_workers())) {
        return convert_one_by_one(range);
    }

    // Turn t reads its frames (keeping what reading says), begins its file and hands both
    // to the workers; then the main thread finishes turn t - (slots - 1), the oldest in
    // flight: waits for its image, names its file and prints all that turn has to say,
    // in the order a turn on its own prints it. So every line comes in the order of the
    // turns one by one, while the workers draw and write the images of the turns between.
    int status = 0;
    auto finish_turn = [&](int64_t turn) {
        const int slot = static_cast<int>(turn % slots);
        turn_state& state = loop.turns[slot];
        if (!state.in_flight) {
            return;
        }
        image_job& job = loop.workers.jobs[slot];
        int error = job_done(loop.workers, job);
        state.in_flight = false;
        for (const refusal& why : job.frames.refusals) {
            say_refusal(why);
        }
        if (!job.frames.body_read || (job.frames.with_skill && !job.frames.skill_read)) {
            status = 1;  // no image: it would be wrong without one of its frames
            return;
        }
        if (blur_line_due(job.frames.index)) {
            std::printf("BLUR\n");
        }
        if (state.begun != 0) {
            error = state.begun;
        } else if (error == 0) {
            error = finish_whole_file(job.file);
        }
        if (report_image_write(job.frames.index, error) != 0) {
            status = 1;
        }
    };
    const int64_t turns = range.end - range.start;
    for (int64_t turn = 0; turn < turns; ++turn) {
        const int slot = static_cast<int>(turn % slots);
        turn_state& state = loop.turns[slot];
        image_job& job = loop.workers.jobs[slot];
        state = turn_state{};
        state.in_flight = true;
        box = loop.boxes[slot];
        const bool read = read_image_frames(static_cast<int32_t>(range.start + turn), job.frames, true) == 0;
        job.image = box;
        job.write = false;
        if (read) {
            state.begun = begin_tga(image_name(job.frames.index).c_str(), box, job.file);
            job.write = state.begun == 0;
            ask_for_image(loop.workers, job, turn);
        }
        if (turn >= slots - 1) {
            finish_turn(turn - (slots - 1));
        }
    }
    for (int64_t turn = turns > slots - 1 ? turns - (slots - 1) : 0; turn < turns; ++turn) {
        finish_turn(turn);
    }
    return status;
}
