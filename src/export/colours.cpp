// The colours of the frames: the set of a picture's colours while they fit in a palette,
// and the lookup from a colour to its palette index. Nothing here allocates per pixel.
#include "export.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr int most_colours = 256;
constexpr uint32_t set_slots = 1024;  // a power of two, four times the most colours

uint32_t first_slot(uint32_t key, uint32_t mask) {
    return (key * 2654435761u) >> 8 & mask;
}

}  // namespace

colour_set picture_colours(const uint8_t* rgba, int64_t pixels) {
    colour_set set;
    uint32_t keys[set_slots];
    bool used[set_slots] = {};
    int count = 0;
    bool have_last = false;
    uint32_t last = 0;
    for (int64_t p = 0; p < pixels; ++p) {
        const uint32_t key = colour_key(rgba + 4 * p);
        // the pixels of a frame come in runs of one colour
        if (have_last && key == last) {
            continue;
        }
        have_last = true;
        last = key;
        uint32_t slot = first_slot(key, set_slots - 1);
        while (used[slot] && keys[slot] != key) {
            slot = (slot + 1) & (set_slots - 1);
        }
        if (used[slot]) {
            continue;
        }
        if (count == most_colours) {
            set.many = true;
            return set;
        }
        used[slot] = true;
        keys[slot] = key;
        ++count;
    }
    set.keys.reserve(static_cast<std::size_t>(count));
    for (uint32_t slot = 0; slot < set_slots; ++slot) {
        if (used[slot]) {
            set.keys.push_back(keys[slot]);
        }
    }
    std::sort(set.keys.begin(), set.keys.end());
    return set;
}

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
