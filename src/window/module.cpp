// cellcut-window.so: the window of a run, its keyboard and every drawing call of the
// library. The frames are decoded into bitmaps of their own and previewed at (10, 10)
// (the body's) and (200, 10) (the skill's), composed into the box (the skill frame by
// alpha drawing, or added colour by colour) and the box previewed at (400, 10). Every
// pixel a frame draws is opaque in the box; every pixel no frame draws stays black with
// alpha 0. The tool reads the frames' data and writes the images; this module keeps the
// bitmaps.
#include "bitmaps.h"
#include "window_module.h"

#include <allegro.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) && !defined(CELLCUT_NO_SIMD)
#define CELLCUT_COMPOSE_SSE2 1
#include <emmintrin.h>
#endif

#define CELLCUT_EXPORTED extern "C" __attribute__((visibility("default")))

// The library's own icon for its windows (an XPM picture it turns into a pixmap on the
// display as the X system driver starts and again as the window opens); the preview
// window goes without it.
extern "C" void* allegro_icon;

// The library's X system driver loads every module its modules.lst names (sound, DGA and
// console drivers, each with the libraries it needs) as it starts, from one function the
// library calls through its own symbol table; the tool uses none of them (no sound, and
// DGA is for full-screen modes), so this module's own, which loads nothing, is the one
// called. A module list that is empty leaves nothing for the library to unload.
CELLCUT_EXPORTED void _unix_load_modules(int) {}

// The keyboard's X input method, which the library opens for itself (with the table of
// composed characters of the locale, large for UTF-8): the window reads one key, which
// it never looks at, and the library reads keys without an input method as well. Given
// none, it looks them up the plain way.
CELLCUT_EXPORTED void* XOpenIM(void*, void*, char*, char*) { return nullptr; }

namespace {

BITMAP* box = nullptr;
BITMAP* frames[2] = {nullptr, nullptr};
// Set for tests: the frames are drawn and added through the library's own pixel calls,
// as they are in a 24-bit window, even where the box's lines could be written directly.
bool by_library_calls = false;

struct placement {
    int x;
    int y;
};

// The part of a frame placed at `at` that lies inside the box, in frame coordinates:
// columns x0 to x1 - 1 and lines y0 to y1 - 1 (empty when x0 >= x1 or y0 >= y1).
struct inside_box {
    int x0;
    int y0;
    int x1;
    int y1;
};

inside_box overlap(const BITMAP* frame, placement at) {
    return {at.x < 0 ? -at.x : 0, at.y < 0 ? -at.y : 0, frame->w < box->w - at.x ? frame->w : box->w - at.x,
            frame->h < box->h - at.y ? frame->h : box->h - at.y};
}

// Calls line(source, target, x0, x1) for every line of the part of a 32-bit frame placed
// at `at` that lies inside the 32-bit box: source is the frame's line and target the box
// line moved so that target[x] lies under source[x]; columns x0 to x1 - 1 are inside.
template <typename Line>
void for_each_line_32(BITMAP* frame, placement at, Line line) {
    const inside_box part = overlap(frame, at);
    for (int y = part.y0; y < part.y1; ++y) {
        line(reinterpret_cast<const uint32_t*>(frame->line[y]), reinterpret_cast<uint32_t*>(box->line[y + at.y]) + at.x,
             part.x0, part.x1);
    }
}

#if defined(CELLCUT_COMPOSE_SSE2)
// Four pixels: where `undrawn` is set the box pixel stays, elsewhere `drawn` replaces it.
inline __m128i keep_where(__m128i undrawn, __m128i box_pixels, __m128i drawn) {
    return _mm_or_si128(_mm_and_si128(undrawn, box_pixels), _mm_andnot_si128(undrawn, drawn));
}
#endif

// True when the frame and the box are 32-bit memory bitmaps at the current depth, whose
// lines can be read and written directly, and the library's own calls are not asked for.
bool direct_32(BITMAP* frame) {
    return !by_library_calls && bitmap_color_depth(frame) == 32 && bitmap_color_depth(box) == 32 &&
           get_color_depth() == 32 && is_memory_bitmap(frame) && is_memory_bitmap(box);
}

// The alpha blender leaves alpha 0 in every pixel it draws, and the TGA writer would
// then write a picture that other programs show as fully transparent. Every box pixel
// under a drawn (opaque) frame pixel is made opaque again; its colour is the blend's.
void make_drawn_pixels_opaque(BITMAP* frame, placement at) {
    if (bitmap_color_depth(frame) != 32 || bitmap_color_depth(box) != 32) {
        return;  // without an alpha channel there is nothing to mend
    }
    const uint32_t alpha = 0xFFu << _rgb_a_shift_32;
    for_each_line_32(frame, at, [alpha](const uint32_t* source, uint32_t* target, int x0, int x1) {
        for (int x = x0; x < x1; ++x) {
            if (source[x] & alpha) {
                target[x] |= alpha;
            }
        }
    });
}

// What the masked sprite drawing does for a 32-bit memory frame, straight in the lines of
// the part of the frame inside the box, four pixels at a time where it can: every pixel
// but the mask colour replaces the box pixel under it.
void copy_drawn_pixels_32(BITMAP* frame, placement at) {
    const uint32_t mask = static_cast<uint32_t>(bitmap_mask_color(frame));
#if defined(CELLCUT_COMPOSE_SSE2)
    const __m128i mask4 = _mm_set1_epi32(static_cast<int>(mask));
#endif
    for_each_line_32(frame, at, [&](const uint32_t* source, uint32_t* target, int x, int x1) {
#if defined(CELLCUT_COMPOSE_SSE2)
        for (; x + 4 <= x1; x += 4) {
            const __m128i s4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x));
            const __m128i d4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x), keep_where(_mm_cmpeq_epi32(s4, mask4), d4, s4));
        }
