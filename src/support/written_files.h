// What the record of written files (written.cpp) asks of the file system, one file of each
// platform (src/support/posix, src/support/windows): no link is followed anywhere. Each
// returns 0 or the errno value; ENOENT or ENOTDIR means there is no such file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace written_files {

// The characters that make a name a path: '/', and on Windows '\' and ':' (a drive).
extern const char* const path_characters;

// Whether a name is joined to `folder` without a separator: it ends in one (or, on
// Windows, is a drive: "C:").
bool ends_in_separator(const std::string& folder);
// The whole of PATH, a regular file of at most `most` bytes, in `text`: EFBIG when larger.
int read_whole(const std::string& path, int64_t most, std::string& text);
// What is under PATH: whether it is a regular file, and its size.
int look_at(const std::string& path, bool& regular, uint64_t& size);
// The size and the hash (content_hash's) of the bytes of PATH, a regular file.
int hash_of(const std::string& path, uint64_t& size, uint64_t& hash);
// Removes the file PATH.
int remove(const std::string& path);

}  // namespace written_files

// The hash content_hash gives, of what `read` gives a piece at a time (read(to, most)
// returns the bytes it put at `to`, 0 at the end, -1 with errno set when it fails), and how
// many bytes there were. False (errno set) when a read fails or the memory cannot be had.
bool hash_of_reads(const std::function<int64_t(unsigned char*, std::size_t)>& read, uint64_t& size, uint64_t& hash);
