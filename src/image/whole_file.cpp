// Puts files in place whole or not at all: written without a name where the file system
// allows it (O_TMPFILE, named through /proc with linkat), elsewhere under a hidden name
// beside the final one, then renamed. An interrupt removes the hidden files of the
// writes under way before the signal takes its course. Prints nothing.
#include "whole_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- the names an interrupt removes ----

// One entry per write under way: the hidden name it may exist under. The handler reads
// only `used` and the name, both set before `used` and cleared after it.
constexpr int slot_count = 64;
constexpr std::size_t max_name = 4096;
struct partial_slot {
    volatile sig_atomic_t used;
    char name[max_name];
};
partial_slot slots[slot_count];
std::mutex slots_lock;

int claim_slot(const std::string& partial) {
    std::lock_guard<std::mutex> hold(slots_lock);
    for (int k = 0; k < slot_count; ++k) {
        if (!slots[k].used) {
            std::memcpy(slots[k].name, partial.c_str(), partial.size() + 1);
            slots[k].used = 1;
            return k;
        }
    }
    return -1;
}

void release_slot(int& slot) {
    if (slot >= 0) {
        std::lock_guard<std::mutex> hold(slots_lock);
        slots[slot].used = 0;
    }
    slot = -1;
}

const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t cleanup_signal_count = sizeof cleanup_signals / sizeof cleanup_signals[0];
struct sigaction previous_actions[cleanup_signal_count];

// Removes the hidden files of the writes under way, then lets the signal do what it did
// before (the library's own handler in a window run, else the default: the process ends
// by the signal). Only async-signal-safe calls.
void on_cleanup_signal(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    for (int k = 0; k < slot_count; ++k) {
        if (slots[k].used) {
            unlink(slots[k].name);
        }
    }
    for (std::size_t k = 0; k < cleanup_signal_count; ++k) {
        if (cleanup_signals[k] != sig) {
            continue;
        }
        const struct sigaction& before = previous_actions[k];
        if (before.sa_handler == SIG_DFL) {
            // the signal is blocked while this runs, so it ends the process on return
            sigaction(sig, &before, nullptr);
            raise(sig);
        } else if (before.sa_handler != SIG_IGN) {
            if (before.sa_flags & SA_SIGINFO) {
                before.sa_sigaction(sig, info, context);
            } else {
                before.sa_handler(sig);
            }
        }
    }
    errno = saved_errno;
}

// ---- writing ----

bool can_name_unnamed_files() {
    static const bool usable = access("/proc/self/fd", X_OK) == 0;
    return usable;
}

// Writes every byte or fails at the first error: a disk that is full or a file-size
// limit ends the file at once. Returns 0 or the errno value.
int write_all(int fd, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return EIO;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int write_all_vectors(int fd, iovec* vectors, std::size_t count) {
    for (;;) {
        while (count > 0 && vectors->iov_len == 0) {
            ++vectors;
            --count;
        }
        if (count == 0) {
            return 0;
        }
        const int n = count < IOV_MAX ? static_cast<int>(count) : IOV_MAX;
        ssize_t written = writev(fd, vectors, n);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return errno;
        }
        if (written == 0) {
            return EIO;
        }
        std::size_t left = static_cast<std::size_t>(written);
        while (count > 0 && left >= vectors->iov_len) {
            left -= vectors->iov_len;
            ++vectors;
            --count;
        }
        if (count > 0) {
            vectors->iov_base = static_cast<unsigned char*>(vectors->iov_base) + left;
            vectors->iov_len -= left;
        }
    }
}

// Gives the hidden file its final name, replacing an older file of that name.
int rename_partial(whole_file& f) {
    if (rename(f.partial.c_str(), f.name.c_str()) == 0) {
        return 0;
    }
    const int reason = errno;
    unlink(f.partial.c_str());
    return reason;
}

// The end of a file that failed or was dropped: closed, no name left, its slot free.
void drop(whole_file& f) {
    if (f.fd >= 0) {
        close(f.fd);
        f.fd = -1;
        if (!f.unnamed) {
            unlink(f.partial.c_str());
        }
    }
    release_slot(f.slot);
}

}  // namespace

void prepare_whole_file_signals() {
    static std::once_flag done;
    std::call_once(done, [] {
        std::signal(SIGXFSZ, SIG_IGN);
        for (std::size_t k = 0; k < cleanup_signal_count; ++k) {
            struct sigaction action;
            std::memset(&action, 0, sizeof action);
            action.sa_sigaction = on_cleanup_signal;
            action.sa_flags = SA_SIGINFO | SA_RESTART;
            sigemptyset(&action.sa_mask);
            if (sigaction(cleanup_signals[k], nullptr, &previous_actions[k]) == 0 &&
                previous_actions[k].sa_handler != SIG_IGN) {
                sigaction(cleanup_signals[k], &action, nullptr);
            }
        }
    });
}

