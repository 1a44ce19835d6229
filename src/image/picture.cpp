// Reads TGA files (our own reader: the tool's images and what editors write) and PNG files
// (libspng) into RGBA, and lists a folder's frame files. Every byte of a picture is outside
// input: nothing is read past the buffer and nothing is allocated that the file cannot back.
#include "picture.h"

#include "cellcut.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr std::size_t tga_header_size = 18;
constexpr std::size_t tga_footer_size = 26;
const uint8_t png_signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// What libspng may keep of the chunks beside the pixels, whatever the file's size: the
// chunks a frame is read with are the palette (768 bytes) and its transparency (256), the
// others are dropped before libspng sees them (unused_chunks_dropped), so these bounds
// only stop a file from making it hold much more. They do not bound the pixel data.
constexpr std::size_t png_chunk_size = std::size_t{1} << 20;
constexpr std::size_t png_chunk_cache = std::size_t{4} << 20;
// A file longer than this beyond 8 bytes a pixel (a 16-bit RGBA PNG stored without
// compression) cannot be a picture of the allowed size, and is not read.
constexpr int64_t file_slack = int64_t{64} << 20;

// The most that deflate can shrink data: 258 bytes from a code of about 2 bits.
constexpr double deflate_most_ratio = 1032;

uint32_t big_endian_at(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Leaves the picture empty, its memory kept for the next one.
void clear_picture(picture& out) {
    out.width = 0;
    out.height = 0;
    out.rgba.clear();
    out.palette.clear();
    out.indices.clear();
    out.alpha = true;
}

// Before a picture is read into `out`: its pixels stay where they are until the new ones
// are known to be of the same number, so that nothing is cleared to be written again.
void begin_picture(picture& out) {
    out.width = 0;
    out.height = 0;
    out.palette.clear();
    out.alpha = true;
}

// After a read: on an error the picture holds nothing, but for a picture too large, which
// keeps its size for the message.
picture_error ended(picture& out, picture_error error) {
    if (error != picture_error::none) {
        const int width = out.width;
        const int height = out.height;
        clear_picture(out);
        if (error == picture_error::too_large) {
            out.width = width;
            out.height = height;
        }
    }
    return error;
}

picture_error fail(picture& out, picture_error error) {
    clear_picture(out);
    return error;
}

// Makes `v` hold n bytes, keeping its memory; false when the memory cannot be had.
bool resize_bytes(std::vector<uint8_t>& v, std::size_t n) {
    try {
        v.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool more_pixels_than(int64_t width, int64_t height, int64_t max_pixels) {
    // A PNG side is below 2^31 and a TGA side below 2^16, so the product fits.
    return width * height > max_pixels;
}

uint16_t word_at(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

struct tga_header {
    int id_length;
    int map_type;
    int type;
    int map_first;
    int map_length;
    int map_entry_bits;
    int width;
    int height;
    int bits;
    int descriptor;
};

tga_header parse_tga_header(const uint8_t* p) {
    tga_header h;
    h.id_length = p[0];
    h.map_type = p[1];
    h.type = p[2];
    h.map_first = word_at(p + 3);
    h.map_length = word_at(p + 5);
    h.map_entry_bits = p[7];
    h.width = word_at(p + 12);
    h.height = word_at(p + 14);
    h.bits = p[16];
    h.descriptor = p[17];
    return h;
}

// How the stored pixels of one TGA become RGBA.
enum class tga_pixels { colour_24, colour_32, grey, mapped };

// Checks that the header describes a picture this reader can read. Returns none and the
// kind of its pixels, or why not.
picture_error tga_kind(const tga_header& h, tga_pixels& kind) {
    if (h.map_type > 1) {
        return picture_error::unknown_format;
    }
    switch (h.type) {
    case 1:
    case 9:
        if (h.map_type != 1) {
            return picture_error::damaged;
        }
        if (h.bits != 8 || (h.map_entry_bits != 24 && h.map_entry_bits != 32)) {
            return picture_error::unsupported;
        }
        kind = tga_pixels::mapped;
        return picture_error::none;
    case 2:
    case 10:
        if (h.bits != 24 && h.bits != 32) {
            return picture_error::unsupported;
        }
        kind = h.bits == 24 ? tga_pixels::colour_24 : tga_pixels::colour_32;
        return picture_error::none;
    case 3:
    case 11:
        if (h.bits != 8) {
            return picture_error::unsupported;
        }
        kind = tga_pixels::grey;
        return picture_error::none;
    case 0:   // no picture at all
    case 32:  // Huffman-coded colour-mapped pictures
    case 33:
        return picture_error::unsupported;
    default:
        return picture_error::unknown_format;
    }
}

bool is_tga_footer(const uint8_t* p, std::size_t size) {
    static const char signature[] = "TRUEVISION-XFILE.";  // with its '\0', 18 bytes
    return size == tga_footer_size && std::memcmp(p + 8, signature, sizeof signature) == 0;
}

// Turns stored pixels into RGBA, a stretch of a line at a time. A colour-mapped pixel is
// looked up in `map` (256 RGBA entries by stored index) where `in_map` says whether the
// file's map holds it.
struct tga_converter {
    tga_pixels kind;
    std::size_t size;  // bytes of one stored pixel
    uint8_t map[256][4];
    bool in_map[256];

    // Converts `count` stored pixels from `p` into `q`. False for an index outside the
    // colour map.
    bool convert(const uint8_t* p, std::size_t count, uint8_t* q) const {
        switch (kind) {
        case tga_pixels::colour_24:
            for (std::size_t k = 0; k < count; ++k, p += 3, q += 4) {
                q[0] = p[2];
                q[1] = p[1];
                q[2] = p[0];
                q[3] = 255;
            }
            return true;
        case tga_pixels::colour_32:
            // the fourth byte is the alpha whatever the descriptor's alpha bits say: the
            // tool writes alpha bits 0 for a frame that draws no pixel, every alpha 0
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            for (std::size_t k = 0; k < count; ++k) {
                uint32_t v;
                std::memcpy(&v, p + 4 * k, 4);
                v = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;  // blue and red change places
                std::memcpy(q + 4 * k, &v, 4);
            }
#else
            for (std::size_t k = 0; k < count; ++k, p += 4, q += 4) {
                q[0] = p[2];
                q[1] = p[1];
                q[2] = p[0];
                q[3] = p[3];
            }
#endif
            return true;
        case tga_pixels::grey:
            for (std::size_t k = 0; k < count; ++k, q += 4) {
                q[0] = q[1] = q[2] = p[k];
                q[3] = 255;
            }
            return true;
        case tga_pixels::mapped:
            for (std::size_t k = 0; k < count; ++k, q += 4) {
                if (!in_map[p[k]]) {
                    return false;
                }
                std::memcpy(q, map[p[k]], 4);
            }
            return true;
        }
        return false;
    }
};

// The colour map of a colour-mapped picture: entry e of the file holds pixel value
// map_first + e; values the file's map does not hold stay out.
void load_tga_map(const tga_header& h, const uint8_t* map, tga_converter& c) {
    std::memset(c.in_map, 0, sizeof c.in_map);
    const std::size_t entry = static_cast<std::size_t>(h.map_entry_bits) / 8;
    for (int e = 0; e < h.map_length && h.map_first + e < 256; ++e) {
        const uint8_t* p = map + static_cast<std::size_t>(e) * entry;
        uint8_t* q = c.map[h.map_first + e];
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        q[3] = entry == 4 ? p[3] : 255;
        c.in_map[h.map_first + e] = true;
    }
}

// Where the stored lines go: line s of the file (in stored order) is line s of the
// picture, or line height - 1 - s for a picture stored bottom line first.
struct tga_lines {
    uint8_t* rgba;
    std::size_t width;
    std::size_t height;
    bool top_first;

    uint8_t* line(std::size_t s) const { return rgba + (top_first ? s : height - 1 - s) * width * 4; }
};

// Puts the pixels of a picture stored right to left in left-to-right order.
void reverse_lines(const tga_lines& to) {
    for (std::size_t y = 0; y < to.height; ++y) {
        uint8_t* row = to.line(y);
        for (std::size_t x = 0, z = to.width - 1; x < z; ++x, --z) {
            std::swap_ranges(row + x * 4, row + x * 4 + 4, row + z * 4);
        }
    }
}

// Decodes the run-length packets from `pos` on into the picture's lines. False when a
// packet runs past the picture or the data, or an index lies outside the colour map. A
// packet may go on from one line into the next.
bool decode_tga_runs(const uint8_t* data, std::size_t size, std::size_t pos, const tga_converter& c,
                     const tga_lines& to) {
    const int64_t total = static_cast<int64_t>(to.width * to.height);
    int64_t done = 0;
    std::size_t s = 0;  // the stored line pixel `done` is on
    std::size_t x = 0;  // and its column
    while (done < total) {
        if (pos >= size) {
            return false;
        }
        const uint8_t head = data[pos++];
        const int64_t count = (head & 0x7F) + 1;
        if (count > total - done) {
            return false;
        }
        const bool repeated = (head & 0x80) != 0;
        if (repeated ? c.size > size - pos : static_cast<std::size_t>(count) * c.size > size - pos) {
            return false;
        }
        uint8_t colour[4] = {};
        if (repeated && !c.convert(data + pos, 1, colour)) {
            return false;
        }
        for (std::size_t left = static_cast<std::size_t>(count); left > 0;) {
            const std::size_t n = std::min(left, to.width - x);
            uint8_t* q = to.line(s) + x * 4;
            if (!repeated) {
                if (!c.convert(data + pos, n, q)) {
                    return false;
                }
                pos += n * c.size;
            } else {
                for (std::size_t k = 0; k < n; ++k) {
                    std::memcpy(q + 4 * k, colour, 4);
                }
            }
            left -= n;
            x += n;
            if (x == to.width) {
                x = 0;
                ++s;
            }
        }
        if (repeated) {
            pos += c.size;
        }
        done += count;
    }
    return true;
}

struct spng_ctx_deleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

picture_error png_error(int code) {
    switch (code) {
    case SPNG_EMEM:
        return picture_error::no_memory;
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
        return picture_error::too_large;
    // SPNG_ECHUNK_LIMITS, like any other: a palette or transparency chunk past the bounds
    // above is no picture too large
    default:
        return picture_error::damaged;
    }
}

// The chunks after the pixels, up to IEND: a file cut short anywhere is damaged, even
// where the pixels are whole (libspng stops reading at the end of the image data).
picture_error finish_png(spng_ctx* ctx, picture& out) {
    if (int code = spng_decode_chunks(ctx)) {
        return fail(out, png_error(code));
    }
    return picture_error::none;
}

// Unpacks a line of indices stored at 1, 2 or 4 bits a pixel, the first pixel in the high
// bits, one index a byte.
void unpack_indices(const uint8_t* row, std::size_t width, unsigned bits, uint8_t* out) {
    const unsigned per_byte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    std::size_t x = 0;
    for (; x + per_byte <= width; x += per_byte) {
        const unsigned byte = *row++;
        for (unsigned k = 0; k < per_byte; ++k) {
            out[x + k] = static_cast<uint8_t>(byte >> (8 - bits * (k + 1)) & mask);
        }
    }
    for (unsigned k = 0; x < width; ++x, ++k) {
        out[x] = static_cast<uint8_t>(*row >> (8 - bits * (k + 1)) & mask);
    }
}

// The largest of `count` bytes.
uint8_t largest_byte(const uint8_t* bytes, std::size_t count) {
    uint8_t most = 0;
    for (std::size_t k = 0; k < count; ++k) {
        most = bytes[k] > most ? bytes[k] : most;
    }
    return most;
}

// An indexed PNG: its indices as stored (1, 2, 4 or 8 bits, the first pixel in the high
// bits), its palette with the alpha of tRNS, and, where the reader asks for it, the RGBA
// through that palette. An index past the palette is damaged.
picture_error read_indexed_png(spng_ctx* ctx, const spng_ihdr& ihdr, picture& out, picture_reader& reader) {
    spng_plte plte;
    if (int code = spng_get_plte(ctx, &plte)) {
        return png_error(code);
    }
    spng_trns trns;
    int code = spng_get_trns(ctx, &trns);
    if (code == SPNG_ECHUNKAVAIL) {
        trns.n_type3_entries = 0;
    } else if (code != 0) {
        return png_error(code);
    }
    std::size_t len = 0;
    if ((code = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &len))) {
        return png_error(code);
    }
    const std::size_t width = ihdr.width;
    const std::size_t height = ihdr.height;
    const unsigned bits = ihdr.bit_depth;
    const std::size_t line = (width * bits + 7) / 8;
    if (len != line * height) {
        return picture_error::damaged;
    }
    const std::size_t count = width * height;
    // 8 bits a pixel: the stored lines are the indices themselves
    std::vector<uint8_t>& stored = bits == 8 ? out.indices : reader.lines;
    if (!resize_bytes(stored, len) || !resize_bytes(out.indices, count) ||
        (reader.rgba_of_indexed && !resize_bytes(out.rgba, count * 4))) {
        return picture_error::no_memory;
    }
    try {
        out.palette.resize(plte.n_entries);
    } catch (const std::bad_alloc&) {
        return picture_error::no_memory;
    }
    if (ihdr.interlace_method != 0) {
        // libspng puts the pixels of the passes together by setting their bits in the
        // lines: they must start cleared
        std::memset(stored.data(), 0, len);
    }
    if ((code = spng_decode_image(ctx, stored.data(), len, SPNG_FMT_PNG, 0)) || (code = spng_decode_chunks(ctx))) {
        return png_error(code);
    }
    out.alpha = trns.n_type3_entries > 0;
    for (uint32_t e = 0; e < plte.n_entries; ++e) {
        out.palette[e] = {plte.entries[e].red, plte.entries[e].green, plte.entries[e].blue,
                          static_cast<uint8_t>(e < trns.n_type3_entries ? trns.type3_alpha[e] : 255)};
    }
    if (bits != 8) {
        for (std::size_t y = 0; y < height; ++y) {
            unpack_indices(reader.lines.data() + y * line, width, bits, out.indices.data() + y * width);
        }
    }
    if (count > 0 && largest_byte(out.indices.data(), count) >= plte.n_entries) {
        return picture_error::damaged;
    }
    if (!reader.rgba_of_indexed) {
        out.rgba.clear();
        return picture_error::none;
    }
    uint8_t* q = out.rgba.data();
    for (std::size_t k = 0; k < count; ++k, q += 4) {
        std::memcpy(q, out.palette[out.indices[k]].data(), 4);
    }
    return picture_error::none;
}

// The last four characters of the name in lower case (".tga").
std::string extension_of(const std::string& path) {
    if (path.size() < 4) {
        return "";
    }
    std::string end = path.substr(path.size() - 4);
    for (char& c : end) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return end;
}

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

struct dir_closer {
    void operator()(DIR* d) const { closedir(d); }
};

bool starts_and_ends(const std::string& name, const std::string& prefix, const std::string& suffix) {
    return name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

const char* picture_error_text(picture_error error) {
    switch (error) {
    case picture_error::none:
        return "no error";
    case picture_error::cannot_open:
        return "cannot be opened";
    case picture_error::not_a_regular_file:
        return "not a regular file";
    case picture_error::read_failed:
        return "cannot be read";
    case picture_error::unknown_format:
        return "not a TGA, PNG, BMP or PCX file";
    case picture_error::damaged:
        return "damaged or cut short";
    case picture_error::unsupported:
        return "a kind of TGA that is not read: only 8-bit grey or colour-mapped and 24- or 32-bit colour pictures are";
    case picture_error::too_large:
        return "too large a picture";
    case picture_error::no_memory:
        return "not enough memory";
    case picture_error::unsupported_bmp:
        return "a kind of BMP that is not read: only uncompressed 1-, 4-, 8-, 24- and 32-bit pictures are";
    case picture_error::unsupported_pcx:
        return "a kind of PCX that is not read: only run-length encoded 8-bit pictures of one plane (256 colours) "
               "or three (red, green, blue) are";
    }
    return "unknown error";
}

static picture_error tga_picture(const uint8_t* data, std::size_t size, picture& out, int64_t max_pixels) {
    begin_picture(out);
    if (size < tga_header_size) {
        return picture_error::damaged;
    }
    const tga_header h = parse_tga_header(data);
    tga_converter c;
    if (picture_error e = tga_kind(h, c.kind); e != picture_error::none) {
        return e;
    }
    std::size_t pos = tga_header_size;
    if (static_cast<std::size_t>(h.id_length) > size - pos) {
        return picture_error::damaged;
    }
    pos += static_cast<std::size_t>(h.id_length);
    const std::size_t map_bytes = h.map_type == 1 ? static_cast<std::size_t>(h.map_length) *
                                                        ((static_cast<std::size_t>(h.map_entry_bits) + 7) / 8)
                                                  : 0;
    if (map_bytes > size - pos) {
        return picture_error::damaged;
    }
    if (c.kind == tga_pixels::mapped) {
        load_tga_map(h, data + pos, c);
    }
    pos += map_bytes;
    c.size = static_cast<std::size_t>(h.bits) / 8;

    if (more_pixels_than(h.width, h.height, max_pixels)) {
        out.width = h.width;
        out.height = h.height;
        return picture_error::too_large;
    }
    const int64_t total = int64_t{h.width} * h.height;
    const bool runs = h.type >= 9;
    if (total == 0) {
        // no pixel to hold: nothing but a footer may follow
        if (size - pos != 0 && !is_tga_footer(data + pos, size - pos)) {
            return picture_error::damaged;
        }
        out.width = h.width;
        out.height = h.height;
        out.rgba.clear();
        out.indices.clear();
        return picture_error::none;
    }
    // The least the pixels take: all of them stored, or packets of 128 repeated pixels.
    const std::size_t least =
        runs ? static_cast<std::size_t>((total + 127) / 128) * (1 + c.size) : static_cast<std::size_t>(total) * c.size;
    if (least > size - pos) {
        return picture_error::damaged;
    }
    if (!resize_bytes(out.rgba, static_cast<std::size_t>(total) * 4)) {
        return fail(out, picture_error::no_memory);
    }
    out.width = h.width;
    out.height = h.height;
    const tga_lines to{out.rgba.data(), static_cast<std::size_t>(h.width), static_cast<std::size_t>(h.height),
                       (h.descriptor & 0x20) != 0};
    if (runs) {
        if (!decode_tga_runs(data, size, pos, c, to)) {
            return fail(out, picture_error::damaged);
        }
    } else {
        const std::size_t line = to.width * c.size;
        for (std::size_t s = 0; s < to.height; ++s, pos += line) {
            if (!c.convert(data + pos, to.width, to.line(s))) {
                return fail(out, picture_error::damaged);
            }
        }
    }
    if (h.descriptor & 0x10) {
        reverse_lines(to);
    }
    out.indices.clear();
    out.alpha = c.kind == tga_pixels::colour_32 || (c.kind == tga_pixels::mapped && h.map_entry_bits == 32);
    return picture_error::none;
}

picture_error read_tga(const uint8_t* data, std::size_t size, picture& out, int64_t max_pixels) {
    return ended(out, tga_picture(data, size, out, max_pixels));
}

picture_error read_png(const uint8_t* data, std::size_t size, picture& out, int64_t max_pixels) {
    picture_reader reader;
    return read_png(data, size, out, max_pixels, reader);
}

// True for the chunks a frame is read with: the critical ones (a capital first letter:
// IHDR, PLTE, IDAT, IEND, and any unknown one, which libspng refuses) and tRNS. Colour
// profiles, text, XMP, EXIF, gamma and the rest are of no use to a frame of palette
// indices.
bool chunk_used(const uint8_t* type) {
    return (type[0] & 0x20) == 0 || std::memcmp(type, "tRNS", 4) == 0;
}

// The PNG file at `data` without the chunks a frame does not use, in `kept`; false (and
// `kept` untouched) when it has none to drop. The walk stops at the first chunk that
// runs past the end of the file, which is kept with all that follows for libspng to find
// cut short, and after IEND.
bool unused_chunks_dropped(const uint8_t* data, std::size_t size, std::vector<uint8_t>& kept) {
    bool dropping = false;  // once a chunk is dropped, `kept` holds all that is kept so far
    std::size_t at = sizeof png_signature;
    while (size - at >= 12) {
        const uint32_t length = big_endian_at(data + at);
        if (length > size - at - 12) {
            break;
        }
        const std::size_t whole = 12 + std::size_t{length};
        const bool used = chunk_used(data + at + 4);
        if (!used && !dropping) {
            kept.assign(data, data + at);
            dropping = true;
        } else if (used && dropping) {
            kept.insert(kept.end(), data + at, data + at + whole);
        }
        const bool end = std::memcmp(data + at + 4, "IEND", 4) == 0;
        at += whole;
        if (end) {
            break;
        }
    }
    if (dropping) {
        kept.insert(kept.end(), data + at, data + size);
    }
    return dropping;
}

static picture_error png_picture(const uint8_t* data, std::size_t size, picture& out, int64_t max_pixels,
                                picture_reader& reader) {
    begin_picture(out);
    if (size < sizeof png_signature || std::memcmp(data, png_signature, sizeof png_signature) != 0) {
        return picture_error::unknown_format;
    }
    try {
        if (unused_chunks_dropped(data, size, reader.chunks)) {
            data = reader.chunks.data();
            size = reader.chunks.size();
        }
    } catch (const std::bad_alloc&) {
        return picture_error::no_memory;
    }
    std::unique_ptr<spng_ctx, spng_ctx_deleter> owner(spng_ctx_new(0));
    spng_ctx* ctx = owner.get();
    if (!ctx) {
        return picture_error::no_memory;
    }
    // No side longer than the whole allowance; the product is checked below.
    const uint32_t side = static_cast<uint32_t>(std::clamp<int64_t>(max_pixels, 1, INT32_MAX));
    int code = spng_set_image_limits(ctx, side, side);
    if (code == 0) {
        code = spng_set_chunk_limits(ctx, png_chunk_size, png_chunk_cache);
    }
    if (code == 0) {
        code = spng_set_png_buffer(ctx, data, size);
    }
    spng_ihdr ihdr;
    if (code == 0) {
        code = spng_get_ihdr(ctx, &ihdr);
    }
    if ((code == SPNG_EUSER_WIDTH || code == SPNG_EUSER_HEIGHT) && size >= 24) {
        // libspng has read the header, the first chunk, and found a side past the limit
        out.width = static_cast<int>(big_endian_at(data + 16) & INT32_MAX);
        out.height = static_cast<int>(big_endian_at(data + 20) & INT32_MAX);
        return picture_error::too_large;
    }
    if (code != 0) {
        return fail(out, png_error(code));
    }
    if (more_pixels_than(ihdr.width, ihdr.height, max_pixels)) {
        out.width = static_cast<int>(ihdr.width);
        out.height = static_cast<int>(ihdr.height);
        return picture_error::too_large;
    }
    // Compressed image data is at least this many times smaller than what it holds, so a
    // file too short for the lines its header claims is refused before they are allocated.
    const double channels = ihdr.color_type == 2 ? 3 : ihdr.color_type == 4 ? 2 : ihdr.color_type == 6 ? 4 : 1;
    const double line = std::ceil(static_cast<double>(ihdr.width) * channels * ihdr.bit_depth / 8) + 1;
    if (line * ihdr.height / deflate_most_ratio > static_cast<double>(size)) {
        return fail(out, picture_error::damaged);
    }
    out.width = static_cast<int>(ihdr.width);
    out.height = static_cast<int>(ihdr.height);
    if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
        picture_error e = read_indexed_png(ctx, ihdr, out, reader);
        return e == picture_error::none ? e : fail(out, e);
    }
    std::size_t len = 0;
    if ((code = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &len))) {
        return fail(out, png_error(code));
    }
    if (len != static_cast<std::size_t>(ihdr.width) * ihdr.height * 4) {
        return fail(out, picture_error::damaged);
    }
    if (!resize_bytes(out.rgba, len)) {
        return fail(out, picture_error::no_memory);
    }
    if ((code = spng_decode_image(ctx, out.rgba.data(), len, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))) {
        return fail(out, png_error(code));
    }
    out.indices.clear();
    spng_trns trns;
    out.alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                spng_get_trns(ctx, &trns) == 0;
    return finish_png(ctx, out);
}

picture_error read_png(const uint8_t* data, std::size_t size, picture& out, int64_t max_pixels,
                       picture_reader& reader) {
    return ended(out, png_picture(data, size, out, max_pixels, reader));
}

picture_error read_picture(const std::string& path, picture& out, int64_t max_pixels) {
    picture_reader reader;
    return read_picture(path, out, max_pixels, reader);
}

static picture_error file_picture(const std::string& path, picture& out, int64_t max_pixels,
                                 picture_reader& reader) {
    begin_picture(out);
    std::unique_ptr<std::FILE, file_closer> file(open_input_file(path.c_str()));
    if (!file) {
        return picture_error::cannot_open;
    }
    const int fd = fileno(file.get());
    struct stat info;
    if (fstat(fd, &info) != 0) {
        return picture_error::read_failed;
    }
    if (!S_ISREG(info.st_mode)) {
        return picture_error::not_a_regular_file;
    }
    const int64_t longest =
        max_pixels > (INT64_MAX - file_slack) / 8 ? INT64_MAX : std::max<int64_t>(max_pixels, 0) * 8 + file_slack;
    if (info.st_size > longest) {
        return picture_error::too_large;
    }
    std::vector<uint8_t>& data = reader.file;
    if (!resize_bytes(data, static_cast<std::size_t>(info.st_size))) {
        return picture_error::no_memory;
    }
    // Read from the descriptor, past the stream's buffer: a file that shrank since is read
    // as far as it goes; one that grew, as it was.
    const int64_t got = read_all(fd, data.data(), data.size());
    if (got < 0) {
        return picture_error::read_failed;
    }
    data.resize(static_cast<std::size_t>(got));
    if (data.size() >= sizeof png_signature && std::memcmp(data.data(), png_signature, sizeof png_signature) == 0) {
        return png_picture(data.data(), data.size(), out, max_pixels, reader);
    }
    const std::string extension = extension_of(path);
    if (extension == ".tga") {
        return tga_picture(data.data(), data.size(), out, max_pixels);
    }
    if (extension == ".bmp") {
        return read_bmp(data.data(), data.size(), out, max_pixels, reader.rgba_of_indexed);
    }
    if (extension == ".pcx") {
        return read_pcx(data.data(), data.size(), out, max_pixels, reader.rgba_of_indexed);
    }
    return picture_error::unknown_format;
}

picture_error read_picture(const std::string& path, picture& out, int64_t max_pixels, picture_reader& reader) {
    return ended(out, file_picture(path, out, max_pixels, reader));
}

int list_frames(const std::string& dir, const char* extension, frame_listing& out) {
    std::vector<frame_listing> listings;
    const int failed = list_frames(dir, {extension}, listings);
    out = failed == 0 ? std::move(listings.front()) : frame_listing{};
    return failed;
}

int list_frames(const std::string& dir, const std::vector<std::string>& extensions, std::vector<frame_listing>& out) {
    out.assign(extensions.size(), frame_listing{});
    std::unique_ptr<DIR, dir_closer> folder(opendir(dir.c_str()));
    if (!folder) {
        return errno;
    }
    const std::string prefix = "out-";
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(folder.get());
        if (!entry) {
            if (errno != 0) {
                const int reason = errno;
                out.assign(extensions.size(), frame_listing{});
                return reason;
            }
            break;
        }
        const std::string name = entry->d_name;
        const std::string lower = lower_ascii(name.c_str());
        for (std::size_t e = 0; e < extensions.size(); ++e) {
            const std::string& extension = extensions[e];
            const std::string suffix = "." + extension;
            if (!starts_and_ends(name, prefix, suffix)) {
                if (starts_and_ends(lower, prefix, suffix) && image_number(lower, extension.c_str()) >= 0) {
                    out[e].other_case.push_back(name);
                }
                continue;
            }
            bool folder_entry = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
                struct stat info;
                folder_entry = fstatat(dirfd(folder.get()), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
            }
            if (folder_entry) {
                break;
            }
            const int64_t number = image_number(name, extension.c_str());
            if (number >= 0) {
                out[e].frames.push_back(frame_file{number, name});
            } else {
                out[e].not_frames.push_back(name);
            }
            break;
        }
    }
    for (frame_listing& listing : out) {
        std::sort(listing.frames.begin(), listing.frames.end(),
                  [](const frame_file& a, const frame_file& b) { return a.number < b.number; });
        std::sort(listing.not_frames.begin(), listing.not_frames.end());
        std::sort(listing.other_case.begin(), listing.other_case.end());
    }
    return 0;
}
