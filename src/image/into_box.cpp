// Decodes the frames of one image straight into the plain box, in a run with no window to
// preview the frames in: the body frame's pixels are
// written into the box at its placement, the skill frame's over them or, with "-blur",
// added to them. No frame bitmap is made, cleared or copied; the box comes out pixel for
// pixel as the frame bitmaps drawn by the composer leave it.
#include "cellcut.h"
#include "frame_walk.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__) && !defined(CELLCUT_NO_SIMD)
#define CELLCUT_INTO_BOX_SSE2 1
#include <emmintrin.h>
#endif

namespace {


// Where a frame's top-left pixel lands in the box; outside it for a frame that is not
// wholly inside.
struct placement_64 {
    int64_t x;
    int64_t y;
};

// What a frame does to the box: the first frame of an image (the body's) is drawn
// into a box that has not been cleared, and leaves every pixel it does not draw, in its
// part of the box and outside it, cleared (black, alpha 0), so that no pixel is written
// twice; a frame over it replaces the pixels it draws, or adds to them.
enum class overlay { first, replace, add };

// The channels of the plain box's pixels: the four bytes of a pixel.
struct channels {
    int r;
    int g;
    int b;
    uint32_t opaque;
    bool fill_bytes;  // the four channels are the four bytes of a pixel
};

constexpr channels plain_channels{plain_r_shift, plain_g_shift, plain_b_shift, 0xFFu << plain_a_shift, true};

// A skill pixel added to a box pixel: each channel the sum saturated at 255, opaque. A
// palette pixel is opaque, so where the channels fill the bytes this is the byte-wise
// saturating add (the alpha byte saturates at 255 by itself).
inline uint32_t added(uint32_t s, uint32_t d, const channels& c) {
#if defined(CELLCUT_INTO_BOX_SSE2)
    if (c.fill_bytes) {
        return static_cast<uint32_t>(_mm_cvtsi128_si32(
            _mm_adds_epu8(_mm_cvtsi32_si128(static_cast<int>(s)), _mm_cvtsi32_si128(static_cast<int>(d)))));
    }
#endif
    const uint32_t red = std::min(((s >> c.r) & 0xFF) + ((d >> c.r) & 0xFF), 255u);
    const uint32_t green = std::min(((s >> c.g) & 0xFF) + ((d >> c.g) & 0xFF), 255u);
    const uint32_t blue = std::min(((s >> c.b) & 0xFF) + ((d >> c.b) & 0xFF), 255u);
    return (red << c.r) | (green << c.g) | (blue << c.b) | c.opaque;
}

// A literal run's pixels, looked up in the palette's pixel values.
inline void put_run(uint32_t* out, const unsigned char* p, int64_t n, const uint32_t colours[256]) {
    for (int64_t k = 0; k < n; ++k) {
        out[k] = colours[p[k]];
    }
}

// A literal run's pixels added to the box pixels under them, four at a time where the
// channels fill the bytes.
inline void add_run(uint32_t* out, const unsigned char* p, int64_t n, const uint32_t colours[256], const channels& c) {
    int64_t k = 0;
#if defined(CELLCUT_INTO_BOX_SSE2)
    if (c.fill_bytes) {
        for (; k + 4 <= n; k += 4) {
            const __m128i s4 = _mm_setr_epi32(static_cast<int>(colours[p[k]]), static_cast<int>(colours[p[k + 1]]),
                                              static_cast<int>(colours[p[k + 2]]), static_cast<int>(colours[p[k + 3]]));
            __m128i* at = reinterpret_cast<__m128i*>(out + k);
            _mm_storeu_si128(at, _mm_adds_epu8(s4, _mm_loadu_si128(at)));
        }
    }
#endif
    for (; k < n; ++k) {
        out[k] = added(colours[p[k]], out[k], c);
    }
}

inline void clear_pixels(uint32_t* line, int64_t from, int64_t to) {
    if (from < to) {
        std::memset(line + from, 0, static_cast<std::size_t>(to - from) * 4);
    }
}

// Clears the box `target` but for the part of it where a frame's lines line_from to
// line_to - 1 and columns column_from to column_to - 1 lie, placed at (at_x, at_y); all
// of it when that part is empty.
void clear_around(pixel_box& target, int64_t at_x, int64_t at_y, int64_t column_from, int64_t column_to,
                  int64_t line_from, int64_t line_to) {
    const bool empty = column_from >= column_to || line_from >= line_to;
    for (int64_t y = 0; y < target.h; ++y) {
        uint32_t* line = target.line(y);
        if (empty || y < at_y + line_from || y >= at_y + line_to) {
            clear_pixels(line, 0, target.w);
        } else {
            clear_pixels(line, 0, at_x + column_from);
            clear_pixels(line, at_x + column_to, target.w);
        }
    }
}

// Decodes the data of a frame of width x height placed at (at_x, at_y) of the box
// `target` by the walk that decode_frame_data draws a bitmap of its own by
// (walk_frame_data): pixels past the frame's right edge or above its top line are drawn
// nowhere, and neither are those that land outside the box. Stops at the end of the
// data, also inside a run.
template <overlay how>
void decode_into(pixel_box& target, const unsigned char* data, std::size_t size, int32_t width, int32_t height,
                 int64_t at_x, int64_t at_y, const uint32_t colours[256], const channels& c) {
    const bool drawable = width > 0 && height > 0 && int64_t{width} * height <= max_box_pixels;
    // The frame's columns and lines that lie inside the box (none for a frame that has no
    // bitmap either, and draws nothing).
    const int64_t column_from = std::max<int64_t>(0, -at_x);
    const int64_t column_to = drawable ? std::min<int64_t>(width, target.w - at_x) : 0;
    const int64_t line_from = std::max<int64_t>(0, -at_y);
    const int64_t line_to = drawable ? std::min<int64_t>(height, target.h - at_y) : 0;
    if (how == overlay::first) {
        clear_around(target, at_x, at_y, column_from, column_to, line_from, line_to);
    }
    if (column_from >= column_to || line_from >= line_to) {
        return;
    }
    auto line_at = [&](int64_t y) { return target.line(y + at_y) + at_x; };
    // For the first frame: on line y, the columns from column_from up to here are written.
    int64_t written = column_from;
    auto literal = [&](int64_t x, int64_t y, const unsigned char* pixels, int64_t run) {
        const int64_t from = std::max(x, column_from);
        const int64_t to = std::min(x + run, column_to);
        if (y >= line_to || from >= to) {
            return;
        }
        uint32_t* line = line_at(y);
        if (how == overlay::add) {
            add_run(line + from, pixels + (from - x), to - from, colours, c);
        } else {
            if (how == overlay::first) {
                clear_pixels(line, written, from);
                written = to;
            }
            put_run(line + from, pixels + (from - x), to - from, colours);
        }
    };
    auto line_end = [&](int64_t y) {
        if (how == overlay::first && y < line_to) {
            clear_pixels(line_at(y), written, column_to);
        }
        written = column_from;
    };
    // Once above the highest line inside the box, nothing more can be drawn.
    int64_t y = walk_frame_data(data, size, width, height, line_from, literal, line_end);
    if (how == overlay::first) {
        // the rest of the line the data ended on, and the lines it never reached
        for (; y >= line_from; --y, written = column_from) {
            if (y < line_to) {
                clear_pixels(line_at(y), written, column_to);
            }
        }
    }
}

// The data of frame i of a record, read into `data` (kept from frame to frame). True when
// it could be read; else why not is said, or kept in `refusals` when that is not null.
bool frame_data(std::FILE* file, dc6_file& record, int32_t i, std::vector<unsigned char>& data,
                std::vector<refusal>* refusals) {
    refusal why;
    const bool read = read_frame_data(file, record, i, data, why) == 0;
    if (!read) {
        if (refusals) {
            refusals->push_back(why);
        } else {
            say_refusal(why);
        }
    }
    return read;
}

placement_64 placement_of(const run_context& run, const dc6_file& record, int32_t i) {
    const dc6_block_header& h = record.dc6blockheader[i];
    return {int64_t{h.offset_x} - run.frame_box.min_x, int64_t{h.offset_y} - h.height - run.frame_box.min_y};
}

}  // namespace

