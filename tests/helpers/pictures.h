// Pictures as RGBA, and the readers the tests check written images with: ImageMagick and
// Python's PIL (neither of them the project's own code), and a small TGA reader of our own
// that also looks at the header fields the other two hide.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace test {

// One pixel, 8 bits a channel. Screenshots are opaque (alpha 255).
struct Rgba {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 255;
};
bool operator==(const Rgba& left, const Rgba& right);
bool operator!=(const Rgba& left, const Rgba& right);
std::ostream& operator<<(std::ostream& out, const Rgba& pixel);

// A picture held as RGBA, lines top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes

    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    // The pixel at (x, y); throws std::out_of_range outside the picture.
    Rgba at(int x, int y) const;
    // The w x h part whose top-left corner is (x, y), cut to the picture.
    Image crop(int x, int y, int w, int h) const;
    // How many pixels of the w x h part at (x, y) have exactly this colour (alpha included).
    int count(const Rgba& colour, int x, int y, int w, int h) const;
};

// Writes the picture as a binary PPM (alpha dropped), for looking at a failed test.
void write_ppm(const Image& image, const std::string& path);

// Reads any file ImageMagick understands into RGBA, upright (a TGA's bottom-up line order
// applied). Throws std::runtime_error when the file cannot be read. A picture without
// alpha comes back with alpha 255.
Image read_image(const std::string& path);

// Reads a picture through Debian's Python with PIL (the python3 on PATH may be another
// one, without PIL), converted to RGBA. Throws std::runtime_error when PIL cannot read it.
Image read_with_pil(const std::string& path);

struct TgaFile {
    Image picture;
    int alpha_bits = 0;  // the low four bits of the image descriptor
};

// Reads what the library's TGA writer gives for a 32-bit bitmap: an uncompressed
// true-colour image (type 2) without colour map, blue, green, red and alpha bytes, lines
// from the bottom up unless the descriptor says otherwise. Anything else, or a file with
// bytes that are neither pixels nor a TGA footer (an old, longer file not overwritten
// whole), is refused with std::runtime_error. Like PIL and ImageMagick, the fourth byte of
// a 32-bit pixel is taken as its alpha even where the descriptor counts no alpha bits.
TgaFile read_tga(const std::vector<uint8_t>& bytes);

}  // namespace test
