// The parsed state of one DC6 file as the readers fill it, and a palette colour: values
// of the DC6 core, with nothing of a program or a library in them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dc6.h"

// A piece of a DC6 file that a read took: where, and how many bytes.
struct dc6_piece {
    int64_t offset;
    uint64_t count;
};

// The parsed state of one DC6 file.
struct dc6_file {
    std::string name;
    int32_t version;
    int32_t unknown1;
    int32_t unknown2;
    int32_t termination[4];
    int32_t unknown3;    // the number of directions, when more than 1
    int32_t blockcount;  // frames per direction
    // One entry per frame of every direction, direction after direction: frame_count().
    std::vector<dc6_block_header> dc6blockheader;
    std::vector<int32_t> block_ptr;
    long size;  // bytes in the file, measured when its header is read
    // The whole file, when it is no larger than max_whole_input: read once with its
    // header, and every later read of the file is taken from here. Empty for a larger
    // file, which is read where it is needed, each read checked against the file as it
    // was when its header was read (size, modification time, content).
    std::vector<unsigned char> bytes;
    bool whole;
    int64_t modified_ns;        // the file's modification time then, in nanoseconds
    // Its status-change time as last seen. When that moves while the size and the
    // modification time stay (a chmod, a link added or removed, or a write whose time was
    // set back), the pieces read so far are read again and their hash compared with the
    // hash of what was read (each piece's hash seeded with the one before).
    int64_t status_changed_ns;
    std::vector<dc6_piece> pieces;
    uint64_t pieces_hash;
    bool pieces_lost;           // a piece could not be kept: a move of the status time is a change
    bool changed;               // a read found the file changed since (said once)
    // Bytes shown by the HOLE reports of the file so far, and whether the report has
    // said that it stops at max_hole_bytes_shown.
    int64_t hole_bytes_shown;
    bool hole_report_cut;
};

// One palette colour, laid out like Allegro's RGB (and as the window module takes it).
struct palette_entry {
    unsigned char r;
    unsigned char g;
    unsigned char b;
    unsigned char filler;
};
static_assert(sizeof(palette_entry) == 4, "a palette is 256 entries of four bytes");
