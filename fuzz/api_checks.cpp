// The C library over any bytes: the sprite opened from memory, every frame decoded to
// indices (with and without the drawn mask) and to RGBA, and the first frames composed
// into the box, each compared pixel by pixel with a plain decoder of the rules reading
// the input bytes themselves.
#include "api_checks.h"
#include "reference.h"

#include "cellcut/cellcut.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace fuzzing {

namespace {

// Frames up to 65,536 pixels take every path of the decoding; larger ones only clear more.
constexpr int64_t frame_pixel_limit = int64_t{1} << 16;
// No more frames are decoded once this many pixels have been: a table of many pointers
// to one large block would decode it over and over.
constexpr int64_t pixel_budget = int64_t{1} << 18;
constexpr int32_t composed_frames = 4;
constexpr int64_t box_pixel_limit = int64_t{1} << 16;

int32_t le32(const uint8_t* b) {
    return static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
}

// The palette index each pixel of a frame gets by the rules, -1 where nothing is drawn,
// lines top first: the block's length bytes from 32 after its start, or what the input
// holds of them, read byte by byte with no bound and no early stop.
std::vector<int> reference_frame(const uint8_t* data, size_t size, int64_t block, const cellcut_frame_header& h) {
    return ::reference_frame(data, size, block + 32, h.length, h.width, h.height);
}

std::string differs(const char* call, int32_t frame, const cellcut_frame_header& h, const char* how) {
    return std::string(call) + " " + how + " frame " + std::to_string(frame) + " (" + std::to_string(h.width) +
           " x " + std::to_string(h.height) + ", length " + std::to_string(h.length) + ")";
}

cellcut_palette distinct_palette() {
    cellcut_palette p{};
    for (int k = 0; k < 256; ++k) {
        p.rgb[k][0] = static_cast<uint8_t>(k);
        p.rgb[k][1] = static_cast<uint8_t>(255 - k);
        p.rgb[k][2] = static_cast<uint8_t>((k * 7 + 11) & 0xFF);
    }
    return p;
}

// The index an RGBA pixel shows: -1 clear, -2 no entry of the palette (its red is its index).
int index_of(const uint8_t* px, const cellcut_palette& p) {
    if (px[0] == 0 && px[1] == 0 && px[2] == 0 && px[3] == 0) {
        return -1;
    }
    const int k = px[0];
    return px[3] == 255 && p.rgb[k][1] == px[1] && p.rgb[k][2] == px[2] ? k : -2;
}

std::string check_frame(const uint8_t* data, size_t size, const cellcut_sprite* sprite, int32_t i,
                 const cellcut_palette& colours) {
    cellcut_frame_header h{};
    int64_t block = 0;
    if (cellcut_get_frame_header(sprite, i, &h) != CELLCUT_OK || cellcut_get_frame_offset(sprite, i, &block) != CELLCUT_OK) {
        return differs("cellcut_get_frame_header", i, h, "refuses");
    }
    // the library's block is the one the table of the input names
    if (block != le32(data + 24 + 4 * static_cast<int64_t>(i)) || h.length != le32(data + block + 28)) {
        return differs("cellcut_get_frame_offset", i, h, "misplaces");
    }
    const std::vector<int> want = reference_frame(data, size, block, h);
    const std::size_t pixels = want.size();
    std::vector<uint8_t> indices(pixels, 0xA5);
    std::vector<uint8_t> drawn(pixels, 0xA5);
    if (cellcut_decode_indices(sprite, i, indices.data(), drawn.data(), pixels) != CELLCUT_OK) {
        return differs("cellcut_decode_indices", i, h, "refuses");
    }
    for (std::size_t k = 0; k < pixels; ++k) {
        const int got = drawn[k] == 1 ? indices[k] : drawn[k] == 0 && indices[k] == 0 ? -1 : -2;
        if (got != want[k]) {
            return differs("cellcut_decode_indices", i, h, "draws otherwise than the rules");
        }
    }
    std::fill(indices.begin(), indices.end(), 0xA5);
    if (cellcut_decode_indices(sprite, i, indices.data(), nullptr, pixels) != CELLCUT_OK) {
        return differs("cellcut_decode_indices without the mask", i, h, "refuses");
    }
    for (std::size_t k = 0; k < pixels; ++k) {
        if (indices[k] != (want[k] < 0 ? 0 : want[k])) {
            return differs("cellcut_decode_indices without the mask", i, h, "draws otherwise than the rules");
        }
    }
    std::vector<uint8_t> rgba(pixels * 4, 0xA5);
    if (cellcut_decode_rgba(sprite, i, &colours, rgba.data(), rgba.size()) != CELLCUT_OK) {
        return differs("cellcut_decode_rgba", i, h, "refuses");
    }
    for (std::size_t k = 0; k < pixels; ++k) {
        if (index_of(rgba.data() + 4 * k, colours) != want[k]) {
            return differs("cellcut_decode_rgba", i, h, "draws otherwise than the rules");
        }
    }
    return "";
}

std::string check_composed(const uint8_t* data, size_t size, const cellcut_sprite* sprite, const cellcut_box& box,
                    int32_t i, const cellcut_palette& colours) {
    cellcut_frame_header h{};
    int64_t block = 0;
    cellcut_get_frame_header(sprite, i, &h);
    cellcut_get_frame_offset(sprite, i, &block);
    std::vector<int> want(static_cast<std::size_t>(box.width * box.height), -1);
    if (h.width > 0 && h.height > 0 && int64_t{h.width} * h.height <= frame_pixel_limit) {
        const std::vector<int> frame = reference_frame(data, size, block, h);
        const int64_t at_x = int64_t{h.offset_x} - box.min_x;
        const int64_t at_y = int64_t{h.offset_y} - h.height - box.min_y;
        for (int64_t y = 0; y < h.height; ++y) {
            for (int64_t x = 0; x < h.width; ++x) {
                const int64_t bx = at_x + x;
                const int64_t by = at_y + y;
                if (bx >= 0 && bx < box.width && by >= 0 && by < box.height) {
                    want[static_cast<std::size_t>(by * box.width + bx)] = frame[static_cast<std::size_t>(y * h.width + x)];
                }
            }
        }
    } else if (h.width > 0 && h.height > 0) {
        return "";  // too large to draw by the rules here
    }
    std::vector<uint8_t> image(want.size() * 4, 0xA5);
    if (cellcut_compose(&box, sprite, nullptr, i, CELLCUT_OVERLAY_PLAIN, &colours, image.data(), image.size()) !=
        CELLCUT_OK) {
        return differs("cellcut_compose", i, h, "refuses");
    }
    for (std::size_t k = 0; k < want.size(); ++k) {
        if (index_of(image.data() + 4 * k, colours) != want[k]) {
            return differs("cellcut_compose", i, h, "draws otherwise than the rules");
        }
    }
    return "";
}

}  // namespace

