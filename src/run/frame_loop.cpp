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

// The thread that writes the bytes of the images of a run without a window, in the
// order they are asked for; while it writes one, the next can be asked for. Only the
// bytes: the main thread opens each file and names it, so that every name a file gets or
// loses comes from the thread that takes the signals which end a run (they are blocked
// in this one), and the handler that removes the hidden file of an interrupted write
// never runs while another thread makes one.
struct image_job {
    whole_file file;        // begun for the image by the main thread
    BITMAP* image = nullptr;  // the box to write into it
    int32_t index = 0;      // the frame it is the image of
    int error = 0;          // what writing its bytes gave (an errno value, or 0)
    bool asked = false;     // to be written, or being written
};

struct image_writer {
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
    image_job jobs[2];  // taken in turn
    bool stop = false;
};

void write_asked_images(image_writer& w) {
    std::unique_lock<std::mutex> hold(w.lock);
    for (int next = 0;; next = 1 - next) {
        image_job& job = w.jobs[next];
        w.changed.wait(hold, [&] { return job.asked || w.stop; });
        if (!job.asked) {
            return;
        }
        hold.unlock();
        const int error = write_tga_bytes(job.file, job.image);
        hold.lock();
        job.error = error;
        job.asked = false;
        w.changed.notify_all();
    }
}

// Starts the writing thread, with the signals that end a run blocked in it. False when
// no thread can be had.
bool start_writer(image_writer& w) {
    sigset_t ending;
    sigset_t before;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        sigaddset(&ending, sig);
    }
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    bool started = true;
    try {
        w.thread = std::thread(write_asked_images, std::ref(w));
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

void ask_for_image(image_writer& w, image_job& job) {
    std::lock_guard<std::mutex> hold(w.lock);
    job.asked = true;
    w.changed.notify_all();
}

// Waits until the bytes of the job's image are written, gives the file its name and
// prints what a failure prints. Returns 0, or 1 when the image could not be written.
int finish_image(image_writer& w, image_job& job) {
    int error = 0;
    {
        std::unique_lock<std::mutex> hold(w.lock);
        w.changed.wait(hold, [&job] { return !job.asked; });
        error = job.error;
    }
    if (error == 0) {
        error = finish_whole_file(job.file);
    }
    return report_image_write(job.index, error);
}

void stop_writer(image_writer& w) {
    {
        std::lock_guard<std::mutex> hold(w.lock);
        w.stop = true;
        w.changed.notify_all();
    }
    w.thread.join();
}

// What the overlapped loop holds, given back however the loop ends (also by an exception
// out of a turn, for want of memory): the writing thread stopped, a file whose image was
// not finished abandoned (nothing of it is left), the second box destroyed and the run's
// own box in `box` again.
struct overlapped_loop {
    image_writer writer;
    bool in_flight[2] = {false, false};
    BITMAP* boxes[2] = {nullptr, nullptr};

    overlapped_loop() = default;
    overlapped_loop(const overlapped_loop&) = delete;
    overlapped_loop& operator=(const overlapped_loop&) = delete;
    ~overlapped_loop() {
        if (writer.thread.joinable()) {
            for (int turn : {0, 1}) {
                if (in_flight[turn]) {
                    std::unique_lock<std::mutex> hold(writer.lock);
                    writer.changed.wait(hold, [&] { return !writer.jobs[turn].asked; });
                    hold.unlock();
                    abandon_whole_file(writer.jobs[turn].file);
                }
            }
            stop_writer(writer);
        }
        box = boxes[0];
        if (boxes[1]) {
            destroy_bitmap(boxes[1]);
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
    loop.boxes[1] = create_bitmap(box->w, box->h);
    if (loop.boxes[1] && box->line[0] != box->dat) {
        lay_lines_bottom_up(loop.boxes[1]);  // as the first one's lines are
    }
    if (!loop.boxes[1] || !start_writer(loop.writer)) {
        return convert_one_by_one(range);
    }

    // Turn t decodes its frames into box t % 2, begins its file and asks for its bytes
    // while the bytes of turn t - 1's image are still being written from the other box;
    // then it waits for those, names that file and prints what turn t - 1's image gave,
    // and only then what turn t itself has to say. So what is printed comes in the
    // order of the turns one by one, and the writing thread always has the next image.
    int status = 0;
    for (int64_t k = range.start; k < range.end; ++k) {
        const int32_t i = static_cast<int32_t>(k);
        const int turn = static_cast<int>((k - range.start) % 2);
        const int before = 1 - turn;
        box = loop.boxes[turn];
        std::string held;
        hold_diagnostics(&held);
        const bool composed = compose_into_box(i) == 0;
        hold_diagnostics(nullptr);
        image_job& job = loop.writer.jobs[turn];
        int begun = 0;
        if (composed) {
            job.image = box;
            job.index = i;
            begun = begin_tga(image_name(i).c_str(), box, job.file);
            if (begun == 0) {
                ask_for_image(loop.writer, job);
                loop.in_flight[turn] = true;
            }
        }
        if (loop.in_flight[before]) {
            loop.in_flight[before] = false;
            if (finish_image(loop.writer, loop.writer.jobs[before]) != 0) {
                status = 1;
            }
        }
        print_held_diagnostics(held);
        if (!composed) {
            status = 1;
            continue;
        }
        if (blur_line_due(i)) {
            std::printf("BLUR\n");
        }
        if (report_image_write(i, begun) != 0) {
            status = 1;
        }
    }
    for (int turn : {0, 1}) {
        // the last turn's image; the one before it was finished by the last turn
        if (loop.in_flight[turn]) {
            loop.in_flight[turn] = false;
            if (finish_image(loop.writer, loop.writer.jobs[turn]) != 0) {
                status = 1;
            }
        }
    }
    return status;
}
