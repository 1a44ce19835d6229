// Encodes frames of palette indices as DC6 blocks and puts a file together: the header,
// the pointer table, then the blocks in the order they were added. Nothing here reads a
// file or prints.
#include "dc6_encoder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "whole_file.h"

namespace {

constexpr int64_t block_header_size = 32;
// A count has seven bits: 0x80 set marks a skip, and 0x80 with a count of zero ends the line, so
// 127 is the most one byte can carry.
constexpr int64_t max_run = 127;

// Low byte first whatever the host's byte order, the reverse of the reader's le32. The shifts work
// on the unsigned value, so negatives keep their bits: -2 becomes FE FF FF FF.
void put_i32(uint8_t* out, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

// Fills exactly 32 bytes, in the field order read_block_header takes them apart. The length sits
// at 28, where set_block_header relies on finding it.
void put_block_header(uint8_t* out, const dc6_block_header& h) {
    put_i32(out, h.unknown1);
    put_i32(out + 4, h.width);
    put_i32(out + 8, h.height);
    put_i32(out + 12, h.offset_x);
    put_i32(out + 16, h.offset_y);
    put_i32(out + 20, h.unknown2);
    put_i32(out + 24, h.next_block);
    put_i32(out + 28, h.length);
}

// One line of a frame: `gap` transparent pixels left of the picture, then columns
// `from` to `to` - 1 of a line of the picture. Transparent pixels, however many, go in
// runs of 127 and less, as do the pixels drawn.
void encode_line(const uint8_t* index, const uint8_t* drawn, int64_t from, int64_t to, int64_t gap,
                 std::vector<uint8_t>& out) {
    while (to > from && !drawn[to - 1]) {
        --to;  // the transparent pixels that end a line take no byte
    }
    int64_t x = from;
    // The last pixel left is a drawn one, so each pass ends with a drawn run. `drawn` must hold
    // only 0 and 1: another value would match neither search and x would stop moving.
    while (x < to) {
        int64_t run = run_end(drawn, x, to, 0);
        // Joins the margin left of the picture to the transparent pixels that open the line, so
        // both share their skips: a margin of 100 and 50 such pixels give 150, written as 0xFF
        // (127) and 0x97 (23).
        gap += run - x;
        for (; gap > 0; gap -= max_run) {
            out.push_back(static_cast<uint8_t>(0x80 | (gap < max_run ? gap : max_run)));
        }
        // The loop above can leave gap below zero (23 - 127 = -104), which would shorten the next
        // skip.
        gap = 0;
        x = run;
        run = run_end(drawn, x, to, 1);
        // A run of 300 pixels goes out as counts 127, 127 and 46, each followed by its pixels: 303
        // bytes.
        while (x < run) {
            const int64_t n = run - x < max_run ? run - x : max_run;
            out.push_back(static_cast<uint8_t>(n));
            out.insert(out.end(), index + x, index + x + n);
            x += n;
        }
    }
}

}  // namespace

// Returns the first position in `from` to `to` - 1 whose byte is not `value`, or `to` when there
// is none. Whole groups of eight are skipped first; the byte loop then finds the exact place in
// the group that differed, or finishes the tail.
int64_t run_end(const uint8_t* bytes, int64_t from, int64_t to, uint8_t value) {
    const uint64_t all = 0x0101010101010101ull * value;
    while (to - from >= 8) {
        uint64_t eight;
        // Copied out because bytes + from need not be aligned for a 64-bit read.
        std::memcpy(&eight, bytes + from, 8);
        if (eight != all) {
            break;
        }
        from += 8;
    }
    while (from < to && bytes[from] == value) {
        ++from;
    }
    return from;
}

// The smallest rectangle holding every pixel that is not `undrawn`, or all zeros when there is
// none, which includes a picture of no width or height.
pixel_rect drawn_rect(const uint8_t* pixels, int64_t width, int64_t height, uint8_t undrawn) {
    auto line = [&](int64_t y) { return pixels + y * width; };
    auto empty = [&](int64_t y) { return run_end(line(y), 0, width, undrawn) == width; };
    int64_t top = 0;
    while (top < height && empty(top)) {
        ++top;
    }
    if (top == height) {
        return {0, 0, 0, 0};
    }
    int64_t bottom = height;
    // Needs no lower bound: line `top` is known to hold a drawn pixel, so the search stops there
    // at the latest.
    while (empty(bottom - 1)) {
        --bottom;
    }
    // the columns: each line narrows the search for the drawn ends of the next
    int64_t left = width;
    int64_t right = 0;
    for (int64_t y = top; y < bottom; ++y) {
        const uint8_t* l = line(y);
        // Searching only up to the current left means it can only shrink. With drawn columns 5 to
        // 9 on one line and 3 to 6 on the next, left goes 5, then 3, while right stays 10: a width
        // of 7.
        left = run_end(l, 0, left, undrawn);
        for (int64_t x = width; x > right; --x) {
            if (l[x - 1] != undrawn) {
                right = x;
                break;
            }
        }
    }
    return {left, top, right - left, bottom - top};
}

// The reader multiplies these two counts to size the pointer table, so their product has to equal
// the number of blocks put in the file.
dc6_file_header new_dc6_header(int32_t directions, int32_t frames_per_direction) {
    dc6_file_header h{};
    h.version = 6;
    h.unknown1 = 1;
    h.unknown2 = 0;
    for (uint8_t& b : h.termination) {
        b = 0xEE;
    }
    h.unknown3 = directions;
    h.blockcount = frames_per_direction;
    return h;
}

// Appends to `out` without clearing it, which lets encode_frame_block keep room for the header in
// front. The rectangle may reach outside the picture on any side.
void encode_frame_data(const indexed_pixels& pixels, const pixel_rect& rect, std::vector<uint8_t>& out) {
    if (rect.width <= 0 || rect.height <= 0) {
        return;
    }
    // the columns of the rectangle that lie in the picture; the others are transparent
    const int64_t from = rect.x > 0 ? rect.x : 0;
    const int64_t right = rect.x + rect.width;
    const int64_t to = right < pixels.width ? right : pixels.width;
    // Lines are stored from the bottom one up.
    for (int64_t y = rect.y + rect.height - 1; y >= rect.y; --y) {
        if (y >= 0 && y < pixels.height && from < to) {
            const int64_t line = y * pixels.width;
            // With rect.x = -5, from is 0 and the line starts with a gap of 5.
            encode_line(pixels.index + line, pixels.drawn + line, from, to, from - rect.x, out);
        }
        // Written for lines with nothing drawn too, since the end marks alone tell the lines
        // apart.
        out.push_back(0x80);
    }
}

// Leaves the finished block in blocks.scratch, replacing what was there; add_encoded_block must
// take it before the next frame is encoded. The caller's header.length is ignored.
bool encode_frame_block(dc6_blocks& blocks, dc6_block_header header, const indexed_pixels& pixels,
                        const pixel_rect& rect, const uint8_t terminator[3]) {
    std::vector<uint8_t>& out = blocks.scratch;
    out.resize(block_header_size);
    encode_frame_data(pixels, rect, out);
    const std::size_t length = out.size() - block_header_size;
    if (length > static_cast<std::size_t>(INT32_MAX)) {
        out.clear();
        return false;
    }
    header.length = static_cast<int32_t>(length);
    put_block_header(out.data(), header);
    // Added after the length was taken, so these three bytes are not counted in it; the reader's
    // dump shows them as a hole of 3 between adjacent blocks.
    out.insert(out.end(), terminator, terminator + 3);
    return true;
}

void add_encoded_block(dc6_blocks& blocks) {
    // a block of its exact size: the scratch space keeps the largest frame's capacity
    dc6_block block;
    block.own.assign(blocks.scratch.begin(), blocks.scratch.end());
    blocks.list.push_back(std::move(block));
}

bool add_frame_block(dc6_blocks& blocks, dc6_block_header header, const indexed_pixels& pixels,
                     const pixel_rect& rect, const uint8_t terminator[3]) {
    if (!encode_frame_block(blocks, header, pixels, rect, terminator)) {
        return false;
    }
    add_encoded_block(blocks);
    return true;
}

void add_copied_block(dc6_blocks& blocks, std::vector<uint8_t> own, copied_bytes copied) {
    dc6_block block;
    block.own = std::move(own);
    block.copied = std::move(copied);
    blocks.list.push_back(std::move(block));
}

int64_t block_size(const dc6_block& block) {
    return static_cast<int64_t>(block.own.size()) + block.copied.size;
}

// Returns 0 or an error number. The block's own bytes go first, then the copied ones, a piece at a
// time so that a large block is never held whole in memory.
int write_block(whole_file& file, const dc6_block& block) {
    if (!block.own.empty()) {
        if (int failed = write_whole_file(file, block.own.data(), block.own.size())) {
            return failed;
        }
    }
    if (block.copied.size <= 0) {
        return 0;
    }
    std::vector<uint8_t> piece(static_cast<std::size_t>(
        std::min<int64_t>(block.copied.size, static_cast<int64_t>(copy_piece_bytes))));
    for (int64_t at = 0; at < block.copied.size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<int64_t>(block.copied.size - at, static_cast<int64_t>(piece.size())));
        if (!block.copied.read(block.copied.offset + at, piece.data(), n)) {
            return EIO;
        }
        if (int failed = write_whole_file(file, piece.data(), n)) {
            return failed;
        }
        at += static_cast<int64_t>(n);
    }
    return 0;
}