std::string check_library(const uint8_t* data, std::size_t size) {
    cellcut_sprite* opened = nullptr;
    if (cellcut_open_memory(data, size, &opened) != CELLCUT_OK) {
        if (opened) {
            cellcut_close(opened);
            return "cellcut_open_memory refuses the bytes and gives a sprite all the same";
        }
        return "";
    }
    const std::unique_ptr<cellcut_sprite, void (*)(cellcut_sprite*)> sprite(opened, cellcut_close);
    static const cellcut_palette colours = distinct_palette();
    cellcut_counts counts{};
    cellcut_get_counts(sprite.get(), &counts);
    int64_t pixels_left = pixel_budget;
    for (int32_t i = 0; i < counts.frames; ++i) {
        cellcut_frame_header h{};
        cellcut_get_frame_header(sprite.get(), i, &h);
        const int64_t pixels = h.width > 0 && h.height > 0 ? int64_t{h.width} * h.height : 0;
        if (pixels > frame_pixel_limit || pixels > pixels_left) {
            continue;
        }
        pixels_left -= pixels;
        std::string said = check_frame(data, size, sprite.get(), i, colours);
        if (!said.empty()) {
            return said;
        }
    }
    cellcut_box box{};
    if (cellcut_box_of(sprite.get(), nullptr, &box) == CELLCUT_OK && box.width * box.height <= box_pixel_limit) {
        for (int32_t i = 0; i < counts.frames && i < composed_frames; ++i) {
            std::string said = check_composed(data, size, sprite.get(), box, i, colours);
            if (!said.empty()) {
                return said;
            }
        }
    }
    return "";
}

}  // namespace fuzzing
