// Every byte written to or read from a descriptor: writes and reads cut short are carried
// on, interrupted ones made again. For the whole-file writer, the readers of input files
// and the programs' own output alike; nothing here prints.
#include "cellcut.h"

#include <cerrno>

#include <unistd.h>

int write_all(int fd, const void* bytes, std::size_t size, int64_t offset) {
    const unsigned char* from = static_cast<const unsigned char*>(bytes);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = offset < 0 ? write(fd, from + done, size - done)
                                     : pwrite(fd, from + done, size - done,
                                              static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return EIO;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int64_t read_all(int fd, void* out, std::size_t size, int64_t offset) {
    unsigned char* to = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = offset < 0 ? read(fd, to + done, size - done)
                                     : pread(fd, to + done, size - done,
                                             static_cast<off_t>(offset + static_cast<int64_t>(done)));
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
