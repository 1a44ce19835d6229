// What the export's tests share: pictures made in code, and the PNG and GIF files the
// export writes taken apart with the formats' own libraries (libspng, giflib), down to
// the header fields and chunks an outside viewer hides.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export.h"

namespace export_test {

// An RGBA picture, top line first.
struct Rgba {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// A width x height picture of `colours` different opaque colours, colours `first` to
// first + colours - 1 of a range of 65,536 different ones, each pixel one of them at
// random from `seed`, with about one pixel in `clear_every` transparent ((0, 0, 0, 0), as
// the tool writes them; 0 for none); at least one pixel has each colour when the picture
// has room.
Rgba random_picture(int width, int height, int colours, int clear_every, uint32_t seed, int first = 0);

// A picture as the writers take it, both ways: RGBA, and (when its colours fit a
// palette) indices into its colours.
struct Frame {
    const Rgba* picture = nullptr;
    colour_set colours;
    std::vector<uint8_t> indices;
    // The RGBA form, or with `compact` the indices when there are any.
    frame_pixels pixels(bool compact) const;
};
Frame frame_of(const Rgba& picture);

// Every pixel of alpha 0 set to (0, 0, 0, 0): under alpha 0 a colour means nothing.
std::vector<uint8_t> cleared(std::vector<uint8_t> pixels);

struct Png {
    int width = 0;
    int height = 0;
    int bit_depth = 0;
    int colour_type = -1;
    std::vector<std::string> chunks;  // their types in file order
    int palette_entries = 0;
    int trns_entries = 0;
    std::vector<uint8_t> rgba;        // decoded to RGBA, tRNS applied
};
// Takes a PNG file apart; throws std::runtime_error when libspng cannot read it (a bad
// CRC, a broken zlib stream ...).
Png read_png(const std::vector<uint8_t>& bytes);

struct GifFrame {
    bool local_table = false;
    int table_size = 0;
    int disposal = -1;
    int delay = -1;
    int transparent = -1;
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> rgba;        // the frame's own pixels, transparent as (0, 0, 0, 0)
};
struct Gif {
    int width = 0;
    int height = 0;
    bool global_table = false;
    int loop = -1;                    // the NETSCAPE2.0 count; -1 without one
    std::vector<GifFrame> frames;
};
// Reads a GIF file with giflib; throws std::runtime_error when it cannot.
Gif read_gif(const std::string& path);
// Every frame as a viewer shows it, screen-sized RGBA: the screen transparent at first,
// each frame's opaque pixels drawn over it at its place, then its disposal applied
// (2: its rectangle cleared; 3: the screen put back as it was; else kept). Throws
// std::runtime_error for a frame that does not lie inside the screen.
std::vector<std::vector<uint8_t>> shown_frames(const Gif& gif);

std::vector<uint8_t> file_bytes(const std::string& path);

}  // namespace export_test
