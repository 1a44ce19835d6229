// A plain decoder of frame data written from the rules of the format alone, and seeded
// random streams that are valid but encoded as no encoder would: empty runs, runs past
// the right edge and more runs after them, lines split into runs of one pixel, more
// lines than the frame has, no last end of line, lengths shorter and longer than the
// data, data cut by the end of the file, and data longer than a piece of the tool's
// reading. Every reader of frames, the tool's and the library's, is checked against the
// plain decoder on the same streams.
#pragma once

#include "dc6_builder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace test::streams {

using Bytes = std::vector<uint8_t>;

// ---- the plain decoder

// The pixels a frame's data draws: palette index by (x, y), y from the top.
using Pixels = std::map<std::pair<int64_t, int64_t>, int>;

// The rules, read byte by byte over the first `length` bytes of `data` (none for a length
// of 0 or less): 0x80 ends a line, x back to 0 and y one up; 0x81 to 0xFF move x right
// by the low seven bits; 0x00 to 0x7F are followed by that many palette indices, each
// drawn at (x, y) and x one further. A pixel outside the frame is drawn nowhere.
inline Pixels plain_decode(const Bytes& data, int64_t length, int64_t width, int64_t height) {
    Pixels drawn;
    int64_t x = 0;
    int64_t y = height - 1;
    std::size_t pos = 0;
    const std::size_t end = length <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(length), data.size());
    while (pos < end) {
        const uint8_t control = data[pos++];
        if (control == 0x80) {
            x = 0;
            --y;
        } else if (control & 0x80) {
            x += control & 0x7F;
        } else {
            for (int n = 0; n < control && pos < end; ++n, ++x) {
                const uint8_t p = data[pos++];
                if (x >= 0 && x < width && y >= 0 && y < height) {
                    drawn[{x, y}] = p;
                }
            }
        }
    }
    return drawn;
}

// ---- random streams

struct Random {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<uint32_t>(state >> 33);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
    bool one_in(int n) { return below(n) == 0; }
};

struct Stream {
    uint64_t seed;
    int32_t width;
    int32_t height;
    int32_t offset_x;
    int32_t offset_y;
    Bytes data;
    int32_t length;    // the block's length field
    std::size_t held;  // bytes of the data the file holds (the rest is past its end)
};

inline std::string describe(const Stream& s) {
    std::ostringstream out;
    out << "seed " << s.seed << ": frame " << s.width << " x " << s.height << " at (" << s.offset_x << ", "
        << s.offset_y << "), length " << s.length << ", " << s.data.size() << " bytes of data, " << s.held
        << " in the file:";
    for (std::size_t k = 0; k < s.data.size() && k < 600; ++k) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", s.data[k]);
        out << hex;
    }
    if (s.data.size() > 600) {
        out << " ...";
    }
    return out.str();
}

// One line's worth of runs of every kind.
inline void add_line(Random& r, int width, Bytes& out) {
    const int pieces = r.below(7);
    for (int k = 0; k < pieces; ++k) {
        switch (r.below(6)) {
        case 0:  // empty runs, any number of them
            out.insert(out.end(), static_cast<std::size_t>(1 + r.below(r.one_in(8) ? 300 : 4)), 0x00);
            break;
        case 1:  // a skip, often within the line, now and then far past its end
            out.push_back(static_cast<uint8_t>(0x80 | (1 + (r.one_in(6) ? r.below(127) : r.below(width + 2)))));
            break;
        case 2:  // a literal run, inside the line or past its right edge
        case 3: {
            const int n = 1 + (r.one_in(8) ? r.below(127) : r.below(width + 3));
            out.push_back(static_cast<uint8_t>(n));
            for (int p = 0; p < n; ++p) {
                out.push_back(static_cast<uint8_t>(r.below(256)));
            }
            break;
        }
        case 4:  // a stretch of runs of one pixel
            for (int p = 1 + r.below(width + 1); p > 0; --p) {
                out.push_back(0x01);
                out.push_back(static_cast<uint8_t>(r.below(256)));
            }
            break;
        default:  // a run of 127, the longest
            out.push_back(0x7F);
            for (int p = 0; p < 127; ++p) {
                out.push_back(static_cast<uint8_t>(r.below(256)));
            }
            break;
        }
    }
}

