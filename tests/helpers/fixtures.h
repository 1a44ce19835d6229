// What tests set up besides a folder: input files built in code (DC6 files of given
// frames, files cut short, the start of a picture that is no DC6 file; palette files and
// pictures come from file_writers.h), the line the tool says of a file that is no DC6
// file, and a small disk of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dc6_builder.h"
#include "file_writers.h"
#include "pictures.h"

namespace test {

using Bytes = std::vector<uint8_t>;

// The DC6 file of these frames, the other fields as Dc6Builder has them.
Bytes dc6_of(const std::vector<Dc6Frame>& frames);

// The first `size` bytes of `bytes` (all of them when it has fewer).
Bytes cut(Bytes bytes, std::size_t size);

// The first bytes of a PNG picture of 240 x 240 pixels (its signature and header chunk),
// then `fill` up to `size` bytes. Read as a DC6 header: the signature is the version
// (1196314761), the width the count of directions (0) and the height the count of frames
// (0xF0000000, -268435456).
Bytes png_start(std::size_t size, uint8_t fill);

// What the tool says on standard error of a file that is no DC6 file by its header,
// "cellcut: " and line break included.
std::string not_dc6_line(const std::string& name, const std::string& version, const std::string& frames,
                         std::size_t size);

// The bytes free for a user in the file system of `folder`, or -1 when it cannot be told;
// `unit`, when given, gets the size of its blocks.
int64_t free_bytes(const std::string& folder, int64_t* unit = nullptr);

// A file system (tmpfs) of `bytes`, mounted over a fresh folder for as long as it lives;
// only root can mount one: `mounted` is false then and `why` says why.
struct SmallDisk {
    TempDir dir;
    bool mounted = false;
    std::string why;

    explicit SmallDisk(uint64_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Fills it with a file named "filler" until exactly `left` bytes (whole blocks) are
    // free. False when the disk could not be brought there.
    bool fill_leaving(uint64_t left);
};

}  // namespace test
