// Frames of palette indices encoded into a DC6 file in memory, by the project's encoder:
// each frame's whole rectangle, its header with the frame's size and place, the blocks
// one after the other behind the file header and its table.
#include "sprite.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "dc6_encoder.h"

using namespace cellcut_api;

namespace {

// Works in two passes: every frame is checked before the first one is encoded, so bad input is
// refused before any block is built. `out` and `out_size` are set only on success, and the caller
// then owns the malloc'd bytes.
int encode(const cellcut_frame_pixels* frames, std::size_t count, int32_t directions, uint8_t*& out,
           std::size_t& out_size) {
    // Testing directions first keeps the remainder from dividing by zero. Frames must share out
    // evenly: 16 in 8 directions gives 2 each, 15 is refused. A count of 0 passes, even with null
    // frames.
    if (directions < 1 || (count > 0 && !frames) || count % static_cast<std::size_t>(directions) != 0) {
        return CELLCUT_EINVAL;
    }
    if (static_cast<uint64_t>(count) > static_cast<uint64_t>(CELLCUT_MAX_FRAMES)) {
        return CELLCUT_ETOO_MANY_FRAMES;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const cellcut_frame_pixels& f = frames[i];
        if (f.width < 0 || f.height < 0) {
            return CELLCUT_EINVAL;
        }
        // A frame without area has no pixels to read, so its indices may be null and its size is
        // not looked at.
        if (f.width > 0 && f.height > 0) {
            // Widened before multiplying: 65536 x 65536 is 2^32, past what 32 bits hold.
            if (int64_t{f.width} * f.height > CELLCUT_MAX_PIXELS) {
                return CELLCUT_EFRAME_TOO_LARGE;
            }
            if (!f.indices) {
                return CELLCUT_EINVAL;
            }
            if (static_cast<uint64_t>(f.size) < static_cast<uint64_t>(int64_t{f.width} * f.height)) {
                return CELLCUT_EBUFFER_SIZE;
            }
        }
    }
    dc6_blocks blocks;
    blocks.list.reserve(count);
    // One mask of ones shared by the frames that bring none, so all their pixels count as drawn.
    // It only grows: for frames of 100, 400 and 50 pixels it is filled twice, and the third uses
    // its first 50 bytes.
    std::vector<uint8_t> all_drawn;
    for (std::size_t i = 0; i < count; ++i) {
        const cellcut_frame_pixels& f = frames[i];
        const int64_t pixels = int64_t{f.width} * f.height;
        const uint8_t* drawn = f.drawn;
        if (!drawn && pixels > 0) {
            if (all_drawn.size() < static_cast<std::size_t>(pixels)) {
                all_drawn.assign(static_cast<std::size_t>(pixels), 1);
            }
            drawn = all_drawn.data();
        }
        dc6_block_header header{};
        header.width = f.width;
        header.height = f.height;
        header.offset_x = f.offset_x;
        header.offset_y = f.offset_y;
        const indexed_pixels picture{f.indices, drawn, f.width, f.height};
        if (!add_frame_block(blocks, header, picture, pixel_rect{0, 0, f.width, f.height},
                             default_block_terminator)) {
            return CELLCUT_EENCODE_TOO_LARGE;
        }
    }
    const int32_t per_direction = static_cast<int32_t>(count / static_cast<std::size_t>(directions));
    std::vector<uint8_t> head;
    // Built from the finished blocks, so it has to come after the loop.
    if (!dc6_file_head(new_dc6_header(directions, per_direction), blocks, head)) {
        return CELLCUT_EENCODE_TOO_LARGE;
    }
    std::size_t size = head.size();
    for (const dc6_block& b : blocks.list) {
        size += b.own.size();
    }
    // malloc, so that a caller in any language frees it with cellcut_free
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size));
    // Nothing from the malloc to the return throws, so the buffer cannot leak.
    if (!bytes) {
        return CELLCUT_ENOMEM;
    }
    std::memcpy(bytes, head.data(), head.size());
    std::size_t at = head.size();
    for (const dc6_block& b : blocks.list) {
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (!b.own.empty()) {
            std::memcpy(bytes + at, b.own.data(), b.own.size());
            at += b.own.size();
        }
    }
    out = bytes;
    out_size = size;
    return CELLCUT_OK;
}

}  // namespace

int cellcut_encode(const cellcut_frame_pixels* frames, size_t count, int32_t directions, void** bytes, size_t* size) {
    if (!bytes || !size) {
        return CELLCUT_EINVAL;
    }
    *bytes = nullptr;
    *size = 0;
    // The vectors in encode can throw, so the work runs inside guarded; the outputs, cleared
    // above, change only on success.
    return guarded([&] {
        uint8_t* out = nullptr;
        std::size_t out_size = 0;
        const int status = encode(frames, count, directions, out, out_size);
        if (status == CELLCUT_OK) {
            *bytes = out;
            *size = out_size;
        }
        return status;
    });
}

// Pairs with the malloc in encode; null is allowed and does nothing.
void cellcut_free(void* bytes) {
    std::free(bytes);
}