// The stream of a seed. Now and then its data is longer than `piece_bytes`, with the
// runs that follow beginning just before a piece of that size ends.
inline Stream random_stream(uint64_t seed, int64_t piece_bytes) {
    Random r{seed * 0x9E3779B97F4A7C15u + 1};
    Stream s{};
    s.seed = seed;
    s.width = 1 + r.below(r.one_in(10) ? 140 : 9);
    s.height = 1 + r.below(7);
    s.offset_x = r.below(7) - 3;
    s.offset_y = r.below(7) - 3 + s.height;
    if (r.one_in(25)) {
        s.data.assign(static_cast<std::size_t>(piece_bytes - r.below(5)), 0x00);
    }
    // fewer lines than the frame has, as many, or more (those above the top draw nowhere)
    const int lines = s.height + r.below(5) - 1;
    for (int y = 0; y < lines; ++y) {
        add_line(r, s.width, s.data);
        if (y + 1 < lines || !r.one_in(4)) {
            s.data.push_back(0x80);  // the last line may go without its end
        }
    }
    if (r.one_in(6)) {
        add_line(r, s.width, s.data);  // runs after the last line
    }
    if (!s.data.empty() && r.one_in(8) && s.data.back() != 0x80) {
        s.data.back() = static_cast<uint8_t>(1 + r.below(127));  // a run announced, cut by the end
    }
    const int32_t size = static_cast<int32_t>(s.data.size());
    switch (r.below(8)) {
    case 0:
        s.length = size > 0 ? r.below(size) : 0;  // shorter than the data
        break;
    case 1:
        s.length = size + 1 + r.below(50);  // longer: it takes the bytes after the data
        break;
    case 2:
        s.length = 2000000000;
        break;
    case 3:
        s.length = -r.below(3);
        break;
    default:
        s.length = size;
        break;
    }
    s.held = s.data.size();
    if (r.one_in(5)) {
        s.held = static_cast<std::size_t>(r.below(size + 1));  // the file ends inside the data
    }
    return s;
}

// The most bytes the drawing of a frame takes in plain runs: two bytes a pixel and an
// end of every line. The streams are of the kinds that go past it and still draw.
inline int64_t drawing_bound(int32_t width, int32_t height) {
    return width > 0 && height > 0 ? int64_t{height} * (2 * int64_t{width} + 1) : 0;
}

// The file of one frame: its data, then, where the file does not end first, bytes that a
// length past the data takes (index bytes and ends of lines, which would draw).
inline Bytes file_of(const Stream& s) {
    Dc6Builder b;
    Dc6Frame f;
    f.width = s.width;
    f.height = s.height;
    f.offset_x = s.offset_x;
    f.offset_y = s.offset_y;
    f.data = s.data;
    f.length = s.length;
    f.after = {0x02, 0x11, 0x22, 0x80, 0x01, 0x33, 0x80, 0x7F};
    b.add(f);
    Bytes file = b.build();
    if (s.held < s.data.size()) {
        file.resize(file.size() - f.after.size() - (s.data.size() - s.held));
    }
    return file;
}

// The data as the file holds it, for the plain decoder: from 32 bytes after the block's
// pointer to the end of the file.
inline Bytes data_in_file(const Bytes& file) {
    const std::size_t block = std::size_t{file[24]} | std::size_t{file[25]} << 8 | std::size_t{file[26]} << 16;
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(block + 32), file.end());
}

// The plain decoder's pixels in a picture of w x h with the frame's top-left at (at_x,
// at_y): the index of each pixel, lines top first, -1 where nothing is drawn.
inline std::vector<int> placed(const Pixels& drawn, int64_t w, int64_t h, int64_t at_x, int64_t at_y) {
    std::vector<int> g(static_cast<std::size_t>(w * h), -1);
    for (const auto& pixel : drawn) {
        const int64_t x = pixel.first.first + at_x;
        const int64_t y = pixel.first.second + at_y;
        if (x >= 0 && x < w && y >= 0 && y < h) {
            g[static_cast<std::size_t>(y * w + x)] = pixel.second;
        }
    }
    return g;
}

}  // namespace test::streams
