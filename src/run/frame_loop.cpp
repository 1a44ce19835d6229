// The frame loop: one turn for one frame index (its frames decoded, composed into the
// box, written as an image, the frame bitmaps released), and the loop over a range of
// frames. Without a window, the images are decoded and written on as many threads as the
// run may use, several small images a task, while the main thread reads the next frames;
// every line a turn prints still comes out in frame order, where and when the turns one
// after the other would print it.
#include "cellcut.h"

#include <algorithm>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include "ordered_work.h"
#include "whole_file.h"
#include "window_module.h"

namespace {

void release_frame_bitmaps(const run_context& run, bool with_skill) {
    run.window->release_frame(cellcut_body_slot);
    if (with_skill) {
        run.window->release_frame(cellcut_skill_slot);
    }
}

// The frames of a run without a window are decoded into boxes of their own and the bytes
// of the images written on the ordered loop's threads (run_ordered_work), a task at a
// time, while the main thread reads the frames of the next tasks. A task is a few images
// that follow one another (enough pixels that handing it over costs little against
// drawing and writing them), drawn one after the other into the box of its slot. Only
// the bytes: the main thread reads every frame's data, opens each file and names it, in
// frame order, and prints every line. So every name a file gets or loses comes from the
// thread that takes the signals which end a run (the loop's threads block them), and the
// handler that removes the hidden file of an interrupted write never runs while another
// thread makes one.

// The most threads: every task in flight has a slot, one for each worker, one being read
// by the main thread and one being finished by it, and each image of those a file.
constexpr int most_workers = images_in_flight - 2;

struct image_job {
    image_frames frames;   // read by the main thread
    whole_file file;       // begun for the image by the main thread
    bool open = false;     // the file is begun and neither finished nor abandoned
    int begun = 0;         // what beginning its file gave (an errno value, or 0)
    int error = 0;         // what writing its bytes gave (an errno value, or 0)
};

struct image_task {
    std::vector<image_job> images;  // `count` of them are this task's
    int count = 0;
};

// What the loop holds, given back however it ends (also by an exception out of a step,
// for want of memory, once every thread is done): every file whose image was not
// finished abandoned (nothing of it is left), the other boxes destroyed and the run's own
// box in `home` again.
struct overlapped_loop {
    pixel_box& home;  // the run's own box
    std::vector<image_task> tasks;  // one for each slot of the window
    std::vector<pixel_box> boxes;   // the same

