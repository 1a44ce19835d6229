// The colours of the frames: the set of a picture's colours while they fit in a palette,
// and the lookup from a colour to its palette index. Nothing here allocates per pixel.
#include "export.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// At 256 the largest index is 255, so each index fits in one byte of the index buffers.
constexpr int most_colours = 256;
constexpr uint32_t set_slots = 1024;  // a power of two, four times the most colours

// The shift binds tighter than the mask: the product wraps at 32 bits, loses its low 8 bits, and
// `mask` keeps the rest in range. That needs `mask` to be a power of two less one.
uint32_t first_slot(uint32_t key, uint32_t mask) {
    return (key * 2654435761u) >> 8 & mask;
}

}  // namespace

// Gives the distinct keys in ascending order and, unless `indices` is null, each pixel's position
// among them. When `many` is set the keys stay empty and `indices` holds only a part in first-seen
// numbers, so the caller must drop it, as read_frame does.
colour_set picture_colours(const uint8_t* rgba, int64_t pixels, uint8_t* indices) {
    colour_set set;
    uint32_t keys[set_slots];
    uint16_t order[set_slots];  // a slot's colour by when it was first seen
    // Occupancy is kept apart from the keys because 0 is itself a valid key.
    bool used[set_slots] = {};
    uint32_t seen[most_colours];
    int count = 0;
    uint32_t last = 0;
    uint8_t last_order = 0;
    // Without this flag a first pixel of key 0 would equal the initial `last` and never be entered
    // in the set.
    bool have_last = false;
    for (int64_t p = 0; p < pixels; ++p) {
        const uint32_t key = colour_key(rgba + 4 * p);
        // the pixels of a frame come in runs of one colour
        if (!have_last || key != last) {
            have_last = true;
            last = key;
            uint32_t slot = first_slot(key, set_slots - 1);
            // The probe ends because at most 256 of the 1024 slots are ever used.
            while (used[slot] && keys[slot] != key) {
                slot = (slot + 1) & (set_slots - 1);
            }
            if (!used[slot]) {
                // Tested only for a colour not yet seen, so a picture of exactly 256 colours
                // passes and the 257th gives up.
                if (count == most_colours) {
                    set.many = true;
                    return set;
                }
                used[slot] = true;
                keys[slot] = key;
                order[slot] = static_cast<uint16_t>(count);
                seen[count++] = key;
            }
            last_order = static_cast<uint8_t>(order[slot]);
        }
        if (indices) {
            indices[p] = last_order;
        }
    }
    set.keys.assign(seen, seen + count);
    std::sort(set.keys.begin(), set.keys.end());
    if (indices) {
        // from the order of first sight to the order of the sorted keys
        uint8_t sorted[most_colours];
        for (int k = 0; k < count; ++k) {
            // Colours seen as 9, 4, 7 sort to 4, 7, 9, so `sorted` becomes 2, 0, 1.
            sorted[k] = static_cast<uint8_t>(std::lower_bound(set.keys.begin(), set.keys.end(), seen[k]) - set.keys.begin());
        }
        for (int64_t p = 0; p < pixels; ++p) {
            indices[p] = sorted[indices[p]];
        }
    }
    return set;
}

// Both key lists must be sorted, as picture_colours leaves them. Shared keys count once: 200 and
// 100 colours with 50 in common make 250 and fit, with 20 in common they make 280 and become
// `many`.
colour_set merge_colours(const colour_set& a, const colour_set& b) {
    colour_set both;
    if (a.many || b.many) {
        both.many = true;
        return both;
    }
    std::set_union(a.keys.begin(), a.keys.end(), b.keys.begin(), b.keys.end(), std::back_inserter(both.keys));
    if (both.keys.size() > most_colours) {
        both.keys.clear();
        both.many = true;
    }
    return both;
}

