// The rectangles of packed frames: the bounds of what a frame draws, the rectangle a
// frame keeps or gets with --like, and encoded data drawn back into palette indices the
// way cellcut's decoder draws it into a bitmap.
#include "pack.h"

#include "frame_walk.h"

pixel_rect drawn_bounds(const indexed_frame& frame) {
    return drawn_rect(frame.drawn.data(), frame.width, frame.height, 0);
}

pixel_rect like_rect(const pixel_rect& original, const pixel_rect& drawn) {
    const bool has_pixels = drawn.width > 0 && drawn.height > 0;
    const bool has_area = original.width > 0 && original.height > 0;
    if (!has_pixels) {
        return original;
    }
    if (!has_area) {
        return drawn;
    }
    const int64_t x0 = original.x < drawn.x ? original.x : drawn.x;
    const int64_t y0 = original.y < drawn.y ? original.y : drawn.y;
    const int64_t ox1 = original.x + original.width;
    const int64_t oy1 = original.y + original.height;
    const int64_t dx1 = drawn.x + drawn.width;
    const int64_t dy1 = drawn.y + drawn.height;
    const int64_t x1 = ox1 > dx1 ? ox1 : dx1;
    const int64_t y1 = oy1 > dy1 ? oy1 : dy1;
    return {x0, y0, x1 - x0, y1 - y0};
}

void decode_frame_indices(const uint8_t* data, std::size_t size, int64_t width, int64_t height, int64_t at_x,
                          int64_t at_y, indexed_frame& into) {
    if (width <= 0 || height <= 0) {
        return;  // cellcut makes no bitmap for such a frame and draws nothing
    }
    // the columns of the frame that lie in `into`, as a range of frame columns
    const int64_t first = at_x < 0 ? -at_x : 0;
    const int64_t end = width < into.width - at_x ? width : into.width - at_x;
    auto literal = [&](int64_t x, int64_t y, const unsigned char* pixels, int64_t run) {
        const int64_t line = at_y + y;
        if (line < 0 || line >= into.height) {
            return;
        }
        const int64_t base = line * into.width + at_x;  // + a frame column: its place in `into`
        const int64_t stop = x + run < end ? x + run : end;
        for (int64_t c = x > first ? x : first; c < stop; ++c) {
            into.index[static_cast<std::size_t>(base + c)] = pixels[c - x];
            into.drawn[static_cast<std::size_t>(base + c)] = 1;
        }
    };
    walk_frame_data(data, size, width, height, 0, literal, [](int64_t) {});
}
