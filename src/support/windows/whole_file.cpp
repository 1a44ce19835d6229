// Puts files in place whole or not at all (Windows): each file is written under a hidden
// name beside its final one (".NAME.PID", hidden too for Explorer) and moved over the final
// name in one step with MoveFileExW. Its writer holds a lock on a byte far past any end of
// the file for as long as it has the file open, which the system drops when the writer is
// gone however it ended: a sweeper that gets the lock without waiting knows the file is
// abandoned, and removes it through its own handle, so never another file that took the
// name. A console event that ends the program (Ctrl-C, Ctrl-Break, the console closed, a
// log-off or shutdown) marks the hidden files of the writes under way for deletion before
// the event takes its course. Prints nothing.
#include "whole_file.h"
#include "whole_file_parts.h"

#include "cellcut.h"
#include "windows_support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <vector>

#include <io.h>
#include <windows.h>

namespace {

// ---- the names a console event removes ----

// One entry per write under way; the handle is the writer's, opened with DELETE access, so
// the file under it is marked for deletion through it whatever has the name now.
struct partial_slot {
    bool claimed = false;
    HANDLE named = INVALID_HANDLE_VALUE;  // set while the write has its hidden name
};
constexpr int slot_count = 64;
partial_slot slots[slot_count];
// Held by the writers while they name, move or drop a file, and by the console event's
// thread while it marks the files.
std::mutex slots_lock;

int claim_slot() {
    std::lock_guard<std::mutex> hold(slots_lock);
    for (int k = 0; k < slot_count; ++k) {
        if (!slots[k].claimed) {
            slots[k].claimed = true;
            slots[k].named = INVALID_HANDLE_VALUE;
            return k;
        }
    }
    return -1;
}

void release_slot(int& slot) {
    if (slot >= 0) {
        std::lock_guard<std::mutex> hold(slots_lock);
        slots[slot] = partial_slot{};
    }
    slot = -1;
}

// Marks the file of an open handle for deletion when its last handle is closed (at the
// latest, when the process ends). False when the system refused.
bool delete_through(HANDLE h) {
    FILE_DISPOSITION_INFO gone{};
    gone.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone) != 0;
}

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
        std::lock_guard<std::mutex> hold(slots_lock);
        for (partial_slot& s : slots) {
            if (s.claimed && s.named != INVALID_HANDLE_VALUE) {
                delete_through(s.named);
            }
        }
        break;
    }
    default:
        break;
    }
    return FALSE;  // the handlers before this one, then the system's: the process ends
}

// ---- the locks of hidden files ----

// The byte a writer locks: far past the end of any file, so that no read or write of the
// file's bytes meets the lock.
constexpr DWORD lock_offset_high = 0x7fffffff;

bool lock_byte(HANDLE h) {
    OVERLAPPED where{};
    where.OffsetHigh = lock_offset_high;
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) != 0;
}

// The writer's lock on its own file. A sweeper holds the lock only for as long as it takes
// to mark the file, so a conflict is waited out for a while.
bool lock_as_writer(HANDLE h) {
    for (int k = 0; k < 200; ++k) {
        if (lock_byte(h)) {
            return true;
        }
        Sleep(1);
    }
    return false;
}

bool delete_pending(HANDLE h) {
    FILE_STANDARD_INFO info{};
    return GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) && info.DeletePending;
}

enum class abandoned_test { gone, removed, kept };

// Removes the hidden file `name` when its writer is gone: the lock can be had without
// waiting. The file is removed through the handle that holds the lock, so it is the file
// that was tested, whatever happens to the name meanwhile.
abandoned_test remove_if_abandoned(const std::wstring& name) {
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? abandoned_test::gone : abandoned_test::kept;
    }
    abandoned_test result = abandoned_test::kept;
    BY_HANDLE_FILE_INFORMATION info;
    const bool regular = GetFileInformationByHandle(h, &info) &&
                         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    if (regular && lock_byte(h) && delete_through(h)) {
        result = abandoned_test::removed;
    }
    CloseHandle(h);  // the lock goes with the handle
    return result;
}

// ---- writing ----

// The hidden name of `f` with tag `k`: ".NAME.PID", then ".NAME.PID-K".
std::string hidden_name(const whole_file& f, int k) {
    const std::size_t start = name_start(f.name);
    std::string tag = std::to_string(static_cast<unsigned long>(GetCurrentProcessId()));
    if (k > 0) {
        tag += "-" + std::to_string(k);
    }
    return f.name.substr(0, start) + "." + f.name.substr(start) + "." + tag;
}

constexpr int max_tags = 16;
constexpr int max_attempts = 64;

HANDLE handle_of(const whole_file& f) {
    return f.fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(f.fd)) : INVALID_HANDLE_VALUE;
}

