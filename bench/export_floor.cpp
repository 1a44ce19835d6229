// The floor of cellcut-export --png: libspng alone. Reads a folder's out-NNN.tga frames,
// encodes each with the export's settings and writes out-NNN.png with one plain write, on
// JOBS threads. No checks beyond the libraries' own, no whole-file writer.
//   - RGBA (the default): zlib level 7, zlib's default strategy, the best of the five
//     filters a line.
//   - --indexed: a frame of 256 colours or fewer as palette indices (its colours sorted as
//     the export sorts them, tRNS for those not opaque, 8 bits a pixel), no filter, zlib
//     level 7, libspng's own strategy: the format library alone, for the sizes.
// And --again FILE OUT MEMORY_LEVEL: the indexed PNG file FILE (a sheet) with its own
// lines, palette and tRNS written again by libspng with no filter at level 7 and that
// zlib memory level (9 is ImageMagick's way), for the sizes where ImageMagick cannot
// take the picture itself.
// Usage: cellcut_export_floor DIR JOBS [--indexed]
//        cellcut_export_floor --again FILE OUT MEMORY_LEVEL
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <spng.h>
#include <zlib.h>

#include "cellcut.h"
#include "export.h"
#include "picture.h"

namespace {

// One PNG file's bytes, or empty.
std::vector<uint8_t> file_bytes(const char* name) {
    std::vector<uint8_t> bytes;
    std::FILE* in = std::fopen(name, "rb");
    if (!in) {
        return bytes;
    }
    uint8_t piece[1 << 16];
    for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, in)) > 0;) {
        bytes.insert(bytes.end(), piece, piece + got);
    }
    std::fclose(in);
    return bytes;
}

bool write_bytes(const std::string& name, const void* bytes, std::size_t size) {
    std::FILE* out = bytes ? std::fopen(name.c_str(), "wb") : nullptr;
    const bool written = out && std::fwrite(bytes, 1, size, out) == size;
    return out && std::fclose(out) == 0 && written;
}

// An encoder set for image data at level 7 with the filters given.
spng_ctx* encoder(int filters, int memory_level) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (ctx) {
        spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
        spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, png_compression_level);
        if (memory_level > 0) {
            spng_set_option(ctx, SPNG_IMG_MEM_LEVEL, memory_level);
        }
        spng_set_option(ctx, SPNG_FILTER_CHOICE, filters);
    }
    return ctx;
}

