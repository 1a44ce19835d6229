// What the record of written files asks of the file system, and the lock on a folder
// (flock on the folder itself), on POSIX systems. No symbolic link is followed.
#include "written.h"
#include "written_files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens PATH for reading when it is a regular file, not a link: its descriptor and
// status, or -1 with errno set.
int open_regular(const std::string& path, struct stat& st) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

int64_t read_some(int fd, unsigned char* to, std::size_t want) {
    for (;;) {
        const ssize_t n = read(fd, to, want);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

}  // namespace

namespace written_files {

const char* const path_characters = "/";

bool ends_in_separator(const std::string& folder) {
    return !folder.empty() && folder.back() == '/';
}

int read_whole(const std::string& path, int64_t most, std::string& text) {
    struct stat st;
    const int fd = open_regular(path, st);
    if (fd < 0) {
        return errno;
    }
    if (st.st_size > most) {
        close(fd);
        return EFBIG;
    }
    text.assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const int64_t n = read_some(fd, reinterpret_cast<unsigned char*>(&text[got]), text.size() - got);
        if (n < 0) {
            const int e = errno;
            close(fd);
            return e;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    text.resize(got);
    return 0;
}

int look_at(const std::string& path, bool& regular, uint64_t& size) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return errno;
    }
    regular = S_ISREG(st.st_mode);
    size = static_cast<uint64_t>(st.st_size);
    return 0;
}

int hash_of(const std::string& path, uint64_t& size, uint64_t& hash) {
    struct stat st;
    const int fd = open_regular(path, st);
    if (fd < 0) {
        return errno;
    }
    const bool read = hash_of_reads([fd](unsigned char* to, std::size_t want) { return read_some(fd, to, want); },
                                    size, hash);
    const int e = errno;
    close(fd);
    return read ? 0 : e;
}

int remove(const std::string& path) {
    return unlink(path.c_str()) == 0 ? 0 : errno;
}

}  // namespace written_files

folder_lock::~folder_lock() {
    release_folder(*this);
}

void release_folder(folder_lock& lock) {
    if (lock.fd >= 0) {
        close(lock.fd);  // closing the last descriptor of the open releases its flock
        lock.fd = -1;
    }
}

int lock_folder(const std::string& folder, bool wait, folder_lock& lock) {
    release_folder(lock);
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    for (;;) {
        if (flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) {
            break;
        }
        if (errno == EINTR && wait) {
            continue;
        }
        const int e = errno;
        close(fd);
        return e;
    }
    lock.fd = fd;
    return 0;
}
