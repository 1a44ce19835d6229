// The frame rules read byte by byte, for the fuzz targets to hold the decoders to.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The pixels a frame of width x height draws by the rules alone from the `length` bytes at
// `start` of `data` (or what `size` holds of them): the palette index of each, -1 where
// nothing is drawn, lines top first. 0x80 ends a line (x back to 0, y one up); 0x81 to
// 0xFF move x right by the low seven bits; 0x00 to 0x7F are followed by that many
// indices, each drawn at (x, y) and x one further; a pixel outside the frame is drawn
// nowhere. A frame of no pixels draws nothing.
inline std::vector<int> reference_frame(const uint8_t* data, std::size_t size, int64_t start, int64_t length,
                                        int64_t width, int64_t height) {
    const int64_t pixels = width > 0 && height > 0 ? width * height : 0;
    std::vector<int> drawn(static_cast<std::size_t>(pixels), -1);
    if (length <= 0 || start < 0 || start >= static_cast<int64_t>(size)) {
        return drawn;
    }
    const int64_t end = std::min<int64_t>(start + length, static_cast<int64_t>(size));
    int64_t x = 0;
    int64_t y = height - 1;
    for (int64_t pos = start; pos < end;) {
        const uint8_t control = data[pos++];
        if (control == 0x80) {
            x = 0;
            --y;
        } else if (control & 0x80) {
            x += control & 0x7F;
        } else {
            for (int n = 0; n < control && pos < end; ++n, ++x) {
                const uint8_t p = data[pos++];
                if (x < width && y >= 0) {
                    drawn[static_cast<std::size_t>(y * width + x)] = p;
                }
            }
        }
    }
    return drawn;
}
