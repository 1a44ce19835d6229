// Writes the RGBA PNG frames the packing benchmark reads, as image editors save them:
// every out-NNN.tga of a folder as out-NNN.png in another, RGBA with libspng's adaptive
// filters at level 7. (The indexed frames are the export's own.)
// Usage: cellcut_bench_pack_frames FROM TO
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cellcut.h"
#include "picture.h"
#include "whole_file.h"

namespace {

// The encoded RGBA PNG of `pic`, or "" with `why` set.
std::vector<uint8_t> encode(const picture& pic, std::string& why) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!ctx) {
        why = "no memory";
        return {};
    }
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(pic.width);
    ihdr.height = static_cast<uint32_t>(pic.height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    int error = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    error = error ? error : spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 7);
    error = error ? error : spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
    error = error ? error : spng_set_ihdr(ctx, &ihdr);
    if (!error) {
        error = spng_encode_image(ctx, pic.rgba.data(), pic.rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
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
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FROM TO\n", argv[0]);
        return 2;
    }
    const std::string from = argv[1];
    const std::string to = argv[2];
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
        const std::vector<uint8_t> png = encode(pic, why);
        const std::string name = to + "/" + image_name(f.number, "png");
        if (png.empty() || put_whole_file(name.c_str(), png.data(), png.size()) != 0) {
            std::fprintf(stderr, "%s: %s: %s\n", argv[0], name.c_str(), why.empty() ? "cannot be written" : why.c_str());
            return 1;
        }
    }
    return 0;
}