int write_again(const char* from, const char* to, int memory_level) {
    std::vector<uint8_t> file = file_bytes(from);
    spng_ctx* in = spng_ctx_new(0);
    spng_ctx* out = encoder(SPNG_DISABLE_FILTERING, memory_level);
    spng_ihdr ihdr{};
    spng_plte plte{};
    spng_trns trns{};
    std::size_t size = 0;
    std::vector<uint8_t> lines;
    int error = !in || !out || file.empty();
    if (!error) {
        spng_set_image_limits(in, 1u << 31, 1u << 31);
        spng_set_chunk_limits(in, 1u << 31, 1u << 31);
        error = spng_set_png_buffer(in, file.data(), file.size());
    }
    if (!error) {
        error = spng_get_ihdr(in, &ihdr);
    }
    if (!error) {
        error = ihdr.color_type != SPNG_COLOR_TYPE_INDEXED || spng_get_plte(in, &plte);
    }
    if (!error) {
        error = spng_decoded_image_size(in, SPNG_FMT_PNG, &size);
    }
    if (!error) {
        lines.resize(size);
        error = spng_decode_image(in, lines.data(), size, SPNG_FMT_PNG, 0);
    }
    const bool has_trns = !error && spng_get_trns(in, &trns) == 0;
    if (!error) {
        error = spng_set_ihdr(out, &ihdr) || spng_set_plte(out, &plte) || (has_trns && spng_set_trns(out, &trns)) ||
                spng_encode_image(out, lines.data(), lines.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    }
    void* bytes = error ? nullptr : spng_get_png_buffer(out, &size, &error);
    spng_ctx_free(in);
    spng_ctx_free(out);
    const bool written = write_bytes(to, bytes, size);
    std::free(bytes);
    if (!written) {
        std::fprintf(stderr, "cellcut_export_floor: %s could not be read as an indexed PNG, or %s written\n", from, to);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--again") == 0) {
        return write_again(argv[2], argv[3], std::atoi(argv[4]));
    }
    const bool indexed = argc == 4 && std::strcmp(argv[3], "--indexed") == 0;
    if ((argc != 3 && !indexed) || std::atoi(argv[2]) < 1) {
        std::fprintf(stderr, "usage: %s DIR JOBS [--indexed]\n       %s --again FILE OUT MEMORY_LEVEL\n", argv[0],
                     argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    frame_listing listing;
    if (list_frames(dir, "tga", listing) != 0 || listing.frames.empty()) {
        std::fprintf(stderr, "%s: no frames in %s\n", argv[0], dir.c_str());
        return 1;
    }
    std::vector<int> failed(listing.frames.size(), 0);
    run_parallel(std::atoi(argv[2]), static_cast<int64_t>(listing.frames.size()), [&](int64_t k) {
        const frame_file& f = listing.frames[static_cast<std::size_t>(k)];
        picture p;
        if (read_picture(dir + "/" + f.name, p, max_box_pixels) != picture_error::none) {
            failed[static_cast<std::size_t>(k)] = 1;
            return;
        }
        std::vector<uint8_t> indices(indexed ? p.rgba.size() / 4 : 0);
        const colour_set colours =
            indexed ? picture_colours(p.rgba.data(), static_cast<int64_t>(indices.size()), indices.data()) : colour_set{};
        const bool as_indices = indexed && !colours.many && !colours.keys.empty();
        spng_ctx* ctx = encoder(as_indices ? SPNG_DISABLE_FILTERING : SPNG_FILTER_CHOICE_ALL, 0);
        spng_ihdr ihdr{};
        ihdr.width = static_cast<uint32_t>(p.width);
        ihdr.height = static_cast<uint32_t>(p.height);
        ihdr.bit_depth = 8;
        ihdr.color_type = as_indices ? SPNG_COLOR_TYPE_INDEXED : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
        if (!as_indices) {
            spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, Z_DEFAULT_STRATEGY);
        }
        spng_set_ihdr(ctx, &ihdr);
        if (as_indices) {
            spng_plte plte{};
            spng_trns trns{};
            plte.n_entries = static_cast<uint32_t>(colours.keys.size());
            for (std::size_t k = 0; k < colours.keys.size(); ++k) {
                const uint32_t key = colours.keys[k];
                plte.entries[k] = {static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                                   static_cast<uint8_t>(key >> 16), 0};
                trns.type3_alpha[k] = static_cast<uint8_t>(key >> 24);
                if (trns.type3_alpha[k] != 255) {
                    trns.n_type3_entries = static_cast<uint32_t>(k + 1);
                }
            }
            spng_set_plte(ctx, &plte);
            if (trns.n_type3_entries > 0) {
                spng_set_trns(ctx, &trns);
            }
        }
        int error = as_indices ? spng_encode_image(ctx, indices.data(), indices.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)
                               : spng_encode_image(ctx, p.rgba.data(), p.rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
        std::size_t size = 0;
        void* bytes = error ? nullptr : spng_get_png_buffer(ctx, &size, &error);
        spng_ctx_free(ctx);
        if (!write_bytes(dir + "/" + image_name(f.number, "png"), bytes, size)) {
            failed[static_cast<std::size_t>(k)] = 1;
        }
        std::free(bytes);
    });
    for (int f : failed) {
        if (f) {
            std::fprintf(stderr, "%s: a frame could not be read or written\n", argv[0]);
            return 1;
        }
    }
    return 0;
}
