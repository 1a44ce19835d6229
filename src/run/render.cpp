// The render phase: the library and the 640 x 480 window (or, with "-nowindow", memory
// bitmaps alone), the palette, the box bitmap, the frame loop and the closing prompt.
// What it leaves open is released by the run (run.cpp).
#include "cellcut.h"

#include <allegro.h>

#include <cstdio>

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

// The library's own icon for its windows (an XPM picture it turns into a pixmap on the
// display as the X system driver starts and again as the window opens); the preview
// window goes without it.
extern "C" void* allegro_icon;

// The library's X system driver loads every module its modules.lst names (sound, DGA and
// console drivers, each with the libraries it needs) as it starts, from one function the
// library calls through its own symbol table; the tool uses none of them (no sound, and
// DGA is for full-screen modes), so this program's own, which loads nothing, is the one
// called. A module list that is empty leaves nothing for the library to unload.
extern "C" void _unix_load_modules(int) {}

// The keyboard's X input method, which the library opens for itself (with the table of
// composed characters of the locale, large for UTF-8): the window reads one key, which
// it never looks at, and the library reads keys without an input method as well. Given
// none, it looks them up the plain way.
extern "C" void* XOpenIM(void*, void*, char*, char*) { return nullptr; }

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
        // Memory bitmaps keep blue in the lowest byte, as a window on a display of 24 bits
        // does and as a TGA file does, so that an image's lines are written as they are.
        _rgb_r_shift_32 = _rgb_r_shift_24 = 16;
        _rgb_g_shift_32 = _rgb_g_shift_24 = 8;
        _rgb_b_shift_32 = _rgb_b_shift_24 = 0;
        _rgb_a_shift_32 = 24;
        return true;
    }
    allegro_icon = nullptr;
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
        report_palette_file();
    }

    box = create_box_bitmap();
    if (!box) {
        refusal why{refusal_code::box_bitmap};
        why.width = frame_box.width;
        why.height = frame_box.height;
        say_refusal(why);
        return {1, true};
    }

    // Frames are counted by their place in the table, direction after direction.
    frame_range range = compute_frame_range(run_options.from, run_options.to, frame_count(body));
    report_frame_choice(range, frame_count(body));
    if (screen) {
        clear_to_color(screen, makecol(50, 0, 50));
    }
    const int status = convert_frames(range);
    std::fflush(stdout);

    if (!run_options.no_window) {
        report_key_wait();
        show_prompt();
        readkey();
    }
    return {status, true};
}