int begin_whole_file(const char* name, whole_file& f) {
    f = whole_file{};
    f.name = name;
    const std::size_t slash = f.name.rfind('/');
    const std::string base = slash == std::string::npos ? f.name : f.name.substr(slash + 1);
    f.folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : f.name.substr(0, slash));
    const std::string prefix = slash == std::string::npos ? "" : f.name.substr(0, slash + 1);
    f.partial = prefix + "." + base + "." + std::to_string(static_cast<long>(getpid()));
    if (base.empty()) {
        return EISDIR;
    }
    if (f.partial.size() >= max_name) {
        return ENAMETOOLONG;
    }
    prepare_whole_file_signals();
    f.slot = claim_slot(f.partial);
    if (f.slot < 0) {
        return EMFILE;
    }
    // Where the file system allows it the file has no name while it is written, so that a
    // program killed then (even by SIGKILL) leaves nothing; elsewhere it is written under
    // its hidden name.
    if (can_name_unnamed_files()) {
        f.fd = open(f.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (f.fd >= 0) {
            f.unnamed = true;
            return 0;
        }
    }
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    f.fd = open(f.partial.c_str(), flags, 0666);
    if (f.fd < 0 && errno == EEXIST) {
        // left by a killed run that had this process number
        unlink(f.partial.c_str());
        f.fd = open(f.partial.c_str(), flags, 0666);
    }
    if (f.fd < 0) {
        const int reason = errno;
        release_slot(f.slot);
        return reason;
    }
    return 0;
}

int write_whole_file(whole_file& f, const void* bytes, std::size_t size) {
    if (f.fd < 0) {
        return EBADF;
    }
    const int reason = write_all(f.fd, static_cast<const unsigned char*>(bytes), size);
    if (reason != 0) {
        drop(f);
    }
    return reason;
}

int write_whole_file_vectors(whole_file& f, iovec* vectors, std::size_t count) {
    if (f.fd < 0) {
        return EBADF;
    }
    const int reason = write_all_vectors(f.fd, vectors, count);
    if (reason != 0) {
        drop(f);
    }
    return reason;
}

// An unnamed file must stay open to be named, so a second descriptor keeps it while the
// first one is closed: the close reports what a file system reports only then, before
// the file has a name.
int finish_whole_file(whole_file& f) {
    if (f.fd < 0) {
        return EBADF;
    }
    int reason = 0;
    if (!f.unnamed) {
        const int fd = f.fd;
        f.fd = -1;
        if (close(fd) != 0) {
            reason = errno;
            unlink(f.partial.c_str());
        } else {
            reason = rename_partial(f);
        }
        release_slot(f.slot);
        return reason;
    }
    const int keep = fcntl(f.fd, F_DUPFD_CLOEXEC, 0);
    const int fd = f.fd;
    f.fd = -1;
    if (close(fd) != 0 || keep < 0) {
        reason = errno != 0 ? errno : EIO;
        if (keep >= 0) {
            close(keep);
        }
        release_slot(f.slot);
        return reason;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", keep);
    if (linkat(AT_FDCWD, path, AT_FDCWD, f.name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        reason = errno;
        if (reason == EEXIST) {
            // an older file (or anything else) has the name: the file gets its hidden name
            // first and then replaces it in one step
            bool linked = linkat(AT_FDCWD, path, AT_FDCWD, f.partial.c_str(), AT_SYMLINK_FOLLOW) == 0;
            if (!linked && errno == EEXIST) {
                unlink(f.partial.c_str());  // left by a killed run that had this process number
                linked = linkat(AT_FDCWD, path, AT_FDCWD, f.partial.c_str(), AT_SYMLINK_FOLLOW) == 0;
            }
            reason = linked ? rename_partial(f) : errno;
        }
    }
    close(keep);
    release_slot(f.slot);
    return reason;
}

void abandon_whole_file(whole_file& f) {
    drop(f);
}

int put_whole_file(const char* name, const void* bytes, std::size_t size) {
    whole_file f;
    int reason = begin_whole_file(name, f);
    if (reason == 0) {
        reason = write_whole_file(f, bytes, size);
    }
    if (reason == 0) {
        reason = finish_whole_file(f);
    }
    return reason;
}
