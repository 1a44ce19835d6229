// The rectangles of packed frames: the bounds of what a frame draws, the rectangle a
// frame keeps or gets with --like, and encoded data drawn back into palette indices the
// way cellcut's decoder draws it into a bitmap.
#include "pack.h"

pixel_rect drawn_bounds(const indexed_frame& frame) {
    int64_t x0 = frame.width;
    int64_t x1 = -1;
    int64_t y0 = -1;
    int64_t y1 = -1;
    for (int64_t y = 0; y < frame.height; ++y) {
        const uint8_t* line = frame.drawn.data() + y * frame.width;
        const int64_t first = run_end(line, 0, frame.width, 0);
        if (first == frame.width) {
            continue;
        }
        int64_t last = frame.width - 1;
        while (!line[last]) {
            --last;
        }
        if (y0 < 0) {
            y0 = y;
        }
        y1 = y;
        x0 = first < x0 ? first : x0;
        x1 = last > x1 ? last : x1;
    }
    if (y0 < 0) {
        return {0, 0, 0, 0};
    }
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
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
    int64_t x = 0;
    int64_t y = height - 1;
    std::size_t pos = 0;
    while (pos < size && y >= 0) {
        const uint8_t control = data[pos++];
        if (control == 0x80) {
            x = 0;
            --y;
        } else if (control & 0x80) {
            x += control & 0x7F;
        } else {
            std::size_t run = control;
            if (run > size - pos) {
                run = size - pos;  // the data ends inside the run: what is there is drawn
            }
            const int64_t line = at_y + y;
            if (line >= 0 && line < into.height) {
                const int64_t base = line * into.width + at_x;  // + a frame column: its place in `into`
                const int64_t stop = x + static_cast<int64_t>(run) < end ? x + static_cast<int64_t>(run) : end;
                for (int64_t c = x > first ? x : first; c < stop; ++c) {
                    into.index[static_cast<std::size_t>(base + c)] = data[pos + static_cast<std::size_t>(c - x)];
                    into.drawn[static_cast<std::size_t>(base + c)] = 1;
                }
            }
            pos += run;
            x += static_cast<int64_t>(run);
        }
        if (x > width) {
            x = width;  // past the right edge nothing more is drawn on this line; x stays bounded
        }
    }
}
