// What the record of written files asks of the file system, and the lock on a folder, on
// Windows. No reparse point (a symlink or junction) is followed. A folder cannot be locked
// itself, so the lock is taken on a file of the user's temporary folder named for the
// folder's identity (its volume and file index), whatever path names it.
#include "written.h"
#include "written_files.h"

#include "windows_support.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

#include <io.h>
#include <windows.h>

namespace {

bool regular(DWORD attributes) {
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Opens PATH for reading only when it is a regular file (no reparse point followed), its
// size in `size`. INVALID_HANDLE_VALUE with errno set otherwise.
HANDLE open_regular(const std::string& path, uint64_t& size) {
    std::wstring wide;
    if (!wide_path(path, wide)) {
        errno = EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return h;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) || !regular(info.dwFileAttributes)) {
        CloseHandle(h);
        errno = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ELOOP : EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    return h;
}

// Reads up to `want` bytes; the count read, or -1 with errno set.
int64_t read_some(HANDLE h, void* to, DWORD want) {
    DWORD got = 0;
    if (!ReadFile(h, to, want, &got, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) {
            return 0;
        }
        errno = errno_of(error);
        return -1;
    }
    return got;
}

// What is under PATH, its reparse point not followed: false with errno set when nothing
// can be said (ENOENT when there is nothing).
bool look_at(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA& info) {
    std::wstring wide;
    if (!wide_path(path, wide)) {
        errno = EINVAL;
        return false;
    }
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &info)) {
        const DWORD error = GetLastError();
        errno = errno_of(error);
        return false;
    }
    return true;
}

bool remove_file(const std::string& path) {
    std::wstring wide;
    if (!wide_path(path, wide)) {
        errno = EINVAL;
        return false;
    }
    if (!DeleteFileW(wide.c_str())) {
        errno = errno_of(GetLastError());
        return false;
    }
    return true;
}

}  // namespace

namespace written_files {

const char* const path_characters = "/\\:";

bool ends_in_separator(const std::string& folder) {
    const char last = folder.empty() ? 0 : folder.back();
    return last == '/' || last == '\\' || (folder.size() == 2 && last == ':');
}

int read_whole(const std::string& path, int64_t most, std::string& text) {
    uint64_t size = 0;
    const HANDLE h = open_regular(path, size);
    if (h == INVALID_HANDLE_VALUE) {
        return errno;
    }
    if (size > static_cast<uint64_t>(most)) {
        CloseHandle(h);
        return EFBIG;
    }
    text.assign(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const int64_t n = read_some(h, &text[got], static_cast<DWORD>(text.size() - got));
        if (n < 0) {
            const int e = errno;
            CloseHandle(h);
            return e;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    CloseHandle(h);
    text.resize(got);
    return 0;
}

int look_at(const std::string& path, bool& is_regular, uint64_t& size) {
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!::look_at(path, info)) {
        return errno;
    }
    is_regular = regular(info.dwFileAttributes);
    size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    return 0;
}

int hash_of(const std::string& path, uint64_t& size, uint64_t& hash) {
    uint64_t opened_size = 0;
    const HANDLE h = open_regular(path, opened_size);
    if (h == INVALID_HANDLE_VALUE) {
        return errno;
    }
    const bool read = hash_of_reads(
        [h](unsigned char* to, std::size_t want) {
            return read_some(h, to, static_cast<DWORD>(want < (1u << 30) ? want : (1u << 30)));
        },
        size, hash);
    const int e = errno;
    CloseHandle(h);
    return read ? 0 : e;
}

int remove(const std::string& path) {
    return remove_file(path) ? 0 : errno;
}

}  // namespace written_files

folder_lock::~folder_lock() {
    release_folder(*this);
}

void release_folder(folder_lock& lock) {
    if (lock.fd >= 0) {
        _close(lock.fd);  // closing the handle releases its lock
        lock.fd = -1;
    }
}

namespace {

// The file whose lock stands for the folder's: in the user's temporary folder, named for
// the folder's volume and file index. Returns 0 or an errno value.
int lock_file_of(const std::string& folder, std::wstring& out) {
    std::wstring wide;
    if (!wide_path(folder.empty() ? "." : folder, wide)) {
        return EINVAL;
    }
    const HANDLE dir = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE) {
        return errno_of(GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(dir, &info) != 0;
    const DWORD error = GetLastError();
    CloseHandle(dir);
    if (!known) {
        return errno_of(error);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ENOTDIR;
    }
    wchar_t temporary[MAX_PATH + 2];
    const DWORD length = GetTempPathW(MAX_PATH + 2, temporary);
    if (length == 0 || length > MAX_PATH + 1) {
        return ENOENT;
    }
    out.assign(temporary, length);
    out += L"cellcut-locks";
    if (!CreateDirectoryW(out.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return errno_of(GetLastError());
    }
    wchar_t name[64];
    std::swprintf(name, 64, L"\\%08lx-%08lx%08lx.lock", static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
    out += name;
    return 0;
}

}  // namespace

int lock_folder(const std::string& folder, bool wait, folder_lock& lock) {
    release_folder(lock);
    std::wstring name;
    const int reason = lock_file_of(folder, name);
    if (reason != 0) {
        return reason;
    }
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return errno_of(GetLastError());
    }
    OVERLAPPED where{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY), 0, 1, 0, &where)) {
        const DWORD error = GetLastError();
        CloseHandle(h);
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK : errno_of(error);
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return EMFILE;
    }
    lock.fd = fd;
    return 0;
}
