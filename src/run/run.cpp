// A run from start to exit: the standard descriptors made safe, the records reset, the
// input phase, the render phase, the release of everything the run holds, in one fixed
// order, announced with progress lines once the library is up and quietly before, and
// standard output looked at last. No exception leaves a run: a memory failure anywhere
// is one line and status 1.
#include "cellcut.h"

#include <cerrno>
#include <exception>
#include <new>

#include <fcntl.h>
#include <unistd.h>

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
    {"destroy_bitmap box ...", [] { destroy_box(); }},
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
            flush_standard_output();
        }
        step.release();
        if (announce) {
            std::fputs("ok\n", stdout);
            flush_standard_output();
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

namespace {

// The errno of the first flush of standard output that failed, and whether one did.
bool output_failed = false;
int output_error = 0;

int run(int argc, char** argv) {
    if (print_information(argc, argv)) {
        return 0;
    }
    reset_run();
    int status = input_phase(argc, argv);
    flush_standard_output();
    if (status != 0) {
        return status;
    }
    render_outcome outcome = render_phase();
    release_run(outcome.started);
    return outcome.status;
}

}  // namespace

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // Every descriptor below this one is open, so the lowest free one, which open
        // gives, is this one. Read-only, a write to it fails (EBADF) as it did when it
        // was closed, and that is reported for standard output at the end.
        int opened = open("/dev/null", O_RDONLY);
        if (opened < 0) {
            opened = open("/", O_RDONLY | O_DIRECTORY);
        }
        if (opened >= 0 && opened != fd) {
            close(opened);
        }
    }
}

void flush_standard_output() {
    errno = 0;
    if (std::fflush(stdout) != 0 && !output_failed) {
        output_failed = true;
        output_error = errno;
    }
}

int finish_standard_output(int status) {
    flush_standard_output();
    // A write that failed inside a print (its buffer full) left only the stream's error
    // flag; the stream drops what it could not write, so a later flush may go through.
    if (!output_failed && !std::ferror(stdout)) {
        return status;
    }
    refusal why{refusal_code::standard_output_failed};
    why.error = output_error;
    say_refusal(why);
    return status == 0 ? 1 : status;
}

int cellcut_main(int argc, char** argv) {
    open_standard_descriptors();
    output_failed = false;
    output_error = 0;
    keep_freed_memory();
    int status = 1;
    try {
        status = run(argc, argv);
    } catch (const std::bad_alloc&) {
        say_refusal(refusal{refusal_code::no_memory});
        release_inputs();
    } catch (const std::exception& failure) {
        say_refusal(refusal{refusal_code::failure, failure.what()});
        release_inputs();
    }
    return finish_standard_output(status);
}
