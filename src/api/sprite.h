// What the library's calls share: the sprite behind the opaque handle, the reading of a
// sprite's bytes, where a frame's data lies, and the guard every call runs in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "cellcut/cellcut.h"

struct cellcut_sprite {
    std::vector<uint8_t> bytes;  // the whole input, as it was opened
    cellcut_file_header header{};
    cellcut_counts counts{};
    std::vector<int32_t> block_ptr;             // one a frame, every direction's
    std::vector<cellcut_frame_header> headers;  // one a frame
};

namespace cellcut_api {

// Reads the file header, the table of blocks and every block header of sprite.bytes.
// Returns CELLCUT_OK, or the code of the first thing the bytes do not hold.
int read_sprite(cellcut_sprite& sprite);

// The encoded data of a frame: `length` bytes from 32 after its block's start, cut to
// what the bytes hold; none for a length of 0 or less. It points into the sprite's own
// bytes: the walk over it reads it in place and stops once the top line has ended, so
// data of any length costs no memory and no more time than its bytes.
struct frame_data {
    const uint8_t* data;
    std::size_t size;
};
frame_data data_of(const cellcut_sprite& sprite, int32_t frame);

// True when `frame` numbers a frame of the sprite.
inline bool has_frame(const cellcut_sprite& sprite, int32_t frame) {
    return frame >= 0 && static_cast<std::size_t>(frame) < sprite.headers.size();
}

// Pixels a frame of this header takes: 0 for no width or height, -1 past CELLCUT_MAX_PIXELS.
int64_t frame_pixels(const cellcut_frame_header& h);

// Runs a call: a failed allocation comes back as CELLCUT_ENOMEM, never as an exception
// through the C interface.
template <typename Call>
int guarded(Call call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return CELLCUT_ENOMEM;
    } catch (...) {
        return CELLCUT_ENOMEM;  // the only exceptions the calls can meet are the allocator's
    }
}

}  // namespace cellcut_api