    explicit overlapped_loop(pixel_box& box) : home(box) {}
    overlapped_loop(const overlapped_loop&) = delete;
    overlapped_loop& operator=(const overlapped_loop&) = delete;
    ~overlapped_loop() {
        for (image_task& task : tasks) {
            for (image_job& job : task.images) {
                if (job.open) {
                    abandon_whole_file(job.file);
                    job.open = false;
                }
            }
        }
        if (!boxes.empty() && !boxes[0].empty()) {
            home = std::move(boxes[0]);
        }
    }
};

int convert_one_by_one(run_context& run, frame_range range) {
    int status = 0;
    for (int64_t k = range.start; k < range.end; ++k) {
        if (convert_frame(run, static_cast<int32_t>(k)) != 0) {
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

int frame_loop_files() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= static_cast<rlim_t>(65536)) {
        return images_in_flight;
    }
    // the descriptors open now: the entries of /proc/self/fd, less the one that reads it
    int64_t open_now = -1;
    if (DIR* fds = opendir("/proc/self/fd")) {
        open_now = 0;
        while (const dirent* entry = readdir(fds)) {
            if (entry->d_name[0] != '.') {
                ++open_now;
            }
        }
        closedir(fds);
        --open_now;
    } else {
        open_now = 0;
        for (int fd = 0; fd < static_cast<int>(limit.rlim_cur); ++fd) {
            if (fcntl(fd, F_GETFD) != -1) {
                ++open_now;
            }
        }
    }
    // kept for the run's other files: the copy of a file being named, the record of
    // written files, the folder's lock
    constexpr int64_t kept = 6;
    const int64_t room = static_cast<int64_t>(limit.rlim_cur) - open_now - kept;
    if (room < 2) {
        return 0;
    }
    return room < images_in_flight ? static_cast<int>(room) : images_in_flight;
}

frame_loop_shape frame_loop_shape_of(int64_t box_pixels, int64_t frames, int workers, int files) {
    frame_loop_shape shape;
    const int64_t pixels = box_pixels > 0 ? box_pixels : 1;
    const int64_t box_bytes = pixels * 4;
    const int64_t most_files = files < 2 ? 2 : (files > images_in_flight ? images_in_flight : files);
    int64_t slots = int64_t{workers} + 2;
    if (slots * box_bytes > boxes_in_flight_bytes) {
        slots = boxes_in_flight_bytes / box_bytes;
    }
    if (slots > most_files) {
        slots = most_files;
    }
    // Small images fill a task before the slots are all had: fewer tasks in flight, of more
    // images each, as long as six are, so that the main thread hands over (and wakes a
    // thread for) fewer tasks.
    const int64_t wanted_per_task = std::min<int64_t>(task_pixels / pixels, images_in_flight / 6);
    if (wanted_per_task > 1 && slots > 0 && slots * wanted_per_task > most_files) {
        const int64_t fewer = std::max<int64_t>(most_files / wanted_per_task, std::min<int64_t>(slots, 6));
        if (most_files / fewer > most_files / slots) {
            slots = fewer;
        }
    }
    shape.slots = static_cast<int>(slots < 2 ? 2 : slots);
    int64_t per_task = task_pixels / pixels;
    const int64_t most_per_task = most_files / shape.slots;
    if (per_task > most_per_task) {
        per_task = most_per_task;
    }
    shape.images_per_task = static_cast<int>(per_task < 1 ? 1 : per_task);
    const int64_t tasks = frames > 0 ? (frames + shape.images_per_task - 1) / shape.images_per_task : 0;
    // the main thread holds one slot while it reads, the others are the workers'
    int64_t threads = shape.slots - 1;
    if (threads > workers) {
        threads = workers;
    }
    if (threads > tasks) {
        threads = tasks;
    }
    shape.threads = static_cast<int>(threads < 1 ? 1 : threads);
    return shape;
}

bool skill_frame_of(const run_context& run, int32_t i) { return run.options.use_skill && i < frame_count(run.skill); }

int convert_frame(run_context& run, int32_t i) {
    if (decodes_into_box(run)) {
        if (compose_into_box(run, i) != 0) {
            return 1;  // an image without one of its frames would be wrong: none is written
        }
        if (blur_line_due(run, i)) {
            std::printf("BLUR\n");
        }
        return write_box_image(run, i);
    }
    bool decoded = decode_window_frame(run, run.body_f, i, run.body, cellcut_body_slot) == 0;
    const bool with_skill = skill_frame_of(run, i);
    if (with_skill && decode_window_frame(run, run.skill_f, i, run.skill, cellcut_skill_slot) != 0) {
        decoded = false;
    }
    const int status = (!decoded || compose_frame(run, i) != 0) ? 1 : 0;
    release_frame_bitmaps(run, with_skill);
    return status;
}

int convert_frames(run_context& run, frame_range range, int64_t overlap_from_pixels) {
    const int64_t frames = range.end - range.start;
    if (!decodes_into_box(run) || frames < 2) {
        return convert_one_by_one(run, range);
    }
    const int64_t box_pixels = int64_t{run.box.w} * run.box.h;
    // more pixels than a long holds cannot be, as every box is at most 16,384 x 16,384
    if (box_pixels * frames < overlap_from_pixels) {
        return convert_one_by_one(run, range);
    }
    const int files = frame_loop_files();
    if (files < 2) {
        return convert_one_by_one(run, range);
    }
    const frame_loop_shape shape = frame_loop_shape_of(box_pixels, frames, frame_loop_workers(), files);
    const int slots = shape.slots;
    const int per_task = shape.images_per_task;
    overlapped_loop loop(run.box);
    loop.boxes.resize(static_cast<std::size_t>(slots));
    for (int slot = 1; slot < slots; ++slot) {
        if (!loop.boxes[static_cast<std::size_t>(slot)].make(run.box.w, run.box.h)) {
            return convert_one_by_one(run, range);
        }
    }
    loop.boxes[0] = std::move(run.box);
    loop.tasks.resize(static_cast<std::size_t>(slots));
    for (image_task& task : loop.tasks) {
        task.images.resize(static_cast<std::size_t>(per_task));
    }

    // Task t reads the frames of its images (keeping what reading says) and begins their
    // files; a worker draws and writes them into the box of its slot; then, in task order,
    // the main thread names each file and prints all that turn has to say, in the order a
    // turn on its own prints it. So every line comes in the order of the turns one by
    // one, while the workers draw and write the images of the tasks between.
    const run_context& shared = run;  // all the workers read of the run
    auto slot_of = [slots](int64_t t) { return static_cast<std::size_t>(t % slots); };
    auto prepare = [&](int64_t t) {
        image_task& task = loop.tasks[slot_of(t)];
        const pixel_box& box = loop.boxes[slot_of(t)];
        const int64_t first = range.start + t * per_task;
        task.count = static_cast<int>(std::min<int64_t>(per_task, range.end - first));
        for (int k = 0; k < task.count; ++k) {
            image_job& job = task.images[static_cast<std::size_t>(k)];
            job.begun = 0;
            job.error = 0;
            const bool read = read_image_frames(run, static_cast<int32_t>(first + k), job.frames, true) == 0;
            if (read) {
                job.begun = begin_tga(image_name(job.frames.index).c_str(), box.lines(), job.file);
                job.open = job.begun == 0;
            }
        }
        return true;
    };
    auto work = [&](int64_t t, int) {
        image_task& task = loop.tasks[slot_of(t)];
        pixel_box& box = loop.boxes[slot_of(t)];
        for (int k = 0; k < task.count; ++k) {
            image_job& job = task.images[static_cast<std::size_t>(k)];
            if (job.open) {
                draw_image_frames(shared, job.frames, box);
                job.error = write_tga_bytes(job.file, box.lines());
            }
        }
        return true;
    };
    int status = 0;
    auto take = [&](int64_t t) {
        image_task& task = loop.tasks[slot_of(t)];
        for (int k = 0; k < task.count; ++k) {
            image_job& job = task.images[static_cast<std::size_t>(k)];
            for (const refusal& why : job.frames.refusals) {
                say_refusal(why);
            }
            if (!job.frames.body_read || (job.frames.with_skill && !job.frames.skill_read)) {
                status = 1;  // no image: it would be wrong without one of its frames
                continue;
            }
            if (blur_line_due(run, job.frames.index)) {
                std::printf("BLUR\n");
            }
            int error = job.begun != 0 ? job.begun : job.error;
            if (job.open) {
                job.open = false;
                if (error == 0) {
                    error = finish_whole_file(job.file);
                }
            }
            if (report_image_write(run, job.frames.index, error) != 0) {
                status = 1;
            }
        }
        return true;
    };
    ordered_work_plan plan;
    plan.threads = shape.threads;
    plan.window = slots;
    const int64_t tasks = (frames + per_task - 1) / per_task;
    run_ordered_work(tasks, plan, work, take, prepare);
    return status;
}