// Replaces every field but the length, which must go on describing the data already stored.
// block.own has to hold at least the 32 header bytes.
void set_block_header(dc6_block& block, const dc6_block_header& header) {
    uint8_t* at = block.own.data();
    uint8_t length[4];
    std::memcpy(length, at + 28, 4);
    put_block_header(at, header);
    std::memcpy(at + 28, length, 4);
}

bool dc6_file_head(const dc6_file_header& header, const dc6_blocks& blocks, std::vector<uint8_t>& head) {
    std::vector<int64_t> sizes;
    sizes.reserve(blocks.list.size());
    for (const dc6_block& b : blocks.list) {
        sizes.push_back(block_size(b));
    }
    return dc6_file_head(header, sizes, head);
}

// Builds the file header and pointer table. Two blocks of 100 and 50 bytes give a head of 32 bytes
// and pointers 32 and 132. When it returns false, `head` may be partly filled and must not be
// used.
bool dc6_file_head(const dc6_file_header& header, const std::vector<int64_t>& block_sizes,
                   std::vector<uint8_t>& head) {
    const int64_t count = static_cast<int64_t>(block_sizes.size());
    const int64_t head_size = 24 + 4 * count;
    if (head_size > INT32_MAX) {
        return false;
    }
    head.assign(static_cast<std::size_t>(head_size), 0);
    uint8_t* out = head.data();
    put_i32(out, header.version);
    put_i32(out + 4, header.unknown1);
    put_i32(out + 8, header.unknown2);
    std::memcpy(out + 12, header.termination, 4);
    put_i32(out + 16, header.unknown3);
    put_i32(out + 20, header.blockcount);
    // every block's pointer must fit, and so must the file's end, since the reader
    // measures the file in a long
    int64_t at = head_size;
    for (int64_t k = 0; k < count; ++k) {
        put_i32(out + 24 + 4 * k, static_cast<int32_t>(at));
        const int64_t size = block_sizes[static_cast<std::size_t>(k)];
        // Compared by subtraction so the sum cannot overflow; it also keeps `at` within 32 bits
        // for the cast above.
        if (size > INT32_MAX - at) {
            return false;
        }
        at += size;
    }
    return true;
}

// `head` must have been built from these same blocks in this order, or its pointers will not
// match. The first failure stops the writing and its error number is returned.
int write_dc6_file(const char* name, const std::vector<uint8_t>& head, const dc6_blocks& blocks) {
    whole_file file;
    int failed = begin_whole_file(name, file);
    if (failed == 0) {
        failed = write_whole_file(file, head.data(), head.size());
    }
    for (std::size_t k = 0; failed == 0 && k < blocks.list.size(); ++k) {
        failed = write_block(file, blocks.list[k]);
    }
    if (failed == 0) {
        failed = finish_whole_file(file);  // a failed write has dropped the file already
    } else {
        abandon_whole_file(file);
    }
    return failed;
}
