// A frame's data decoded to palette indices or RGBA, by the one walk over frame data the
// tool draws by, and palettes read from the bytes of a palette file. Every buffer is the
// caller's and its size is checked before anything is written into it.
#include "sprite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame_walk.h"

using namespace cellcut_api;

namespace {

// The checks every decode makes: a frame of the sprite, no larger than a picture may be,
// and `size` bytes enough for `bytes_a_pixel` bytes of each of its pixels. `pixels` gets
// the frame's count of pixels.
int check_decode(const cellcut_sprite* sprite, int32_t frame, std::size_t bytes_a_pixel, std::size_t size,
                 int64_t& pixels) {
    if (!sprite) {
        return CELLCUT_EINVAL;
    }
    if (!has_frame(*sprite, frame)) {
        return CELLCUT_EFRAME_INDEX;
    }
    pixels = frame_pixels(sprite->headers[static_cast<std::size_t>(frame)]);
    if (pixels < 0) {
        return CELLCUT_EFRAME_TOO_LARGE;
    }
    // pixels is at most 2^28, so its bytes cannot overflow
    if (static_cast<uint64_t>(size) < static_cast<uint64_t>(pixels) * bytes_a_pixel) {
        return CELLCUT_EBUFFER_SIZE;
    }
    return CELLCUT_OK;
}

// Calls draw(offset, index) for every pixel the frame's data draws, offset counted from
// the frame's top-left pixel; a pixel drawn twice is given twice, the later one last.
template <typename Draw>
void walk_frame(const cellcut_sprite& sprite, int32_t frame, Draw draw) {
    const cellcut_frame_header& h = sprite.headers[static_cast<std::size_t>(frame)];
    const frame_data d = data_of(sprite, frame);
    if (d.size == 0 || frame_pixels(h) <= 0) {
        return;
    }
    const int64_t width = h.width;
    walk_frame_data(
        d.data, d.size, width, h.height, 0,
        [&](int64_t x, int64_t y, const uint8_t* indices, int64_t run) {
            const int64_t inside = std::min(run, width - x);
            const int64_t line = y * width + x;
            for (int64_t k = 0; k < inside; ++k) {
                draw(static_cast<std::size_t>(line + k), indices[k]);
            }
        },
        [](int64_t) {});
}

int read_palette(const uint8_t* bytes, std::size_t size, cellcut_palette& palette) {
    // a byte the file does not hold reads as 255, as the tool's reads past the end do
    auto at = [&](std::size_t k) -> uint8_t { return k < size ? bytes[k] : 255; };
    for (std::size_t i = 0; i < 256; ++i) {
        palette.rgb[i][2] = at(3 * i);
        palette.rgb[i][1] = at(3 * i + 1);
        palette.rgb[i][0] = at(3 * i + 2);
    }
    return CELLCUT_OK;
}

}  // namespace

int cellcut_decoded_size(const cellcut_sprite* sprite, int32_t frame, int format, size_t* size) {
    if (!size) {
        return CELLCUT_EINVAL;
    }
    *size = 0;
    if (format != CELLCUT_FORMAT_INDICES && format != CELLCUT_FORMAT_RGBA8) {
        return CELLCUT_EINVAL;
    }
    int64_t pixels = 0;
    const int status = check_decode(sprite, frame, 0, 0, pixels);
    if (status == CELLCUT_OK) {
        *size = static_cast<std::size_t>(pixels) * (format == CELLCUT_FORMAT_RGBA8 ? 4 : 1);
    }
    return status;
}

int cellcut_decode_indices(const cellcut_sprite* sprite, int32_t frame, uint8_t* indices, uint8_t* drawn,
                           size_t size) {
    int64_t pixels = 0;
    if (int status = check_decode(sprite, frame, 1, size, pixels)) {
        return status;
    }
    if (pixels > 0 && !indices) {
        return CELLCUT_EINVAL;
    }
    const std::size_t n = static_cast<std::size_t>(pixels);
    if (n > 0) {
        std::memset(indices, 0, n);
        if (drawn) {
            std::memset(drawn, 0, n);
        }
    }
    walk_frame(*sprite, frame, [&](std::size_t at, uint8_t index) {
        indices[at] = index;
        if (drawn) {
            drawn[at] = 1;
        }
    });
    return CELLCUT_OK;
}

int cellcut_decode_rgba(const cellcut_sprite* sprite, int32_t frame, const cellcut_palette* palette, uint8_t* rgba,
                        size_t size) {
    int64_t pixels = 0;
    if (int status = check_decode(sprite, frame, 4, size, pixels)) {
        return status;
    }
    if (pixels > 0 && !rgba) {
        return CELLCUT_EINVAL;
    }
    static const cellcut_palette black{};
    const cellcut_palette& colours = palette ? *palette : black;
    if (pixels > 0) {
        std::memset(rgba, 0, static_cast<std::size_t>(pixels) * 4);
    }
    walk_frame(*sprite, frame, [&](std::size_t at, uint8_t index) {
        uint8_t* p = rgba + 4 * at;
        p[0] = colours.rgb[index][0];
        p[1] = colours.rgb[index][1];
        p[2] = colours.rgb[index][2];
        p[3] = 255;
    });
    return CELLCUT_OK;
}

int cellcut_palette_from_memory(const void* bytes, size_t size, cellcut_palette* palette) {
    if (!palette || (!bytes && size > 0)) {
        return CELLCUT_EINVAL;
    }
    return read_palette(static_cast<const uint8_t*>(bytes), size, *palette);
}

int cellcut_palette_from_file(const char* path, cellcut_palette* palette) {
    if (!path || !palette) {
        return CELLCUT_EINVAL;
    }
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return CELLCUT_EOPEN;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        close(fd);
        return CELLCUT_EREAD;
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        return CELLCUT_ENOT_REGULAR;
    }
    uint8_t bytes[768];
    std::size_t done = 0;
    int status = CELLCUT_OK;
    while (done < sizeof bytes) {
        const ssize_t n = pread(fd, bytes + done, sizeof bytes - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            status = CELLCUT_EREAD;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    if (status != CELLCUT_OK) {
        return status;
    }
    return read_palette(bytes, done, *palette);
}
