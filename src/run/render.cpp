// The render phase: the window module and its 640 x 480 window (or, with "-nowindow", the
// plain box alone), the palette, the box bitmap, the frame loop and the closing prompt.
// What it leaves open is released by the run (run.cpp).
#include "cellcut.h"

#include <cstdio>
#include <string>

#include "window_module.h"

frame_range compute_frame_range(int32_t from, int32_t to, int32_t frames) {
    int64_t start = from >= 0 ? from : 0;
    int64_t end = (to == -1) ? frames : int64_t{to} + 1;
    if (end > frames) {
        end = frames;
    }
    if (end <= start) {
        end = start < frames ? start + 1 : start;  // the start frame, when it exists
    }
    return {start, end};
}

bool start_library(run_context& run) {
    if (run.options.no_window) {
        start_run_signals();
        return true;
    }
    std::string error;
    const cellcut_window_table* module = open_window_module(nullptr, error);
    if (!module) {
        std::fflush(stdout);
        std::fprintf(stderr, "cellcut: the window cannot be opened: %s\n", error.c_str());
        return false;
    }
    if (module->start(1, before_library_start, after_library_start) != cellcut_window_started) {
        return false;
    }
    run.window = module;
    run.window_shown = true;
    run.window->use_library_calls(run.reference_paths ? 1 : 0);
    return true;
}

render_outcome render_phase(run_context& run) {
    if (!start_library(run)) {
        say_refusal(refusal{run.options.no_window ? refusal_code::no_library : refusal_code::no_window_mode});
        std::fflush(stdout);
        return {1, false};
    }

    if (load_palette(run) == 0) {
        if (run.window) {
            run.window->set_palette(reinterpret_cast<const unsigned char*>(run.palette));
        }
        report_palette_file(run);
    }

    if (!create_box(run)) {
        refusal why{refusal_code::box_bitmap};
        why.width = run.frame_box.width;
        why.height = run.frame_box.height;
        say_refusal(why);
        return {1, true};
    }

    // Frames are counted by their place in the table, direction after direction.
    frame_range range = compute_frame_range(run.options.from, run.options.to, frame_count(run.body));
    report_frame_choice(run, range, frame_count(run.body));
    if (run.window) {
        run.window->clear_screen();
    }
    const int status = convert_frames(run, range);
    std::fflush(stdout);

    if (!run.options.no_window) {
        report_key_wait();
        run.window->wait_for_key();
    }
    return {status, true};
}
