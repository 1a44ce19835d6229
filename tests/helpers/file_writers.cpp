// TGA, PNG and palette files built in code.
#include "file_writers.h"

#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace test {

namespace {

// Builds palette, TGA and PNG files in memory as byte vectors. On the TGA side header_of lays down
// the fixed header, encode_tga appends ID, colour map, pixels and footer behind it, and
// tga_of_rgba fills a TgaParts and goes through encode_tga. On the PNG side png_samples packs
// samples into lines in the layout that encode_png passes to libspng. The TGA functions check no
// field against the data, so a header that contradicts its contents can be built, while encode_png
// gives back an empty vector as soon as a libspng call fails.
void put_word(Bytes& out, int value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// Deleter for the unique_ptr in encode_png, so that each early return there frees the encoder
// context.
struct spng_ctx_free_on_exit {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

}  // namespace

Bytes palette_file(const std::function<Rgba(int)>& colour) {
    Bytes bytes;
    for (int k = 0; k < 256; ++k) {
        const Rgba c = colour(k);
        bytes.insert(bytes.end(), {c.b, c.g, c.r});
    }
    return bytes;
}

// ---- TGA ----

namespace {

// Fields go out in file order, words low byte first. The casts keep only the low bits, so a value
// out of range wraps instead of being refused: a width of 65537 is stored as 1.
Bytes header_of(int id_length, int map_type, int type, int map_first, int map_length, int map_bits, int width,
                int height, int bits, int descriptor) {
    Bytes f;
    f.push_back(static_cast<uint8_t>(id_length));
    f.push_back(static_cast<uint8_t>(map_type));
    f.push_back(static_cast<uint8_t>(type));
    put_word(f, map_first);
    put_word(f, map_length);
    f.push_back(static_cast<uint8_t>(map_bits));
    put_word(f, 0);  // x and y origin
    put_word(f, 0);
    put_word(f, width);
    put_word(f, height);
    f.push_back(static_cast<uint8_t>(bits));
    f.push_back(static_cast<uint8_t>(descriptor));
    return f;
}

}  // namespace

Bytes tga_header(int map_type, int type, int map_length, int map_bits, int width, int height, int bits,
                 int descriptor, const Bytes& rest) {
    Bytes f = header_of(0, map_type, type, 0, map_length, map_bits, width, height, bits, descriptor);
    f.insert(f.end(), rest.begin(), rest.end());
    return f;
}

Bytes tga_footer() {
    const char signature[] = "TRUEVISION-XFILE.";  // with its '\0'
    // Eight zero bytes stand for the two 32-bit offsets (zero: no such area), then come the 18
    // bytes of the signature with its terminator, 26 in all.
    Bytes f(8 + sizeof signature, 0);
    std::memcpy(&f[8], signature, sizeof signature);
    return f;
}

Bytes tga_packets(const Bytes& pixels, std::size_t size) {
    Bytes out;
    // Whole pixels only: leftover bytes at the end are dropped, and a size of 0 gives no packets
    // instead of a division by zero.
    const std::size_t count = size > 0 ? pixels.size() / size : 0;
    auto same = [&](std::size_t a, std::size_t b) { return std::memcmp(&pixels[a * size], &pixels[b * size], size) == 0; };
    auto append = [&](std::size_t from, std::size_t n) {
        out.insert(out.end(), pixels.begin() + static_cast<std::ptrdiff_t>(from * size),
                   pixels.begin() + static_cast<std::ptrdiff_t>((from + n) * size));
    };
    std::size_t k = 0;
    while (k < count) {
        std::size_t run = 1;
        while (k + run < count && run < 128 && same(k, k + run)) {
            ++run;
        }
        if (run >= 2) {
            // The high bit marks a repeat packet and the low seven bits hold the count less one,
            // which is why a run stops at 128. Three equal pixels give 0x82 and then the pixel
            // once.
            out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
            append(k, 1);
            k += run;
            continue;
        }
        std::size_t stored = 1;
        // A raw packet ends before a pixel that equals its successor, so that the pair starts a
        // repeat packet on the next round. For A B B the raw packet holds A alone (0x00, A), then
        // 0x81, B follows. The last pixel has no successor to compare with and is taken in.
        while (k + stored < count && stored < 128 && !(k + stored + 1 < count && same(k + stored, k + stored + 1))) {
            ++stored;
        }
        out.push_back(static_cast<uint8_t>(stored - 1));
        append(k, stored);
        k += stored;
    }
    return out;
}

Bytes encode_tga(const TgaParts& t) {
    const bool has_map = !t.map.empty();
    const int entry = t.map_entry_bits / 8;
    Bytes out = header_of(static_cast<int>(t.id.size()), has_map ? 1 : 0, t.type, has_map ? t.map_first : 0,
                          has_map && entry > 0 ? static_cast<int>(t.map.size()) / entry : 0,
                          has_map ? t.map_entry_bits : 0, t.width, t.height, t.bits, t.descriptor);
    out.insert(out.end(), t.id.begin(), t.id.end());
    out.insert(out.end(), t.map.begin(), t.map.end());
    const Bytes data = t.type >= 9 ? tga_packets(t.pixels, static_cast<std::size_t>(t.bits / 8)) : t.pixels;
    out.insert(out.end(), data.begin(), data.end());
    if (t.footer) {
        const Bytes footer = tga_footer();
        out.insert(out.end(), footer.begin(), footer.end());
    }
    return out;
}

Bytes tga_of_rgba(int width, int height, const Bytes& rgba) {
    TgaParts t;
    t.type = 2;
    t.bits = 32;
    t.width = width;
    t.height = height;
    t.descriptor = 0x08;
    // Descriptor bit 5 is clear, which means bottom line first, so the source lines are walked
    // from the last to the first. The pixel bytes change from RGBA to BGRA order on the way.
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                      static_cast<std::size_t>(x)) *
                                     4];
            t.pixels.insert(t.pixels.end(), {p[2], p[1], p[0], p[3]});
        }
    }
    return encode_tga(t);
}

