// The palette of cellcut-pack and the colours of a picture turned into its indices: the
// exact colour's lowest index, else the nearest entry's; alpha below 128 transparent;
// an indexed PNG of the palette keeps its own indices.
#include "pack.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#if defined(__SSE2__) && !defined(CELLCUT_NO_SIMD)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t colour_count = std::size_t{1} << 24;

// A colour's place in the table: red in the low byte, as a pixel's first three bytes read
// as a little-endian number.
inline uint32_t key_of(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t{b} << 16 | uint32_t{g} << 8 | r;
}

// The table is shared by the threads that index frames: an answer worked out on one is
// written while others may read the same entry. Every access is atomic (relaxed: each
// entry is one answer on its own, the same whoever works it out), a plain load or store
// on the machines this runs on.
inline uint16_t table_entry(const uint16_t* table, uint32_t key) {
    return __atomic_load_n(table + key, __ATOMIC_RELAXED);
}

inline void set_table_entry(uint16_t* table, uint32_t key, uint16_t entry) {
    __atomic_store_n(table + key, entry, __ATOMIC_RELAXED);
}

uint8_t nearest_entry(const pack_palette& colours, uint8_t r, uint8_t g, uint8_t b) {
    int best = 0;
    int best_distance = 3 * 255 * 255 + 1;
    for (int k = 0; k < 256; ++k) {
        const int dr = int{colours[k][0]} - r;
        const int dg = int{colours[k][1]} - g;
        const int db = int{colours[k][2]} - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < best_distance) {  // strictly nearer: a tie keeps the lower index
            best = k;
            best_distance = d;
        }
    }
    return static_cast<uint8_t>(best);
}

}  // namespace

std::string read_pack_palette(const std::string& name, pack_palette& out) {
    std::FILE* file = open_input_file(name.c_str());
    if (!file) {
        return "can't open palette : " + name + " (" + std::strerror(errno) + ")";
    }
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(file);
        return "can't open palette : " + name + " (not a regular file)";
    }
    uint8_t bytes[768];
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return "can't read palette : " + name;
    }
    if (got < sizeof bytes) {
        return "palette " + name + " holds " + std::to_string(got) +
               " bytes, fewer than the 768 of 256 colours (cellcut reads the missing bytes as 255; "
               "packing would give those colours wrong indices)";
    }
    for (int k = 0; k < 256; ++k) {
        out[k] = {bytes[3 * k + 2], bytes[3 * k + 1], bytes[3 * k]};
    }
    return "";
}

bool prepare_colour_matcher(const pack_palette& palette, colour_matcher& m) {
    m.colours = palette;
    // Memory that calloc gives zeroed and that is never written stays untouched: only the
    // pages of the colours the pictures hold are ever brought in.
    m.table.reset(static_cast<uint16_t*>(std::calloc(colour_count, sizeof(uint16_t))));
    if (!m.table) {
        return false;
    }
    for (int k = 255; k >= 0; --k) {  // downwards, so that the lowest index of a colour stays
        m.table[key_of(palette[k][0], palette[k][1], palette[k][2])] = static_cast<uint16_t>(exact_colour | k);
    }
    return true;
}

// The index of a colour the palette does not hold, worked out on first sight.
static uint8_t nearest_of(colour_matcher& m, uint32_t key) {
    uint16_t entry = table_entry(m.table.get(), key);
    if (!(entry & nearest_colour)) {
        entry = static_cast<uint16_t>(nearest_colour |
                                      nearest_entry(m.colours, static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                                                    static_cast<uint8_t>(key >> 16)));
        set_table_entry(m.table.get(), key, entry);
    }
    return static_cast<uint8_t>(entry);
}

uint8_t match_colour(colour_matcher& m, uint8_t r, uint8_t g, uint8_t b, bool& exact) {
    const uint32_t key = key_of(r, g, b);
    const uint16_t entry = table_entry(m.table.get(), key);
    exact = (entry & exact_colour) != 0;
    return exact ? static_cast<uint8_t>(entry) : nearest_of(m, key);
}

bool has_palette_indices(const picture& pic, const pack_palette& palette) {
    if (pic.indices.empty() || pic.palette.empty() || pic.palette.size() > 256) {
        return false;
    }
    for (std::size_t k = 0; k < pic.palette.size(); ++k) {
        const std::array<uint8_t, 4>& e = pic.palette[k];
        if (e[3] >= 128 && (e[0] != palette[k][0] || e[1] != palette[k][1] || e[2] != palette[k][2])) {
            return false;
        }
    }
    return true;
}

namespace {

// A pixel's colour key and alpha from its four bytes.
inline void split_pixel(const uint8_t* p, uint32_t& key, uint32_t& alpha) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t v;
    std::memcpy(&v, p, 4);
    key = v & 0xFFFFFF;
    alpha = v >> 24;
#else
    key = key_of(p[0], p[1], p[2]);
    alpha = p[3];
#endif
}

