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

namespace {

// Until the diagnostics can be held back, they are printed as they come.
void hold_diagnostics(std::string*) {}
void print_held_diagnostics(const std::string&) {}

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

// The thread that writes the images of a run without a window, one image at a time.
struct image_writer {
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
    BITMAP* image = nullptr;  // the box to write
    int32_t index = 0;        // the frame it is the image of
    int error = 0;            // what writing the last image gave (an errno value, or 0)
    bool asked = false;       // an image is asked for and not yet written
    bool stop = false;
};

void write_asked_images(image_writer& w) {
    std::unique_lock<std::mutex> hold(w.lock);
    for (;;) {
        w.changed.wait(hold, [&w] { return w.asked || w.stop; });
        if (!w.asked) {
            return;
        }
        BITMAP* image = w.image;
        const int32_t index = w.index;
        hold.unlock();
        const int error = write_tga(image_name(index).c_str(), image);
        hold.lock();
        w.error = error;
        w.asked = false;
        w.changed.notify_all();
    }
}

// Starts the writing thread. The signals that end a run are blocked in it, so that they
// are taken by the main thread, whose handler removes the file being written whichever
// thread writes it. False when no thread can be had.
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

void ask_for_image(image_writer& w, int32_t index, BITMAP* image) {
    std::lock_guard<std::mutex> hold(w.lock);
    w.image = image;
    w.index = index;
    w.asked = true;
    w.changed.notify_all();
}

// Waits for the image asked for last; returns what writing it gave.
int image_written(image_writer& w) {
    std::unique_lock<std::mutex> hold(w.lock);
    w.changed.wait(hold, [&w] { return !w.asked; });
    return w.error;
}

void stop_writer(image_writer& w) {
    {
        std::lock_guard<std::mutex> hold(w.lock);
        w.stop = true;
        w.changed.notify_all();
    }
    w.thread.join();
}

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

int convert_frames(frame_range range) {
    if (!decodes_into_box() || range.end - range.start < 2) {
        return convert_one_by_one(range);
    }
    BITMAP* const first_box = box;
    BITMAP* const second_box = create_bitmap(box->w, box->h);
    image_writer writer;
    if (!second_box || !start_writer(writer)) {
        if (second_box) {
            destroy_bitmap(second_box);
        }
        return convert_one_by_one(range);
    }

    // Turn k decodes into one box while the image of turn k - 1 is written from the
    // other; what turn k prints waits until turn k - 1 has said how its image went.
    int status = 0;
    bool in_flight = false;
    int32_t in_flight_index = 0;
    for (int64_t k = range.start; k < range.end; ++k) {
        const int32_t i = static_cast<int32_t>(k);
        box = (k - range.start) % 2 == 0 ? first_box : second_box;
        std::string held;
        hold_diagnostics(&held);
        const bool composed = compose_into_box(i) == 0;
        hold_diagnostics(nullptr);
        if (in_flight && report_image_write(in_flight_index, image_written(writer)) != 0) {
            status = 1;
        }
        in_flight = false;
        print_held_diagnostics(held);
        if (!composed) {
            status = 1;
            continue;
        }
        if (blur_line_due(i)) {
            std::printf("BLUR\n");
        }
        ask_for_image(writer, i, box);
        in_flight = true;
        in_flight_index = i;
    }
    if (in_flight && report_image_write(in_flight_index, image_written(writer)) != 0) {
        status = 1;
    }
    stop_writer(writer);
    box = first_box;
    destroy_bitmap(second_box);
    return status;
}
