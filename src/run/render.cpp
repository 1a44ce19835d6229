// The render phase: the library and the 640 x 480 window (or, with "-nowindow", memory
// bitmaps alone), the palette, the box bitmap, the frame loop and the closing prompt.
// What it leaves open is released by the run (run.cpp).
#include "cellcut.h"

#include <allegro.h>

#include <cerrno>
#include <cstdlib>

BITMAP* box = nullptr;

static_assert(sizeof(palette_entry) == sizeof(RGB), "palette entries are laid out like the library's");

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

static bool open_window() {
    set_color_depth(32);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) == 0) {
        return true;
    }
    set_color_depth(24);
    return set_gfx_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) == 0;
}

static void show_prompt() {
    // The state-based text calls are the library's old interface; they draw the same.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    text_mode(-1);
    textout(screen, font, "PRESS A KEY TO QUIT / APPUYEZ SUR UNE TOUCHE POUR QUITTER", 10, 460,
            makecol(255, 255, 255));
#pragma GCC diagnostic pop
}

bool start_library() {
    if (run_options.no_window) {
        if (start_system_driver(SYSTEM_NONE) != 0) {
            return false;
        }
        set_color_depth(32);
        return true;
    }
    // Without a display the library cannot start, and any further call would crash.
    if (start_system_driver(SYSTEM_AUTODETECT) != 0) {
        return false;
    }
    install_keyboard();
    return open_window();
}

render_outcome render_phase() {
    if (!start_library()) {
        say_refusal(refusal{run_options.no_window ? refusal_code::no_library : refusal_code::no_window_mode});
        std::fflush(stdout);
        return {1, false};
    }

    if (load_palette() == 0) {
        set_palette(reinterpret_cast<RGB*>(palette));
    }

    box = create_bitmap(static_cast<int>(frame_box.width), static_cast<int>(frame_box.height));
    if (!box) {
        refusal why{refusal_code::box_bitmap};
        why.width = frame_box.width;
        why.height = frame_box.height;
        say_refusal(why);
        return {1, true};
    }

    int status = 0;
    // Frames are counted by their place in the table, direction after direction.
    frame_range range = compute_frame_range(run_options.from, run_options.to, frame_count(body));
    report_frame_choice(range, frame_count(body));
    if (screen) {
        clear_to_color(screen, makecol(50, 0, 50));
    }
    for (int64_t k = range.start; k < range.end; ++k) {
        int32_t i = static_cast<int32_t>(k);
        bool decoded = decode_frame(body_f, i, body) == 0;
        bool with_skill = run_options.use_skill && i < frame_count(skill);
        if (with_skill && decode_frame(skill_f, i, skill) != 0) {
            decoded = false;
        }
        // An image without one of its frames would be wrong, so none is written.
        if (!decoded || compose_frame(i) != 0) {
            status = 1;
        }
        if (body.frame_bmp) {
            destroy_bitmap(body.frame_bmp);
            body.frame_bmp = nullptr;
        }
        if (with_skill && skill.frame_bmp) {
            destroy_bitmap(skill.frame_bmp);
            skill.frame_bmp = nullptr;
        }
    }
    std::fflush(stdout);

    if (!run_options.no_window) {
        report_key_wait();
        show_prompt();
        readkey();
    }
    return {status, true};
}