// Every pixel that is neither fully transparent nor opaque in a colour of the palette, and
// every pixel of an indexed picture whose own indices are kept.
void index_pixel(colour_matcher& m, const uint8_t* p, const uint8_t* own, uint8_t& index, uint8_t& drawn,
                 colour_report& report) {
    uint32_t key;
    uint32_t alpha;
    split_pixel(p, key, alpha);
    if (alpha < 128) {
        report.semi_clear += alpha != 0;
        index = 0;
        drawn = 0;
        return;
    }
    report.semi_drawn += alpha != 255;
    drawn = 1;
    const uint16_t entry = table_entry(m.table.get(), key);
    if (own) {
        index = *own;  // an index past the palette is refused by the reader
    } else if (entry & exact_colour) {
        index = static_cast<uint8_t>(entry);
    } else {
        index = nearest_of(m, key);
        ++report.nearest;
    }
}

// One pixel: without a branch when it is fully transparent or opaque in a colour of the
// palette, through index_pixel when not.
inline void index_one(colour_matcher& m, const uint16_t* table, const uint8_t* p, uint8_t& index, uint8_t& drawn,
                      colour_report& report) {
    uint32_t key;
    uint32_t alpha;
    split_pixel(p, key, alpha);
    const uint32_t entry = table_entry(table, key);
    const uint32_t shown = alpha >> 7;  // alpha 128 or more
    index = static_cast<uint8_t>(entry & (0u - shown));
    drawn = static_cast<uint8_t>(shown);
    const uint32_t plain = (alpha == 0) | ((alpha == 255) & (entry >> 8));
    if (!plain) {
        index_pixel(m, p, nullptr, index, drawn, report);
    }
}

}  // namespace

namespace {

// An indexed picture through its palette alone: each entry's index and whether it is drawn
// are worked out once, and every pixel takes its entry's. False, with nothing done, when a
// pixel's index lies past the palette.
bool index_by_entries(const picture& pic, colour_matcher& m, std::size_t count, indexed_frame& out,
                      colour_report& report) {
    const std::size_t entries = pic.palette.size();
    const uint8_t* own = pic.indices.data();
    if (entries < 256 && count > 0) {
        uint8_t most = 0;
        for (std::size_t k = 0; k < count; ++k) {
            most = own[k] > most ? own[k] : most;
        }
        if (most >= entries) {
            return false;
        }
    }
    uint8_t entry_index[256] = {};
    uint8_t entry_drawn[256] = {};
    // what a pixel of the entry adds to the report
    uint8_t adds_nearest[256] = {};
    uint8_t adds_semi_drawn[256] = {};
    uint8_t adds_semi_clear[256] = {};
    bool counted = false;
    for (std::size_t e = 0; e < entries; ++e) {
        const std::array<uint8_t, 4>& c = pic.palette[e];
        if (c[3] < 128) {
            adds_semi_clear[e] = c[3] != 0;
        } else {
            entry_drawn[e] = 1;
            adds_semi_drawn[e] = c[3] != 255;
            if (report.kept_indices) {
                entry_index[e] = static_cast<uint8_t>(e);
            } else {
                bool exact = true;
                entry_index[e] = match_colour(m, c[0], c[1], c[2], exact);
                adds_nearest[e] = !exact;
            }
        }
        counted = counted || adds_nearest[e] || adds_semi_drawn[e] || adds_semi_clear[e];
    }
    uint8_t* index = out.index.data();
    uint8_t* drawn = out.drawn.data();
    std::size_t k = 0;
    // eight pixels gathered in a word each, written at once
    for (; k + 8 <= count; k += 8) {
        uint8_t eight_indices[8];
        uint8_t eight_drawn[8];
        for (std::size_t j = 0; j < 8; ++j) {
            const uint8_t e = own[k + j];
            eight_indices[j] = entry_index[e];
            eight_drawn[j] = entry_drawn[e];
        }
        std::memcpy(index + k, eight_indices, 8);
        std::memcpy(drawn + k, eight_drawn, 8);
    }
    for (; k < count; ++k) {
        index[k] = entry_index[own[k]];
        drawn[k] = entry_drawn[own[k]];
    }
    if (counted) {
        int64_t uses[256] = {};
        for (std::size_t k = 0; k < count; ++k) {
            ++uses[own[k]];
        }
        for (std::size_t e = 0; e < entries; ++e) {
            report.nearest += adds_nearest[e] * uses[e];
            report.semi_drawn += adds_semi_drawn[e] * uses[e];
            report.semi_clear += adds_semi_clear[e] * uses[e];
        }
    }
    return true;
}

}  // namespace

