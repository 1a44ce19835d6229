// Frames decoded into the library's bitmaps, and a bitmap's lines as the TGA writer takes
// them. Only bytes that were read are ever used as palette indices.
#include "bitmaps.h"
#include "frame_walk.h"

#include <allegro.h>

#include <algorithm>

uint32_t bitmap_palette_pixel(const unsigned char* entry) {
    return (static_cast<uint32_t>(entry[0]) << _rgb_r_shift_32) | (static_cast<uint32_t>(entry[1]) << _rgb_g_shift_32) |
           (static_cast<uint32_t>(entry[2]) << _rgb_b_shift_32) | (255u << _rgb_a_shift_32);
}

uint32_t bitmap_background_pixel() {
    return static_cast<uint32_t>((255 << _rgb_r_shift_32) | (0 << _rgb_g_shift_32) | (255 << _rgb_b_shift_32) |
                                 (0 << _rgb_a_shift_32));
}

void decode_frame_bitmap(const unsigned char* data, std::size_t size, BITMAP* bitmap, const uint32_t colours[256]) {
    const int64_t width = bitmap->w;
    // At 32 bits the part of a run that lies inside the bitmap is written straight into
    // its line; other depths go through putpixel, which clips by itself.
    const bool direct = bitmap_color_depth(bitmap) == 32 && is_memory_bitmap(bitmap);
    auto literal = [&](int64_t x, int64_t y, const unsigned char* pixels, int64_t run) {
        if (direct) {
            const int64_t inside = std::min(run, width - x);
            uint32_t* line = reinterpret_cast<uint32_t*>(bitmap->line[y]) + x;
            for (int64_t k = 0; k < inside; ++k) {
                line[k] = colours[pixels[k]];
            }
            return;
        }
        for (int64_t k = 0; k < run && x + k < width; ++k) {
            putpixel(bitmap, static_cast<int>(x + k), static_cast<int>(y), static_cast<int>(colours[pixels[k]]));
        }
    };
    walk_frame_data(data, size, width, bitmap->h, 0, literal, [](int64_t) {});
}

cellcut_pixel_lines bitmap_lines(BITMAP* bitmap) {
    cellcut_pixel_lines l{};
    if (!bitmap) {
        return l;
    }
    const int depth = bitmap_color_depth(bitmap);
    l.width = bitmap->w;
    l.height = bitmap->h;
    l.depth = depth;
    l.r_shift = depth == 32 ? _rgb_r_shift_32 : _rgb_r_shift_24;
    l.g_shift = depth == 32 ? _rgb_g_shift_32 : _rgb_g_shift_24;
    l.b_shift = depth == 32 ? _rgb_b_shift_32 : _rgb_b_shift_24;
    l.a_shift = _rgb_a_shift_32;
    if (is_memory_bitmap(bitmap) && (depth == 24 || depth == 32)) {
        l.lines = bitmap->line;
    }
    return l;
}
