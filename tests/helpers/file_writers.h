// Files the tests and the fuzz seeds build in code: TGA pictures written byte by byte, of
// any type, depth, order and header (sound or not), PNG pictures through libspng's
// encoder, and palette files. No test framework: the seed program links it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pictures.h"

namespace test {

using Bytes = std::vector<uint8_t>;

// A palette file: 768 bytes, entry k the blue, green and red of colour(k), in that order
// (alpha is not stored).
Bytes palette_file(const std::function<Rgba(int)>& colour);

// ---- TGA ----

// The 18 bytes of a TGA header as these fields say, whatever they say, then `rest`: a
// header without an image ID whose colour map starts at entry 0.
Bytes tga_header(int map_type, int type, int map_length, int map_bits, int width, int height, int bits,
                 int descriptor, const Bytes& rest = {});

// The footer of a TGA 2.0 file: no extension area, no developer directory, the signature.
Bytes tga_footer();

// Run-length packets of stored pixels of `size` bytes each, as editors write them: a
// repeat packet for two or more equal pixels, a raw packet for the stretches between, up
// to 128 pixels a packet, packets running on from one line into the next.
Bytes tga_packets(const Bytes& pixels, std::size_t size);

// A TGA file part by part: `pixels` holds bits/8 bytes a pixel in stored order, written in
// run-length packets for types 9 to 11.
struct TgaParts {
    int type = 2;
    int bits = 24;
    int width = 0;
    int height = 0;
    int descriptor = 0;  // bit 5: top line first; bit 4: right column first; 0-3: alpha bits
    Bytes id;
    int map_first = 0;       // written only with a map
    int map_entry_bits = 0;
    Bytes map;  // stored entries, map_entry_bits/8 bytes each; the map type is 1 when not empty
    Bytes pixels;
    bool footer = false;
};
Bytes encode_tga(const TgaParts& parts);

// An RGBA picture (lines top first) as a 32-bit TGA file of type 2, bottom line first,
// alpha bits 8, as the tool writes its images.
Bytes tga_of_rgba(int width, int height, const Bytes& rgba);

// ---- PNG ----

// Samples of `depth` bits (1, 2, 4, 8 or 16) packed into PNG lines: sample(x, y, c) for
// channel c of pixel (x, y), only its low `depth` bits, the first sample of a byte in its
// high bits, 16-bit samples high byte first, each line filled out to a whole byte.
Bytes png_samples(int width, int height, int channels, int depth,
                  const std::function<unsigned(int x, int y, int c)>& sample);

// The channels of a pixel of a PNG colour type (0 grey, 2 RGB, 3 indexed, 4 grey and
// alpha, 6 RGBA).
int png_channels(int colour_type);

// A PNG through libspng's encoder: `pixels` in PNG's own layout (png_samples: 16-bit
// samples high byte first). `palette` (RGB) and `alpha` go into PLTE and tRNS when not
// empty; for grey and RGB pictures `alpha` holds the transparent colour as the tRNS chunk
// stores it (2 or 6 bytes, each sample high byte first).
struct PngParts {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t depth = 8;
    uint8_t colour_type = 6;
    bool interlaced = false;
    Bytes pixels;
    Bytes palette;
    Bytes alpha;
    std::string text;  // a zTXt chunk, when not empty
};
// The file, or an empty one when libspng refuses the parts.
Bytes encode_png(const PngParts& png);

}  // namespace test
