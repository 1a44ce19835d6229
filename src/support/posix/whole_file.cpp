// Puts files in place whole or not at all: written without a name where the file system
// allows it (O_TMPFILE, named through /proc with linkat), elsewhere under a hidden name
// beside the final one, then renamed. A hidden name is locked by its writer while it
// exists; an interrupt removes the hidden files of the writes under way before the
// signal takes its course, and a sweep removes those whose writers are gone. Prints
// nothing.
#include "whole_file.h"
#include "whole_file_parts.h"

#include "cellcut.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// ---- the names an interrupt removes ----

// One entry per write under way. `state` says whether the write has a hidden name now;
// the name and the device and inode of the file under it are set before `state` says
// so, and the handler removes the name only while it still is that file.
enum slot_state : int { slot_free = 0, slot_claimed = 1, slot_named = 2 };
constexpr int slot_count = 64;
constexpr std::size_t max_name = 4096;
struct partial_slot {
    std::atomic<int> state;
    dev_t device;
    ino_t inode;
    char name[max_name];
};
// A lock-free atomic is safe both between the writing threads and in the handler.
static_assert(std::atomic<int>::is_always_lock_free, "the slots' state must be lock-free");
partial_slot slots[slot_count];
std::mutex slots_lock;

int claim_slot() {
    std::lock_guard<std::mutex> hold(slots_lock);
    for (int k = 0; k < slot_count; ++k) {
        if (slots[k].state == slot_free) {
            slots[k].state = slot_claimed;
            return k;
        }
    }
    return -1;
}

void release_slot(int& slot) {
    if (slot >= 0) {
        std::lock_guard<std::mutex> hold(slots_lock);
        slots[slot].state = slot_free;
    }
    slot = -1;
}

// The hidden name `name` now holds the file `info` describes.
void mark_named(int slot, const std::string& name, const struct stat& info) {
    partial_slot& s = slots[slot];
    std::memcpy(s.name, name.c_str(), name.size() + 1);
    s.device = info.st_dev;
    s.inode = info.st_ino;
    s.state = slot_named;
}

void mark_unnamed(int slot) {
    if (slot >= 0) {
        slots[slot].state = slot_claimed;
    }
}

// Whether `name` is the file of `slot`: the one this process created under it.
bool slot_file_is_under(const partial_slot& s, const char* name) {
    struct stat now;
    return lstat(name, &now) == 0 && now.st_dev == s.device && now.st_ino == s.inode;
}

const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
constexpr std::size_t cleanup_signal_count = sizeof cleanup_signals / sizeof cleanup_signals[0];
struct sigaction previous_actions[cleanup_signal_count];
bool previous_known[cleanup_signal_count];

