// The palette of cellcut-pack and the colours of a picture turned into its indices: the
// exact colour's lowest index, else the nearest entry's; alpha below 128 transparent;
// an indexed PNG of the palette keeps its own indices.
#include "pack.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

constexpr std::size_t colour_count = std::size_t{1} << 24;

inline uint32_t key_of(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t{r} << 16 | uint32_t{g} << 8 | b;
}

inline bool bit(const uint64_t* bits, uint32_t key) {
    return (bits[key >> 6] >> (key & 63)) & 1;
}

inline void set_bit(uint64_t* bits, uint32_t key) {
    bits[key >> 6] |= uint64_t{1} << (key & 63);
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
    m.exact.reset(static_cast<uint64_t*>(std::calloc(colour_count / 64, sizeof(uint64_t))));
    m.known.reset(static_cast<uint64_t*>(std::calloc(colour_count / 64, sizeof(uint64_t))));
    m.index_of.reset(static_cast<uint8_t*>(std::malloc(colour_count)));
    if (!m.exact || !m.known || !m.index_of) {
        return false;
    }
    for (int k = 255; k >= 0; --k) {  // downwards, so that the lowest index of a colour stays
        const uint32_t key = key_of(palette[k][0], palette[k][1], palette[k][2]);
        set_bit(m.exact.get(), key);
        m.index_of[key] = static_cast<uint8_t>(k);
    }
    return true;
}

uint8_t match_colour(colour_matcher& m, uint8_t r, uint8_t g, uint8_t b, bool& exact) {
    const uint32_t key = key_of(r, g, b);
    exact = bit(m.exact.get(), key);
    if (!exact && !bit(m.known.get(), key)) {
        m.index_of[key] = nearest_entry(m.colours, r, g, b);
        set_bit(m.known.get(), key);
    }
    return m.index_of[key];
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

void index_picture(const picture& pic, colour_matcher& m, indexed_frame& out, colour_report& report) {
    report = colour_report{};
    out.width = pic.width;
    out.height = pic.height;
    const std::size_t count = static_cast<std::size_t>(pic.width) * static_cast<std::size_t>(pic.height);
    out.index.assign(count, 0);
    out.drawn.assign(count, 0);
    const uint8_t* rgba = pic.rgba.data();
    const bool own_indices = has_palette_indices(pic, m.colours) && pic.indices.size() == count;
    report.kept_indices = own_indices;
    const std::size_t entries = pic.palette.size();
    for (std::size_t k = 0; k < count; ++k) {
        const uint8_t* p = rgba + 4 * k;
        const uint8_t alpha = p[3];
        if (alpha < 128) {
            report.semi_clear += alpha != 0;
            continue;
        }
        report.semi_drawn += alpha != 255;
        out.drawn[k] = 1;
        if (own_indices && pic.indices[k] < entries) {
            out.index[k] = pic.indices[k];
            continue;
        }
        const uint32_t key = key_of(p[0], p[1], p[2]);
        if (bit(m.exact.get(), key)) {
            out.index[k] = m.index_of[key];
        } else {
            bool exact;
            out.index[k] = match_colour(m, p[0], p[1], p[2], exact);
            ++report.nearest;
        }
    }
}
