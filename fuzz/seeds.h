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
