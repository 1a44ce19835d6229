// Bytes held in memory read as a TGA, PNG, BMP and PCX file by the readers cellcut-pack
// and cellcut-export take edited frames back with, and what each read gave checked
// against what the readers promise. The fuzz target over the picture readers and the
// replay of kept pictures share it, so that a kept input replays exactly the path on
// which it once failed. Nothing is written to a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"

namespace fuzzing {

// Pixels a read may hold: pictures past it are refused as too large before anything is
// allocated for them, which keeps each read small and fast.
constexpr int64_t picture_pixel_budget = int64_t{1} << 16;

struct PictureOutcome {
    picture_error tga = picture_error::none;
    picture_error png = picture_error::none;
    picture_error bmp = picture_error::none;
    picture_error pcx = picture_error::none;
    // read_png of the bytes with right CRCs, or of the PNG file they describe
    picture_error png_made = picture_error::none;
    // What was wrong with what a reader gave, one line; empty when both reads were sound.
    std::string fault;
};

// Reads the bytes with read_tga, read_png, read_bmp and read_pcx; then with read_png again, when they are
// a PNG file whose chunks do not all have the right CRC, the same bytes with those CRCs
// made right, and when they describe a PNG file (png_from_description), that file. At
// most `max_pixels` pixels each read, and checks each result. After a read that succeeds: rgba holds width*height*4 bytes; a TGA
// has no palette; an indexed PNG has one of 1 to 256 entries, an index for every pixel,
// every index below the palette's size and every pixel the colour of its entry; any other
// PNG neither. After one that fails: nothing is held, and a picture refused as too large
// keeps a width and height of more than max_pixels pixels.
PictureOutcome read_pictures(const uint8_t* data, std::size_t size, int64_t max_pixels = picture_pixel_budget);

// Bytes that start with "IHDR" describe a PNG file, which is built into `out` with every
// CRC right (libspng stops at a wrong one, and would keep the fuzzer out of the pixels):
//   "IHDR", width, height, bit depth, colour type, interlace method (one byte each, as IHDR
//   holds them), the palette's entries E (no PLTE when 0), the length A of tRNS (none
//   when 0); then 3E bytes of PLTE, A bytes of tRNS, and the rest, the image data before
//   its compression (each line's filter byte and its samples).
// A field past the end of the bytes is 0, a chunk past it shorter. False for other bytes.
bool png_from_description(const uint8_t* data, std::size_t size, std::vector<uint8_t>& out);

// The check of one read: empty when `out` is what `error` promises, else what is wrong.
std::string picture_fault(picture_error error, const picture& out, int64_t max_pixels, bool may_have_palette);

}  // namespace fuzzing
