// Decodes the run-length data of one DC6 block into a bitmap of the frame's own size and
// previews it in the window. Only the block's own bytes are read, never more than the
// frame can draw, and only bytes that were read are ever used as palette indices.
#include "cellcut.h"
#include "frame_walk.h"

#include <allegro.h>

#include <algorithm>
#include <new>

int frame_background_pixel() {
    return (255 << _rgb_r_shift_32) | (0 << _rgb_g_shift_32) | (255 << _rgb_b_shift_32) | (0 << _rgb_a_shift_32);
}

int palette_pixel(int index) {
    const palette_entry& c = palette[index & 0xFF];
    return static_cast<int>((static_cast<unsigned>(c.r) << _rgb_r_shift_32) |
                            (static_cast<unsigned>(c.g) << _rgb_g_shift_32) |
                            (static_cast<unsigned>(c.b) << _rgb_b_shift_32) |
                            (255u << _rgb_a_shift_32));
}

int64_t frame_data_bound(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    return int64_t{height} * (2 * int64_t{width} + 1);
}

int read_frame_data(std::FILE* file, dc6_file& record, int32_t i, std::vector<unsigned char>& data, refusal* why) {
    data.clear();
    const dc6_block_header& h = record.dc6blockheader[i];
    const int64_t start = int64_t{record.block_ptr[i]} + 32;
    if (h.length <= 0 || start < 0 || start >= record.size) {
        return 0;
    }
    // A length past the end of the file gets what the file holds, and a length past what
    // the frame can draw only what it can draw: a frame of 1 x 1 that claims two
    // gigabytes reads three bytes.
    int64_t wanted = h.length;
    if (wanted > record.size - start) {
        wanted = record.size - start;
    }
    const int64_t bound = frame_data_bound(h.width, h.height);
    if (wanted > bound) {
        wanted = bound;
    }
    try {
        data.resize(static_cast<size_t>(wanted));
    } catch (const std::bad_alloc&) {
        data = {};
        refusal no_memory{refusal_code::no_memory_for_frame, record.name};
        no_memory.frame = i;
        return refuse(no_memory, why);
    }
    if (!read_file_bytes(file, record, start, data.data(), data.size(), why)) {
        data.clear();
        return 1;
    }
    return 0;
}

void decode_frame_data(const unsigned char* data, std::size_t size, BITMAP* bitmap) {
    const int64_t width = bitmap->w;
    // At 32 bits the part of a run that lies inside the bitmap is written straight into
    // its line, each index looked up in the palette's pixel values worked out once per
    // frame; other depths go through putpixel, which clips by itself.
    const bool direct = bitmap_color_depth(bitmap) == 32 && is_memory_bitmap(bitmap);
    uint32_t colours[256];
    if (direct) {
        for (int p = 0; p < 256; ++p) {
            colours[p] = static_cast<uint32_t>(palette_pixel(p));
        }
    }
    auto literal = [&](int64_t x, int64_t y, const unsigned char* pixels, int64_t run) {
        if (direct) {
            const int64_t inside = std::min(run, width - x);
            uint32_t* line = reinterpret_cast<uint32_t*>(bitmap->line[y]) + x;
            for (int64_t k = 0; k < inside; ++k) {
                line[k] = colours[pixels[k]];
            }
            return;
        }
        for (int64_t k = 0; k < run && x + k < width; ++k) {
            putpixel(bitmap, static_cast<int>(x + k), static_cast<int>(y), palette_pixel(pixels[k]));
        }
    };
    walk_frame_data(data, size, width, bitmap->h, 0, literal, [](int64_t) {});
}

int decode_frame(std::FILE* file, int32_t i, dc6_file& record) {
    record.frame_bmp = nullptr;
    const dc6_block_header& h = record.dc6blockheader[i];
    // A frame with no pixels is simply empty. In a run no frame is larger than the box,
    // which box_fits has bounded; the size check is for callers that decode frames of any
    // header without a box (the fuzz target), whose bitmaps the library would be asked
    // for in vain.
    if (h.width <= 0 || h.height <= 0 || int64_t{h.width} * h.height > max_box_pixels) {
        return 0;
    }
    BITMAP* bitmap = create_bitmap(h.width, h.height);
    if (!bitmap) {
        refusal why{refusal_code::frame_bitmap, record.name};
        why.width = h.width;
        why.height = h.height;
        why.frame = i;
        say_refusal(why);
        return 1;
    }
    std::vector<unsigned char> data;
    if (read_frame_data(file, record, i, data) != 0) {
        destroy_bitmap(bitmap);
        return 1;
    }
    clear_to_color(bitmap, frame_background_pixel());
    decode_frame_data(data.data(), data.size(), bitmap);
    record.frame_bmp = bitmap;

    if (screen) {
        int at_x = (&record == &skill) ? 200 : 10;
        blit(bitmap, screen, 0, 0, at_x, 10, h.width, h.height);
    }
    return 0;
}
