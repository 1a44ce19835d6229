// The common box of a sprite and its skill sprite, and the tool's images composed in it:
// the box cleared, the body frame drawn at its place, the skill frame over it plainly or
// by adding its colours. Over plain RGBA buffers; what lies outside the box is not drawn.
#include "sprite.h"

#include <cstring>
#include <new>
#include <vector>

#include "dc6.h"
#include "frame_walk.h"

using namespace cellcut_api;

namespace {

constexpr int64_t max_corner = int64_t{1} << 40;

// The frame headers of a sprite as the DC6 core holds them.
std::vector<dc6_block_header> block_headers(const cellcut_sprite& sprite) {
    std::vector<dc6_block_header> headers;
    headers.reserve(sprite.headers.size());
    for (const cellcut_frame_header& h : sprite.headers) {
        headers.push_back(
            dc6_block_header{h.unknown1, h.width, h.height, h.offset_x, h.offset_y, h.unknown2, h.next_block, h.length});
    }
    return headers;
}

// True for a picture of width x height RGBA pixels that `size` bytes hold, of no more
// than CELLCUT_MAX_PIXELS pixels.
bool picture_fits(int64_t width, int64_t height, std::size_t size) {
    if (width <= 0 || height <= 0 || width > CELLCUT_MAX_PIXELS / height) {
        return false;
    }
    return static_cast<uint64_t>(width * height) * 4 <= static_cast<uint64_t>(size);
}

// One drawn pixel of the given colour onto a box pixel: replaced, or added channel by
// channel up to 255; opaque either way.
inline void put(uint8_t* to, const uint8_t* colour, int overlay) {
    if (overlay == CELLCUT_OVERLAY_ADD) {
        for (int c = 0; c < 3; ++c) {
            const unsigned sum = unsigned{to[c]} + colour[c];
            to[c] = static_cast<uint8_t>(sum < 255 ? sum : 255);
        }
    } else {
        std::memcpy(to, colour, 3);
    }
    to[3] = 255;
}

// Draws frame i of a sprite into the box picture at its place. The walk visits every
// pixel of a frame at most once (within a line it only moves right, and lines only go
// up), so the added colours of a pixel are added once.
void draw_frame(const cellcut_sprite& sprite, int32_t i, const cellcut_box& box, const cellcut_palette& palette,
                int overlay, uint8_t* rgba) {
    const cellcut_frame_header& h = sprite.headers[static_cast<std::size_t>(i)];
    const frame_data d = data_of(sprite, i);
    if (d.size == 0 || frame_pixels(h) <= 0) {
        return;
    }
    const int64_t at_x = int64_t{h.offset_x} - box.min_x;
    const int64_t at_y = int64_t{h.offset_y} - h.height - box.min_y;
    const int64_t width = h.width;
    walk_frame_data(
        d.data, d.size, width, h.height, 0,
        [&](int64_t x, int64_t y, const uint8_t* indices, int64_t run) {
            const int64_t by = at_y + y;
            if (by < 0 || by >= box.height) {
                return;
            }
            int64_t from = x;
            int64_t to = x + run < width ? x + run : width;
            if (at_x + from < 0) {
                from = -at_x;
            }
            if (at_x + to > box.width) {
                to = box.width - at_x;
            }
            const int64_t line = by * box.width + at_x;
            for (int64_t k = from; k < to; ++k) {
                put(rgba + 4 * (line + k), palette.rgb[indices[k - x]], overlay);
            }
        },
        [](int64_t) {});
}

}  // namespace

int cellcut_box_of(const cellcut_sprite* body, const cellcut_sprite* skill, cellcut_box* box) {
    if (!body || !box) {
        return CELLCUT_EINVAL;
    }
    // the tool's box, whose rules the core holds
    frame_box common{};
    try {
        const std::vector<dc6_block_header> body_headers = block_headers(*body);
        const std::vector<dc6_block_header> skill_headers = skill ? block_headers(*skill) : std::vector<dc6_block_header>{};
        const bool any = common_box({{"body", &body_headers}, {"skill", &skill_headers}}, common);
        *box = cellcut_box{common.width, common.height, common.min_x, common.min_y, common.max_x, common.max_y};
        if (!any) {
            return CELLCUT_ENO_FRAMES;
        }
    } catch (const std::bad_alloc&) {
        return CELLCUT_ENOMEM;
    }
    const cellcut_box& b = *box;
    if (b.width > CELLCUT_MAX_PIXELS / b.height) {
        return CELLCUT_EBOX_TOO_LARGE;
    }
    return CELLCUT_OK;
}