#endif
        for (; x < x1; ++x) {
            if (source[x] != mask) {
                target[x] = source[x];
            }
        }
    });
}

// Draws a decoded frame over the box: its drawn pixels replace what lies under them.
// A decoded frame holds only opaque pixels and its background of alpha 0, and at 32 bits
// that background is the library's mask colour, so the masked copy gives the very pixels
// of alpha drawing followed by the opaque pass, in one faster pass.
void draw_frame_over(BITMAP* frame, placement at) {
    if (direct_32(frame) && static_cast<uint32_t>(bitmap_mask_color(frame)) == bitmap_background_pixel()) {
        copy_drawn_pixels_32(frame, at);
        return;
    }
    if (bitmap_color_depth(frame) == 24) {
        // A 24-bit frame (a 24-bit window's) has no alpha: the alpha blender would weigh
        // every pixel by an alpha of 0 and leave the box black. Its background is the
        // library's 24-bit mask colour, so masked drawing gives the frame's pixels. A drawn
        // magenta is that colour too at this depth, and is lost with the background.
        draw_sprite(box, frame, at.x, at.y);
        return;
    }
    draw_trans_sprite(box, frame, at.x, at.y);
    make_drawn_pixels_opaque(frame, at);
}

// Adds the skill frame's colours to the box, each channel saturated at 255; undrawn
// skill pixels are skipped, so the frame lights only where it has pixels.
void add_frame_by_pixel(BITMAP* frame, placement at) {
    const int background = static_cast<int>(bitmap_background_pixel());
    for (int y = 0; y < frame->h; ++y) {
        for (int x = 0; x < frame->w; ++x) {
            int s = getpixel(frame, x, y);
            if (s == background) {
                continue;
            }
            int b = getpixel(box, x + at.x, y + at.y);
            int red = getr(s) + getr(b);
            int green = getg(s) + getg(b);
            int blue = getb(s) + getb(b);
            putpixel(box, x + at.x, y + at.y,
                     makeacol(red < 255 ? red : 255, green < 255 ? green : 255, blue < 255 ? blue : 255, 255));
        }
    }
}

