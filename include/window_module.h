/* The window of a cellcut run: the only part of the family that draws with Allegro. It
 * is a shared object of its own (cellcut-window.so), which the tool opens when a run
 * shows a window, so that every other run, and every other program, goes without the
 * library and the many libraries it loads. What passes between the two is plain C: ints,
 * sizes, byte pointers and this table of functions. */
#ifndef CELLCUT_WINDOW_MODULE_H
#define CELLCUT_WINDOW_MODULE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Changed whenever the table changes, so that a module of another build is not used. */
#define CELLCUT_WINDOW_ABI 1
/* The function of the module that gives its table. */
#define CELLCUT_WINDOW_ENTRY "cellcut_window_functions"
/* The module's file name, beside the programs and in its installed folder. */
#define CELLCUT_WINDOW_FILE "cellcut-window.so"

/* The lines of an image of 24- or 32-bit pixels: lines[y] is line y from the top, each of
 * width pixels of depth / 8 bytes; a pixel's channels lie at the given shifts (at 24 bits
 * the pixel is its three bytes, the lowest first). */
struct cellcut_pixel_lines {
    int width;
    int height;
    int depth;
    int r_shift;
    int g_shift;
    int b_shift;
    int a_shift;
    unsigned char* const* lines;
};

/* What start gives. */
enum {
    cellcut_window_started = 0,
    cellcut_window_no_library = 1,  /* the library's system driver did not start */
    cellcut_window_no_mode = 2      /* no 640 x 480 window at 32 bits or at 24 */
};

/* The frames of one image: the body's and the skill's. */
enum { cellcut_body_slot = 0, cellcut_skill_slot = 1 };

struct cellcut_window_table {
    int abi; /* CELLCUT_WINDOW_ABI */
    /* Starts the library: with `window` the system driver for a display, the keyboard and
     * the 640 x 480 window at 32 bits, else 24; without it, no system driver and memory
     * bitmaps at 32 bits that keep blue in the lowest byte. before_start runs just before
     * the system driver starts and after_start just after (the caller's signal handling
     * goes around it). */
    int (*start)(int window, void (*before_start)(void), void (*after_start)(void));
    /* The window's palette: 256 entries of red, green, blue and a filler byte. */
    void (*set_palette)(const unsigned char* entries);
    /* With `on`, frames are drawn and added through the library's own calls, also where a
     * 32-bit box's lines could be written directly; the pixels come out the same. */
    void (*use_library_calls)(int on);
    /* The box bitmap at the current depth, cleared; 0 when it was made. */
    int (*make_box)(int width, int height);
    void (*destroy_box)(void);
    /* The box's lines into `out`; 0 when there is a box. */
    int (*box_lines)(struct cellcut_pixel_lines* out);
    /* The window's background, before the first frame. */
    void (*clear_screen)(void);
    /* A frame bitmap of the slot at the current depth, replacing the slot's; 0 when made. */
    int (*make_frame)(int slot, int width, int height);
    /* The slot's frame drawn from its encoded data (on its background), each index a colour
     * of `palette` (as set_palette takes it), and previewed. */
    void (*draw_frame)(int slot, const unsigned char* data, size_t size, const unsigned char* palette);
    /* The slot's frame released; a slot without one is left as it is. */
    void (*release_frame)(int slot);
    /* Whether the slot holds a frame. */
    int (*holds_frame)(int slot);
    /* The box cleared, then the body frame drawn at (body_x, body_y) when `with_body`, then
     * the skill frame at (skill_x, skill_y) when `with_skill`, added to the box with `add`,
     * drawn over it otherwise; a slot without a frame draws nothing. Then the box is
     * previewed. */
    void (*compose)(int with_body, int body_x, int body_y, int with_skill, int skill_x, int skill_y, int add);
    /* The closing prompt in the window, and the wait for a key. */
    void (*wait_for_key)(void);
};

typedef const struct cellcut_window_table* (*cellcut_window_entry)(void);

#ifdef __cplusplus
}
#endif

#endif