bool pixel_box::make(int width, int height) {
    w = h = 0;
    pixels_ = {};
    rows_ = {};
    if (width <= 0 || height <= 0 || int64_t{width} * height > max_box_pixels) {
        return false;
    }
    try {
        pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
        rows_.resize(static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
        pixels_ = {};
        rows_ = {};
        return false;
    }
    w = width;
    h = height;
    // line y is the (h - 1 - y)th line of the block: the bottom line comes first
    for (int y = 0; y < height; ++y) {
        rows_[static_cast<std::size_t>(y)] = reinterpret_cast<unsigned char*>(
            pixels_.data() + static_cast<std::size_t>(height - 1 - y) * static_cast<std::size_t>(width));
    }
    return true;
}

void pixel_box::clear() {
    w = h = 0;
    pixels_ = {};
    rows_ = {};
}

pixel_lines pixel_box::lines() const {
    pixel_lines l{};
    l.width = w;
    l.height = h;
    l.depth = 32;
    l.r_shift = plain_r_shift;
    l.g_shift = plain_g_shift;
    l.b_shift = plain_b_shift;
    l.a_shift = plain_a_shift;
    l.lines = rows_.empty() ? nullptr : rows_.data();
    return l;
}

bool decodes_into_box(const run_context& run) { return !run.box.empty() && !frames_through_window(run); }

int read_image_frames(run_context& run, int32_t i, image_frames& frames, bool keep) {
    frames.index = i;
    frames.refusals.clear();
    std::vector<refusal>* kept = keep ? &frames.refusals : nullptr;
    frames.body_read = frame_data(run.body_f, run.body, i, frames.body, kept);
    frames.with_skill = skill_frame_of(run, i);
    frames.skill_read = frames.with_skill && frame_data(run.skill_f, run.skill, i, frames.skill, kept);
    return frames.body_read && (!frames.with_skill || frames.skill_read) ? 0 : 1;
}

void draw_image_frames(const run_context& run, const image_frames& frames, pixel_box& target) {
    const channels c = plain_channels;
    uint32_t colours[256];
    for (int p = 0; p < 256; ++p) {
        colours[p] = static_cast<uint32_t>(palette_pixel(run.palette[p]));
    }
    const int32_t i = frames.index;
    {
        // without its data the body frame draws nothing, and the box is cleared all the same
        const dc6_block_header& h = run.body.dc6blockheader[i];
        const placement_64 at = placement_of(run, run.body, i);
        const std::size_t size = frames.body_read ? frames.body.size() : 0;
        decode_into<overlay::first>(target, frames.body.data(), size, h.width, h.height, at.x, at.y, colours, c);
    }
    if (frames.with_skill && frames.skill_read) {
        const dc6_block_header& h = run.skill.dc6blockheader[i];
        const placement_64 at = placement_of(run, run.skill, i);
        const unsigned char* data = frames.skill.data();
        if (run.options.blur) {
            decode_into<overlay::add>(target, data, frames.skill.size(), h.width, h.height, at.x, at.y, colours, c);
        } else {
            decode_into<overlay::replace>(target, data, frames.skill.size(), h.width, h.height, at.x, at.y, colours, c);
        }
    }
}

int compose_into_box(run_context& run, int32_t i) {
    image_frames frames;
    const int status = read_image_frames(run, i, frames);
    draw_image_frames(run, frames, run.box);
    return status;
}