#if defined(CELLCUT_COMPOSE_SSE2)
// True when the four channels fill the four bytes of a pixel, as they do at 32 bits: the
// sum saturated at 255 is then the processor's byte-wise saturating add.
bool channels_fill_the_bytes() {
    const int shifts[4] = {_rgb_r_shift_32, _rgb_g_shift_32, _rgb_b_shift_32, _rgb_a_shift_32};
    unsigned seen = 0;
    for (int shift : shifts) {
        if (shift < 0 || shift > 24 || shift % 8 != 0) {
            return false;
        }
        seen |= 1u << (shift / 8);
    }
    return seen == 0xF;
}
#endif

// add_frame_by_pixel at 32 bits, straight in the lines of the part of the frame that lies
// inside the box (pixels that would land outside are skipped, as getpixel and putpixel
// skip them). The channels are taken apart and put together as the library's getr32 ...
// makeacol32 do, with the channel shifts read once per frame, and every pixel is worked
// out so that the loop needs no branch: an undrawn skill pixel keeps the box pixel. Where
// the channels fill the bytes, four pixels at a time with the saturating add, the alpha
// byte's sum then replaced by 255.
void add_frame_32(BITMAP* frame, placement at) {
    const uint32_t background = bitmap_background_pixel();
    const int r = _rgb_r_shift_32;
    const int g = _rgb_g_shift_32;
    const int b = _rgb_b_shift_32;
    const uint32_t opaque = 0xFFu << _rgb_a_shift_32;
#if defined(CELLCUT_COMPOSE_SSE2)
    const bool by_bytes = channels_fill_the_bytes();
    const __m128i background4 = _mm_set1_epi32(static_cast<int>(background));
    const __m128i opaque4 = _mm_set1_epi32(static_cast<int>(opaque));
#endif
    for_each_line_32(frame, at, [&](const uint32_t* source, uint32_t* target, int x, int x1) {
#if defined(CELLCUT_COMPOSE_SSE2)
        for (; by_bytes && x + 4 <= x1; x += 4) {
            const __m128i s4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x));
            const __m128i d4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target + x));
            const __m128i added = _mm_or_si128(_mm_adds_epu8(s4, d4), opaque4);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x),
                             keep_where(_mm_cmpeq_epi32(s4, background4), d4, added));
        }
#endif
        for (; x < x1; ++x) {
            const uint32_t s = source[x];
            const uint32_t d = target[x];
            const uint32_t red = std::min(((s >> r) & 0xFF) + ((d >> r) & 0xFF), 255u);
            const uint32_t green = std::min(((s >> g) & 0xFF) + ((d >> g) & 0xFF), 255u);
            const uint32_t blue = std::min(((s >> b) & 0xFF) + ((d >> b) & 0xFF), 255u);
            const uint32_t added = (red << r) | (green << g) | (blue << b) | opaque;
            target[x] = s == background ? d : added;
        }
    });
}

void add_frame(BITMAP* frame, placement at) {
    if (direct_32(frame)) {
        add_frame_32(frame, at);
    } else {
        add_frame_by_pixel(frame, at);
    }
}

// clear_to_color(box, 0), line by line with memset for a 32-bit memory box.
void clear_box() {
    if (!by_library_calls && bitmap_color_depth(box) == 32 && is_memory_bitmap(box)) {
        for (int y = 0; y < box->h; ++y) {
            std::memset(box->line[y], 0, static_cast<std::size_t>(box->w) * 4);
        }
        return;
    }
    clear_to_color(box, 0);
}

bool open_window() {
    set_color_depth(32);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) == 0) {
        return true;
    }
    set_color_depth(24);
    return set_gfx_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) == 0;
}

int start(int window, void (*before_start)(void), void (*after_start)(void)) {
    if (!window) {
        if (before_start) {
            before_start();
        }
        const int status = install_allegro(SYSTEM_NONE, &errno, std::atexit);
        if (after_start) {
            after_start();
        }
        if (status != 0) {
            return cellcut_window_no_library;
        }
        set_color_depth(32);
        // Memory bitmaps keep blue in the lowest byte, as a window on a display of 24 bits
        // does and as a TGA file does, so that an image's lines are written as they are.
        _rgb_r_shift_32 = _rgb_r_shift_24 = 16;
        _rgb_g_shift_32 = _rgb_g_shift_24 = 8;
        _rgb_b_shift_32 = _rgb_b_shift_24 = 0;
        _rgb_a_shift_32 = 24;
        return cellcut_window_started;
    }
    allegro_icon = nullptr;
    if (before_start) {
        before_start();
    }
    const int status = install_allegro(SYSTEM_AUTODETECT, &errno, std::atexit);
    if (after_start) {
        after_start();
    }
    // Without a display the library cannot start, and any further call would crash.
    if (status != 0) {
        return cellcut_window_no_mode;
    }
    install_keyboard();
    return open_window() ? cellcut_window_started : cellcut_window_no_mode;
}

