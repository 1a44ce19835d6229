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

namespace {

void close_file(std::FILE*& file) {
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
}

struct release_step {
    const char* message;  // printed, without a line break, before the release
    void (*release)(run_context& run);
};

// Freeing a table that was never allocated, closing a file that was never opened and
// destroying a box that was never made do nothing.
const release_step release_steps[] = {
    {"close body_f ...", [](run_context& run) { close_file(run.body_f); }},
    {"close skill_f ...", [](run_context& run) { close_file(run.skill_f); }},
    {"destroy_bitmap box ...", [](run_context& run) { destroy_box(run); }},
    {"free.block_ptr ...", [](run_context& run) { run.body.block_ptr = {}; }},
    {"free body.dc6blockheader ...", [](run_context& run) { run.body.dc6blockheader = {}; }},
    {"free skill.block_ptr ...", [](run_context& run) { run.skill.block_ptr = {}; }},
    {"free skill.dc6blockheader ...", [](run_context& run) { run.skill.dc6blockheader = {}; }},
};

}  // namespace

void release_run(run_context& run, bool announce) {
    for (const release_step& step : release_steps) {
        // each message is out before its release, so that a release that hangs or
        // crashes is seen on the console
        if (announce) {
            std::fputs(step.message, stdout);
            flush_standard_output();
        }
        step.release(run);
        if (announce) {
            std::fputs("ok\n", stdout);
            flush_standard_output();
        }
    }
}

void release_inputs(run_context& run) {
    release_run(run, false);
}

namespace {

int run_tool(run_context& run, int argc, char** argv) {
    if (print_information(argc, argv)) {
        return 0;
    }
    int status = input_phase(run, argc, argv);
    flush_standard_output();
    if (status != 0) {
        return status;
    }
    render_outcome outcome = render_phase(run);
    release_run(run, outcome.started);
    return outcome.status;
}

}  // namespace

int cellcut_main(int argc, char** argv) {
    int status = 1;
    // the context lives beside the try, so that what a run that throws holds is released
    run_context context;
    try {
        status = run_tool(context, argc, argv);
    } catch (const std::bad_alloc&) {
        say_refusal(refusal{refusal_code::no_memory});
        release_inputs(context);
    } catch (const std::exception& failure) {
        say_refusal(refusal{refusal_code::failure, failure.what()});
        release_inputs(context);
    }
    return finish_standard_output(status);
}