// Removes the hidden files of the writes under way, then lets the signal take the
// course it had before (a handler of the program's, else the default: the process
// ends by the signal). Only async-signal-safe calls.
void on_cleanup_signal(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    for (int k = 0; k < slot_count; ++k) {
        if (slots[k].state == slot_named) {
            if (slot_file_is_under(slots[k], slots[k].name)) {
                unlink(slots[k].name);
            }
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

void install_cleanup_handler(int sig) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_cleanup_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// Keeps the interrupts off this thread while a hidden name is made and entered in its
// slot, so that none can come between the two.
class signals_held {
public:
    signals_held() : held_(block_whole_file_signals(&before_)) {}
    ~signals_held() {
        if (held_) {
            pthread_sigmask(SIG_SETMASK, &before_, nullptr);
        }
    }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t before_;
    bool held_ = false;
};

// ---- the locks of hidden files ----

// An open-file-description lock on the whole file, taken without waiting. Returns 0 or
// the errno value (EAGAIN while another description holds a lock that conflicts,
// EINVAL where the file system has no such locks).
int lock_whole(int fd, short type) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

// The writer's lock on its own file. A sweeper holds its lock only for as long as it
// takes to check a name, so a conflict is waited out for a while.
int lock_as_writer(int fd) {
    for (int k = 0; k < 200; ++k) {
        const int reason = lock_whole(fd, F_WRLCK);
        if (reason != EAGAIN && reason != EACCES) {
            return reason;
        }
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return EAGAIN;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class abandoned_test { gone, removed, kept };

// Removes the hidden file `name` (of the folder `folder_fd`) when its writer is gone:
// nobody holds its lock, and the name still is the file whose lock this holds.
abandoned_test remove_if_abandoned(int folder_fd, const char* name) {
    const int fd = openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? abandoned_test::gone : abandoned_test::kept;
    }
    abandoned_test result = abandoned_test::kept;
    struct stat held;
    struct stat named;
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && lock_whole(fd, F_RDLCK) == 0) {
        if (fstatat(folder_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
            result = errno == ENOENT ? abandoned_test::gone : abandoned_test::kept;
        } else if (same_file(held, named)) {
            if (unlinkat(folder_fd, name, 0) == 0) {
                result = abandoned_test::removed;
            } else if (errno == ENOENT) {
                result = abandoned_test::gone;
            }
        }
    }
    close(fd);
    return result;
}

// ---- writing ----

bool forced_to_hidden_names() {
    const char* value = std::getenv("CELLCUT_TEST_NO_TMPFILE");
    return value && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

bool can_name_unnamed_files() {
    static const bool usable = !forced_to_hidden_names() && access("/proc/self/fd", X_OK) == 0;
    return usable;
}

// The process number, asked of the system once and again in a child after a fork.
std::atomic<pid_t> known_pid{0};

pid_t own_pid() {
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, [] { known_pid = 0; }); });
    pid_t pid = known_pid;
    if (pid == 0) {
        pid = getpid();
        known_pid = pid;
    }
    return pid;
}

// The hidden name of `f` with tag `k`: ".NAME.PID", then ".NAME.PID-K".
std::string hidden_name(const whole_file& f, int k) {
    const std::size_t slash = f.name.rfind('/');
    const std::string prefix = slash == std::string::npos ? "" : f.name.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? f.name : f.name.substr(slash + 1);
    std::string tag = std::to_string(static_cast<long>(own_pid()));
    if (k > 0) {
        tag += "-" + std::to_string(k);
    }
    return prefix + "." + base + "." + tag;
}

// The tags tried before a write gives up (each is held by a live writer), and the
// attempts in all (a name can be lost to a sweeper before its writer holds it).
constexpr int max_tags = 16;
constexpr int max_attempts = 64;

// Gives the file a hidden name that this process alone holds, locked, and enters it in
// its slot. `unnamed_fd` is an unnamed file (already locked) to link under the name, or
// -1 to create a new file under it (f.fd is then set). A name held by a writer that is
// gone is taken over; one held by a live writer is left to it, and the next tag tried.
int take_hidden_name(whole_file& f, int unnamed_fd) {
    char unnamed_path[64];
    std::snprintf(unnamed_path, sizeof unnamed_path, "/proc/self/fd/%d", unnamed_fd);
    int tag = 0;
    for (int attempt = 0; attempt < max_attempts && tag < max_tags; ++attempt) {
        f.partial = hidden_name(f, tag);
        if (f.partial.size() >= max_name) {
            return ENAMETOOLONG;
        }
        signals_held held;
        int fd = unnamed_fd;
        if (unnamed_fd >= 0) {
            if (linkat(AT_FDCWD, unnamed_path, AT_FDCWD, f.partial.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                fd = -1;
            }
        } else {
            fd = open(f.partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        }
        if (fd < 0) {
            const int reason = errno;
            if (reason != EEXIST) {
                return reason;
            }
            if (remove_if_abandoned(AT_FDCWD, f.partial.c_str()) == abandoned_test::kept) {
                ++tag;
            }
            continue;
        }
        struct stat own;
        if (fstat(fd, &own) != 0) {
            const int reason = errno;
            if (unnamed_fd < 0) {
                close(fd);
            }
            return reason;
        }
        if (unnamed_fd < 0) {
            // Until the lock is held a sweeper may take the new file for an abandoned one,
            // so the name is checked once it is held. Where the file system has no locks,
            // a sweeper cannot take one either and leaves the file alone.
            const int locked = lock_as_writer(fd);
            struct stat named;
            const bool still_named = lstat(f.partial.c_str(), &named) == 0 && same_file(own, named);
            if (locked == EAGAIN || !still_named) {
                if (still_named) {
                    unlink(f.partial.c_str());
                    ++tag;
                }
                close(fd);
                continue;
            }
            f.fd = fd;
        }
        mark_named(f.slot, f.partial, own);
        return 0;
    }
    return EEXIST;
}

// Removes the hidden name of `f` if it still is this write's file.
void remove_own_partial(whole_file& f) {
    if (f.slot >= 0 && slots[f.slot].state == slot_named) {
        if (slot_file_is_under(slots[f.slot], f.partial.c_str())) {
            unlink(f.partial.c_str());
        }
        mark_unnamed(f.slot);
    }
}

// Gives the hidden file its final name, replacing an older file of that name.
int rename_partial(whole_file& f) {
    if (rename(f.partial.c_str(), f.name.c_str()) == 0) {
        mark_unnamed(f.slot);
        return 0;
    }
    const int reason = errno;
    remove_own_partial(f);
    return reason;
}

}  // namespace

// The end of a file that failed or was dropped: no name left, closed, its slot free.
void drop_whole_file(whole_file& f) {
    remove_own_partial(f);
    if (f.fd >= 0) {
        close(f.fd);
        f.fd = -1;
    }
    release_slot(f.slot);
}


// Whether this process has put the handler in place. A copy of the process made by fork
// alone (a program the batch runs from its own code) starts over: see
// start_whole_files_afresh.
std::mutex prepare_lock;
bool prepared = false;

void prepare_whole_file_signals() {
    std::lock_guard<std::mutex> hold(prepare_lock);
    if (prepared) {
        return;
    }
    prepared = true;
    std::signal(SIGXFSZ, SIG_IGN);
    for (std::size_t k = 0; k < cleanup_signal_count; ++k) {
        previous_known[k] = sigaction(cleanup_signals[k], nullptr, &previous_actions[k]) == 0;
        if (previous_known[k] && previous_actions[k].sa_handler != SIG_IGN) {
            install_cleanup_handler(cleanup_signals[k]);
        }
    }
}

void start_whole_files_afresh() {
    for (partial_slot& s : slots) {
        if (s.state != slot_free) {  // a page the copy does not write stays shared with the parent
            s.state = slot_free;
        }
    }
    known_pid = 0;
    // as an exec'd program finds them: a caught signal at its default, an ignored one ignored
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now;
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN) {
            std::signal(sig, SIG_DFL);
        }
    }
    prepared = false;
}

bool block_whole_file_signals(sigset_t* before) {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : cleanup_signals) {
        sigaddset(&held, sig);
    }
    return pthread_sigmask(SIG_BLOCK, &held, before) == 0;
}

