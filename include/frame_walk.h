// The one walk over the encoded data of a DC6 frame, which every reader of frames draws
// by: the decoder into a frame bitmap, the frames decoded straight into the box, and
// cellcut-pack's frames of palette indices. What each does with a run of pixels is its
// own; where the runs land, and what damaged data draws, is decided here alone.
#pragma once

#include <cstddef>
#include <cstdint>

// Walks the data of a frame `width` pixels wide whose lines are numbered from 0 (the top)
// to `height` - 1, from the bottom line up, as the format stores them: 0x80 ends a line,
// the next one up starting at column 0; any other byte with its high bit set skips that
// many (byte & 0x7F) transparent pixels; any other byte n is a literal run of the n
// palette indices after it. For each literal run it calls literal(x, y, indices, n): the
// run starts at column x (never past `width`) of line y and may reach past the right
// edge, where its pixels are drawn nowhere. For each end of a line it calls line_end(y)
// for the line it ends. It stops at the end of the data, also inside a literal run (which
// gets the indices there are), or once it is above line `top` (0 for the whole frame;
// nothing above the top line is drawn). Returns the line it stopped on: `top` - 1 when it
// passed above `top`.
template <typename Literal, typename LineEnd>
int64_t walk_frame_data(const unsigned char* data, std::size_t size, int64_t width, int64_t height, int64_t top,
                        Literal literal, LineEnd line_end) {
    int64_t x = 0;
    int64_t y = height - 1;
    std::size_t pos = 0;
    while (pos < size && y >= top) {
        const unsigned char control = data[pos++];
        if (control == 0x80) {
            line_end(y);
            x = 0;
            --y;
            continue;
        }
        if (control & 0x80) {
            x += control & 0x7F;
        } else {
            std::size_t run = control;
            if (run > size - pos) {
                run = size - pos;  // the data ends inside the run: what is there is drawn
            }
            literal(x, y, data + pos, static_cast<int64_t>(run));
            pos += run;
            x += static_cast<int64_t>(run);
        }
        if (x > width) {
            x = width;  // past the right edge nothing more is drawn on this line; x stays bounded
        }
    }
    return y;
}
