// A run from start to exit: the records reset, the input phase, the render phase, and
// the release of everything the run holds, in one fixed order, announced with progress
// lines once the library is up and quietly before.
#include "cellcut.h"

#include <allegro.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void reset_run() {
    body = dc6_file{};
    skill = dc6_file{};
    run_options = {};
    run_options.to = -1;
    frame_box = {};
    for (palette_entry& c : palette) {
        c = palette_entry{};
    }
    body_f = nullptr;
    skill_f = nullptr;
}

namespace {

void close_file(std::FILE*& file) {
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
}

struct release_step {
    const char* message;  // printed, without a line break, before the release
    void (*release)();
};

// Freeing a table that was never allocated, closing a file that was never opened and
// destroying a box that was never made do nothing.
const release_step release_steps[] = {
    {"close body_f ...", [] { close_file(body_f); }},
    {"close skill_f ...", [] { close_file(skill_f); }},
    {"destroy_bitmap box ...",
     [] {
         if (box) {
             destroy_bitmap(box);
             box = nullptr;
         }
     }},
    {"free.block_ptr ...", [] { body.block_ptr = {}; }},
    {"free body.dc6blockheader ...", [] { body.dc6blockheader = {}; }},
    {"free skill.block_ptr ...", [] { skill.block_ptr = {}; }},
    {"free skill.dc6blockheader ...", [] { skill.dc6blockheader = {}; }},
};

}  // namespace

void release_run(bool announce) {
    for (const release_step& step : release_steps) {
        // each message is out before its release, so that a release that hangs or
        // crashes is seen on the console
        if (announce) {
            std::fputs(step.message, stdout);
            std::fflush(stdout);
        }
        step.release();
        if (announce) {
            std::fputs("ok\n", stdout);
            std::fflush(stdout);
        }
    }
}

void release_inputs() {
    release_run(false);
}

// Every frame's bitmaps and every image's bytes are allocated and freed once per frame,
// at the same sizes. By default the C library gives the freed top of its heap back to
// the system after each frame and takes it again for the next, a page fault for every
// page of every bitmap: most of a large run's time. Keeping what was freed for reuse
// costs no more than the largest frame's needs, which the run has to have anyway.
static void keep_freed_memory() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

int cellcut_main(int argc, char** argv) {
    if (print_information(argc, argv)) {
        return 0;
    }
    keep_freed_memory();
    reset_run();
    int status = input_phase(argc, argv);
    std::fflush(stdout);
    if (status != 0) {
        return status;
    }
    render_outcome outcome = render_phase();
    release_run(outcome.started);
    return outcome.status;
}
