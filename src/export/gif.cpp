// Animated GIFs with giflib: the frames are encoded each on its own (a GIF's frames do
// not depend on each other) on several threads, and their bytes joined behind the
// header in frame order. Each frame stores only the rectangle of its drawn pixels.
// Colour tables are exact where the colours fit; libimagequant chooses them for a frame
// of more.
#include "export.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <gif_lib.h>
#include <libimagequant.h>

#include "dc6_encoder.h"
#include "whole_file.h"

// libimagequant shares its work over OpenMP's threads, as many as there are cores for each
// call: with a call on each of our threads that is too many, and the palettes would then
// depend on how the sums were shared. libgomp comes with libimagequant; where it is, each
// of our threads asks it for one thread.
extern "C" void omp_set_num_threads(int) __attribute__((weak));

namespace {

constexpr int transparent_index = 0;
// The colours libimagequant chooses for a frame of more than a table holds.
constexpr int quantized_colours = 224;

// The opaque RGB of a GIF pixel, or -1 for a transparent one (alpha below 128).
int64_t gif_colour(uint32_t key) {
    return (key >> 24) < 128 ? -1 : static_cast<int64_t>(key & 0xffffff);
}

// The opaque colours of a frame's colour set, sorted, as keys of alpha 255.
std::vector<uint32_t> opaque_colours(const colour_set& set) {
    std::vector<uint32_t> rgb;
    for (uint32_t key : set.keys) {
        const int64_t c = gif_colour(key);
        if (c >= 0) {
            rgb.push_back(static_cast<uint32_t>(c) | 0xff000000u);
        }
    }
    std::sort(rgb.begin(), rgb.end());
    rgb.erase(std::unique(rgb.begin(), rgb.end()), rgb.end());
    return rgb;
}

int table_bits(std::size_t entries) {
    int bits = 1;
    while ((std::size_t{1} << bits) < entries) {
        ++bits;
    }
    return bits;
}

// A giflib colour map of the transparent entry (index 0, black) and then `colours`.
ColorMapObject* make_map(const std::vector<uint32_t>& colours) {
    ColorMapObject* map = GifMakeMapObject(1 << table_bits(colours.size() + 1), nullptr);
    if (!map) {
        return nullptr;
    }
    std::memset(map->Colors, 0, sizeof(GifColorType) * static_cast<std::size_t>(map->ColorCount));
    for (std::size_t k = 0; k < colours.size(); ++k) {
        map->Colors[k + 1].Red = static_cast<GifByteType>(colours[k]);
        map->Colors[k + 1].Green = static_cast<GifByteType>(colours[k] >> 8);
        map->Colors[k + 1].Blue = static_cast<GifByteType>(colours[k] >> 16);
    }
    return map;
}

struct map_owner {
    ColorMapObject* map = nullptr;
    ~map_owner() { GifFreeMapObject(map); }
};

int to_memory(GifFileType* gif, const GifByteType* bytes, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    try {
        out->insert(out->end(), bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        return 0;  // a short write: giflib fails
    }
    return size;
}

// A GIF stream in memory that begins with its screen descriptor; returns null when giflib
// cannot start one. `global` may be null.
GifFileType* open_stream(std::vector<uint8_t>& out, int width, int height, const ColorMapObject* global) {
    int error = 0;
    GifFileType* gif = EGifOpen(&out, to_memory, &error);
    if (!gif) {
        return nullptr;
    }
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, width, height, 8, transparent_index, global) != GIF_OK) {
        EGifCloseFile(gif, &error);
        return nullptr;
    }
    return gif;
}

// Ends a stream whose writing went as `written` says; its last byte, the trailer, is
// taken off. False when giflib failed, now or before.
bool close_stream(GifFileType* gif, bool written, std::vector<uint8_t>& out) {
    int error = 0;
    if (EGifCloseFile(gif, &error) != GIF_OK || !written || out.empty() || out.back() != ';') {
        return false;
    }
    out.pop_back();
    return true;
}

struct gif_plan {
    int width;
    int height;
    int delay;
    const std::vector<frame_pixels>* frames;
    bool global;                         // one table for every frame
    std::vector<uint32_t> global_colours;
    ColorMapObject* global_map;
};