void set_palette_entries(const unsigned char* entries) {
    static_assert(sizeof(RGB) == 4, "palette entries are laid out like the library's");
    RGB colours[256];
    std::memcpy(colours, entries, sizeof colours);
    set_palette(colours);
}

void use_library_calls(int on) { by_library_calls = on != 0; }

void destroy_the_box() {
    if (box) {
        destroy_bitmap(box);
        box = nullptr;
    }
}

int make_box(int width, int height) {
    destroy_the_box();
    box = create_bitmap(width, height);
    return box ? 0 : 1;
}

int box_lines(cellcut_pixel_lines* out) {
    if (!box) {
        return 1;
    }
    *out = bitmap_lines(box);
    return out->lines ? 0 : 1;
}

void clear_screen() {
    if (screen) {
        clear_to_color(screen, makecol(50, 0, 50));
    }
}

void release_frame(int slot) {
    BITMAP*& frame = frames[slot & 1];
    if (frame) {
        destroy_bitmap(frame);
        frame = nullptr;
    }
}

int holds_frame(int slot) { return frames[slot & 1] ? 1 : 0; }

int make_frame(int slot, int width, int height) {
    release_frame(slot);
    frames[slot & 1] = create_bitmap(width, height);
    return frames[slot & 1] ? 0 : 1;
}

void draw_frame(int slot, const unsigned char* data, size_t size, const unsigned char* palette_entries) {
    BITMAP* frame = frames[slot & 1];
    if (!frame) {
        return;
    }
    uint32_t colours[256];
    for (int p = 0; p < 256; ++p) {
        colours[p] = bitmap_palette_pixel(palette_entries + 4 * p);
    }
    clear_to_color(frame, static_cast<int>(bitmap_background_pixel()));
    decode_frame_bitmap(data, size, frame, colours);
    if (screen) {
        blit(frame, screen, 0, 0, slot == cellcut_skill_slot ? 200 : 10, 10, frame->w, frame->h);
    }
}

void compose(int with_body, int body_x, int body_y, int with_skill, int skill_x, int skill_y, int add) {
    if (!box) {
        return;
    }
    set_alpha_blender();
    clear_box();
    if (with_body && frames[cellcut_body_slot]) {
        draw_frame_over(frames[cellcut_body_slot], {body_x, body_y});
    }
    if (with_skill && frames[cellcut_skill_slot]) {
        if (add) {
            add_frame(frames[cellcut_skill_slot], {skill_x, skill_y});
        } else {
            draw_frame_over(frames[cellcut_skill_slot], {skill_x, skill_y});
        }
    }
    // Without a window (memory bitmaps only) there is no retrace to wait for.
    if (screen) {
        vsync();
        blit(box, screen, 0, 0, 400, 10, box->w, box->h);
    }
}

void wait_for_key() {
    if (!screen) {
        return;
    }
    // The state-based text calls are the library's old interface; they draw the same.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    text_mode(-1);
    textout(screen, font, "PRESS A KEY TO QUIT / APPUYEZ SUR UNE TOUCHE POUR QUITTER", 10, 460,
            makecol(255, 255, 255));
#pragma GCC diagnostic pop
    readkey();
}

const cellcut_window_table table = {
    CELLCUT_WINDOW_ABI, start,    set_palette_entries, use_library_calls, make_box,     destroy_the_box, box_lines,
    clear_screen,       make_frame, draw_frame,        release_frame,     holds_frame,  compose,
    wait_for_key,
};

}  // namespace

CELLCUT_EXPORTED const cellcut_window_table* cellcut_window_functions() { return &table; }
