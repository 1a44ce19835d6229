// Every byte written to or read from a descriptor (src/support/descriptors.cpp, and its
// Windows form): writes and reads cut short are carried on, interrupted ones made again.
#pragma once

#include <cstddef>
#include <cstdint>

struct iovec;

// Writes every byte to `fd`: at `offset` when it is 0 or more (the file position is then
// neither used nor moved), else at the file position. A write cut short is carried on, an
// interrupted one made again. Returns 0, or the errno value of the first write that
// fails (EIO for one that writes nothing).
int write_all(int fd, const void* bytes, std::size_t size, int64_t offset = -1);
// The same for a list of pieces, as writev takes them, at the file position; the vectors
// are used up.
int write_all_vectors(int fd, struct iovec* vectors, std::size_t count);
// Reads `size` bytes from `fd` into `out`, at `offset` or the file position as write_all
// writes, until all are read or the file ends. Returns how many were read (fewer at the
// end of the file), or -1 with errno set when a read fails.
int64_t read_all(int fd, void* out, std::size_t size, int64_t offset = -1);

