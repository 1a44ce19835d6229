// The seed corpora of the fuzz targets: DC6 files built with the test writer and packed
// by cellcut-pack from frames made here, and TGA and PNG pictures of every kind the
// picture readers know.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace seeds {

struct Seed {
    std::string name;  // with its extension
    std::vector<uint8_t> bytes;
};

// A PNG through libspng's encoder: `pixels` in PNG's own layout (lines top first, packed
// samples, 16-bit samples high byte first). `palette` (RGB) and `alpha` go into PLTE and
// tRNS when not empty; for grey and RGB pictures `alpha` holds the transparent colour as
// the tRNS chunk stores it (2 or 6 bytes). An empty result when libspng refuses.
struct png_picture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t depth = 8;
    uint8_t colour_type = 6;
    bool interlaced = false;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;
    std::vector<uint8_t> alpha;
    std::string text;  // a zTXt chunk, when not empty
};
std::vector<uint8_t> encode_png(const png_picture& png);

// An RGBA picture (lines top first) as a 32-bit TGA file of type 2, bottom line first.
std::vector<uint8_t> encode_tga_rgba(int width, int height, const std::vector<uint8_t>& rgba);

// Small pictures of every TGA type, depth and line and column order the reader takes, and
// PNG pictures of every colour type and depth, with tRNS, interlaced, with a text chunk;
// a few damaged ones beside. False with `why` when libspng refuses one.
bool picture_seeds(std::vector<Seed>& out, std::string& why);

// DC6 files built field by field: the shapes real sprites have and the damage the reader
// and decoder must stand.
std::vector<Seed> built_dc6_seeds();

// DC6 files written by cellcut-pack (the library's pack_main) from frames made in a
// temporary folder (removed afterwards): one direction and several, transparent margins,
// runs of 127 and 128 pixels, empty frames, and a file packed with --like over another.
// Each is checked to read back with no line of damage and to decode whole. False with
// `why` when a packing or that check fails.
bool packed_dc6_seeds(std::vector<Seed>& out, std::string& why);

}  // namespace seeds