void index_picture(const picture& pic, colour_matcher& m, indexed_frame& out, colour_report& report) {
    report = colour_report{};
    out.width = pic.width;
    out.height = pic.height;
    const std::size_t count = static_cast<std::size_t>(pic.width) * static_cast<std::size_t>(pic.height);
    // every element is written below
    out.index.resize(count);
    out.drawn.resize(count);
    uint8_t* index = out.index.data();
    uint8_t* drawn = out.drawn.data();
    report.kept_indices = has_palette_indices(pic, m.colours) && pic.indices.size() == count;
    const bool whole_rgba = pic.rgba.size() == count * 4;
    if (!whole_rgba) {
        // an indexed picture read without its RGBA: its palette says every pixel
        const bool indexed = !pic.palette.empty() && pic.palette.size() <= 256 && pic.indices.size() == count;
        if (!indexed || !index_by_entries(pic, m, count, out, report)) {
            std::memset(index, 0, count);  // no colours to go by: nothing drawn
            std::memset(drawn, 0, count);
        }
        return;
    }
    const uint8_t* rgba = pic.rgba.data();
    if (report.kept_indices) {
        for (std::size_t k = 0; k < count; ++k) {
            index_pixel(m, rgba + 4 * k, pic.indices.data() + k, index[k], drawn[k], report);
        }
        return;
    }
    // The pixels of a frame are nearly all fully transparent or opaque in a colour of the
    // palette: those go four at a time where they come four together, or one at a time
    // without a branch; every other pixel again on its own.
    const uint16_t* table = m.table.get();
    std::size_t k = 0;
#if defined(__SSE2__) && !defined(CELLCUT_NO_SIMD) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const __m128i alpha_bits = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; k + 4 <= count; k += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + 4 * k));
        const __m128i alpha = _mm_and_si128(four, alpha_bits);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, _mm_setzero_si128())) == 0xFFFF) {
            std::memset(index + k, 0, 4);
            std::memset(drawn + k, 0, 4);
            continue;
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, alpha_bits)) == 0xFFFF) {
            uint32_t v[4];
            std::memcpy(v, rgba + 4 * k, sizeof v);
            const uint32_t e0 = table_entry(table, v[0] & 0xFFFFFF);
            const uint32_t e1 = table_entry(table, v[1] & 0xFFFFFF);
            const uint32_t e2 = table_entry(table, v[2] & 0xFFFFFF);
            const uint32_t e3 = table_entry(table, v[3] & 0xFFFFFF);
            if (e0 & e1 & e2 & e3 & exact_colour) {
                const uint8_t four_indices[4] = {static_cast<uint8_t>(e0), static_cast<uint8_t>(e1),
                                                 static_cast<uint8_t>(e2), static_cast<uint8_t>(e3)};
                std::memcpy(index + k, four_indices, 4);
                std::memset(drawn + k, 1, 4);
                continue;
            }
        }
        for (std::size_t j = k; j < k + 4; ++j) {
            index_one(m, table, rgba + 4 * j, index[j], drawn[j], report);
        }
    }
#endif
    for (; k < count; ++k) {
        index_one(m, table, rgba + 4 * k, index[k], drawn[k], report);
    }
}

int64_t apply_key_colour(picture& pic, const pack_palette& palette, bool given, const std::array<uint8_t, 3>& key) {
    if (pic.alpha) {
        return 0;
    }
    const std::array<uint8_t, 3> colour = given ? key : palette[0];
    const std::size_t count = static_cast<std::size_t>(pic.width) * static_cast<std::size_t>(pic.height);
    int64_t made = 0;
    if (!pic.palette.empty() && pic.indices.size() == count && pic.palette.size() <= 256) {
        // by entry: the keyed entries made transparent, and their pixels counted
        bool keyed[256] = {};
        if (!given && has_palette_indices(pic, palette)) {
            keyed[0] = true;  // the game's transparent index, whatever other entry shares its colour
        } else {
            for (std::size_t e = 0; e < pic.palette.size(); ++e) {
                const std::array<uint8_t, 4>& c = pic.palette[e];
                keyed[e] = c[0] == colour[0] && c[1] == colour[1] && c[2] == colour[2];
            }
        }
        for (std::size_t e = 0; e < pic.palette.size(); ++e) {
            if (keyed[e]) {
                pic.palette[e][3] = 0;
            }
        }
        const bool has_rgba = pic.rgba.size() == count * 4;
        for (std::size_t k = 0; k < count; ++k) {
            if (keyed[pic.indices[k]]) {
                ++made;
                if (has_rgba) {
                    pic.rgba[k * 4 + 3] = 0;
                }
            }
        }
        return made;
    }
    if (pic.rgba.size() != count * 4) {
        return 0;
    }
    uint8_t* p = pic.rgba.data();
    for (std::size_t k = 0; k < count; ++k, p += 4) {
        if (p[0] == colour[0] && p[1] == colour[1] && p[2] == colour[2] && p[3] != 0) {
            p[3] = 0;
            ++made;
        }
    }
    return made;
}
