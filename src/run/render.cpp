// The render phase: the window module and its 640 x 480 window (or, with "-nowindow", the
// plain box alone), the palette, the box bitmap, the frame loop and the closing prompt.
// What it leaves open is released by the run (run.cpp).
#include "cellcut.h"

#include <cstdio>
#include <string>

#include "window_module.h"

pixel_box box;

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

bool start_library() {
    if (run_options.no_window) {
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
    window_module = module;
    window_shown = true;
    window_module->use_library_calls(using_reference_paths() ? 1 : 0);
    return true;
}

render_outcome render_phase() {
    if (!start_library()) {
        say_refusal(refusal{run_options.no_window ? refusal_code::no_library : refusal_code::no_window_mode});
        std::fflush(stdout);
        return {1, false};
    }

    if (load_palette() == 0) {
        if (window_module) {
            window_module->set_palette(reinterpret_cast<const unsigned char*>(palette));
        }
        report_palette_file();
    }

    if (!create_box()) {
        refusal why{refusal_code::box_bitmap};
        why.width = frame_box.width;
        why.height = frame_box.height;
        say_refusal(why);
        return {1, true};
    }

    // Frames are counted by their place in the table, direction after direction.
    frame_range range = compute_frame_range(run_options.from, run_options.to, frame_count(body));
    report_frame_choice(range, frame_count(body));
    if (window_module) {
        window_module->clear_screen();
    }
    const int status = convert_frames(range);
    std::fflush(stdout);

    if (!run_options.no_window) {
        report_key_wait();
        window_module->wait_for_key();
    }
    return {status, true};
}
