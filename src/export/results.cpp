// The export's results in their folder: a result replaces only a file that the family
// wrote and that is still as written, every result is recorded in the folder's record,
// the folder is locked while the run writes there, and the PNG frames get their names
// together or not at all.
#include "export.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "cellcut.h"
#include "whole_file.h"

namespace {

const char* const me = "cellcut-export";

// The prefix of a run's hidden folder of staged results; the writer's process id follows.
const char* const stage_prefix = ".cellcut-export.";

// Whether a name is one of the export's results (or the record), whose hidden files a
// writer that is gone may have left.
bool is_export_result(const std::string& name) {
    return image_number(name, "png") >= 0 || name == "sheet.png" || name == "sheet.txt" || name == "sheet.json" ||
           name == "anim.gif" || (name.rfind("anim-", 0) == 0 && name.size() > 9 &&
                                  name.compare(name.size() - 4, 4, ".gif") == 0) ||
           name == "sprite.txt" || name == "palette.gpl" || name == "palette.act" || name == written_record_name;
}

// Removes the hidden folder of staged results at `path` (of the folder `parent_fd`) when
// its run is gone: its lock can be had without waiting. Only the results' names in it are
// removed, and the folder only when that leaves it empty.
void remove_dead_stage(int parent_fd, const char* name) {
    const int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return;  // its run is alive
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    sweep_dead_partials(path, [](const std::string&) { return true; });
    const int listing = dup(fd);
    DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (dir) {
        std::vector<std::string> names;
        while (const dirent* entry = readdir(dir)) {
            if (image_number(entry->d_name, "png") >= 0) {
                names.push_back(entry->d_name);
            }
        }
        for (const std::string& n : names) {
            unlinkat(fd, n.c_str(), 0);
        }
        closedir(dir);
    } else if (listing >= 0) {
        close(listing);
    }
    unlinkat(parent_fd, name, AT_REMOVEDIR);
    close(fd);
}

}  // namespace

void remove_dead_export_stages(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        return;
    }
    std::vector<std::string> stages;
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, stage_prefix, std::strlen(stage_prefix)) == 0) {
            stages.push_back(entry->d_name);
        }
    }
    for (const std::string& name : stages) {
        remove_dead_stage(dirfd(dir), name.c_str());
    }
    closedir(dir);
}

namespace {

// ---- the interrupt ----

// The staged set under way: every path of it (each ended by a 0 byte, an empty one last)
// and its hidden folder. Set and cleared by the thread that names files, with the
// interrupts held off.
std::atomic<const char*> staged_paths{nullptr};
std::atomic<const char*> staged_folder{nullptr};

struct sigaction export_previous[5];
const int export_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Removes every entry of the staged folder `folder` (its own, named for this process: the
// staged frames and the hidden names the whole-file writer gave them), reading it with
// the system call itself, which needs no memory of the C library's.
void empty_staged_folder(const char* folder) {
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    alignas(8) char entries[4096];
    for (;;) {
        const long size = syscall(SYS_getdents64, fd, entries, sizeof entries);
        if (size <= 0) {
            break;
        }
        for (long at = 0; at < size;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            const char* name = entry->d_name;
            if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))) {
                unlinkat(fd, name, 0);
            }
            at += entry->d_reclen;
        }
    }
    close(fd);
}

void on_export_signal(int sig) {
    const int saved_errno = errno;
    const char* paths = staged_paths.load();
    const char* folder = staged_folder.load();
    if (paths && folder) {
        // A helper thread may begin or name a staged frame between the removals and the
        // folder's: once the folder is gone, none can be made in it.
        for (int attempt = 0; attempt < 100; ++attempt) {
            for (const char* p = paths; *p;) {
                unlink(p);
                while (*p) {
                    ++p;
                }
                ++p;
            }
            if (rmdir(folder) == 0 || errno != ENOTEMPTY) {
                break;
            }
            // what is there besides the frames' names: a frame begun under a hidden name
            empty_staged_folder(folder);
            if (rmdir(folder) == 0 || errno != ENOTEMPTY) {
                break;
            }
        }
    }
    // then the course the signal had before: the process ends by it
    for (std::size_t k = 0; k < sizeof export_signals / sizeof export_signals[0]; ++k) {
        if (export_signals[k] == sig) {
            sigaction(sig, &export_previous[k], nullptr);
        }
    }
    raise(sig);
    errno = saved_errno;
}

class interrupts_held {
public:
    interrupts_held() : held_(block_whole_file_signals(&before_)) {}
    ~interrupts_held() {
        if (held_) {
            pthread_sigmask(SIG_SETMASK, &before_, nullptr);
        }
    }
    interrupts_held(const interrupts_held&) = delete;
    interrupts_held& operator=(const interrupts_held&) = delete;

private:
    sigset_t before_;
    bool held_ = false;
};

std::string path_in(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

}  // namespace

