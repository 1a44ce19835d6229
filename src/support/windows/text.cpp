// UTF-8 and UTF-16 names, the system's error codes, the command line, the standard
// streams' mode, free space and the names files have on disk (Windows). Prints nothing.
#include "windows_support.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <io.h>

#include <windows.h>
#include <shellapi.h>

// Converts in two passes, one that measures and one that fills. MB_ERR_INVALID_CHARS makes
// malformed UTF-8 fail instead of turning into replacement characters that would name another
// file.
bool widen(const std::string& utf8, std::wstring& out) {
    out.clear();
    // MultiByteToWideChar refuses a length of 0, so empty text has to succeed here.
    if (utf8.empty()) {
        return true;
    }
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) {
        return false;
    }
    const int size = static_cast<int>(utf8.size());
    const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (wide <= 0) {
        return false;
    }
    out.resize(static_cast<std::size_t>(wide));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, &out[0], wide) == wide;
}

// Has no failure result of its own: an empty string means either empty input or a failed
// conversion. An unpaired surrogate becomes U+FFFD, so such a name does not convert back to
// itself.
std::string narrow(const wchar_t* wide, std::size_t count) {
    std::string out;
    // One UTF-16 unit takes at most 3 bytes of UTF-8 (a surrogate pair takes 4 for its two), so
    // under this bound the byte count fits an int.
    if (count == 0 || count > static_cast<std::size_t>(INT32_MAX / 3)) {
        return out;
    }
    const int size = static_cast<int>(count);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return out;
    }
    out.resize(static_cast<std::size_t>(bytes));
    if (WideCharToMultiByte(CP_UTF8, 0, wide, size, &out[0], bytes, nullptr, nullptr) != bytes) {
        out.clear();
    }
    return out;
}

namespace {

bool separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Whether a wide path names a place from a root of its own: "C:\..." or "\\server\...".
bool drive_absolute(const std::wstring& p) {
    return p.size() >= 3 && p[1] == L':' && separator(p[2]);
}

}  // namespace

// An embedded NUL is refused because c_str() would end the name there and reach a different file.
bool wide_path(const std::string& utf8, std::wstring& out) {
    if (utf8.find('\0') != std::string::npos || !widen(utf8, out)) {
        return false;
    }
    // The "\\?\" form takes '/' as an ordinary character, and the prefix tests below look for
    // backslashes only.
    for (wchar_t& c : out) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    // past MAX_PATH a name needs the "\\?\" form, which takes it as it is: the full name
    // ("." and ".." resolved) first
    constexpr std::size_t short_enough = MAX_PATH - 12;
    // With MAX_PATH at 260 the bound is 248: 247 characters pass unchanged, 248 are expanded. A
    // name already in the long form is left alone.
    if (out.size() >= short_enough && out.compare(0, 4, L"\\\\?\\") != 0) {
        const DWORD size = GetFullPathNameW(out.c_str(), 0, nullptr, nullptr);
        if (size == 0) {
            return true;  // the system says why when the name is used
        }
        std::wstring full(size, L'\0');
        // The measuring call counts the terminating NUL and this one does not, so success gives
        // got < size. A larger value means the full name grew in between, as when the current
        // directory changes.
        const DWORD got = GetFullPathNameW(out.c_str(), size, &full[0], nullptr);
        if (got == 0 || got >= size) {
            return true;
        }
        full.resize(got);
        // "C:\a\b" becomes "\\?\C:\a\b"; "\\server\share\b" loses its two leading backslashes and
        // becomes "\\?\UNC\server\share\b".
        if (drive_absolute(full)) {
            out = L"\\\\?\\" + full;
        } else if (full.compare(0, 2, L"\\\\") == 0) {
            out = L"\\\\?\\UNC\\" + full.substr(2);
        }
    }
    return true;
}

// Gives the index where the last component begins: 7 for "C:\dir\a.txt", 2 for "C:a.txt", 0 for
// "a.txt". A path that ends in a separator gives its own size, hence an empty name.
std::size_t name_start(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash != std::string::npos) {
        return slash + 1;
    }
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        return 2;
    }
    return 0;
}

