// Reading the frames users bring back: TGA files as the tool writes them or as image
// editors save them, PNG files (through libspng), BMP and PCX files, into RGBA; and the listing of a
// folder's frame files by the tool's naming rule. Nothing here writes a file or prints.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A picture as RGBA, 8 bits a channel.
struct picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width*height*4: red, green, blue, alpha; top line first
    // An indexed PNG (colour type 3): its palette (red, green, blue, alpha: from tRNS, else
    // 255) and one index a pixel, top line first. Both empty for any other picture.
    std::vector<std::array<uint8_t, 4>> palette;
    std::vector<uint8_t> indices;
    // false for a picture that says nothing of transparency: no alpha channel and no
    // transparent colour or entry (a 24-bit TGA, an RGB or indexed PNG without tRNS, a BMP
    // without alpha, a PCX); every pixel of it is opaque
    bool alpha = true;
};

enum class picture_error {
    none,
    cannot_open,
    not_a_regular_file,
    read_failed,
    unknown_format,
    damaged,
    unsupported,
    too_large,
    no_memory,
    unsupported_bmp,
    unsupported_pcx
};

// What went wrong, in a few words to follow the file's name ("not a TGA, PNG, BMP or PCX file").
const char* picture_error_text(picture_error error);

// Reads a TGA, PNG, BMP or PCX file: PNG by its signature, else by the extension (".tga",
// ".bmp", ".pcx", in any letter case); anything else is unknown_format. The file is opened without waiting on a
// FIFO or a device, and anything but a regular file is refused (not_a_regular_file).
// On any error `out` is left empty, except that a picture refused as too_large keeps its
// width and height, for the message.
//
// A picture of more than max_pixels pixels is refused (too_large) before anything is
// allocated for it; so is a file too long to be a picture of that size.
//
// TGA: image types 2 and 10 (true colour, 24 or 32 bits), 3 and 11 (8-bit grey), 1 and 9
// (8-bit indices into a 24- or 32-bit colour map), plain or run-length encoded, in any
// line and column order, with an image ID, a colour map and a footer skipped. At 32 bits
// the fourth byte is the alpha whatever the descriptor's alpha bits say; any other pixel
// is opaque. Other depths and types are unsupported; data cut short, run-length packets
// past the picture and indices outside the colour map are damaged.
//
// PNG: every colour type at every bit depth; 16-bit channels are converted to 8 bits (the
// high byte), lower depths scaled up, tRNS applied, interlaced pictures deinterlaced;
// gamma and other colour chunks are not applied. An indexed PNG also fills `palette` and
// `indices`; an index past its palette is damaged.
picture_error read_picture(const std::string& path, picture& out, int64_t max_pixels);
picture_error read_tga(const uint8_t* data, std::size_t size, picture& out, int64_t max_pixels);
picture_error read_png(const uint8_t* data, std::size_t size, picture& out, int64_t max_pixels);
// BMP: uncompressed pictures of 1, 4 or 8 bits (indices into the file's palette: also
// `palette` and `indices`, and `rgba` where rgba_of_indexed says so), of 24 bits, and of
// 32 bits, plain (blue, green, red and a fourth byte taken as the alpha unless it is 0 in
// every pixel, which then are opaque) or with bit-field masks (an alpha mask gives the
// alpha); top line first or last; the 12-byte header of old files and the 40-byte one and
// its longer successors. Run-length encoded and 16-bit pictures are unsupported_bmp; lines
// cut short and indices past the palette are damaged.
picture_error read_bmp(const uint8_t* data, std::size_t size, picture& out, int64_t max_pixels,
                       bool rgba_of_indexed = true);
// PCX: run-length encoded, 8 bits in one plane (indices into the 256 colours at the end of
// the file, after a byte 12: also `palette` and `indices`, and `rgba` where
// rgba_of_indexed says so) or in three planes (red, green, blue). Other kinds are
// unsupported_pcx; data or palette cut short is damaged. Neither has alpha.
picture_error read_pcx(const uint8_t* data, std::size_t size, picture& out, int64_t max_pixels,
                       bool rgba_of_indexed = true);

// What a reader keeps from one picture to the next: the bytes of the file and the stored
// lines of an indexed PNG, so that pictures of one size read one after the other (the
// frames of a sprite) are read without allocating or clearing anything after the first.
// `out` keeps its buffers too: on an error it is left empty (no width, no pixels), its
// memory kept for the next picture.
struct picture_reader {
    // false: an indexed PNG gets its palette and its indices only, and `rgba` stays empty
    // (the indices and the palette say every pixel); true: also the RGBA, as above
    bool rgba_of_indexed = true;
    std::vector<uint8_t> file;
    std::vector<uint8_t> lines;
    std::vector<uint8_t> chunks;  // a PNG file without the chunks a frame does not use
};
picture_error read_picture(const std::string& path, picture& out, int64_t max_pixels, picture_reader& reader);
picture_error read_png(const uint8_t* data, std::size_t size, picture& out, int64_t max_pixels,
                       picture_reader& reader);

// The frame files of a folder, by the tool's naming rule (image_number in cellcut.h).
struct frame_file {
    int64_t number;    // the frame index
    std::string name;  // the bare name in the folder, e.g. "out-003.png"
};

struct frame_listing {
    std::vector<frame_file> frames;  // sorted by number
    // Names "out-*.EXT" (exactly "out-" and ".EXT" in lower case) that are no frame name
    // (out-12.tga, out-0004.tga, out-12a.tga), sorted.
    std::vector<std::string> not_frames;
    // Names of frames in other letter case ("OUT-001.PNG", "out-001.Png", as some editors
    // and file systems save them): not frames, but worth a word. Sorted.
    std::vector<std::string> other_case;
};

// Lists the entries of `dir` that are not folders (a link counts as what it points to)
// named like frames with extension `extension` ("tga" or "png") into `out`, replacing
// what it held. Returns 0, or the errno value when the folder cannot be read.
int list_frames(const std::string& dir, const char* extension, frame_listing& out);
// The same for several extensions at once, in one reading of the folder: out[e] for
// extensions[e].
int list_frames(const std::string& dir, const std::vector<std::string>& extensions, std::vector<frame_listing>& out);