void restore_whole_file_signals() {
    prepare_whole_file_signals();
    for (std::size_t k = 0; k < cleanup_signal_count; ++k) {
        if (!previous_known[k]) {
            continue;
        }
        if (previous_actions[k].sa_handler == SIG_IGN) {
            std::signal(cleanup_signals[k], SIG_IGN);
        } else {
            install_cleanup_handler(cleanup_signals[k]);
        }
    }
}

int sweep_dead_partials(const char* folder, const std::function<bool(const std::string&)>& wanted) {
    DIR* dir = opendir(folder);
    if (!dir) {
        return -1;
    }
    std::vector<std::string> hidden;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string final_name = final_name_of(name);
        if (!final_name.empty() && wanted(final_name)) {
            hidden.push_back(name);
        }
    }
    int removed = 0;
    for (const std::string& name : hidden) {
        if (remove_if_abandoned(dirfd(dir), name.c_str()) == abandoned_test::removed) {
            ++removed;
        }
    }
    closedir(dir);
    return removed;
}

int begin_whole_file(const char* name, whole_file& f) {
    f = whole_file{};
    f.name = name;
    const std::size_t slash = f.name.rfind('/');
    const std::string base = slash == std::string::npos ? f.name : f.name.substr(slash + 1);
    f.folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : f.name.substr(0, slash));
    f.partial = hidden_name(f, 0);
    if (base.empty()) {
        return EISDIR;
    }
    if (f.partial.size() >= max_name) {
        return ENAMETOOLONG;
    }
    prepare_whole_file_signals();
    f.slot = claim_slot();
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
    const int reason = take_hidden_name(f, -1);
    if (reason != 0) {
        release_slot(f.slot);
    }
    return reason;
}

// Whether closing a file of this file system can report a failure of the writes before
// it: a file system that writes a file back when it is closed (a network or user-space
// one) can. The local ones named here have no such step: a write that cannot be kept
// fails itself, and a failure found later is for fsync to report, never for close.
bool close_can_report_writes(int fd) {
    struct statfs info;
    if (fstatfs(fd, &info) != 0) {
        return true;
    }
    switch (info.f_type) {
    case TMPFS_MAGIC:
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
        return false;
    default:
        return true;
    }
}

// Where closing can report a failure, the file is closed before it is named, so that the
// failure fails it while it has no final name; a second descriptor keeps the file (and
// the lock of its hidden name) until it is named. Elsewhere it is named, then closed.
int finish_whole_file(whole_file& f) {
    if (f.fd < 0) {
        return EBADF;
    }
    const bool close_first = close_can_report_writes(f.fd);
    const int keep = close_first ? fcntl(f.fd, F_DUPFD_CLOEXEC, 0) : f.fd;
    const int fd = f.fd;
    f.fd = -1;
    int reason = 0;
    if ((close_first && close(fd) != 0) || (f.unnamed && keep < 0)) {
        reason = errno != 0 ? errno : EIO;
    } else if (!f.unnamed) {
        reason = rename_partial(f);
    } else {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", keep);
        if (linkat(AT_FDCWD, path, AT_FDCWD, f.name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            reason = errno;
            if (reason == EEXIST) {
                // an older file (or anything else) has the name: the file gets its hidden
                // name first, locked before it has it, and then replaces it in one step
                lock_whole(keep, F_WRLCK);
                reason = take_hidden_name(f, keep);
                if (reason == 0) {
                    reason = rename_partial(f);
                }
            }
        }
    }
    remove_own_partial(f);
    if (keep >= 0) {
        close(keep);
    }
    release_slot(f.slot);
    return reason;
}

void abandon_whole_file(whole_file& f) {
    drop_whole_file(f);
}
