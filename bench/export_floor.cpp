// The floor of cellcut-export --png for frames that need RGBA: libspng alone. Reads a
// folder's out-NNN.tga frames, encodes each as an RGBA PNG with the export's settings
// (zlib level 7, zlib's default strategy, the best of the five filters a line) and
// writes out-NNN.png with one plain write, on JOBS threads. No colour counting, no
// checks beyond the libraries' own, no whole-file writer.
// Usage: cellcut_export_floor DIR JOBS
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <spng.h>
#include <zlib.h>

#include "cellcut.h"
#include "export.h"
#include "picture.h"

int main(int argc, char** argv) {
    if (argc != 3 || std::atoi(argv[2]) < 1) {
        std::fprintf(stderr, "usage: %s DIR JOBS\n", argv[0]);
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
        spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
        spng_ihdr ihdr{};
        ihdr.width = static_cast<uint32_t>(p.width);
        ihdr.height = static_cast<uint32_t>(p.height);
        ihdr.bit_depth = 8;
        ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
        spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
        spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, png_compression_level);
        spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, Z_DEFAULT_STRATEGY);
        spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
        spng_set_ihdr(ctx, &ihdr);
        int error = spng_encode_image(ctx, p.rgba.data(), p.rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
        std::size_t size = 0;
        void* bytes = error ? nullptr : spng_get_png_buffer(ctx, &size, &error);
        spng_ctx_free(ctx);
        std::FILE* out = bytes ? std::fopen((dir + "/" + image_name(f.number, "png")).c_str(), "wb") : nullptr;
        if (!out || std::fwrite(bytes, 1, size, out) != size || std::fclose(out) != 0) {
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
