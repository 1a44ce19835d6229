// Opening a sprite: its bytes taken from memory or read whole from a file, then the file
// header, the table of blocks and every block header read and checked against what the
// bytes hold, by the rules the tool reads them with. Nothing here decodes a frame.
#include "sprite.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cellcut_api {

namespace {

// Six 4-byte fields, the last read at offset 20; the table of block pointers starts right after
// them.
constexpr int64_t file_header_size = 24;
// Eight 4-byte fields; a frame's encoded data starts right after them.
constexpr int64_t block_header_size = 32;

// Built byte by byte, so neither the host's byte order nor the alignment of `b` matters. Each byte
// is widened to unsigned before its shift; FF FF FF FF comes out as -1. The caller has already
// checked that 4 bytes are there.
int32_t le32(const uint8_t* b) {
    return static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
}

// The whole of a regular file, no larger than CELLCUT_MAX_INPUT. A FIFO or a device is
// refused without being waited on.
int read_whole(const char* path, std::vector<uint8_t>& bytes) {
    // O_NONBLOCK because opening a FIFO with no writer would otherwise hang here, before its type
    // can be looked at. The checks below use the descriptor, so they are about the very file that
    // is read.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return CELLCUT_EOPEN;
    }
    struct stat info;
    int status = CELLCUT_OK;
    if (fstat(fd, &info) != 0) {
        status = CELLCUT_EREAD;
    } else if (!S_ISREG(info.st_mode)) {
        status = CELLCUT_ENOT_REGULAR;
    } else if (info.st_size < 0 || info.st_size > CELLCUT_MAX_INPUT) {
        status = CELLCUT_ETOO_LARGE;
    }
    if (status == CELLCUT_OK) {
        // Caught here rather than left to guarded(), so that the descriptor is still closed below.
        try {
            bytes.resize(static_cast<std::size_t>(info.st_size));
        } catch (const std::bad_alloc&) {
            status = CELLCUT_ENOMEM;
        }
    }
    // Exactly the size measured: a file cut meanwhile is refused, one grown is read as it
    // was measured.
    std::size_t done = 0;
    // pread may return less than asked, so `done` is both the bytes held and the next offset. An
    // empty file skips the loop and returns CELLCUT_OK; read_sprite then refuses it as too short.
    while (status == CELLCUT_OK && done < bytes.size()) {
        const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            status = CELLCUT_EREAD;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    return status;
}

}  // namespace

int64_t frame_pixels(const cellcut_frame_header& h) {
    if (h.width <= 0 || h.height <= 0) {
        return 0;
    }
    // Widened before multiplying: 65536 x 65536 is 4294967296, past what 32 bits hold.
    const int64_t pixels = int64_t{h.width} * h.height;
    return pixels > CELLCUT_MAX_PIXELS ? -1 : pixels;
}

// Each check makes the next step's reads or arithmetic valid, so their order matters. A refusal
// can leave the sprite partly filled; `counts` is set only at the end.
int read_sprite(cellcut_sprite& sprite) {
    const uint8_t* b = sprite.bytes.data();
    const int64_t size = static_cast<int64_t>(sprite.bytes.size());
    if (size < file_header_size) {
        return CELLCUT_EHEADER_CUT_SHORT;
    }
    cellcut_file_header& h = sprite.header;
    h.version = le32(b);
    h.unknown1 = le32(b + 4);
    h.unknown2 = le32(b + 8);
    std::memcpy(h.termination, b + 12, 4);
    h.unknown3 = le32(b + 16);
    h.blockcount = le32(b + 20);
    // With negative counts gone, `frames` cannot be negative in the comparisons and the size_t
    // cast below.
    if (h.blockcount < 0) {
        return CELLCUT_ENEGATIVE_COUNT;
    }
    // One run of blockcount frames per direction; a count of directions of 1 or less is a
    // sprite of one direction.
    int64_t frames = h.blockcount;
    int32_t directions = 1;
    // With blockcount 16, a value of 8 gives 128 frames in 8 directions; 0 or 1 gives 16 frames in
    // one.
    if (h.unknown3 > 1) {
        frames = int64_t{h.unknown3} * h.blockcount;
        directions = h.unknown3;
        // Frame numbers and the total are int32_t in the interface.
        if (frames > INT32_MAX) {
            return CELLCUT_ETOO_MANY_DIRECTIONS;
        }
    }
    // Every pointer takes 4 bytes of the file: a count the bytes cannot hold is refused
    // before anything is allocated for it.
    if (frames > (size - file_header_size) / 4) {
        return CELLCUT_EPOINTERS_PAST_END;
    }
    if (frames > CELLCUT_MAX_FRAMES) {
        return CELLCUT_ETOO_MANY_FRAMES;
    }
    // A count of 0 is accepted: the sprite opens with no frames.
    const std::size_t count = static_cast<std::size_t>(frames);
    sprite.block_ptr.resize(count);
    sprite.headers.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t offset = le32(b + file_header_size + 4 * static_cast<int64_t>(i));
        if (offset < 0 || offset >= size) {
            return CELLCUT_EBLOCK_OUTSIDE;
        }
        // The subtraction is signed on purpose: a 28-byte file with one pointer gives 28 - 32 =
        // -4, which refuses even offset 0.
        if (offset > size - block_header_size) {
            return CELLCUT_EBLOCK_HEADER_CUT_SHORT;
        }
        const uint8_t* at = b + offset;
        sprite.block_ptr[i] = offset;
        // The values fill the struct by position, so their order must stay that of its fields.
        sprite.headers[i] = cellcut_frame_header{le32(at),      le32(at + 4),  le32(at + 8),  le32(at + 12),
                                                 le32(at + 16), le32(at + 20), le32(at + 24), le32(at + 28)};
    }
    sprite.counts = cellcut_counts{directions, h.blockcount, static_cast<int32_t>(frames)};
    return CELLCUT_OK;
}

