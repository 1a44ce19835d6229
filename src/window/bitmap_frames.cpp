// The tool's frames and images over the library's bitmaps, in the tool's palette: what
// the tests, benchmarks and fuzz targets hold the plain buffers against. Not part of any
// program.
#include "bitmaps.h"
#include "cellcut.h"

#include <allegro.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

// The frame bitmaps of the records, by their address.
std::map<const dc6_file*, BITMAP*>& frame_bitmaps() {
    static std::map<const dc6_file*, BITMAP*> bitmaps;
    return bitmaps;
}

void palette_colours(const palette_entry* palette, uint32_t colours[256]) {
    for (int p = 0; p < 256; ++p) {
        colours[p] = bitmap_palette_pixel(reinterpret_cast<const unsigned char*>(&palette[p]));
    }
}

}  // namespace

BITMAP*& frame_bitmap_of(const dc6_file& record) { return frame_bitmaps()[&record]; }

bool start_memory_bitmaps() {
    if (system_driver) {
        return true;  // started already (by the window module, in tests)
    }
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0) {
        return false;
    }
    set_color_depth(32);
    _rgb_r_shift_32 = _rgb_r_shift_24 = 16;
    _rgb_g_shift_32 = _rgb_g_shift_24 = 8;
    _rgb_b_shift_32 = _rgb_b_shift_24 = 0;
    _rgb_a_shift_32 = 24;
    return true;
}

void decode_frame_data(const palette_entry* palette, const unsigned char* data, std::size_t size, BITMAP* bitmap) {
    uint32_t colours[256];
    palette_colours(palette, colours);
    decode_frame_bitmap(data, size, bitmap, colours);
}

int decode_frame(const palette_entry* palette, std::FILE* file, int32_t i, dc6_file& record) {
    frame_bitmap_of(record) = nullptr;
    const dc6_block_header& h = record.dc6blockheader[i];
    // A frame with no pixels is simply empty; a frame larger than any box gets no bitmap
    // (callers that decode frames of any header without a box, as the fuzz target does).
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
    refusal why;
    if (read_frame_data(file, record, i, data, why) != 0) {
        say_refusal(why);
        destroy_bitmap(bitmap);
        return 1;
    }
    clear_to_color(bitmap, static_cast<int>(bitmap_background_pixel()));
    decode_frame_data(palette, data.data(), data.size(), bitmap);
    frame_bitmap_of(record) = bitmap;
    return 0;
}

bool encode_tga(BITMAP* bitmap, std::vector<unsigned char>& file) {
    return bitmap && encode_tga(bitmap_lines(bitmap), file);
}

int write_tga(const char* name, BITMAP* bitmap) {
    return write_tga(name, bitmap ? bitmap_lines(bitmap) : pixel_lines{});
}
