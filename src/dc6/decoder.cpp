// Reads the run-length data of one DC6 block as its drawing needs it. Only the block's
// own bytes are read, every one the frame rules read (a piece at a time).
#include "dc6_image.h"
#include "dc6_reader.h"
#include "frame_walk.h"

#include <algorithm>
#include <new>
#include <vector>

int frame_background_pixel() {
    return (255 << plain_r_shift) | (0 << plain_g_shift) | (255 << plain_b_shift) | (0 << plain_a_shift);
}

int palette_pixel(const palette_entry& c) {
    return static_cast<int>((static_cast<unsigned>(c.r) << plain_r_shift) |
                            (static_cast<unsigned>(c.g) << plain_g_shift) |
                            (static_cast<unsigned>(c.b) << plain_b_shift) | (255u << plain_a_shift));
}

int64_t frame_data_bound(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    return int64_t{height} * (2 * int64_t{width} + 1);
}

namespace {

// Writes the drawing of a frame's data again in the fewest bytes of plain runs: for each
// literal run (or part of one) the walk gives, the part inside the frame, after a skip
// from where the line's last part ended; for each end of a line, 0x80. Its walk gives
// the same runs on the same lines and ends on the same line. Each drawn part of n pixels
// takes n bytes and one per 127 of them, each skip of g pixels one byte per 127 of them,
// each line one byte more: never more than frame_data_bound, nor than the data it came
// from.
struct drawn_data_writer {
    int64_t width;
    std::vector<unsigned char>& out;
    int64_t at = 0;  // where on its line the last part ended

    void literal(int64_t x, const unsigned char* pixels, int64_t run) {
        const int64_t to = std::min(x + run, width);
        if (x >= to) {
            return;
        }
        for (int64_t skip = x - at; skip > 0; skip -= 127) {
            out.push_back(static_cast<unsigned char>(0x80 | std::min<int64_t>(skip, 127)));
        }
        for (int64_t from = x; from < to; from += 127) {
            const int64_t n = std::min<int64_t>(to - from, 127);
            out.push_back(static_cast<unsigned char>(n));
            out.insert(out.end(), pixels + (from - x), pixels + (from - x) + n);
        }
        at = to;
    }

    void line_end() {
        out.push_back(0x80);
        at = 0;
    }
};

}  // namespace

bool read_drawn_frame_data(const frame_byte_reader& read, int64_t size, int32_t width, int32_t height,
                           std::vector<unsigned char>& data) {
    data.clear();
    if (size <= 0 || width <= 0 || height <= 0) {
        return true;  // a frame of no pixels draws nothing, whatever its data
    }
    if (size <= frame_data_bound(width, height)) {
        data.resize(static_cast<std::size_t>(size));
        if (!read(0, data.data(), data.size())) {
            data.clear();
            return false;
        }
        return true;
    }
    // More data than the drawing of any frame of this size needs: walked a piece at a
    // time, up to its end or until the walk is past the top line, and the drawing kept.
    std::vector<unsigned char> piece(static_cast<std::size_t>(std::min<int64_t>(size, frame_piece_bytes)));
    drawn_data_writer writer{width, data};
    frame_walk walk(width, height, 0);
    auto literal = [&](int64_t x, int64_t, const unsigned char* pixels, int64_t run) { writer.literal(x, pixels, run); };
    auto line_end = [&](int64_t) { writer.line_end(); };
    for (int64_t at = 0; at < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<int64_t>(size - at, static_cast<int64_t>(piece.size())));
        if (!read(at, piece.data(), n)) {
            data.clear();
            return false;
        }
        at += static_cast<int64_t>(n);
        if (!walk.walk(piece.data(), n, literal, line_end)) {
            break;
        }
    }
    return true;
}

int read_frame_data(std::FILE* file, dc6_file& record, int32_t i, std::vector<unsigned char>& data, refusal& why) {
    data.clear();
    const dc6_block_header& h = record.dc6blockheader[i];
    const int64_t start = int64_t{record.block_ptr[i]} + 32;
    if (h.length <= 0 || start < 0 || start >= record.size) {
        return 0;
    }
    // A length past the end of the file gets what the file holds.
    int64_t wanted = h.length;
    if (wanted > record.size - start) {
        wanted = record.size - start;
    }
    auto read = [&](int64_t at, unsigned char* out, std::size_t count) {
        return read_file_bytes(file, record, start + at, out, count, why);
    };
    try {
        if (read_drawn_frame_data(read, wanted, h.width, h.height, data)) {
            return 0;
        }
    } catch (const std::bad_alloc&) {
        data = {};
        refusal no_memory{refusal_code::no_memory_for_frame, record.name};
        no_memory.frame = i;
        why = no_memory;
        return 1;
    }
    data.clear();
    return 1;
}
