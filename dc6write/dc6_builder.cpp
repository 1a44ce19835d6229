// The DC6 writer and its file helpers. Writes what it is told, sound or damaged; it
// checks nothing, so that any header a reader must stand can be built.
#include "dc6_builder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace test {

// Turns frames into the bytes of a DC6 file in memory; separate helpers move such bytes to and
// from disk. build writes header, pointers and blocks in one pass, so offsets has to work out
// where each block will start beforehand. Both take a block's bytes from frame_data, which keeps
// the pointers in step with what is written. Header numbers go through put_i32, lowest byte first
// whatever the host's byte order.
void put_i32(std::vector<uint8_t>& out, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    for (int k = 0; k < 4; ++k) {
        out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
}

// The row {-1, -1, 5, 6, -1} becomes 0x82, 0x02, 5, 6, 0x80. An empty or wholly transparent row is
// just 0x80.
std::vector<uint8_t> encode_rows(const std::vector<std::vector<int>>& rows) {
    std::vector<uint8_t> out;
    for (auto line = rows.rbegin(); line != rows.rend(); ++line) {
        const std::vector<int>& row = *line;
        size_t end = row.size();
        while (end > 0 && row[end - 1] == transparent) {
            --end;  // trailing transparency needs no bytes
        }
        size_t x = 0;
        while (x < end) {
            size_t run = x;
            if (row[x] == transparent) {
                // The count has only seven bits, so longer runs are split: 200 transparent pixels
                // before a colour give 0xFF (127) and 0xC9 (73).
                while (run < end && row[run] == transparent && run - x < 127) {
                    ++run;
                }
                out.push_back(static_cast<uint8_t>(0x80 | (run - x)));
            } else {
                while (run < end && row[run] != transparent && run - x < 127) {
                    ++run;
                }
                out.push_back(static_cast<uint8_t>(run - x));
                for (size_t k = x; k < run; ++k) {
                    out.push_back(static_cast<uint8_t>(row[k]));
                }
            }
            // Either branch took at least one pixel, so the loop advances and no run byte is a
            // bare 0x80, which would end the line early.
            x = run;
        }
        out.push_back(0x80);
    }
    return out;
}

Dc6Frame frame_of(const std::vector<std::vector<int>>& rows, int32_t offset_x, int32_t offset_y) {
    Dc6Frame f;
    f.rows = rows;
    f.height = static_cast<int32_t>(rows.size());
    for (const auto& row : rows) {
        // Shorter rows need no padding, since their missing right part encodes like trailing
        // transparency.
        f.width = std::max(f.width, static_cast<int32_t>(row.size()));
    }
    f.offset_x = offset_x;
    f.offset_y = offset_y;
    return f;
}

Dc6Builder& Dc6Builder::add(Dc6Frame frame) {
    frames.push_back(std::move(frame));
    return *this;
}

static std::vector<uint8_t> frame_data(const Dc6Frame& f) {
    // Data that is set but empty still wins over the rows.
    return f.data ? *f.data : encode_rows(f.rows);
}

std::vector<int32_t> Dc6Builder::offsets() const {
    std::vector<int32_t> result;
    // the pointers written are the chosen ones, else one per frame
    size_t pointers = block_ptr ? block_ptr->size() : frames.size();
    // Six 4-byte header fields, then the pointers. With two frames the first block starts at 32;
    // if it holds 10 data bytes and nothing after them, the second starts at 32 + 32 + 10 = 74.
    int64_t pos = 24 + 4 * static_cast<int64_t>(pointers);
    for (const auto& f : frames) {
        result.push_back(static_cast<int32_t>(pos));
        pos += 32 + static_cast<int64_t>(frame_data(f).size()) + static_cast<int64_t>(f.after.size());
    }
    return result;
}

std::vector<uint8_t> Dc6Builder::build() const {
    std::vector<uint8_t> out;
    put_i32(out, version);
    put_i32(out, unknown1);
    put_i32(out, unknown2);
    for (uint8_t t : termination) {
        out.push_back(t);
    }
    put_i32(out, directions.value_or(unknown3));
    int32_t per_direction = static_cast<int32_t>(frames.size());
    // Zero or one direction keeps the full count, which also avoids dividing by zero. The division
    // rounds down: 7 frames in 2 directions give 3.
    if (directions && *directions > 1) {
        per_direction /= *directions;
    }
    put_i32(out, blockcount.value_or(per_direction));
    std::vector<int32_t> ptrs = block_ptr ? *block_ptr : offsets();
    for (int32_t p : ptrs) {
        put_i32(out, p);
    }
    for (const auto& f : frames) {
        std::vector<uint8_t> data = frame_data(f);
        put_i32(out, f.unknown1);
        put_i32(out, f.width);
        put_i32(out, f.height);
        put_i32(out, f.offset_x);
        put_i32(out, f.offset_y);
        put_i32(out, f.unknown2);
        put_i32(out, f.next_block);
        // A chosen length changes this field alone; the data and the offsets still follow the real
        // size.
        put_i32(out, f.length.value_or(static_cast<int32_t>(data.size())));
        out.insert(out.end(), data.begin(), data.end());
        out.insert(out.end(), f.after.begin(), f.after.end());
    }
    return out;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cellcut-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path = buf.data();
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace test