// Creates the file under a hidden name that this process alone holds, locked, and enters
// it in its slot (f.fd set). A name held by a writer that is gone is taken over; one held
// by a live writer is left to it, and the next tag tried.
int take_hidden_name(whole_file& f) {
    int tag = 0;
    for (int attempt = 0; attempt < max_attempts && tag < max_tags; ++attempt) {
        f.partial = hidden_name(f, tag);
        std::wstring wide;
        if (!wide_path(f.partial, wide)) {
            return EINVAL;
        }
        std::unique_lock<std::mutex> hold(slots_lock);
        const HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            hold.unlock();
            // something has the name: a file (one on its way out refuses the open), or a
            // folder
            const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                               (error == ERROR_ACCESS_DENIED && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES);
            if (!taken) {
                return errno_of(error);
            }
            if (remove_if_abandoned(wide) == abandoned_test::kept) {
                ++tag;
            }
            continue;
        }
        // Until the lock is held a sweeper may take the new file for an abandoned one and
        // mark it for deletion: then it is dropped and the name tried again.
        if (!lock_as_writer(h) || delete_pending(h)) {
            CloseHandle(h);
            continue;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            delete_through(h);
            CloseHandle(h);
            return EMFILE;
        }
        f.fd = fd;
        slots[f.slot].named = h;
        return 0;
    }
    return EEXIST;
}

}  // namespace

// Drops the hidden file of `f`, if it still has one, and closes it.
void drop_whole_file(whole_file& f) {
    {
        std::lock_guard<std::mutex> hold(slots_lock);
        if (f.fd >= 0) {
            delete_through(handle_of(f));
            _close(f.fd);
            f.fd = -1;
        }
        if (f.slot >= 0) {
            slots[f.slot].named = INVALID_HANDLE_VALUE;
        }
    }
    release_slot(f.slot);
}

namespace {

bool is_folder(const std::wstring& name) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

void prepare_whole_file_signals() {
    static std::once_flag done;
    std::call_once(done, [] { SetConsoleCtrlHandler(on_console_event, TRUE); });
}

void restore_whole_file_signals() {
    prepare_whole_file_signals();
    // the handler added last is called first: this one again before a library's
    SetConsoleCtrlHandler(on_console_event, FALSE);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool block_whole_file_signals(sigset_t* before) {
    // console events come on a thread of their own, never in the middle of another
    if (before != nullptr) {
        *before = 0;
    }
    return true;
}

int sweep_dead_partials(const char* folder, const std::function<bool(const std::string&)>& wanted) {
    std::string where = folder && *folder ? folder : ".";
    std::wstring pattern;
    if (!wide_path(where, pattern)) {
        errno = EINVAL;
        return -1;
    }
    if (pattern.back() != L'\\' && pattern.back() != L':') {
        pattern += L'\\';
    }
    const std::wstring prefix = pattern;
    pattern += L".*";
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) {
            return 0;  // a folder without hidden names
        }
        errno = errno_of(error);
        return -1;
    }
    std::vector<std::wstring> hidden;
    do {
        const std::string name = narrow(entry.cFileName, wcslen(entry.cFileName));
        const std::string final_name = final_name_of(name);
        if (!final_name.empty() && wanted(final_name)) {
            hidden.push_back(entry.cFileName);
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    int removed = 0;
    for (const std::wstring& name : hidden) {
        if (remove_if_abandoned(prefix + name) == abandoned_test::removed) {
            ++removed;
        }
    }
    return removed;
}

int begin_whole_file(const char* name, whole_file& f) {
    f = whole_file{};
    f.name = name;
    const std::string base = f.name.substr(name_start(f.name));
    f.folder = folder_of(f.name);
    f.partial = hidden_name(f, 0);
    if (base.empty() || base == "." || base == "..") {
        return EISDIR;
    }
    std::wstring wide;
    if (!wide_path(f.name, wide)) {
        return EINVAL;
    }
    prepare_whole_file_signals();
    f.slot = claim_slot();
    if (f.slot < 0) {
        return EMFILE;
    }
    const int reason = take_hidden_name(f);
    if (reason != 0) {
        release_slot(f.slot);
    }
    return reason;
}

// The file loses the attribute that hid it, is moved over its final name (the move
// written through to the disk before it returns), and is closed.
int finish_whole_file(whole_file& f) {
    if (f.fd < 0) {
        return EBADF;
    }
    std::wstring from;
    std::wstring to;
    if (!wide_path(f.partial, from) || !wide_path(f.name, to)) {
        drop_whole_file(f);
        return EINVAL;
    }
    const HANDLE h = handle_of(f);
    FILE_BASIC_INFO shown{};
    shown.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    int reason = 0;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &shown, sizeof shown)) {
        reason = errno_of(GetLastError());
    } else {
        std::lock_guard<std::mutex> hold(slots_lock);
        if (delete_pending(h)) {
            reason = EINTR;  // an event that ends the program took it
        } else if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = GetLastError();
            reason = is_folder(to) ? EISDIR : errno_of(error);
        } else {
            slots[f.slot].named = INVALID_HANDLE_VALUE;
            _close(f.fd);
            f.fd = -1;
        }
    }
    if (reason != 0) {
        drop_whole_file(f);
        return reason;
    }
    release_slot(f.slot);
    return 0;
}

void abandon_whole_file(whole_file& f) {
    drop_whole_file(f);
}
