// Every byte written to or read from a descriptor (Windows): the C runtime's descriptor
// taken to its system handle, and the bytes moved with WriteFile and ReadFile in pieces a
// DWORD can count. A read or write at an offset leaves the file position where it was, as
// pread and pwrite do. Nothing here prints.
#include "cellcut.h"
#include "whole_file.h"
#include "windows_support.h"

#include <cerrno>
#include <memory>

#include <io.h>
#include <windows.h>

namespace {

constexpr std::size_t most_per_call = std::size_t{1} << 30;

HANDLE handle_of(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The file position of `h` kept while reads or writes at offsets move it, and put back.
class position_kept {
public:
    explicit position_kept(HANDLE h) : h_(h) {
        LARGE_INTEGER none{};
        kept_ = SetFilePointerEx(h_, none, &at_, FILE_CURRENT) != 0;
    }
    ~position_kept() {
        if (kept_) {
            SetFilePointerEx(h_, at_, nullptr, FILE_BEGIN);
        }
    }
    position_kept(const position_kept&) = delete;
    position_kept& operator=(const position_kept&) = delete;
    bool kept() const {
        return kept_;
    }

private:
    HANDLE h_;
    LARGE_INTEGER at_{};
    bool kept_ = false;
};

OVERLAPPED at_offset(int64_t offset, std::size_t done) {
    OVERLAPPED where{};
    const uint64_t at = static_cast<uint64_t>(offset) + done;
    where.Offset = static_cast<DWORD>(at & 0xffffffffu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    return where;
}

}  // namespace

int write_all(int fd, const void* bytes, std::size_t size, int64_t offset) {
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) {
        return EBADF;
    }
    std::unique_ptr<position_kept> kept;
    if (offset >= 0) {
        kept.reset(new position_kept(h));
        if (!kept->kept()) {
            return ESPIPE;  // a pipe or console has no offsets
        }
    }
    const unsigned char* from = static_cast<const unsigned char*>(bytes);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t left = size - done;
        const DWORD piece = static_cast<DWORD>(left < most_per_call ? left : most_per_call);
        DWORD wrote = 0;
        OVERLAPPED where = offset >= 0 ? at_offset(offset, done) : OVERLAPPED{};
        if (!WriteFile(h, from + done, piece, &wrote, offset >= 0 ? &where : nullptr)) {
            return errno_of(GetLastError());
        }
        if (wrote == 0) {
            return EIO;
        }
        done += wrote;
    }
    return 0;
}

int write_all_vectors(int fd, iovec* vectors, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        const int reason = write_all(fd, vectors[k].iov_base, vectors[k].iov_len);
        if (reason != 0) {
            return reason;
        }
        vectors[k].iov_base = static_cast<unsigned char*>(vectors[k].iov_base) + vectors[k].iov_len;
        vectors[k].iov_len = 0;
    }
    return 0;
}

int64_t read_all(int fd, void* out, std::size_t size, int64_t offset) {
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    std::unique_ptr<position_kept> kept;
    if (offset >= 0) {
        kept.reset(new position_kept(h));
        if (!kept->kept()) {
            errno = ESPIPE;
            return -1;
        }
    }
    unsigned char* to = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t left = size - done;
        const DWORD piece = static_cast<DWORD>(left < most_per_call ? left : most_per_call);
        DWORD got = 0;
        OVERLAPPED where = offset >= 0 ? at_offset(offset, done) : OVERLAPPED{};
        if (!ReadFile(h, to + done, piece, &got, offset >= 0 ? &where : nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) {
                break;  // the end of the file, or of the pipe: its writer is gone
            }
            errno = errno_of(error);
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return static_cast<int64_t>(done);
}