// "a.txt" gives ".", "dir/a.txt" gives "dir", "C:\a.txt" gives "C:\" and "C:a.txt" gives "C:".
std::string folder_of(const std::string& path) {
    const std::size_t start = name_start(path);
    if (start == 0) {
        return ".";
    }
    std::string folder = path.substr(0, start);
    if (folder.back() == '/' || folder.back() == '\\') {
        // a separator that begins the path, or follows its drive, is its root
        const bool root = folder.size() == 1 || (folder.size() == 3 && folder[1] == ':');
        // Without its separator "C:\" would mean the drive's current folder, and "/" would become
        // empty.
        if (!root) {
            folder.pop_back();
        }
    }
    return folder;
}

// Never returns 0, even for an error code of 0, so a caller that takes 0 for success cannot
// mistake a failure for it.
int errno_of(unsigned long error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
        return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
        return ENOSYS;
    default:
        return EIO;
    }
}

std::vector<std::string> arguments_of(const wchar_t* command_line) {
    std::vector<std::string> out;
    int count = 0;
    wchar_t** words = CommandLineToArgvW(command_line, &count);
    if (words == nullptr) {
        return out;
    }
    for (int k = 0; k < count; ++k) {
        out.push_back(narrow(words[k], wcslen(words[k])));
    }
    // The words and their pointer array are one allocation, freed by this single call.
    LocalFree(words);
    return out;
}

// On false, argc and argv keep what they had. On true, argv points into the static vectors and
// holds until the next successful call.
bool utf8_command_line(int& argc, char**& argv) {
    static std::vector<std::string> words;
    static std::vector<char*> pointers;
    const wchar_t* line = GetCommandLineW();
    if (line == nullptr) {
        return false;
    }
    std::vector<std::string> got = arguments_of(line);
    if (got.empty() || got.size() > static_cast<std::size_t>(INT32_MAX - 1)) {
        return false;
    }
    words = std::move(got);
    pointers.clear();
    for (std::string& w : words) {
        // Pointers are taken only once the words are in their final place: a short string keeps
        // its characters inside the object, so moving it would leave them dangling.
        pointers.push_back(&w[0]);
    }
    // argv[argc] must be null; argc does not count it.
    pointers.push_back(nullptr);
    argc = static_cast<int>(words.size());
    argv = pointers.data();
    return true;
}

// In text mode the C runtime writes "\n" as "\r\n" and drops the "\r" again on reading, which
// would alter binary data.
void binary_standard_streams() {
    for (FILE* stream : {stdin, stdout, stderr}) {
        const int fd = _fileno(stream);
        if (fd >= 0) {
            _setmode(fd, _O_BINARY);  // a closed stream keeps its mode: nothing goes through it
        }
    }
}

// Counts the bytes available to the calling user, which a quota can make fewer than the disk has
// free. A failure is -1 with errno set.
int64_t free_space_of(const std::string& folder) {
    std::wstring wide;
    if (!wide_path(folder.empty() ? "." : folder, wide)) {
        errno = EINVAL;
        return -1;
    }
    // the folder as a folder: GetDiskFreeSpaceExW wants its name to end in a separator
    if (wide.back() != L'\\') {
        wide += L'\\';
    }
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) {
        errno = errno_of(GetLastError());
        return -1;
    }
    // Capped, since a larger value would turn negative and read as a failure.
    return available.QuadPart > static_cast<ULONGLONG>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(available.QuadPart);
}

// Corrects the last component only: "dir/README.TXT" gives "dir/ReadMe.txt" when the disk has it
// so, with the folder part as typed. Whatever cannot be looked up comes back unchanged.
std::string name_as_on_disk(const std::string& path) {
    std::wstring wide;
    const std::size_t start = name_start(path);
    const std::string name = path.substr(start);
    // FindFirstFileW takes '*' and '?' as wildcards and could answer with some other file's name.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("*?") != std::string::npos ||
        !wide_path(path, wide)) {
        return path;
    }
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(wide.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return path;
    }
    FindClose(search);
    const std::string on_disk = narrow(found.cFileName, wcslen(found.cFileName));
    return on_disk.empty() ? path : path.substr(0, start) + on_disk;
}
