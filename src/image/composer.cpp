// Composes one output image: the body frame and, in skill mode, the skill frame drawn
// into the common box at their own placements (the skill frame by alpha drawing, or
// added colour by colour with "-blur"), previewed in the window and written as
// out-NNN.tga. Every pixel a frame draws is opaque in the written file; every pixel no
// frame draws stays black with alpha 0.
#include "cellcut.h"

#include <allegro.h>

#include <algorithm>
#include <cstring>

// The four-pixel loops use SSE2, which every x86-64 processor has; a build with
// CELLCUT_NO_SIMD leaves them out and composes one pixel at a time.
#if defined(__SSE2__) && !defined(CELLCUT_NO_SIMD)
#define CELLCUT_COMPOSE_SSE2 1
#include <emmintrin.h>
#endif

namespace {

// Set for tests: the frames are drawn and added through the library's own pixel calls,
// as they are in a 24-bit window, even where the box's lines could be written directly.
bool by_library_calls = false;

struct placement {
    int x;
    int y;
};

// Where frame i of a record lands in the box. Every frame lies inside the box, which is
// itself bounded, so the result fits an int.
placement place(const dc6_file& record, int32_t i) {
    const dc6_block_header& h = record.dc6blockheader[i];
    return {static_cast<int>(int64_t{h.offset_x} - frame_box.min_x),
            static_cast<int>(int64_t{h.offset_y} - h.height - frame_box.min_y)};
}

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
void draw_frame(BITMAP* frame, placement at) {
    if (direct_32(frame) && bitmap_mask_color(frame) == frame_background_pixel()) {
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
    const int background = frame_background_pixel();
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
    const uint32_t background = static_cast<uint32_t>(frame_background_pixel());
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

}  // namespace

void use_reference_paths(bool on) { by_library_calls = on; }

bool using_reference_paths() { return by_library_calls; }

bool blur_line_due(int32_t i) { return run_options.blur && i < frame_count(skill); }

void compose_box(int32_t i) {
    set_alpha_blender();
    clear_box();

    if (i < frame_count(body) && body.frame_bmp) {
        draw_frame(body.frame_bmp, place(body, i));
    }
    if (i < frame_count(skill)) {
        if (blur_line_due(i)) {
            std::printf("BLUR\n");
            if (skill.frame_bmp) {
                add_frame(skill.frame_bmp, place(skill, i));
            }
        } else if (skill.frame_bmp) {
            draw_frame(skill.frame_bmp, place(skill, i));
        }
    }

    // Without a window (memory bitmaps only) there is no retrace to wait for.
    if (screen) {
        vsync();
        blit(box, screen, 0, 0, 400, 10, box->w, box->h);
    }
}

int report_image_write(int32_t i, int error) {
    if (error == 0) {
        return 0;
    }
    refusal why{refusal_code::image_not_written, image_name(i)};
    why.error = error;
    why.width = frame_box.width;
    why.height = frame_box.height;
    say_refusal(why);
    return 1;
}

int write_box_image(int32_t i) {
    return report_image_write(i, write_tga(image_name(i).c_str(), box));
}

int compose_frame(int32_t i) {
    compose_box(i);
    return write_box_image(i);
}
