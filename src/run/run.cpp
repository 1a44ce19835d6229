// A run from start to exit: the standard descriptors made safe, the records reset, the
// input phase, the render phase, the release of everything the run holds, in one fixed
// order, announced with progress lines once the library is up and quietly before, and
// standard output looked at last. No exception leaves a run: a memory failure anywhere
// is one line and status 1.
#include "cellcut.h"

#include "program.h"

#include <cerrno>
#include <exception>
#include <new>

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

namespace {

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

int cellcut_main(int argc, char** argv) {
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
