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
    uint16_t& entry = m.table[key];
    if (!(entry & nearest_colour)) {
        entry = static_cast<uint16_t>(nearest_colour |
                                      nearest_entry(m.colours, static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                                                    static_cast<uint8_t>(key >> 16)));
    }
    return static_cast<uint8_t>(entry);
}

uint8_t match_colour(colour_matcher& m, uint8_t r, uint8_t g, uint8_t b, bool& exact) {
    const uint32_t key = key_of(r, g, b);
    const uint16_t entry = m.table[key];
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
    const uint16_t entry = m.table[key];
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
    const uint32_t entry = table[key];
    const uint32_t shown = alpha >> 7;  // alpha 128 or more
    index = static_cast<uint8_t>(entry & (0u - shown));
    drawn = static_cast<uint8_t>(shown);
    const uint32_t plain = (alpha == 0) | ((alpha == 255) & (entry >> 8));
    if (!plain) {
        index_pixel(m, p, nullptr, index, drawn, report);
    }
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
    const uint8_t* rgba = pic.rgba.data();
    report.kept_indices = has_palette_indices(pic, m.colours) && pic.indices.size() == count;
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
            const uint32_t e0 = table[v[0] & 0xFFFFFF];
            const uint32_t e1 = table[v[1] & 0xFFFFFF];
            const uint32_t e2 = table[v[2] & 0xFFFFFF];
            const uint32_t e3 = table[v[3] & 0xFFFFFF];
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