// The palette indices of a frame and its own colour map (null with the global one).
int frame_indices(const gif_plan& plan, const frame_pixels& frame, std::vector<uint8_t>& indices, map_owner& local) {
    const std::size_t pixels = static_cast<std::size_t>(plan.width) * static_cast<std::size_t>(plan.height);
    try {
        indices.resize(pixels);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    std::vector<uint32_t> own;
    const std::vector<uint32_t>* colours = &plan.global_colours;
    if (!plan.global && !frame.colours->many) {
        own = opaque_colours(*frame.colours);
        colours = &own;
    }
    if (plan.global || (!frame.colours->many && own.size() <= 255)) {
        if (!plan.global) {
            local.map = make_map(own);
            if (!local.map) {
                return ENOMEM;
            }
        }
        const colour_lookup table = make_lookup(*colours);
        auto gif_index = [&table](uint32_t key) {
            const int64_t c = gif_colour(key);
            return c < 0 ? static_cast<uint8_t>(transparent_index)
                         : static_cast<uint8_t>(1 + lookup_colour(table, static_cast<uint32_t>(c) | 0xff000000u));
        };
        if (!frame.rgba) {
            // a frame of indices: each of its colours looked up once
            uint8_t remap[256] = {};
            const std::vector<uint32_t>& keys = frame.colours->keys;
            for (std::size_t k = 0; k < keys.size(); ++k) {
                remap[k] = gif_index(keys[k]);
            }
            for (std::size_t p = 0; p < pixels; ++p) {
                indices[p] = remap[frame.indices[p]];
            }
            return 0;
        }
        // a frame's pixels come in runs of one colour: the last one looked up is kept
        uint32_t last_key = 0;
        uint8_t last_index = transparent_index;
        for (std::size_t p = 0; p < pixels; ++p) {
            const uint32_t key = colour_key(frame.rgba + 4 * p);
            if (key != last_key) {
                last_key = key;
                last_index = gif_index(key);
            }
            indices[p] = last_index;
        }
        return 0;
    }
    // More colours than a table holds: libimagequant chooses 224 of them, beside a fixed
    // transparent entry, each pixel taking the nearest without dithering. A full table of
    // 255 matches the frame a little better, but makes a larger file than ImageMagick's.
    std::vector<uint8_t> plain;
    try {
        plain.resize(pixels * 4);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    frame_rgba(frame, 0, pixels, plain.data());
    for (std::size_t p = 0; p < pixels; ++p) {
        const uint8_t* px = plain.data() + 4 * p;
        const bool clear = px[3] < 128;
        plain[4 * p] = clear ? 0 : px[0];
        plain[4 * p + 1] = clear ? 0 : px[1];
        plain[4 * p + 2] = clear ? 0 : px[2];
        plain[4 * p + 3] = static_cast<uint8_t>(clear ? 0 : 255);
    }
    if (omp_set_num_threads) {
        omp_set_num_threads(1);
    }
    liq_attr* attr = liq_attr_create();
    if (!attr) {
        return ENOMEM;
    }
    liq_image* image = liq_image_create_rgba(attr, plain.data(), plan.width, plan.height, 0);
    liq_result* result = nullptr;
    int reason = export_library_failed;
    if (image && liq_set_max_colors(attr, quantized_colours + 1) == LIQ_OK && liq_image_add_fixed_color(image, liq_color{0, 0, 0, 0}) == LIQ_OK &&
        liq_image_quantize(image, attr, &result) == LIQ_OK && liq_set_dithering_level(result, 0) == LIQ_OK &&
        liq_write_remapped_image(result, image, indices.data(), indices.size()) == LIQ_OK) {
        const liq_palette* palette = liq_get_palette(result);
        local.map = palette ? GifMakeMapObject(1 << table_bits(palette->count), nullptr) : nullptr;
        if (local.map) {
            // the entry libimagequant gave the fixed transparent colour, moved to index 0
            int clear = -1;
            std::memset(local.map->Colors, 0, sizeof(GifColorType) * static_cast<std::size_t>(local.map->ColorCount));
            for (unsigned k = 0; k < palette->count; ++k) {
                local.map->Colors[k].Red = palette->entries[k].r;
                local.map->Colors[k].Green = palette->entries[k].g;
                local.map->Colors[k].Blue = palette->entries[k].b;
                if (clear < 0 && palette->entries[k].a < 128) {
                    clear = static_cast<int>(k);
                }
            }
            if (clear < 0) {
                reason = export_library_failed;
            } else {
                std::swap(local.map->Colors[0], local.map->Colors[clear]);
                uint8_t swap_to[256];
                for (int k = 0; k < 256; ++k) {
                    swap_to[k] = static_cast<uint8_t>(k);
                }
                swap_to[0] = static_cast<uint8_t>(clear);
                swap_to[clear] = 0;
                for (unsigned k = 0; k < palette->count; ++k) {
                    if (palette->entries[k].a < 128) {
                        swap_to[k] = 0;
                    }
                }
                for (uint8_t& index : indices) {
                    index = swap_to[index];
                }
                reason = 0;
            }
        } else {
            reason = ENOMEM;
        }
    }
    if (result) {
        liq_result_destroy(result);
    }
    if (image) {
        liq_image_destroy(image);
    }
    liq_attr_destroy(attr);
    return reason;
}

// The part of a frame a GIF stores: the smallest rectangle that holds every drawn pixel
// (index other than the transparent one). Each frame is disposed to the transparent
// background, so what lies outside it is transparent whatever came before; a frame with
// nothing drawn keeps one transparent pixel, since a GIF image is at least 1 x 1.
struct stored_rect {
    int left = 0;
    int top = 0;
    int width = 1;
    int height = 1;
};

stored_rect drawn_box(const uint8_t* indices, int width, int height) {
    const pixel_rect drawn = drawn_rect(indices, width, height, transparent_index);
    if (drawn.width == 0) {
        return stored_rect{};
    }
    return stored_rect{static_cast<int>(drawn.x), static_cast<int>(drawn.y), static_cast<int>(drawn.width),
                     static_cast<int>(drawn.height)};
}

// The bytes of one frame as they follow the header: its graphic control extension, image
// descriptor, local table and LZW data.
int encode_frame(const gif_plan& plan, const frame_pixels& frame, std::vector<uint8_t>& out) {
    thread_local std::vector<uint8_t> indices;
    map_owner local;
    int reason = frame_indices(plan, frame, indices, local);
    if (reason != 0) {
        return reason;
    }
    const stored_rect box = drawn_box(indices.data(), plan.width, plan.height);
    out.clear();
    GifFileType* gif = open_stream(out, plan.width, plan.height, plan.global ? plan.global_map : nullptr);
    if (!gif) {
        return ENOMEM;
    }
    const std::size_t header = out.size();
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_BACKGROUND;
    control.UserInputFlag = false;
    control.DelayTime = plan.delay;
    control.TransparentColor = transparent_index;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    bool ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK &&
              EGifPutImageDesc(gif, box.left, box.top, box.width, box.height, false, local.map) == GIF_OK;
    for (int y = box.top; ok && y < box.top + box.height; ++y) {
        ok = EGifPutLine(gif,
                         indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(plan.width) +
                             static_cast<std::size_t>(box.left),
                         box.width) == GIF_OK;
    }
    if (!close_stream(gif, ok, out)) {
        return export_library_failed;
    }
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(header));
    return 0;
}

}  // namespace