int cellcut_compose(const cellcut_box* box, const cellcut_sprite* body, const cellcut_sprite* skill, int32_t frame,
                    int overlay, const cellcut_palette* palette, uint8_t* rgba, size_t size) {
    if (!box || !body || !rgba) {
        return CELLCUT_EINVAL;
    }
    if (overlay != CELLCUT_OVERLAY_PLAIN && overlay != CELLCUT_OVERLAY_ADD) {
        return CELLCUT_EOVERLAY;
    }
    if (!has_frame(*body, frame)) {
        return CELLCUT_EFRAME_INDEX;
    }
    if (box->width <= 0 || box->height <= 0 || box->width > CELLCUT_MAX_PIXELS / box->height) {
        return CELLCUT_EBOX_TOO_LARGE;
    }
    // every box of frames has its corner within 33 bits of the origin; one far beyond
    // would overflow the places of the frames
    if (box->min_x < -max_corner || box->min_x > max_corner || box->min_y < -max_corner || box->min_y > max_corner) {
        return CELLCUT_EINVAL;
    }
    if (!picture_fits(box->width, box->height, size)) {
        return CELLCUT_EBUFFER_SIZE;
    }
    static const cellcut_palette black{};
    const cellcut_palette& colours = palette ? *palette : black;
    std::memset(rgba, 0, static_cast<std::size_t>(box->width * box->height) * 4);
    draw_frame(*body, frame, *box, colours, CELLCUT_OVERLAY_PLAIN, rgba);
    if (skill && has_frame(*skill, frame)) {
        draw_frame(*skill, frame, *box, colours, overlay, rgba);
    }
    return CELLCUT_OK;
}

int cellcut_compose_rgba(uint8_t* target, int64_t target_width, int64_t target_height, size_t target_size,
                         const uint8_t* source, int64_t source_width, int64_t source_height, size_t source_size,
                         int64_t x, int64_t y, int overlay) {
    if (!target || !source) {
        return CELLCUT_EINVAL;
    }
    if (overlay != CELLCUT_OVERLAY_PLAIN && overlay != CELLCUT_OVERLAY_ADD) {
        return CELLCUT_EOVERLAY;
    }
    if (target_width <= 0 || target_height <= 0 || source_width <= 0 || source_height <= 0) {
        return CELLCUT_EINVAL;
    }
    if (target_width > CELLCUT_MAX_PIXELS / target_height || source_width > CELLCUT_MAX_PIXELS / source_height) {
        return CELLCUT_EFRAME_TOO_LARGE;
    }
    if (!picture_fits(target_width, target_height, target_size) ||
        !picture_fits(source_width, source_height, source_size)) {
        return CELLCUT_EBUFFER_SIZE;
    }
    // nothing of a source placed wholly outside (anywhere in the 64-bit range) is drawn;
    // past this every sum below is small
    if (x <= -source_width || y <= -source_height || x >= target_width || y >= target_height) {
        return CELLCUT_OK;
    }
    // the part of the source inside the target, in source coordinates
    const int64_t x0 = x < 0 ? -x : 0;
    const int64_t y0 = y < 0 ? -y : 0;
    const int64_t x1 = source_width < target_width - x ? source_width : target_width - x;
    const int64_t y1 = source_height < target_height - y ? source_height : target_height - y;
    for (int64_t sy = y0; sy < y1; ++sy) {
        const int64_t from = sy * source_width;
        const int64_t to = (sy + y) * target_width + x;
        for (int64_t sx = x0; sx < x1; ++sx) {
            const uint8_t* s = source + 4 * (from + sx);
            if (s[3] != 0) {
                put(target + 4 * (to + sx), s, overlay);
            }
        }
    }
    return CELLCUT_OK;
}
