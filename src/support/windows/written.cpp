// The record of the files the family wrote into a folder (FOLDER/.cellcut) and the lock on
// the folder (Windows). The record's lines are those of every platform: "SIZE HASH NAME",
// the size in decimal, the hash in 16 hexadecimal digits, the name (UTF-8) to the end of
// the line. No reparse point (a symlink or junction) is followed. A folder cannot be
// locked itself, so the lock is taken on a file of the user's temporary folder named for
// the folder's identity (its volume and file index), whatever path names it. Prints
// nothing.
#include "written.h"

#include "whole_file.h"
#include "windows_support.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include <io.h>
#include <windows.h>
#include <xxhash.h>

const char* const written_record_name = ".cellcut";

namespace {

constexpr const char* record_title = "cellcut written files 1\n";
// A record longer than this is not one of ours (a folder holds a few thousand results).
constexpr int64_t most_record_bytes = 64 << 20;

std::string path_in(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder == ".") {
        return name;
    }
    const char last = folder.back();
    return last == '/' || last == '\\' || (folder.size() == 2 && last == ':') ? folder + name : folder + "/" + name;
}

// A name the record can hold: one line, and a name of the folder itself, not of a path.
bool recordable(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('\n') == std::string::npos &&
           name.find_first_of("/\\:") == std::string::npos && name.find('\0') == std::string::npos;
}

bool read_line_entry(const std::string& line, written_file& out) {
    const char* p = line.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long size = std::strtoull(p, &end, 10);
    if (errno != 0 || end == p || *end != ' ' || *p == '-') {
        return false;
    }
    p = end + 1;
    if (std::strlen(p) < 18 || p[16] != ' ') {
        return false;
    }
    uint64_t hash = 0;
    for (int k = 0; k < 16; ++k) {
        const char c = p[k];
        int v = 0;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else {
            return false;
        }
        hash = hash << 4 | static_cast<uint64_t>(v);
    }
    out.size = size;
    out.hash = hash;
    out.name = p + 17;
    return recordable(out.name);
}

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

// The hash of an open file's bytes, read in pieces; false when a read fails.
bool hash_of_file(HANDLE h, uint64_t& size, uint64_t& hash) {
    XXH3_state_t* state = XXH3_createState();
    if (state == nullptr || XXH3_64bits_reset(state) == XXH_ERROR) {
        XXH3_freeState(state);
        errno = ENOMEM;
        return false;
    }
    static constexpr DWORD piece = 1 << 20;
    std::vector<unsigned char> buffer(piece);
    uint64_t total = 0;
    for (;;) {
        const int64_t n = read_some(h, buffer.data(), piece);
        if (n < 0) {
            const int e = errno;
            XXH3_freeState(state);
            errno = e;
            return false;
        }
        if (n == 0) {
            break;
        }
        XXH3_64bits_update(state, buffer.data(), static_cast<std::size_t>(n));
        total += static_cast<uint64_t>(n);
    }
    hash = XXH3_64bits_digest(state);
    size = total;
    XXH3_freeState(state);
    return true;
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

uint64_t content_hash(const void* bytes, std::size_t size) {
    return XXH3_64bits(bytes, size);
}

const written_file* find_written(const written_record& record, const std::string& name) {
    for (const written_file& f : record.files) {
        if (f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

int load_written(const std::string& folder, written_record& out) {
    out.folder = folder;
    out.files.clear();
    uint64_t size = 0;
    const HANDLE h = open_regular(path_in(folder, written_record_name), size);
    if (h == INVALID_HANDLE_VALUE) {
        return errno == ENOENT ? 0 : errno;
    }
    if (size > static_cast<uint64_t>(most_record_bytes)) {
        CloseHandle(h);
        return EFBIG;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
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
    if (text.compare(0, std::strlen(record_title), record_title) != 0) {
        return 0;  // not a record of ours: nothing in it counts as written
    }
    std::size_t at = std::strlen(record_title);
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            break;  // a line cut short is not taken
        }
        written_file entry;
        if (read_line_entry(text.substr(at, end - at), entry)) {
            note_written_hash(out, entry.name, entry.size, entry.hash);
        }
        at = end + 1;
    }
    return 0;
}

written_state state_of(const written_record& record, const std::string& name) {
    const std::string path = path_in(record.folder, name);
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!look_at(path, info)) {
        return errno == ENOENT ? written_state::missing : written_state::changed;
    }
    const written_file* entry = find_written(record, name);
    if (entry == nullptr) {
        return written_state::not_ours;
    }
    const uint64_t size_now = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    if (!regular(info.dwFileAttributes) || size_now != entry->size) {
        return written_state::changed;
    }
    uint64_t opened_size = 0;
    const HANDLE h = open_regular(path, opened_size);
    if (h == INVALID_HANDLE_VALUE) {
        return written_state::changed;
    }
    uint64_t size = 0;
    uint64_t hash = 0;
    const bool read = hash_of_file(h, size, hash);
    CloseHandle(h);
    return read && size == entry->size && hash == entry->hash ? written_state::as_written : written_state::changed;
}

void note_written(written_record& record, const std::string& name, const void* bytes, std::size_t size) {
    note_written_hash(record, name, static_cast<uint64_t>(size), content_hash(bytes, size));
}

void note_written_hash(written_record& record, const std::string& name, uint64_t size, uint64_t hash) {
    if (!recordable(name)) {
        return;  // a name the record cannot hold is never taken as written: it is kept
    }
    for (written_file& f : record.files) {
        if (f.name == name) {
            f.size = size;
            f.hash = hash;
            return;
        }
    }
    record.files.push_back({name, size, hash});
}

int note_file_as_it_is(written_record& record, const std::string& name) {
    uint64_t opened_size = 0;
    const HANDLE h = open_regular(path_in(record.folder, name), opened_size);
    if (h == INVALID_HANDLE_VALUE) {
        return errno;
    }
    uint64_t size = 0;
    uint64_t hash = 0;
    const bool read = hash_of_file(h, size, hash);
    const int e = errno;
    CloseHandle(h);
    if (!read) {
        return e;
    }
    note_written_hash(record, name, size, hash);
    return 0;
}

void forget_written(written_record& record, const std::string& name) {
    for (std::size_t k = 0; k < record.files.size(); ++k) {
        if (record.files[k].name == name) {
            record.files.erase(record.files.begin() + static_cast<std::ptrdiff_t>(k));
            return;
        }
    }
}

int save_written(const written_record& record) {
    const std::string path = path_in(record.folder, written_record_name);
    if (record.files.empty()) {
        if (!remove_file(path) && errno != ENOENT) {
            return errno;
        }
        return 0;
    }
    std::string text = record_title;
    char line[64];
    for (const written_file& f : record.files) {
        std::snprintf(line, sizeof line, "%" PRIu64 " %016" PRIx64 " ", f.size, f.hash);
        text += line;
        text += f.name;
        text += '\n';
    }
    return put_whole_file(path.c_str(), text.data(), text.size());
}

written_state remove_if_as_written(written_record& record, const std::string& name) {
    const written_state state = state_of(record, name);
    if (state == written_state::missing) {
        forget_written(record, name);
        return state;
    }
    if (state != written_state::as_written) {
        return state;
    }
    if (!remove_file(path_in(record.folder, name)) && errno != ENOENT) {
        return written_state::as_written;
    }
    forget_written(record, name);
    return written_state::missing;
}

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
