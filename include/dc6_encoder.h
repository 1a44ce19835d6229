// Writing DC6 files: the frames' pixels, palette indices, encoded line by line from the
// bottom; the blocks one after the other; the file header and its pointer table. What
// this writes is what the tool's DC6 reader reads. It reads no picture file and knows
// no palette colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "dc6.h"

struct whole_file;

// Reads `count` bytes at `offset` of where a copied block's bytes come from; false when
// they cannot be had. (The same type as the tool's reader of frame bytes.)
using frame_byte_reader = std::function<bool(int64_t offset, unsigned char* out, std::size_t count)>;

// The pixels of a picture as palette indices, lines top first: pixel (x, y) is drawn, in
// index[y * width + x], where drawn[y * width + x] is not 0, and transparent elsewhere.
struct indexed_pixels {
    const uint8_t* index;
    const uint8_t* drawn;
    int64_t width;
    int64_t height;
};

// A rectangle of a picture: columns x to x + width - 1, lines y to y + height - 1.
struct pixel_rect {
    int64_t x;
    int64_t y;
    int64_t width;
    int64_t height;
};

// The first place from `from` on, before `to`, whose byte is not `value` (`to` when there
// is none): the end of a run of drawn (1) or transparent (0) pixels. Eight bytes at a time.
int64_t run_end(const uint8_t* bytes, int64_t from, int64_t to, uint8_t value);

// The smallest rectangle that holds every drawn pixel of a picture of one byte a pixel,
// width x height, lines top first, where a pixel is drawn unless its byte is `undrawn`
// (a drawn mask with 0, palette indices with the transparent one). Width and height 0
// when nothing is drawn. The rule a packed frame's rectangle and a GIF frame's stored
// part both follow.
pixel_rect drawn_rect(const uint8_t* pixels, int64_t width, int64_t height, uint8_t undrawn);

// The 24 bytes that start a DC6 file. unknown3 is the number of directions and
// blockcount the number of frames in each.
struct dc6_file_header {
    int32_t version;
    int32_t unknown1;
    int32_t unknown2;
    uint8_t termination[4];
    int32_t unknown3;
    int32_t blockcount;
};

// What the game's files carry: version 6, flags 1, encoding 0, termination EE EE EE EE.
dc6_file_header new_dc6_header(int32_t directions, int32_t frames_per_direction);

// The bytes the game's files carry after each block's data.
constexpr uint8_t default_block_terminator[3] = {0xEE, 0xEE, 0xEE};

// Appends the encoded data of `rect` of `pixels`: its lines from the bottom one up,
// transparent runs as 0x80 + n (n from 1 to 127), literal runs of 1 to 127 indices after
// their count, 0x80 at the end of every line and nothing for the transparent pixels that
// end a line. Pixels of the rectangle outside the picture count as transparent. A
// rectangle of no width or no height gives no data.
void encode_frame_data(const indexed_pixels& pixels, const pixel_rect& rect, std::vector<uint8_t>& out);

// Bytes of another file that a block carries: `size` bytes from `offset` on, read with
// `read` (offsets from the start of that file) a piece at a time as the block is
// written, so that a block of any size is copied with no more of it in memory than a
// piece.
struct copied_bytes {
    frame_byte_reader read;
    int64_t offset = 0;
    int64_t size = 0;
};

// One block of a file being built: bytes of its own, then bytes copied from another file
// (a block of the original of a packed sprite).
struct dc6_block {
    std::vector<uint8_t> own;
    copied_bytes copied;
};

// The bytes a block takes in the file.
int64_t block_size(const dc6_block& block);

// The blocks of a DC6 file being built, in file order, and the space a block is encoded
// in, kept from one block to the next.
struct dc6_blocks {
    std::vector<dc6_block> list;
    std::vector<uint8_t> scratch;
};

// Encodes a block into blocks.scratch: `header` with its length set to the size of the
// encoded data of `rect`, that data, and the three terminator bytes. Returns false when
// the data is longer than a block's 32-bit length can say.
bool encode_frame_block(dc6_blocks& blocks, dc6_block_header header, const indexed_pixels& pixels,
                        const pixel_rect& rect, const uint8_t terminator[3]);
// Appends the block encode_frame_block has just made.
void add_encoded_block(dc6_blocks& blocks);
// encode_frame_block, then add_encoded_block.
bool add_frame_block(dc6_blocks& blocks, dc6_block_header header, const indexed_pixels& pixels,
                     const pixel_rect& rect, const uint8_t terminator[3]);
// Appends a block of `own` bytes followed by the bytes `copied` reads.
void add_copied_block(dc6_blocks& blocks, std::vector<uint8_t> own, copied_bytes copied);
// Rewrites the header of an encoded block, every field but its length (for a frame that
// can be placed only once every other frame is known).
void set_block_header(dc6_block& block, const dc6_block_header& header);

// The file header followed by the pointer table of the blocks, which come right after
// it in the order they were added. Returns false when the file would be larger than its
// 32-bit pointers can reach.
bool dc6_file_head(const dc6_file_header& header, const dc6_blocks& blocks, std::vector<uint8_t>& head);
// The same from the size of each block, header and bytes after it included, in file order
// (for blocks written already and no longer held).
bool dc6_file_head(const dc6_file_header& header, const std::vector<int64_t>& block_sizes,
                   std::vector<uint8_t>& head);
// Appends a block to a file being written: its own bytes, then the copied ones a piece
// of copy_piece_bytes at a time. Returns 0, or the errno value of a failed write (the
// file is then abandoned), or EIO when copied bytes cannot be read (the file is left as
// it is, for the caller to abandon).
constexpr std::size_t copy_piece_bytes = std::size_t{64} << 10;
int write_block(whole_file& file, const dc6_block& block);
// Writes the head and the blocks as the file `name`, through the whole-file writer: whole
// or not at all. Returns 0 or the errno value that says why it could not be written.
int write_dc6_file(const char* name, const std::vector<uint8_t>& head, const dc6_blocks& blocks);