int write_gif(const char* name, int width, int height, const std::vector<frame_pixels>& frames, int delay, int jobs) {
    if (width < 1 || height < 1 || width > 65535 || height > 65535 || delay < 0 || delay > 65535 || frames.empty()) {
        return EINVAL;
    }
    gif_plan plan{width, height, delay, &frames, true, {}, nullptr};
    colour_set all;
    for (const frame_pixels& f : frames) {
        all = merge_colours(all, *f.colours);
        if (all.many) {
            break;
        }
    }
    if (!all.many) {
        plan.global_colours = opaque_colours(all);
    }
    plan.global = !all.many && plan.global_colours.size() <= 255;
    if (!plan.global) {
        plan.global_colours.clear();
    }
    map_owner global;
    if (plan.global) {
        global.map = make_map(plan.global_colours);
        if (!global.map) {
            return ENOMEM;
        }
        plan.global_map = global.map;
    }

    // the header: screen descriptor, global table, and the loop for ever
    std::vector<uint8_t> head;
    GifFileType* gif = open_stream(head, width, height, plan.global_map);
    if (!gif) {
        return ENOMEM;
    }
    static const GifByteType loop_name[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType loop_for_ever[] = {1, 0, 0};
    const bool head_ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
                         EGifPutExtensionBlock(gif, sizeof loop_name, loop_name) == GIF_OK &&
                         EGifPutExtensionBlock(gif, sizeof loop_for_ever, loop_for_ever) == GIF_OK &&
                         EGifPutExtensionTrailer(gif) == GIF_OK;
    if (!close_stream(gif, head_ok, head)) {
        return export_library_failed;
    }

    whole_file file;
    int reason = begin_whole_file(name, file);
    if (reason != 0) {
        return reason;
    }
    reason = write_whole_file(file, head.data(), head.size());
    const int64_t count = static_cast<int64_t>(frames.size());
    std::vector<std::vector<uint8_t>> results(static_cast<std::size_t>(std::min<int64_t>(count, 2 * int64_t{jobs} + 2)));
    const std::size_t ring = results.size();
    if (reason == 0) {
        reason = run_in_order(
            jobs, count, static_cast<int64_t>(ring),
            [&](int64_t k) {
                return encode_frame(plan, frames[static_cast<std::size_t>(k)], results[static_cast<std::size_t>(k) % ring]);
            },
            [&](int64_t k) {
                std::vector<uint8_t>& bytes = results[static_cast<std::size_t>(k) % ring];
                return write_whole_file(file, bytes.data(), bytes.size());
            });
    }
    if (reason == 0) {
        static const uint8_t trailer = ';';
        reason = write_whole_file(file, &trailer, 1);
    }
    if (reason != 0) {
        abandon_whole_file(file);
        return reason;
    }
    return finish_whole_file(file);
}