// `frame` must already have passed has_frame; it is not checked here. The result is valid only
// while the sprite's bytes are.
frame_data data_of(const cellcut_sprite& sprite, int32_t frame) {
    const cellcut_frame_header& h = sprite.headers[static_cast<std::size_t>(frame)];
    const int64_t size = static_cast<int64_t>(sprite.bytes.size());
    const int64_t start = int64_t{sprite.block_ptr[static_cast<std::size_t>(frame)]} + block_header_size;
    // `start` equals `size` when a block header is the last thing in the file, which read_sprite
    // accepts.
    if (h.length <= 0 || start >= size) {
        return {nullptr, 0};
    }
    int64_t wanted = h.length;
    // With 1000 bytes and a block at 900, data starts at 932: a length of 200 is cut to 68.
    if (wanted > size - start) {
        wanted = size - start;
    }
    return {sprite.bytes.data() + start, static_cast<std::size_t>(wanted)};
}

}  // namespace cellcut_api

using namespace cellcut_api;

namespace {

// A sprite of the bytes in `bytes` (taken over), or the reason there is none.
int finish_open(cellcut_sprite* opened, cellcut_sprite** sprite) {
    const int status = read_sprite(*opened);
    if (status != CELLCUT_OK) {
        // After a refusal the caller must not touch `opened` again.
        delete opened;
        return status;
    }
    *sprite = opened;
    return CELLCUT_OK;
}

}  // namespace

// The bytes are copied, so the caller's buffer need not outlive the call.
int cellcut_open_memory(const void* bytes, size_t size, cellcut_sprite** sprite) {
    if (!sprite) {
        return CELLCUT_EINVAL;
    }
    *sprite = nullptr;
    // Null with a size of 0 passes, and is refused later as a header cut short.
    if (!bytes && size > 0) {
        return CELLCUT_EINVAL;
    }
    if (static_cast<uint64_t>(size) > static_cast<uint64_t>(CELLCUT_MAX_INPUT)) {
        return CELLCUT_ETOO_LARGE;
    }
    return guarded([&] {
        cellcut_sprite* opened = new cellcut_sprite;
        try {
            const uint8_t* from = static_cast<const uint8_t*>(bytes);
            opened->bytes.assign(from, from + size);
        } catch (...) {
            // guarded() only turns the exception into a code; it would not free the sprite.
            delete opened;
            throw;
        }
        return finish_open(opened, sprite);
    });
}

int cellcut_open_file(const char* path, cellcut_sprite** sprite) {
    if (!sprite) {
        return CELLCUT_EINVAL;
    }
    *sprite = nullptr;
    if (!path) {
        return CELLCUT_EINVAL;
    }
    return guarded([&] {
        cellcut_sprite* opened = new cellcut_sprite;
        // Stays as the result if read_whole throws, since the handler below is empty.
        int status = CELLCUT_ENOMEM;
        try {
            status = read_whole(path, opened->bytes);
        } catch (...) {
        }
        if (status != CELLCUT_OK) {
            delete opened;
            return status;
        }
        return finish_open(opened, sprite);
    });
}

// Null is allowed, as delete ignores it. Pointers from data_of into this sprite end here.
void cellcut_close(cellcut_sprite* sprite) {
    delete sprite;
}

int cellcut_get_file_header(const cellcut_sprite* sprite, cellcut_file_header* header) {
    if (!sprite || !header) {
        return CELLCUT_EINVAL;
    }
    *header = sprite->header;
    return CELLCUT_OK;
}

int cellcut_get_counts(const cellcut_sprite* sprite, cellcut_counts* counts) {
    if (!sprite || !counts) {
        return CELLCUT_EINVAL;
    }
    *counts = sprite->counts;
    return CELLCUT_OK;
}

// Frames are numbered direction by direction: with 16 per direction, direction 2, frame 3 is 2 *
// 16 + 3 = 35.
int cellcut_frame_index(const cellcut_sprite* sprite, int32_t direction, int32_t frame, int32_t* index) {
    if (!sprite || !index) {
        return CELLCUT_EINVAL;
    }
    const cellcut_counts& c = sprite->counts;
    // Both are checked apart: direction 0, frame 20 of 16 would otherwise quietly land in
    // direction 1.
    if (direction < 0 || direction >= c.directions || frame < 0 || frame >= c.frames_per_direction) {
        return CELLCUT_EFRAME_INDEX;
    }
    *index = static_cast<int32_t>(int64_t{direction} * c.frames_per_direction + frame);
    return CELLCUT_OK;
}

int cellcut_get_frame_header(const cellcut_sprite* sprite, int32_t frame, cellcut_frame_header* header) {
    if (!sprite || !header) {
        return CELLCUT_EINVAL;
    }
    // `frame` counts across all directions, as cellcut_frame_index gives it.
    if (!has_frame(*sprite, frame)) {
        return CELLCUT_EFRAME_INDEX;
    }
    *header = sprite->headers[static_cast<std::size_t>(frame)];
    return CELLCUT_OK;
}

// The offset is that of the block's header, from the start of the file; the encoded data lies 32
// bytes further.
int cellcut_get_frame_offset(const cellcut_sprite* sprite, int32_t frame, int64_t* offset) {
    if (!sprite || !offset) {
        return CELLCUT_EINVAL;
    }
    if (!has_frame(*sprite, frame)) {
        return CELLCUT_EFRAME_INDEX;
    }
    *offset = sprite->block_ptr[static_cast<std::size_t>(frame)];
    return CELLCUT_OK;
}
