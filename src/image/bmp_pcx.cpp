// Reads BMP files (uncompressed, 1, 4, 8, 24 and 32 bits, with or without bit-field masks)
// and PCX files (run-length encoded, 8 bits in one plane with a 256-colour palette, or in
// three planes of red, green and blue) into RGBA, and the indexed ones also into their
// palette and indices. Our own reader: stb_image's BMP reader takes colours past a short
// palette from memory it never filled and gives no indices, and no packaged library reads
// PCX. Every byte is outside input: each length is checked against what the file holds
// before it is used or allocated for.
#include "picture.h"

#include <cstring>
#include <new>

namespace {

uint16_t u16_at(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t u32_at(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool resize_to(std::vector<uint8_t>& v, std::size_t n) {
    try {
        v.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void empty_picture(picture& out) {
    out.width = 0;
    out.height = 0;
    out.alpha = true;
    out.rgba.clear();
    out.palette.clear();
    out.indices.clear();
}

// The result of a read: on an error nothing is held, but a picture too large keeps its
// size, for the message.
picture_error result(picture& out, picture_error error) {
    if (error != picture_error::none) {
        const int width = out.width;
        const int height = out.height;
        empty_picture(out);
        if (error == picture_error::too_large) {
            out.width = width;
            out.height = height;
        }
    }
    return error;
}

// Fills `rgba` from the palette and indices of an indexed picture.
void rgba_of_indices(picture& out) {
    uint8_t* q = out.rgba.data();
    for (std::size_t k = 0; k < out.indices.size(); ++k, q += 4) {
        std::memcpy(q, out.palette[out.indices[k]].data(), 4);
    }
}

// One colour channel of a bit-field mask: where it starts, how many bits it has.
struct mask_channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
};

// False for a mask whose bits are not in one piece.
bool make_channel(uint32_t mask, mask_channel& c) {
    c = mask_channel{};
    c.mask = mask;
    if (mask == 0) {
        return true;
    }
    while (!(mask & 1u)) {
        mask >>= 1;
        ++c.shift;
    }
    while (mask & 1u) {
        mask >>= 1;
        ++c.bits;
    }
    return mask == 0;
}

// The channel's value scaled to 8 bits (its bits repeated into the low ones).
uint8_t channel_value(const mask_channel& c, uint32_t pixel) {
    if (c.bits == 0) {
        return 0;
    }
    uint32_t v = (pixel & c.mask) >> c.shift;
    if (c.bits >= 8) {
        return static_cast<uint8_t>(v >> (c.bits - 8));
    }
    uint32_t out = 0;
    for (int filled = 0; filled < 8; filled += c.bits) {
        out = out << c.bits | v;
    }
    return static_cast<uint8_t>(out >> ((8 + c.bits - 1) / c.bits * c.bits - 8));
}

picture_error bmp_picture(const uint8_t* data, std::size_t size, picture& out, int64_t max_pixels, bool rgba_too) {
    constexpr std::size_t file_header = 14;
    if (size < file_header + 4 || data[0] != 'B' || data[1] != 'M') {
        return size >= 2 && data[0] == 'B' && data[1] == 'M' ? picture_error::damaged : picture_error::unknown_format;
    }
    const uint32_t pixels_at = u32_at(data + 10);
    const uint32_t info_size = u32_at(data + 14);
    if (info_size != 12 && (info_size < 40 || info_size > 0x10000)) {
        return picture_error::unsupported_bmp;
    }
    if (info_size > size - file_header) {
        return picture_error::damaged;
    }
    const uint8_t* info = data + file_header;
    int64_t width;
    int64_t height;
    unsigned bits;
    uint32_t compression = 0;
    uint32_t colours_used = 0;
    if (info_size == 12) {
        width = u16_at(info + 4);
        height = u16_at(info + 6);
        bits = u16_at(info + 10);
    } else {
        width = static_cast<int32_t>(u32_at(info + 4));
        height = static_cast<int32_t>(u32_at(info + 8));
        bits = u16_at(info + 14);
        compression = u32_at(info + 16);
        colours_used = u32_at(info + 32);
    }
    // a negative height: the top line first
    const bool top_first = height < 0;
    if (top_first) {
        height = -height;
    }
    const bool indexed = bits == 1 || bits == 4 || bits == 8;
    const bool masks = compression == 3 || compression == 6;  // BI_BITFIELDS, BI_ALPHABITFIELDS
    if ((!indexed && bits != 24 && bits != 32) || (compression != 0 && !(masks && bits == 32))) {
        return picture_error::unsupported_bmp;  // run-length encoded, 16 bits, JPEG or PNG inside
    }
    if (width <= 0 || height <= 0) {
        return width < 0 ? picture_error::damaged : picture_error::unsupported_bmp;
    }
    if (width * height > max_pixels) {
        out.width = static_cast<int>(width > INT32_MAX ? INT32_MAX : width);
        out.height = static_cast<int>(height > INT32_MAX ? INT32_MAX : height);
        return picture_error::too_large;
    }
    // every line is padded to four bytes
    const uint64_t line = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    if (pixels_at > size || line * static_cast<uint64_t>(height) > size - pixels_at) {
        return picture_error::damaged;
    }
    mask_channel red;
    mask_channel green;
    mask_channel blue;
    mask_channel alpha;
    if (masks) {
        // after a 40-byte header the masks follow it; a longer header holds them
        const std::size_t at = file_header + 40;
        const std::size_t count = compression == 6 || info_size >= 56 ? 4 : 3;
        if (at + 4 * count > size || at + 4 * count > pixels_at) {
            return picture_error::damaged;
        }
        if (!make_channel(u32_at(data + at), red) || !make_channel(u32_at(data + at + 4), green) ||
            !make_channel(u32_at(data + at + 8), blue) ||
            !make_channel(count == 4 ? u32_at(data + at + 12) : 0, alpha)) {
            return picture_error::unsupported_bmp;
        }
    }
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    const std::size_t count = w * h;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.alpha = false;
    auto row = [&](std::size_t y) { return data + pixels_at + (top_first ? y : h - 1 - y) * line; };
    if (indexed) {
        const std::size_t entry = info_size == 12 ? 3 : 4;
        const std::size_t palette_at = file_header + info_size;
        const std::size_t most = std::size_t{1} << bits;
        std::size_t entries = colours_used != 0 && colours_used < most ? colours_used : most;
        // a palette that stops where the pixels start holds what it has room for
        if (palette_at > pixels_at) {
            return picture_error::damaged;
        }
        if (entries * entry > pixels_at - palette_at) {
            entries = (pixels_at - palette_at) / entry;
        }
        if (entries == 0) {
            return picture_error::damaged;
        }
        try {
            out.palette.resize(entries);
        } catch (const std::bad_alloc&) {
            return picture_error::no_memory;
        }
        for (std::size_t e = 0; e < entries; ++e) {
            const uint8_t* p = data + palette_at + e * entry;
            out.palette[e] = {p[2], p[1], p[0], 255};
        }
        if (!resize_to(out.indices, count) || (rgba_too && !resize_to(out.rgba, count * 4))) {
            return picture_error::no_memory;
        }
        if (!rgba_too) {
            out.rgba.clear();
        }
        const unsigned per_byte = 8 / bits;
        const unsigned mask = (1u << bits) - 1;
        for (std::size_t y = 0; y < h; ++y) {
            const uint8_t* p = row(y);
            uint8_t* q = out.indices.data() + y * w;
            for (std::size_t x = 0; x < w; ++x) {
                const unsigned k = static_cast<unsigned>(x % per_byte);
                const uint8_t v = static_cast<uint8_t>(p[x / per_byte] >> (8 - bits * (k + 1)) & mask);
                if (v >= entries) {
                    return picture_error::damaged;  // past the palette
                }
                q[x] = v;
            }
        }
        if (rgba_too) {
            rgba_of_indices(out);
        }
        return picture_error::none;
    }
    if (!resize_to(out.rgba, count * 4)) {
        return picture_error::no_memory;
    }
    out.indices.clear();
    out.palette.clear();
    const std::size_t step = bits / 8;
    bool any_alpha = false;  // in a plain 32-bit file, the fourth byte is the alpha once one is not 0
    for (std::size_t y = 0; y < h; ++y) {
        const uint8_t* p = row(y);
        uint8_t* q = out.rgba.data() + y * w * 4;
        for (std::size_t x = 0; x < w; ++x, p += step, q += 4) {
            if (masks) {
                const uint32_t v = u32_at(p);
                q[0] = channel_value(red, v);
                q[1] = channel_value(green, v);
                q[2] = channel_value(blue, v);
                q[3] = alpha.bits ? channel_value(alpha, v) : 255;
            } else {
                q[0] = p[2];
                q[1] = p[1];
                q[2] = p[0];
                q[3] = bits == 32 ? p[3] : 255;
                any_alpha = any_alpha || (bits == 32 && p[3] != 0);
            }
        }
    }
    out.alpha = masks ? alpha.bits > 0 : any_alpha;
    if (bits == 32 && !masks && !any_alpha) {
        for (std::size_t k = 0; k < count; ++k) {
            out.rgba[k * 4 + 3] = 255;  // the fourth byte unused: every pixel opaque
        }
    }
    return picture_error::none;
}

picture_error pcx_picture(const uint8_t* data, std::size_t size, picture& out, int64_t max_pixels, bool rgba_too) {
    constexpr std::size_t header = 128;
    if (size < 1 || data[0] != 0x0A) {
        return picture_error::unknown_format;
    }
    if (size < header) {
        return picture_error::damaged;
    }
    const unsigned bits = data[3];
    const unsigned planes = data[65];
    if (data[2] != 1 || bits != 8 || (planes != 1 && planes != 3)) {
        return picture_error::unsupported_pcx;
    }
    const int64_t x0 = u16_at(data + 4);
    const int64_t y0 = u16_at(data + 6);
    const int64_t x1 = u16_at(data + 8);
    const int64_t y1 = u16_at(data + 10);
    const std::size_t line = u16_at(data + 66);  // bytes of each plane of a line
    if (x1 < x0 || y1 < y0) {
        return picture_error::damaged;
    }
    const int64_t width = x1 - x0 + 1;
    const int64_t height = y1 - y0 + 1;
    if (width * height > max_pixels) {
        out.width = static_cast<int>(width);
        out.height = static_cast<int>(height);
        return picture_error::too_large;
    }
    if (line < static_cast<std::size_t>(width)) {
        return picture_error::damaged;
    }
    // 256 colours after a byte 12 at the end of the file
    constexpr std::size_t palette_bytes = 769;
    std::size_t end = size;
    if (planes == 1) {
        if (size - header < palette_bytes || data[size - palette_bytes] != 0x0C) {
            return picture_error::damaged;
        }
        end = size - palette_bytes;
    }
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    const std::size_t stored = line * planes;  // the bytes of one line, every plane
    // a run gives at most 63 bytes from two: data too short for the lines is refused
    // before anything is allocated for them
    const uint64_t total = static_cast<uint64_t>(stored) * h;
    if ((total + 62) / 63 * 2 > end - header) {
        return picture_error::damaged;
    }
    std::vector<uint8_t> bytes;
    const std::size_t count = w * h;
    if (!resize_to(bytes, stored) || (planes == 1 && !resize_to(out.indices, count)) ||
        ((planes == 3 || rgba_too) && !resize_to(out.rgba, count * 4))) {
        return picture_error::no_memory;
    }
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.alpha = false;
    std::size_t pos = header;
    // a run may go on from one line into the next
    uint8_t run_value = 0;
    std::size_t run_left = 0;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t k = 0; k < stored; ++k) {
            if (run_left == 0) {
                if (pos >= end) {
                    return picture_error::damaged;
                }
                const uint8_t b = data[pos++];
                if ((b & 0xC0) == 0xC0) {
                    if (pos >= end) {
                        return picture_error::damaged;
                    }
                    run_left = b & 0x3F;
                    run_value = data[pos++];
                } else {
                    run_left = 1;
                    run_value = b;
                }
                if (run_left == 0) {
                    --k;  // a run of nothing
                    continue;
                }
            }
            bytes[k] = run_value;
            --run_left;
        }
        if (planes == 1) {
            std::memcpy(out.indices.data() + y * w, bytes.data(), w);
        } else {
            uint8_t* q = out.rgba.data() + y * w * 4;
            for (std::size_t x = 0; x < w; ++x, q += 4) {
                q[0] = bytes[x];
                q[1] = bytes[line + x];
                q[2] = bytes[2 * line + x];
                q[3] = 255;
            }
        }
    }
    if (planes == 3) {
        out.indices.clear();
        out.palette.clear();
        return picture_error::none;
    }
    try {
        out.palette.resize(256);
    } catch (const std::bad_alloc&) {
        return picture_error::no_memory;
    }
    const uint8_t* p = data + size - 768;
    for (std::size_t e = 0; e < 256; ++e, p += 3) {
        out.palette[e] = {p[0], p[1], p[2], 255};
    }
    if (rgba_too) {
        rgba_of_indices(out);
    } else {
        out.rgba.clear();
    }
    return picture_error::none;
}

}  // namespace

picture_error read_bmp(const uint8_t* data, std::size_t size, picture& out, int64_t max_pixels, bool rgba_of_indexed) {
    out.width = 0;
    out.height = 0;
    out.palette.clear();
    return result(out, bmp_picture(data, size, out, max_pixels, rgba_of_indexed));
}

picture_error read_pcx(const uint8_t* data, std::size_t size, picture& out, int64_t max_pixels, bool rgba_of_indexed) {
    out.width = 0;
    out.height = 0;
    out.palette.clear();
    return result(out, pcx_picture(data, size, out, max_pixels, rgba_of_indexed));
}
