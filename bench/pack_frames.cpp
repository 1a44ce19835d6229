// Writes the PNG frames the packing benchmark reads: every out-NNN.tga of a folder as
// out-NNN.png in another, of one colour type. "indexed" as the project's export writes
// frames whose colours fit a palette (the frame's own colours sorted, the transparent one
// first, tRNS, the fewest bits a pixel, Paeth filters, level 7); "rgba" as RGBA with the
// encoder's adaptive filters (as image editors and ImageMagick write them).
// Usage: cellcut_bench_pack_frames indexed|rgba FROM TO
#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cellcut.h"
#include "picture.h"
#include "whole_file.h"

namespace {

// A colour as the export sorts it: red in the low byte, alpha in the top one; every
// transparent pixel is one colour.
uint32_t colour_key(const uint8_t* p) {
    return p[3] == 0 ? 0 : uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The encoded PNG of `pic`, or "" with `why` set.
std::vector<uint8_t> encode(const picture& pic, bool indexed, std::string& why) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!ctx) {
        why = "no memory";
        return {};
    }
    const std::size_t count = static_cast<std::size_t>(pic.width) * static_cast<std::size_t>(pic.height);
    std::vector<uint32_t> keys;
    for (std::size_t k = 0; k < count; ++k) {
        keys.push_back(colour_key(&pic.rgba[4 * k]));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (indexed && keys.size() > 256) {
        why = "more than 256 colours";
        spng_ctx_free(ctx);
        return {};
    }
    const int bits = !indexed ? 8 : keys.size() <= 2 ? 1 : keys.size() <= 4 ? 2 : keys.size() <= 16 ? 4 : 8;
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(pic.width);
    ihdr.height = static_cast<uint32_t>(pic.height);
    ihdr.bit_depth = static_cast<uint8_t>(bits);
    ihdr.color_type = indexed ? SPNG_COLOR_TYPE_INDEXED : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    int error = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    error = error ? error : spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 7);
    error = error ? error
                  : spng_set_option(ctx, SPNG_FILTER_CHOICE, indexed ? SPNG_FILTER_CHOICE_PAETH : SPNG_FILTER_CHOICE_ALL);
    error = error ? error : spng_set_ihdr(ctx, &ihdr);
    std::vector<uint8_t> lines;
    if (!error && indexed) {
        spng_plte plte{};
        spng_trns trns{};
        plte.n_entries = static_cast<uint32_t>(keys.size());
        for (std::size_t e = 0; e < keys.size(); ++e) {
            plte.entries[e] = {static_cast<uint8_t>(keys[e]), static_cast<uint8_t>(keys[e] >> 8),
                               static_cast<uint8_t>(keys[e] >> 16), 255};
            trns.type3_alpha[e] = static_cast<uint8_t>(keys[e] >> 24);
            if (trns.type3_alpha[e] != 255) {
                trns.n_type3_entries = static_cast<uint32_t>(e + 1);
            }
        }
        error = spng_set_plte(ctx, &plte);
        if (!error && trns.n_type3_entries > 0) {
            error = spng_set_trns(ctx, &trns);
        }
        const std::size_t line = (static_cast<std::size_t>(pic.width) * bits + 7) / 8;
        lines.assign(line * static_cast<std::size_t>(pic.height), 0);
        for (int y = 0; y < pic.height; ++y) {
            for (int x = 0; x < pic.width; ++x) {
                const std::size_t k = static_cast<std::size_t>(y) * pic.width + x;
                const auto at = std::lower_bound(keys.begin(), keys.end(), colour_key(&pic.rgba[4 * k]));
                const unsigned index = static_cast<unsigned>(at - keys.begin());
                const std::size_t bit = static_cast<std::size_t>(x) * bits;
                lines[line * y + bit / 8] |= static_cast<uint8_t>(index << (8 - bits - bit % 8));
            }
        }
    }
    if (!error) {
        error = indexed ? spng_encode_image(ctx, lines.data(), lines.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)
                        : spng_encode_image(ctx, pic.rgba.data(), pic.rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    }
    std::vector<uint8_t> out;
    std::size_t size = 0;
    void* png = error ? nullptr : spng_get_png_buffer(ctx, &size, &error);
    if (png) {
        out.assign(static_cast<uint8_t*>(png), static_cast<uint8_t*>(png) + size);
        std::free(png);
    } else {
        why = spng_strerror(error);
    }
    spng_ctx_free(ctx);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "indexed") != 0 && std::strcmp(argv[1], "rgba") != 0)) {
        std::fprintf(stderr, "usage: %s indexed|rgba FROM TO\n", argv[0]);
        return 2;
    }
    const bool indexed = std::strcmp(argv[1], "indexed") == 0;
    const std::string from = argv[2];
    const std::string to = argv[3];
    frame_listing frames;
    if (int failed = list_frames(from, "tga", frames)) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], from.c_str(), std::strerror(failed));
        return 1;
    }
    picture pic;
    for (const frame_file& f : frames.frames) {
        const picture_error e = read_picture(from + "/" + f.name, pic, max_box_pixels);
        if (e != picture_error::none) {
            std::fprintf(stderr, "%s: %s: %s\n", argv[0], f.name.c_str(), picture_error_text(e));
            return 1;
        }
        std::string why;
        const std::vector<uint8_t> png = encode(pic, indexed, why);
        const std::string name = to + "/" + image_name(f.number, "png");
        if (png.empty() || put_whole_file(name.c_str(), png.data(), png.size()) != 0) {
            std::fprintf(stderr, "%s: %s: %s\n", argv[0], name.c_str(), why.empty() ? "cannot be written" : why.c_str());
            return 1;
        }
    }
    return 0;
}