// Put in place where the signal is at its default: once in a process, and again in one
// that had its handlers put back since (a worker of the batch between its runs); where the
// whole-file writer's handler or the export's is in place already, it is left.
void prepare_export_signals() {
    static std::mutex preparing;
    std::lock_guard<std::mutex> hold(preparing);
    for (std::size_t k = 0; k < sizeof export_signals / sizeof export_signals[0]; ++k) {
        struct sigaction now;
        if (sigaction(export_signals[k], nullptr, &now) != 0 || now.sa_handler == SIG_IGN) {
            continue;  // an ignored signal stays ignored
        }
        if (now.sa_handler != SIG_DFL) {
            continue;  // in place already, or a handler of the program's own: left to it
        }
        export_previous[k] = now;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = on_export_signal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(export_signals[k], &action, nullptr);
    }
    // the whole-file writer's handler goes first, and then calls this one
    prepare_whole_file_signals();
}

int open_export_folder(const std::string& path, const std::string& shown, bool force, result_folder& folder) {
    folder.path = path;
    folder.shown = shown;
    folder.force = force;
    int reason = lock_folder(path, false, folder.lock);
    if (reason == EWOULDBLOCK) {
        std::fprintf(stderr, "%s: %s is being written by another program of cellcut: waiting for it to end\n", me,
                     shown.c_str());
        reason = lock_folder(path, true, folder.lock);
    }
    if (reason != 0) {
        return reason;
    }
    reason = load_written(path, folder.record);
    if (reason != 0) {
        return reason;
    }
    sweep_dead_partials(path.c_str(), is_export_result);
    remove_dead_export_stages(path);
    return 0;
}

std::string kept_reason(const result_folder& folder, const std::string& name) {
    if (folder.force) {
        return "";
    }
    switch (state_of(folder.record, name)) {
    case written_state::missing:
    case written_state::as_written:
        return "";
    case written_state::changed:
        return "was changed since it was written";
    case written_state::not_ours:
        break;
    }
    return "was not written by cellcut (or by a version that kept no record)";
}

bool may_replace(result_folder& folder, const std::string& name) {
    const std::string reason = kept_reason(folder, name);
    if (reason.empty()) {
        return true;
    }
    std::fprintf(stderr, "%s: %s/%s %s: kept (--force replaces it)\n", me, folder.shown.c_str(), name.c_str(),
                 reason.c_str());
    return false;
}

int put_export_file(result_folder& folder, const std::string& name, const void* bytes, std::size_t size) {
    if (!may_replace(folder, name)) {
        return export_file_kept;
    }
    const int reason = put_whole_file(path_in(folder.path, name).c_str(), bytes, size);
    if (reason != 0) {
        return reason;
    }
    note_written(folder.record, name, bytes, size);
    return save_written(folder.record);
}

int note_export_file(result_folder& folder, const std::string& name) {
    const int reason = note_file_as_it_is(folder.record, name);
    return reason != 0 ? reason : save_written(folder.record);
}

int begin_staged_set(result_folder& folder, const std::vector<std::string>& names, staged_set& set) {
    prepare_export_signals();
    set = staged_set{};
    set.names = names;
    set.sums.resize(names.size());
    set.staged.assign(names.size(), 0);
    set.stage = path_in(folder.path, stage_prefix + std::to_string(getpid()));
    // a folder of this name is a run of this process id that is gone (the live one
    // holds the folder's lock): its staged files are nobody's
    remove_dead_export_stages(folder.path);
    for (const std::string& name : names) {
        set.paths += path_in(set.stage, name);
        set.paths += '\0';
    }
    set.paths += '\0';
    {
        // the folder is known to the interrupt from the moment it is there
        interrupts_held held;
        if (mkdir(set.stage.c_str(), 0700) != 0) {
            const int reason = errno;
            set.stage.clear();
            return reason;
        }
        staged_folder = set.stage.c_str();
        staged_paths = set.paths.c_str();
    }
    set.fd = open(set.stage.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (set.fd < 0 || flock(set.fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        abandon_staged_set(set);
        return reason;
    }
    return 0;
}

int stage_file(staged_set& set, std::size_t k, const void* bytes, std::size_t size) {
    const int reason = put_whole_file(path_in(set.stage, set.names[k]).c_str(), bytes, size);
    if (reason == 0) {
        set.sums[k] = {set.names[k], size, content_hash(bytes, size)};
        set.staged[k] = 1;
    }
    return reason;
}

int finish_staged_set(result_folder& folder, staged_set& set) {
    int reason = 0;
    {
        // every result moved and recorded, or the interrupt waits until they are
        interrupts_held held;
        for (std::size_t k = 0; k < set.sums.size(); ++k) {
            const written_file& f = set.sums[k];
            if (!set.staged[k]) {
                continue;
            }
            if (rename(path_in(set.stage, f.name).c_str(), path_in(folder.path, f.name).c_str()) != 0) {
                reason = errno;
                break;
            }
            note_written_hash(folder.record, f.name, f.size, f.hash);
        }
        const int saved = save_written(folder.record);
        reason = reason != 0 ? reason : saved;
    }
    abandon_staged_set(set);
    return reason;
}

void abandon_staged_set(staged_set& set) {
    // the interrupt knows the folder until it is gone: removing it twice does no harm
    if (!set.stage.empty()) {
        for (const std::string& name : set.names) {
            unlink(path_in(set.stage, name).c_str());
        }
        rmdir(set.stage.c_str());
    }
    {
        interrupts_held held;
        staged_paths = nullptr;
        staged_folder = nullptr;
    }
    if (set.fd >= 0) {
        close(set.fd);
    }
    set = staged_set{};
}