// ---- PNG ----

int png_channels(int colour_type) {
    switch (colour_type) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    // Grey and indexed pictures have one channel; a colour type that is not known lands here as
    // well.
    default:
        return 1;
    }
}

Bytes png_samples(int width, int height, int channels, int depth,
                  const std::function<unsigned(int x, int y, int c)>& sample) {
    Bytes out;
    const unsigned mask = depth >= 16 ? 0xFFFFu : (1u << depth) - 1;
    for (int y = 0; y < height; ++y) {
        // The bit buffer starts afresh on each line, because a PNG line begins on a byte boundary.
        unsigned bits = 0;
        int used = 0;
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const unsigned v = sample(x, y, c) & mask;
                if (depth == 16) {
                    out.push_back(static_cast<uint8_t>(v >> 8));
                    out.push_back(static_cast<uint8_t>(v & 0xFF));
                    continue;
                }
                bits = bits << depth | v;
                used += depth;
                // Hitting exactly 8 relies on the depth being 1, 2, 4 or 8, which all divide a
                // byte; samples never straddle two bytes.
                if (used == 8) {
                    out.push_back(static_cast<uint8_t>(bits));
                    bits = 0;
                    used = 0;
                }
            }
        }
        if (used > 0) {
            // Moves the bits of an unfinished byte to its high end and leaves zeros below. Three
            // 2-bit samples 1, 2, 3 make 011011 with 6 bits used, and the shift by 2 gives 0x6C.
            out.push_back(static_cast<uint8_t>(bits << (8 - used)));
        }
    }
    return out;
}

Bytes encode_png(const PngParts& png) {
    std::unique_ptr<spng_ctx, spng_ctx_free_on_exit> owner(spng_ctx_new(SPNG_CTX_ENCODER));
    spng_ctx* ctx = owner.get();
    // The output target has to be chosen before encoding, since spng_get_png_buffer further down
    // can only hand over an image that was encoded to memory.
    if (!ctx || spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1) != 0) {
        return {};
    }
    spng_ihdr ihdr{png.width, png.height, png.depth, png.colour_type, 0, 0,
                   static_cast<uint8_t>(png.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE)};
    if (spng_set_ihdr(ctx, &ihdr) != 0) {
        return {};
    }
    if (!png.palette.empty()) {
        spng_plte plte{};
        plte.n_entries = static_cast<uint32_t>(png.palette.size() / 3);
        for (uint32_t e = 0; e < plte.n_entries && e < 256; ++e) {
            plte.entries[e] = {png.palette[e * 3], png.palette[e * 3 + 1], png.palette[e * 3 + 2], 255};
        }
        if (spng_set_plte(ctx, &plte) != 0) {
            return {};
        }
    }
    if (!png.alpha.empty()) {
        spng_trns trns{};
        const auto word = [&](std::size_t k) {
            // Joins two bytes, high byte first: 0x12, 0x34 give 0x1234. Where `alpha` is too short
            // for a sample, that sample is 0.
            return static_cast<uint16_t>(k + 1 < png.alpha.size() ? png.alpha[k] << 8 | png.alpha[k + 1] : 0);
        };
        // tRNS depends on the colour type: one alpha byte per palette entry for indexed pictures
        // (capped at the 256 the array holds), one grey sample for type 0, and three samples for
        // the rest.
        if (png.colour_type == 3) {
            trns.n_type3_entries = static_cast<uint32_t>(png.alpha.size() < 256 ? png.alpha.size() : 256);
            std::memcpy(trns.type3_alpha, png.alpha.data(), trns.n_type3_entries);
        } else if (png.colour_type == 0) {
            trns.gray = word(0);
        } else {
            trns.red = word(0);
            trns.green = word(2);
            trns.blue = word(4);
        }
        if (spng_set_trns(ctx, &trns) != 0) {
            return {};
        }
    }
    // A copy, because spng_text takes a writable pointer and `png` is const. It is declared
    // outside the block below so that it is still alive when the image is encoded.
    std::string text = png.text;
    if (!text.empty()) {
        spng_text chunk{};
        std::strcpy(chunk.keyword, "Comment");
        chunk.type = SPNG_ZTXT;
        chunk.length = text.size();
        chunk.text = text.data();
        if (spng_set_text(ctx, &chunk, 1) != 0) {
            return {};
        }
    }
    // SPNG_FMT_RAW takes the samples in the file's own byte order; SPNG_FMT_PNG would expect
    // 16-bit samples in the host's order.
    if (spng_encode_image(ctx, png.pixels.data(), png.pixels.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE) != 0) {
        return {};
    }
    std::size_t size = 0;
    int error = 0;
    // The buffer now belongs to the caller and comes from malloc, hence std::free on both ways
    // out.
    void* buffer = spng_get_png_buffer(ctx, &size, &error);
    if (!buffer || error != 0) {
        std::free(buffer);
        return {};
    }
    Bytes out(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
    std::free(buffer);
    return out;
}

}  // namespace test
