// A small DC6 writer: frames from rows of palette indices (or hand-written data), chosen
// header fields and chosen bytes between blocks, and the file helpers that go with it.
// The tests' fixtures, the bundled sample, the benchmark sprites and the fuzz seeds are
// all written with it; its names stay in namespace test, where the tests first had them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test {

constexpr int transparent = -1;

struct Dc6Frame {
    int32_t width = 0;
    int32_t height = 0;
    int32_t offset_x = 0;
    int32_t offset_y = 0;
    int32_t unknown1 = 0;
    int32_t unknown2 = 0;
    int32_t next_block = 0;
    // Rows from top to bottom; each value a palette index or `transparent`.
    std::vector<std::vector<int>> rows;
    // Encoded data written as it stands instead of the encoding of `rows`.
    std::optional<std::vector<uint8_t>> data;
    // A `length` field other than the data's size.
    std::optional<int32_t> length;
    // Bytes written after this block's data, before the next block.
    std::vector<uint8_t> after;
};

// Encodes rows (top to bottom) the way DC6 stores them: bottom line first, every line
// ended by 0x80, transparent runs as 0x80 | n, literal runs as n followed by n indices.
std::vector<uint8_t> encode_rows(const std::vector<std::vector<int>>& rows);

// A frame of the given rows: width is the longest row, height the number of rows.
Dc6Frame frame_of(const std::vector<std::vector<int>>& rows, int32_t offset_x, int32_t offset_y);

struct Dc6Builder {
    int32_t version = 6;
    int32_t unknown1 = 1;
    int32_t unknown2 = 0;
    uint8_t termination[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    int32_t unknown3 = 1;
    // A file of several directions: written as unknown3, and `frames` hold direction 0's
    // frames, then direction 1's ..., so the default blockcount is frames.size() / directions.
    std::optional<int32_t> directions;
    std::optional<int32_t> blockcount;  // the header field; default frames.size() (per direction)
    // The pointers written after the header; default one per frame, pointing at it.
    std::optional<std::vector<int32_t>> block_ptr;
    std::vector<Dc6Frame> frames;

    Dc6Builder& add(Dc6Frame frame);
    // The offsets the blocks get when block_ptr is not given.
    std::vector<int32_t> offsets() const;
    std::vector<uint8_t> build() const;
};

void put_i32(std::vector<uint8_t>& out, int32_t value);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::string& path);

// A fresh empty folder under the system's temporary folder, removed by the destructor.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

}  // namespace test
