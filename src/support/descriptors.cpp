// Every byte written to or read from a descriptor: writes and reads cut short are carried
// on, interrupted ones made again. For the whole-file writer, the readers of input files
// and the programs' own output alike; nothing here prints.
#include "cellcut.h"

#include <cerrno>

#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Calls step(done) (a read or a write of what is left after `done` bytes) until `size`
// bytes are done, a step does nothing or one fails (errno set). Returns the bytes done,
// or -1 when a step failed.
template <typename Step>
int64_t every_byte(std::size_t size, Step step) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = step(done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<int64_t>(done);
}

off_t at(int64_t offset, std::size_t done) {
    return static_cast<off_t>(offset + static_cast<int64_t>(done));
}

}  // namespace

int write_all(int fd, const void* bytes, std::size_t size, int64_t offset) {
    const unsigned char* from = static_cast<const unsigned char*>(bytes);
    const int64_t done = every_byte(size, [&](std::size_t k) {
        return offset < 0 ? write(fd, from + k, size - k) : pwrite(fd, from + k, size - k, at(offset, k));
    });
    if (done < 0) {
        return errno;
    }
    return done < static_cast<int64_t>(size) ? EIO : 0;
}

int write_all_vectors(int fd, iovec* vectors, std::size_t count) {
    std::size_t size = 0;
    for (std::size_t k = 0; k < count; ++k) {
        size += vectors[k].iov_len;
    }
    std::size_t dropped = 0;  // the bytes of the pieces taken off the list
    const int64_t done = every_byte(size, [&](std::size_t k) {
        std::size_t written = k - dropped;
        while (count > 0 && written >= vectors->iov_len) {
            written -= vectors->iov_len;
            dropped += vectors->iov_len;
            ++vectors;
            --count;
        }
        vectors->iov_base = static_cast<unsigned char*>(vectors->iov_base) + written;
        vectors->iov_len -= written;
        dropped += written;
        return writev(fd, vectors, count < IOV_MAX ? static_cast<int>(count) : IOV_MAX);
    });
    if (done < 0) {
        return errno;
    }
    return done < static_cast<int64_t>(size) ? EIO : 0;
}

int64_t read_all(int fd, void* out, std::size_t size, int64_t offset) {
    unsigned char* to = static_cast<unsigned char*>(out);
    return every_byte(size, [&](std::size_t k) {
        return offset < 0 ? read(fd, to + k, size - k) : pread(fd, to + k, size - k, at(offset, k));
    });
}