colour_lookup make_lookup(const std::vector<uint32_t>& keys) {
    colour_lookup table;
    uint32_t slots = 4;
    // Keeps the table at most a quarter full, so a probe soon meets an empty slot: 5 keys need 20
    // and get 32 slots. No keys still get 4.
    while (slots < 4 * keys.size()) {
        slots *= 2;
    }
    table.mask = slots - 1;
    table.slot_keys.assign(slots, 0);
    table.slot_index.assign(slots, empty_slot);
    for (std::size_t k = 0; k < keys.size() && k < most_colours; ++k) {
        uint32_t slot = first_slot(keys[k], table.mask);
        while (table.slot_index[slot] != empty_slot && table.slot_keys[slot] != keys[k]) {
            slot = (slot + 1) & table.mask;
        }
        table.slot_keys[slot] = keys[k];
        table.slot_index[slot] = static_cast<uint16_t>(k);
    }
    return table;
}

void index_pixels(const colour_lookup& table, const uint8_t* rgba, std::size_t count, uint8_t* out) {
    // a frame's pixels come in runs of one colour: the last one looked up is kept
    uint32_t last_key = 0;
    // Starting from the index of key 0 makes the initial pair a true one, so no flag for the first
    // pixel is needed.
    uint8_t last_index = lookup_colour(table, 0);
    for (std::size_t p = 0; p < count; ++p) {
        const uint32_t key = colour_key(rgba + 4 * p);
        if (key != last_key) {
            last_key = key;
            last_index = lookup_colour(table, key);
        }
        out[p] = last_index;
    }
}

// `first` and `count` are in pixels; `out` needs four bytes for each.
void frame_rgba(const frame_pixels& frame, std::size_t first, std::size_t count, uint8_t* out) {
    if (frame.rgba) {
        std::memcpy(out, frame.rgba + 4 * first, 4 * count);
        return;
    }
    const std::vector<uint32_t>& keys = frame.colours->keys;
    for (std::size_t p = 0; p < count; ++p) {
        const uint32_t key = keys[frame.indices[first + p]];
        out[4 * p] = static_cast<uint8_t>(key);
        out[4 * p + 1] = static_cast<uint8_t>(key >> 8);
        out[4 * p + 2] = static_cast<uint8_t>(key >> 16);
        out[4 * p + 3] = static_cast<uint8_t>(key >> 24);
    }
}

// Fills `out` by position in the sorted keys, so that encode_frame can map a frame's own indices
// through it. On false, `out` may be partly filled.
bool game_palette_indices(const game_palette& palette, const colour_set& colours, uint8_t* out) {
    if (colours.many) {
        return false;
    }
    for (std::size_t k = 0; k < colours.keys.size(); ++k) {
        const uint32_t key = colours.keys[k];
        if (key == 0) {
            out[k] = 0;
            continue;
        }
        if (key >> 24 != 255) {
            return false;  // a pixel partly transparent: no palette colour
        }
        int found = -1;
        // Starts at 1 because index 0 is kept for the transparent key; of equal palette entries
        // the lowest index wins.
        for (int i = 1; i < 256 && found < 0; ++i) {
            if (palette.rgb[i][0] == static_cast<uint8_t>(key) && palette.rgb[i][1] == static_cast<uint8_t>(key >> 8) &&
                palette.rgb[i][2] == static_cast<uint8_t>(key >> 16)) {
                found = i;
            }
        }
        if (found < 0) {
            return false;
        }
        out[k] = static_cast<uint8_t>(found);
    }
    return true;
}

std::string palette_gpl(const game_palette& palette, const std::string& name) {
    std::string text = "GIMP Palette\nName: " + name + "\nColumns: 16\n#\n";
    char line[64];
    for (int k = 0; k < 256; ++k) {
        // The longest line, for index 255, is 22 characters, well within the buffer.
        std::snprintf(line, sizeof line, "%3d %3d %3d\tIndex %d\n", palette.rgb[k][0], palette.rgb[k][1],
                      palette.rgb[k][2], k);
        text += line;
    }
    return text;
}

std::vector<uint8_t> palette_act(const game_palette& palette) {
    std::vector<uint8_t> bytes;
    // 256 colours of 3 bytes are 768, and the closing four make 772: 1, 0 reads as 256 colours and
    // 0, 0 as transparent index 0, matching game_palette_indices.
    bytes.reserve(772);
    for (int k = 0; k < 256; ++k) {
        bytes.insert(bytes.end(), palette.rgb[k], palette.rgb[k] + 3);
    }
    // the number of colours, then the transparent one, both big-endian
    bytes.insert(bytes.end(), {1, 0, 0, 0});
    return bytes;
}
