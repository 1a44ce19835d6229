// cellcut-batch from start to end: the checks made before anything runs, the output
// folders made as their files start, one worker per core kept busy from one poll loop
// (a conversion, then its export, per file), the progress lines, and an interrupt that
// leaves nothing half-done behind.
#include "batch.h"

#include "cellcut.h"
#include "children.h"
#include "export.h"
#include "pack.h"
#include "program.h"
#include "whole_file.h"
#include "written.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <deque>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

using batch::child;

// ---- what the batch says ----

struct console {
    std::string name;  // the program's name in its messages
    // A live count on standard error, a terminal; when standard output is one too, the
    // count is cleared before each line.
    bool live = false;
    bool shares_terminal = false;
    bool count_shown = false;
    double drawn_at = 0;
    int write_error = 0;  // the first failed write on standard output
};

// Returns 0 or the errno value of the write that failed.
int write_all(int fd, const std::string& text) {
    return ::write_all(fd, text.data(), text.size());
}

void clear_count(console& out) {
    if (out.count_shown) {
        write_all(STDERR_FILENO, "\r\033[K");
        out.count_shown = false;
    }
}

// A line on standard output.
void say(console& out, const std::string& line) {
    if (out.shares_terminal) {
        clear_count(out);
    }
    const int failed = write_all(STDOUT_FILENO, line + "\n");
    if (failed != 0 && out.write_error == 0) {
        out.write_error = failed;
    }
}

// A line on standard error: "NAME: TEXT".
void complain(console& out, const std::string& text) {
    clear_count(out);
    write_all(STDERR_FILENO, out.name + ": " + text + "\n");
}

void draw_count(console& out, int done, int total, int running) {
    if (!out.live) {
        return;
    }
    std::string text = "\r" + std::to_string(done) + " of " + std::to_string(total) +
                       " files done, " + std::to_string(running) + " running\033[K";
    write_all(STDERR_FILENO, text);
    out.count_shown = true;
    out.drawn_at = batch::now();
}

// ---- the settings from the environment ----

// Each run under way holds two pipes and the mark in its folder (and the socket of its
// worker); more runs than this would run out of descriptors before they ran out of cores.
constexpr int max_jobs = 256;

// The runs the batch's descriptors allow at once: each holds the read ends of its two
// pipes and its mark, and, `in_workers`, the socket of the worker it runs in (a worker
// stays between its runs: one per run at once); starting one takes the two write ends a
// moment more; the batch keeps its standard streams, the signals, the lock, /dev/null and
// a folder being read, swept or locked.
int runs_the_descriptors_allow(bool in_workers) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return max_jobs;
    }
    const long spare = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - 12;
    return static_cast<int>(std::max(1L, std::min<long>(spare / (in_workers ? 4 : 3), max_jobs)));
}

// The tasks (processes and their threads) of the batch's user, as the system counts them
// against the process limit.
long tasks_of_user() {
    long count = 0;
    DIR* proc = opendir("/proc");
    if (!proc) {
        return 0;
    }
    const std::string uid = std::to_string(getuid());
    while (const dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        std::FILE* status = std::fopen((std::string("/proc/") + entry->d_name + "/status").c_str(), "r");
        if (!status) {
            continue;
        }
        char line[256];
        bool ours = false;
        long threads = 1;
        while (std::fgets(line, sizeof line, status)) {
            char real[32];
            if (std::sscanf(line, "Uid: %31s", real) == 1) {
                ours = uid == real;
            } else if (std::sscanf(line, "Threads: %ld", &threads) == 1) {
                break;
            }
        }
        std::fclose(status);
        if (ours) {
            count += std::max(1L, threads);
        }
    }
    closedir(proc);
    return count;
}

// The runs the process limit (RLIMIT_NPROC, counted over every process of the user) allows
// at once: one process each, in what the user's processes leave of it. The system does not
// keep the limit for root.
int runs_the_processes_allow() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || geteuid() == 0) {
        return max_jobs;
    }
    const long most = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
    return static_cast<int>(std::max(1L, std::min<long>(most - tasks_of_user(), max_jobs)));
}

int time_limit() {
    const char* given = std::getenv("CELLCUT_BATCH_TIMEOUT");
    if (!given || given[0] < '0' || given[0] > '9') {
        return 600;
    }
    char* end = nullptr;
    errno = 0;
    long seconds = std::strtol(given, &end, 10);
    if (errno != 0 || *end != '\0' || seconds < 1) {
        return 600;
    }
    return static_cast<int>(std::min<long>(seconds, INT_MAX));
}

std::string current_folder() {
    std::vector<char> path(PATH_MAX);
    if (!getcwd(path.data(), path.size())) {
        return ".";
    }
    return path.data();
}

std::string absolute(const std::string& path, const std::string& folder) {
    return path.empty() || path[0] == '/' ? path : folder + "/" + path;
}

bool is_executable_file(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The folder of the batch's own executable ("." when it cannot be read).
std::string own_folder() {
    std::vector<char> self(PATH_MAX + 1);
    ssize_t size = readlink("/proc/self/exe", self.data(), PATH_MAX);
    std::string beside = ".";
    if (size > 0) {
        beside.assign(self.data(), static_cast<size_t>(size));
        beside = beside.substr(0, beside.rfind('/'));
    }
    return beside;
}

// A program of the project: NAME beside the batch's own executable, or the one the
// environment variable names. Empty, with the line to print, when there is none.
std::string sibling_program(const char* name, const char* variable, const std::string& folder, std::string& why) {
    if (const char* given = std::getenv(variable)) {
        std::string path = absolute(given, folder);
        if (!is_executable_file(path)) {
            why = std::string(variable) + "=" + given + " is not an executable file";
            return "";
        }
        return path;
    }
    const std::string beside = own_folder();
    std::string path = beside + "/" + name;
    if (!is_executable_file(path)) {
        why = std::string("no ") + name + " beside this program in " + beside + " (" + variable + " names one)";
        return "";
    }
    return path;
}

// The programs as their mains run them: in the frame every program of the family runs in.
int framed_cellcut(int argc, char** argv) {
    return run_program({"cellcut", cellcut_main}, argc, argv);
}
int framed_export(int argc, char** argv) {
    return run_program({"cellcut-export", export_main}, argc, argv);
}
int framed_pack(int argc, char** argv) {
    return run_program({"cellcut-pack", pack_main}, argc, argv);
}

// `entry` when `path` is the very file NAME beside the batch: the program built and
// installed with it, from the code the batch holds. Null for any other program (a
// wrapper, a copy, another build), which is started as itself.
batch::child_main own_code(const std::string& path, const char* name, batch::child_main entry) {
    struct stat given;
    struct stat beside;
    const std::string own = own_folder() + "/" + name;
    if (stat(path.c_str(), &given) != 0 || stat(own.c_str(), &beside) != 0) {
        return nullptr;
    }
    return given.st_dev == beside.st_dev && given.st_ino == beside.st_ino ? entry : nullptr;
}

// The palette as the tool's loader opens it: a file that opens for reading and is a
// regular file.
bool palette_opens(const std::string& name) {
    std::FILE* file = open_input_file(name.c_str());
    if (!file) {
        return false;
    }
    struct stat info;
    bool regular = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    std::fclose(file);
    return regular;
}

// Makes DEST and its parents. Returns 0 or the errno value of what failed.
int make_path(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    }
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        int error = make_path(path.substr(0, slash));
        if (error != 0) {
            return error;
        }
    }
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        return errno;
    }
    return 0;
}

// Makes the folder `under` below `root` one level at a time, noting each folder made in
// `made`. Returns 0 or the errno value of what failed; `existed` tells whether the folder
// itself was there. A symbolic link on the way is not followed: ELOOP, with its path in
// `link`.
int make_folder(const std::string& root, const std::string& under, std::vector<std::string>& made, bool& existed,
                std::string& link) {
    existed = false;
    size_t start = 0;
    while (start <= under.size()) {
        size_t slash = under.find('/', start);
        const bool last = slash == std::string::npos;
        const std::string path = root + "/" + under.substr(0, last ? under.size() : slash);
        if (mkdir(path.c_str(), 0777) == 0) {
            made.push_back(path);
        } else if (errno == EEXIST) {
            struct stat info;
            if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
                link = path;
                return ELOOP;
            }
            if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                return ENOTDIR;
            }
            existed = last;
        } else {
            return errno;
        }
        if (last) {
            break;
        }
        start = slash + 1;
    }
    return 0;
}

// Removes the folders this batch made that are empty, the deepest first.
void remove_empty_folders(std::vector<std::string> made) {
    std::sort(made.begin(), made.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& folder : made) {
        rmdir(folder.c_str());
    }
}

std::string signal_words(int sig) {
    const char* name = strsignal(sig);
    return "stopped by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : "");
}

// ---- one file ----

// waiting: not started, or cut short by an interrupt; to_export: converted, its export to
// start once a process can be had.
enum class phase { waiting, converting, to_export, exporting, done };

struct file_state {
    phase step = phase::waiting;
    std::string folder;  // absolute
    std::string given_folder;  // under DEST as given, for the lines
    bool own_folder = false;  // the folder is one the batch may write in (no link, not in SRC)
    std::vector<std::string> kept;    // results kept in the folder (changed, or not the family's)
    std::vector<std::string> before;  // the results in the folder when the export started
    run_mark mark;  // held while its runs are under way
    // --pack: the DC6 file to write (absolute, and under DEST as given) and the hidden
    // file the pack writes, named in place once it is known to differ from the original
    std::string target;
    std::string given_target;
    std::string temporary;
    std::string work;  // the folder it is in
    bool skill_used = false;
    std::string skill_refusal;  // the tool's line for a skill file it would not use
    int images = 0;
    child run;
};

// The line a failed conversion gets: the tool's message, with what it said on standard
// error after it.
std::string failure_line(const child& run, int limit) {
    if (run.timed_out) {
        return "no result within " + std::to_string(limit) + " s; stopped";
    }
    std::string line = run.message;
    if (!run.err_last.empty()) {
        line += (line.empty() ? "" : "; ") + run.err_last;
    }
    if (WIFSIGNALED(run.wait_status)) {
        line += (line.empty() ? "" : "; ") + signal_words(WTERMSIG(run.wait_status));
    } else if (line.empty()) {
        line = "exit status " + std::to_string(WEXITSTATUS(run.wait_status));
    }
    return line;
}

bool succeeded(const child& run) {
    return !run.timed_out && WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 0;
}

std::string images_text(int images) {
    return images == 1 ? "1 image" : std::to_string(images) + " images";
}

struct batch_run {
    console out;
    batch_request request;
    std::string source;       // absolute
    std::string destination;  // absolute
    std::string cellcut;
    std::string exporter;
    std::string packer;
    // Their mains, for each that is the program of this build beside the batch (whose code
    // the batch holds: it runs them in copies of itself); null for any other.
    batch::child_main cellcut_entry = nullptr;
    batch::child_main exporter_entry = nullptr;
    batch::child_main packer_entry = nullptr;
    // The workers that run them, and each one's number among the workers' programs (-1:
    // not run in a worker).
    batch::worker_pool workers;
    int cellcut_worker = -1;
    int exporter_worker = -1;
    int packer_worker = -1;
    std::string originals;  // --pack: absolute
    std::vector<batch_item> items;
    std::vector<file_state> states;
    std::vector<std::string> env;         // for a conversion
    std::vector<std::string> export_env;  // for an export
    batch::child_setup setup;
    std::vector<std::string> made;  // the folders this batch made
    int jobs = 1;
    int limit = 600;
    int next = 0;
    int running = 0;
    int done = 0;
    int converted = 0;
    int failed = 0;
    int kept = 0;  // files not converted, as their folders hold images kept
    int unchanged = 0;  // --pack: sprites whose frames are the original's
    int stop_signal = 0;
    // SRC's folders that hold its DC6 files, at any depth, by their paths under SRC ("" for
    // SRC itself), in byte order
    std::vector<std::string> source_folders;
    std::vector<size_t> active;  // the files whose run is under way
    // Files whose run could not start for want of a process (the process limit): started
    // again, fewer at once, once a run has ended or at `again_at`.
    std::deque<size_t> again;
    double again_at = 0;
    double stalled_since = 0;  // when no run was under way and none could start
};

// A start that failed for want of a process, which a later start may get.
bool out_of_processes(int error) {
    return error == EAGAIN;
}

// Starts a run of `program`: in a worker when the batch holds its code (`worker`, its
// number among the workers' programs), else in a copy of the batch of its own (`entry`,
// its main) or as a program of its own.
std::string start_run(batch_run& b, int worker, batch::child_main entry, const std::string& program,
                      const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& folder, child& run) {
    for (;;) {
        const std::string why =
            worker >= 0 ? batch::start_in_worker(b.workers, b.setup, static_cast<size_t>(worker), program, args, folder, run)
                        : batch::start_child(b.setup, program, args, env, folder, run, entry);
        // a worker waiting for work holds a process that this run can have
        if (why.empty() || !out_of_processes(run.start_error) || !batch::end_idle_worker(b.workers)) {
            return why;
        }
    }
}

bool under_way(const file_state& state) {
    return state.step == phase::converting || state.step == phase::exporting;
}

bool exporting(const batch_run& b) {
    return !b.request.export_arguments.empty();
}

std::string shown_name(const batch_run& b, size_t k) {
    const batch_item& item = b.items[k];
    return shown_text(b.states[k].skill_used ? item.body + " (with " + item.skill + ")" : item.body);
}

enum class outcome { converted, failed, kept, unchanged };

void finish(batch_run& b, size_t k, outcome result, const std::string& text) {
    file_state& state = b.states[k];
    state.step = phase::done;
    --b.running;
    ++b.done;
    ++(result == outcome::converted ? b.converted
       : result == outcome::failed  ? b.failed
       : result == outcome::kept    ? b.kept
                                    : b.unchanged);
    unmark_run(state.mark);
    if (result == outcome::failed && state.own_folder && !b.request.pack) {
        // a failed file leaves no empty folder behind
        rmdir(state.folder.c_str());
    }
    say(b.out, "[" + std::to_string(b.done) + "/" + std::to_string(b.items.size()) + "] " + shown_name(b, k) + ": " +
                   text);
}

void start_timer(batch_run& b, file_state& state) {
    state.run.deadline = batch::now() + b.limit;
}

// Puts item k back among the files to start, as no process could be had for its run, and
// runs fewer at once from now on.
void start_again(batch_run& b, size_t k, phase step) {
    b.states[k].step = step;
    --b.running;
    b.again.push_back(k);
    b.jobs = std::max(1, b.running);
    b.again_at = batch::now() + 0.2;
}

// The line for a result kept in a folder, on standard error.
void say_kept(batch_run& b, const file_state& state, const kept_result& kept) {
    complain(b.out, shown_text(state.given_folder + "/" + kept.name) +
                        (kept.changed ? ": changed since it was written" : ": not written by cellcut-batch") +
                        "; kept (--force replaces it)");
}

// Starts the conversion of item k: its folder made (and cleared of the results of an
// earlier run that are still as written), its skill file checked, its run started.
void start_file(batch_run& b, size_t k) {
    const batch_item& item = b.items[k];
    file_state& state = b.states[k];
    state.folder = b.destination + "/" + item.folder;
    state.given_folder = (b.request.destination.empty() ? "." : b.request.destination) + "/" + item.folder;
    state.step = phase::converting;
    ++b.running;
    // With SRC inside DEST, a file named after SRC (src/src.dc6) would have SRC itself,
    // or a folder of it, as its folder: the batch writes in no folder of SRC. With DEST
    // SRC itself or in it, the folders of SRC's own files are not its (units.dc6 beside
    // units/).
    const std::string& source = b.source;
    const bool source_in_destination = source.compare(0, b.destination.size() + 1, b.destination + "/") == 0;
    const bool in_source = state.folder == source || state.folder.compare(0, source.size() + 1, source + "/") == 0;
    const std::string under_source = !in_source || state.folder == source ? "" : state.folder.substr(source.size() + 1);
    if (in_source && (source_in_destination || std::binary_search(b.source_folders.begin(), b.source_folders.end(),
                                                                  under_source))) {
        finish(b, k, outcome::failed,
               "its folder " + shown_text(state.given_folder) + " is in SRC; the batch writes in no folder of SRC");
        return;
    }
    bool existed = false;
    std::string link;
    int error = make_folder(b.destination, item.folder, b.made, existed, link);
    if (error == ELOOP) {
        // the link as the user knows it: under DEST as given
        finish(b, k, outcome::failed,
               shown_text(state.given_folder.substr(0, state.given_folder.size() - (state.folder.size() - link.size()))) +
                   " is a symbolic link; the batch follows none out of DEST");
        return;
    }
    if (error != 0) {
        finish(b, k, outcome::failed,
               "cannot make the folder " + shown_text(state.given_folder) + ": " + std::strerror(error));
        return;
    }
    state.own_folder = true;
    if (existed) {
        std::string name;
        std::vector<kept_result> kept;
        error = clear_results(state.folder, b.request.force, kept, name);
        if (error == EWOULDBLOCK) {
            finish(b, k, outcome::failed, shown_text(state.folder) + " is in use by another program");
            return;
        }
        if (error != 0) {
            finish(b, k, outcome::failed,
                   name.empty() ? "cannot update the record of written files in " + shown_text(state.folder) + ": " +
                                      std::strerror(error)
                                : "cannot remove the earlier " + shown_text(name) + " in " + shown_text(state.folder) +
                                      ": " + std::strerror(error));
            return;
        }
        std::string in_the_way;
        state.kept.clear();
        int64_t images = -2;  // not read yet
        for (const kept_result& one : kept) {
            say_kept(b, state, one);
            state.kept.push_back(one.name);
            const int64_t number = image_number(one.name, "tga");
            if (number >= 0 && in_the_way.empty()) {
                if (images == -2) {
                    images = images_of_dc6(b.source + "/" + item.body);
                    const int64_t skill = item.skill.empty() ? 0 : images_of_dc6(b.source + "/" + item.skill);
                    images = images < 0 || skill < 0 ? -1 : std::max(images, skill);
                }
                if (images < 0 || number < images) {
                    in_the_way = one.name;
                }
            }
        }
        if (!in_the_way.empty()) {
            // the run would write its image over it
            finish(b, k, outcome::kept,
                   "not converted: its folder holds " + shown_text(in_the_way) + ", kept (--force replaces it)");
            return;
        }
    }
    if (state.mark.fd < 0) {
        error = mark_run(state.folder, state.kept, state.mark);
        if (error != 0) {
            finish(b, k, outcome::failed, "cannot write in " + shown_text(state.folder) + ": " + std::strerror(error));
            return;
        }
    }
    std::vector<std::string> args{b.cellcut, b.source + "/" + item.body};
    if (!item.skill.empty()) {
        state.skill_refusal = check_skill_file(b.source + "/" + item.skill);
        state.skill_used = state.skill_refusal.empty();
        if (state.skill_used) {
            args.push_back("-skill");
        }
    }
    args.insert(args.end(), b.request.tool_options.begin(), b.request.tool_options.end());
    std::string why = start_run(b, b.cellcut_worker, b.cellcut_entry, b.cellcut, args, b.env, state.folder, state.run);
    if (!why.empty()) {
        if (out_of_processes(state.run.start_error)) {
            start_again(b, k, phase::waiting);
            return;
        }
        finish(b, k, outcome::failed, why);
        return;
    }
    start_timer(b, state);
}

void start_export(batch_run& b, size_t k) {
    file_state& state = b.states[k];
    state.step = phase::exporting;
    // what is there before it runs; the export notes what it writes in the record itself
    state.before = result_names(state.folder);
    std::vector<std::string> args{b.exporter, "."};
    args.insert(args.end(), b.request.export_arguments.begin(), b.request.export_arguments.end());
    args.push_back("--like");
    args.push_back(b.source + "/" + b.items[k].body);
    std::string why = start_run(b, b.exporter_worker, b.exporter_entry, b.exporter, args, b.export_env, state.folder, state.run);
    if (!why.empty()) {
        if (out_of_processes(state.run.start_error)) {
            start_again(b, k, phase::to_export);
            return;
        }
        finish(b, k, outcome::failed, "converted, but the export failed: " + why);
        return;
    }
    state.run.keep_out_lines = true;
    start_timer(b, state);
}

// --- --pack: a folder of frames back into its DC6 file ---

// Reads up to `size` bytes, less only at the file's end. Returns what it read, or -1.
ssize_t read_fully(int fd, char* bytes, size_t size) {
    size_t have = 0;
    while (have < size) {
        const ssize_t got = read(fd, bytes + have, size - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        have += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(have);
}

// Whether two files hold the same bytes. False when either cannot be read.
bool same_bytes(const std::string& a, const std::string& b) {
    int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC);
    int fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat sa;
    struct stat sb;
    bool same = fa >= 0 && fb >= 0 && fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 && sa.st_size == sb.st_size;
    std::vector<char> one(same ? 1 << 16 : 0);
    std::vector<char> two(one.size());
    while (same) {
        const ssize_t got = read_fully(fa, one.data(), one.size());
        const ssize_t more = read_fully(fb, two.data(), two.size());
        if (got < 0 || got != more || std::memcmp(one.data(), two.data(), static_cast<size_t>(got)) != 0) {
            same = false;
        } else if (got == 0) {
            break;  // both at their ends
        }
    }
    if (fa >= 0) {
        close(fa);
    }
    if (fb >= 0) {
        close(fb);
    }
    return same;
}

// A line of the packer's, without its name and with the hidden file it wrote named as the
// file it becomes.
std::string packer_line(const file_state& state, std::string line) {
    const std::string name = "cellcut-pack: ";
    if (line.compare(0, name.size(), name) == 0) {
        line.erase(0, name.size());
    }
    for (size_t at; !state.temporary.empty() && (at = line.find(state.temporary)) != std::string::npos;) {
        line.replace(at, state.temporary.size(), state.given_target);
    }
    // the frames by the folder as given (the folder's name whole, not the start of another)
    const std::string& frames = state.folder;
    for (size_t at = 0; !frames.empty() && (at = line.find(frames, at)) != std::string::npos;) {
        const size_t end = at + frames.size();
        const char next = end < line.size() ? line[end] : '/';
        if (std::isalnum(static_cast<unsigned char>(next)) || next == '.' || next == '_' || next == '-') {
            at = end;
            continue;
        }
        line.replace(at, frames.size(), state.given_folder);
        at += state.given_folder.size();
    }
    return line;
}

// Removes a pack's work folder: the files in it (the packed file, the packer's hidden
// ones and record), then the folder. Only folders the batch made are given.
void remove_work_folder(const std::string& work) {
    if (work.empty()) {
        return;
    }
    if (DIR* dir = opendir(work.c_str())) {
        std::vector<std::string> names;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
        for (const std::string& name : names) {
            unlink((work + "/" + name).c_str());
        }
    }
    rmdir(work.c_str());
}

// Removes the work folders .NAME.batch-PID in `folder` whose batch is gone (killed
// outright while it packed).
void sweep_dead_packs(const std::string& folder, const std::string& name) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        return;
    }
    const std::string prefix = "." + name + ".batch-";
    std::vector<std::string> dead;
    while (const dirent* entry = readdir(dir)) {
        const std::string seen = entry->d_name;
        if (seen.compare(0, prefix.size(), prefix) != 0 || seen.size() == prefix.size() || seen.size() > prefix.size() + 9 ||
            seen.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::strtol(seen.c_str() + prefix.size(), nullptr, 10));
        struct stat info;
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH && lstat((folder + "/" + seen).c_str(), &info) == 0 &&
            S_ISDIR(info.st_mode)) {
            dead.push_back(seen);
        }
    }
    closedir(dir);
    for (const std::string& one : dead) {
        remove_work_folder(folder + "/" + one);
    }
}

// The lock on the folder of a packed file; DEST itself the batch holds all along.
int lock_target_folder(const batch_run& b, const std::string& parent, folder_lock& lock) {
    return parent == b.destination ? 0 : lock_folder(parent, true, lock);
}

// Whether the folder of frames holds a frame or sheet that is not as the family wrote it:
// edited, or a file of the user's (every one of a folder without a record counts so).
bool has_changed_frames(const std::string& folder) {
    written_record record;
    load_written(folder, record);
    bool changed = false;
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        return true;  // the pack says what is wrong with it
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // a frame or a sheet in any format and letter case (out-001.bmp, OUT-002.PNG): what
        // the packer may read, or say it does not
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        if ((lower.compare(0, 4, "out-") == 0 || lower.compare(0, 6, "sheet.") == 0) &&
            state_of(record, name) != written_state::as_written) {
            changed = true;
            break;
        }
    }
    closedir(dir);
    return changed;
}

// Whether a folder on the way from `root` to `under` below it is a symbolic link; a
// missing one ends the way.
bool linked_on_the_way(const std::string& root, const std::string& under) {
    for (size_t slash = 0; !under.empty() && slash != std::string::npos;) {
        slash = under.find('/', slash + 1);
        struct stat info;
        if (lstat((root + "/" + under.substr(0, slash)).c_str(), &info) != 0) {
            return false;
        }
        if (S_ISLNK(info.st_mode)) {
            return true;
        }
    }
    return false;
}

// Starts the pack of item k: the folder of frames FRAMES/<folder>, like ORIGINALS/<body>,
// into DEST/<body> (through a hidden name beside it).
void start_pack(batch_run& b, size_t k) {
    const batch_item& item = b.items[k];
    file_state& state = b.states[k];
    state.folder = b.source + "/" + item.folder;
    state.given_folder = b.request.source + "/" + item.folder;
    state.step = phase::converting;
    ++b.running;
    const size_t slash = item.body.rfind('/');
    const std::string under = slash == std::string::npos ? "" : item.body.substr(0, slash);
    const std::string name = item.body.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string given = b.request.destination.empty() ? "." : b.request.destination;
    state.given_target = given + "/" + item.body;
    const std::string parent = b.destination + (under.empty() ? "" : "/" + under);
    state.target = parent + "/" + name;
    if (state.target == b.originals + "/" + item.body) {
        finish(b, k, outcome::failed, shown_text(state.given_target) + " is its original; not packed over it");
        return;
    }
    if (!has_changed_frames(state.folder)) {
        // what an earlier batch packed of frames changed then goes with the change (through
        // no link, and no folder is made for it)
        std::string text = "unchanged (its frames are as converted), not packed";
        folder_lock lock;
        written_record record;
        struct stat info;
        if (!linked_on_the_way(b.destination, under) && lstat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
            lock_target_folder(b, parent, lock) == 0 && load_written(parent, record) == 0 &&
            state_of(record, name) == written_state::as_written &&
            remove_if_as_written(record, name) == written_state::missing && save_written(record) == 0) {
            text += "; the earlier " + shown_text(state.given_target) + " removed";
        }
        finish(b, k, outcome::unchanged, text);
        return;
    }
    if (!under.empty()) {
        bool existed = false;
        std::string link;
        const int error = make_folder(b.destination, under, b.made, existed, link);
        if (error == ELOOP) {
            finish(b, k, outcome::failed,
                   shown_text(given + link.substr(b.destination.size())) +
                       " is a symbolic link; the batch follows none out of DEST");
            return;
        }
        if (error != 0) {
            finish(b, k, outcome::failed,
                   "cannot make the folder " + shown_text(given + "/" + under) + ": " + std::strerror(error));
            return;
        }
    }
    written_record record;
    load_written(parent, record);
    const written_state there = state_of(record, name);
    if (!b.request.force && (there == written_state::changed || there == written_state::not_ours)) {
        complain(b.out, shown_text(state.given_target) +
                            (there == written_state::changed ? ": changed since it was written"
                                                             : ": not written by cellcut-batch") +
                            "; kept (--force replaces it)");
        finish(b, k, outcome::kept, "not packed: " + shown_text(state.given_target) + " kept");
        return;
    }
    // The pack writes in a work folder of its own beside the file, so that what it
    // notes and locks there is nobody else's; the file is renamed in place from there.
    // What a batch killed outright while it packed this file left goes first.
    sweep_dead_packs(parent, name);
    state.work = parent + "/." + name + ".batch-" + std::to_string(getpid());
    remove_work_folder(state.work);
    if (mkdir(state.work.c_str(), 0777) != 0) {
        const int error = errno;
        state.work.clear();
        finish(b, k, outcome::failed, "cannot write in " + shown_text(given + (under.empty() ? "" : "/" + under)) +
                                          ": " + std::strerror(error));
        return;
    }
    state.temporary = state.work + "/" + name;
    std::vector<std::string> args{"cellcut-pack", state.folder, "-o", state.temporary};
    args.insert(args.end(), b.request.tool_options.begin(), b.request.tool_options.end());
    args.push_back("--like");
    args.push_back(b.originals + "/" + item.body);
    // a pack is the only run of its sprite: it takes a conversion's share of the cores
    std::string why = start_run(b, b.packer_worker, b.packer_entry, b.packer, args, b.env, state.folder, state.run);
    if (!why.empty()) {
        if (out_of_processes(state.run.start_error)) {
            start_again(b, k, phase::waiting);
            return;
        }
        finish(b, k, outcome::failed, why);
        return;
    }
    state.run.keep_err_lines = true;
    start_timer(b, state);
}

void pack_done(batch_run& b, size_t k) {
    file_state& state = b.states[k];
    const child& run = state.run;
    // what the packer said on its way (a frame not read, a key colour used), each line
    // naming its sprite; its last line is the sprite's own
    for (size_t n = 0; n + 1 < run.err_lines.size(); ++n) {
        complain(b.out, shown_name(b, k) + ": " + shown_text(packer_line(state, run.err_lines[n])));
    }
    if (!succeeded(run)) {
        remove_work_folder(state.work);
        const std::string line = run.timed_out || run.err_last.empty() ? failure_line(run, b.limit)
                                                                       : packer_line(state, run.err_last);
        finish(b, k, outcome::failed, line);
        return;
    }
    const size_t slash = state.target.rfind('/');
    const std::string parent = state.target.substr(0, slash);
    const std::string name = state.target.substr(slash + 1);
    folder_lock lock;
    written_record record;
    int error = lock_target_folder(b, parent, lock);
    if (error == 0) {
        error = load_written(parent, record);
    }
    if (error == 0 && same_bytes(state.temporary, b.originals + "/" + b.items[k].body)) {
        // the changes did not reach the file (frames saved as they were): the original
        // is what the game has already
        remove_work_folder(state.work);
        std::string text = "unchanged: packed, it is its original byte for byte; not written";
        if (state_of(record, name) == written_state::as_written &&
            remove_if_as_written(record, name) == written_state::missing && save_written(record) == 0) {
            text += "; the earlier " + shown_text(state.given_target) + " removed";
        }
        finish(b, k, outcome::unchanged, text);
        return;
    }
    if (error == 0) {
        const written_state there = state_of(record, name);
        if (!b.request.force && (there == written_state::changed || there == written_state::not_ours)) {
            // made or changed while the pack ran
            remove_work_folder(state.work);
            complain(b.out, shown_text(state.given_target) + ": changed while it was packed; kept (--force replaces it)");
            finish(b, k, outcome::kept, "not packed: " + shown_text(state.given_target) + " kept");
            return;
        }
        error = rename(state.temporary.c_str(), state.target.c_str()) == 0 ? 0 : errno;
        remove_work_folder(state.work);
    }
    if (error == 0) {
        error = note_file_as_it_is(record, name);
        if (error == 0) {
            error = save_written(record);
        }
        if (error != 0) {
            finish(b, k, outcome::failed,
                   "packed into " + shown_text(state.given_target) +
                       ", but the record of written files beside it cannot be updated: " + std::strerror(error));
            return;
        }
    } else {
        remove_work_folder(state.work);
        finish(b, k, outcome::failed, "cannot write " + shown_text(state.given_target) + ": " + std::strerror(error));
        return;
    }
    std::string said = packer_line(state, run.err_last);
    const std::string wrote = "wrote " + state.given_target + ": ";
    said = said.compare(0, wrote.size(), wrote) == 0 ? said.substr(wrote.size()) : "";
    finish(b, k, outcome::converted,
           "packed into " + shown_text(state.given_target) + (said.empty() ? "" : ": " + shown_text(said)));
}

std::string converted_text(const file_state& state) {
    std::string text = images_text(state.images);
    if (!state.skill_refusal.empty()) {
        text += ", without its skill file: " + state.skill_refusal;
    }
    return text;
}

// What follows the end of item k's child.
void child_done(batch_run& b, size_t k) {
    file_state& state = b.states[k];
    child& run = state.run;
    if (b.request.pack) {
        pack_done(b, k);
        return;
    }
    if (state.step == phase::converting) {
        // Every image in the folder is the run's: those of an earlier run that were not kept
        // went before it started, and a kept one stops the file before its run. They are
        // noted as written, whatever the run's end, so that a later batch may replace them.
        const int noted = note_new_results(state.folder, state.kept);
        if (!succeeded(run)) {
            finish(b, k, outcome::failed, failure_line(run, b.limit));
            return;
        }
        state.images = count_images(state.folder);
        for (const std::string& name : state.kept) {
            if (image_number(name, "tga") >= 0) {
                --state.images;  // one of the user's, not the run's
            }
        }
        if (noted != 0) {
            finish(b, k, outcome::failed,
                   images_text(state.images) + ", but the record of written files in " + shown_text(state.folder) +
                       " cannot be updated: " + std::strerror(noted));
            return;
        }
        if (exporting(b)) {
            // the export writes over what is in its way: a kept result stops it
            for (const std::string& name : state.kept) {
                if (export_would_write(name, b.request.export_arguments)) {
                    finish(b, k, outcome::converted,
                           converted_text(state) + "; not exported: its folder holds " + shown_text(name) +
                               ", kept (--force replaces it)");
                    return;
                }
            }
            start_export(b, k);
            return;
        }
        finish(b, k, outcome::converted, converted_text(state));
        return;
    }
    // what the export wrote and did not note itself (an export ended early)
    note_new_results(state.folder, state.before);
    if (!succeeded(run)) {
        // converted, but not exported: the images stay
        // an export says why on standard error
        std::string line = !run.timed_out && !run.err_last.empty() ? run.err_last : failure_line(run, b.limit);
        finish(b, k, outcome::failed, "converted, but the export failed: " + line);
        return;
    }
    std::string made = exported_names(run.out_lines);
    finish(b, k, outcome::converted, converted_text(state) + (made.empty() ? "" : "; exported " + made));
}

int signal_status(int sig) {
    return 128 + sig;
}

// Stops every child under way: SIGTERM now, SIGKILL for those still there in 5 seconds.
void stop_children(batch_run& b, int sig) {
    for (size_t k : b.active) {
        file_state& state = b.states[k];
        if (under_way(state)) {
            batch::signal_child(state.run, sig);
            if (state.run.kill_at == 0) {
                state.run.kill_at = batch::now() + 5;
            }
        }
    }
}

// Reads the signals that came: the first interrupt stops the children, a second kills
// them. True when a child has ended (SIGCHLD; several ends may come as one).
bool take_signals(batch_run& b, int signals) {
    bool ended = false;
    signalfd_siginfo info[16];
    ssize_t size;
    while ((size = read(signals, info, sizeof info)) > 0) {
        for (ssize_t n = 0; n < size / static_cast<ssize_t>(sizeof info[0]); ++n) {
            int sig = static_cast<int>(info[n].ssi_signo);
            if (sig == SIGCHLD) {
                ended = true;
                continue;
            }
            if (b.stop_signal == 0) {
                b.stop_signal = sig;
                stop_children(b, SIGTERM);
            } else {
                stop_children(b, SIGKILL);
            }
        }
    }
    return ended;
}

// Starts files while fewer than `jobs` run: first those that could not start for want of a
// process (once a run has ended, or a moment has passed), then the next ones.
void start_files(batch_run& b) {
    const size_t total = b.items.size();
    while (b.stop_signal == 0 && b.running < b.jobs && (!b.again.empty() || b.next < static_cast<int>(total))) {
        size_t k;
        if (!b.again.empty()) {
            if (b.running > 0 ? false : batch::now() < b.again_at) {
                break;
            }
            k = b.again.front();
            b.again.pop_front();
        } else {
            k = static_cast<size_t>(b.next++);
        }
        const phase step = b.states[k].step;
        if (step == phase::to_export) {
            ++b.running;
            start_export(b, k);
        } else if (b.request.pack) {
            start_pack(b, k);
        } else {
            start_file(b, k);
        }
        if (under_way(b.states[k])) {
            b.active.push_back(k);
            b.stalled_since = 0;
        } else if (b.states[k].step != phase::done) {
            // no process to be had: with nothing under way, a while longer, then the files
            // left fail
            const double time = batch::now();
            if (b.running == 0 && b.stalled_since == 0) {
                b.stalled_since = time;
            }
            if (b.running == 0 && time - b.stalled_since > 30) {
                b.again.pop_back();
                ++b.running;
                b.states[k].step = phase::converting;
                finish(b, k, outcome::failed, b.states[k].run.start_why);
            }
            break;
        }
    }
}

// The poll loop: starts files while fewer than `jobs` run, reads their output, keeps their
// time limits, sees them end, and stops everything on a signal.
void run_files(batch_run& b, int signals) {
    std::vector<pollfd> fds;
    std::vector<size_t> owner;
    std::vector<size_t>& active = b.active;
    // a signal that came while the batch was getting ready stops it before any run
    take_signals(b, signals);
    for (;;) {
        start_files(b);
        active.erase(std::remove_if(active.begin(), active.end(), [&](size_t k) { return !under_way(b.states[k]); }),
                     active.end());
        if (active.empty() && (b.stop_signal != 0 || (b.again.empty() && b.next >= static_cast<int>(b.items.size())))) {
            break;
        }
        // how long to wait: until the nearest time limit, and the live count's next turn
        double wake = batch::now() + 3600;
        for (size_t k : active) {
            const child& run = b.states[k].run;
            wake = std::min(wake, run.kill_at != 0 ? run.kill_at : run.deadline);
        }
        if (b.out.live) {
            wake = std::min(wake, b.out.drawn_at + 0.1);
        }
        if (!b.again.empty()) {
            wake = std::min(wake, b.again_at);
        }
        double wait = wake - batch::now();
        int timeout = wait <= 0 ? 0 : static_cast<int>(std::min(wait * 1000 + 1, 3600e3));

        fds.clear();
        owner.clear();
        fds.push_back(pollfd{signals, POLLIN, 0});
        owner.push_back(0);
        for (size_t k : active) {
            for (int fd : {b.states[k].run.out, b.states[k].run.err, b.states[k].run.status_fd}) {
                if (fd >= 0) {
                    fds.push_back(pollfd{fd, POLLIN, 0});
                    owner.push_back(k);
                }
            }
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            // the runs can no more be watched: they go, and the files not done count
            complain(b.out, std::string("cannot wait for the runs: ") + std::strerror(errno));
            stop_children(b, SIGKILL);
            break;
        }
        bool ended = (fds[0].revents & POLLIN) && take_signals(b, signals);
        for (size_t n = 1; n < fds.size(); ++n) {
            if (fds[n].revents == 0) {
                continue;
            }
            if (fds[n].fd == b.states[owner[n]].run.status_fd) {
                ended = true;  // a worker reports a run's end
            } else {
                batch::read_child(b.states[owner[n]].run);
            }
        }
        const double time = batch::now();
        for (size_t k : active) {
            file_state& state = b.states[k];
            child& run = state.run;
            if (ended && batch::child_ended(run)) {
                if (b.stop_signal != 0) {
                    // cut short: its folder is cleared once everything has stopped
                    state.step = phase::waiting;
                    --b.running;
                    continue;
                }
                child_done(b, k);
                continue;
            }
            if (run.kill_at != 0 && time >= run.kill_at) {
                batch::signal_child(run, SIGKILL);
                run.kill_at = time + 3600;
            } else if (run.kill_at == 0 && time >= run.deadline) {
                run.timed_out = true;
                batch::signal_child(run, SIGTERM);
                run.kill_at = time + 5;
            }
        }
        if (b.out.live && (!b.out.count_shown || batch::now() >= b.out.drawn_at + 0.1)) {
            draw_count(b.out, b.done, static_cast<int>(b.items.size()), b.running);
        }
    }
}

// The batch's environment without `name`, and with `name`=`value` when a value is given.
std::vector<std::string> environment_with(const std::string& name, const std::string& value) {
    std::vector<std::string> env;
    const std::string key = name + "=";
    for (char** e = environ; e && *e; ++e) {
        if (name.empty() || std::strncmp(*e, key.c_str(), key.size()) != 0) {
            env.push_back(*e);
        }
    }
    if (!name.empty() && !value.empty()) {
        env.push_back(key + value);
    }
    return env;
}

// The name in the batch's lines: "cellcut-batch" when it is started as itself, by any
// path ("/usr/local/bin/cellcut-batch", "build/cellcut-batch"), as the family's other
// programs name themselves; the name a wrapper gives it (exec -a scripts/batch) as given.
std::string program_name(const char* given) {
    const std::string own = "cellcut-batch";
    if (!given || !given[0]) {
        return own;
    }
    const std::string name = given;
    const size_t slash = name.rfind('/');
    return slash != std::string::npos && name.compare(slash + 1, std::string::npos, own) == 0 ? own : name;
}

}  // namespace

int batch_main(int argc, char** argv) {
    // closed ones would be taken by the first pipes, and a run's output would go where
    // the batch's own lines go
    open_standard_descriptors();
    batch_run b;
    if (asks_for_version(argc, argv)) {
        return print_version("cellcut-batch");
    }
    b.out.name = program_name(argc > 0 ? argv[0] : nullptr);
    const std::string here = current_folder();

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> mistakes;
    switch (read_batch_request(args, here, b.request, mistakes)) {
    case request_outcome::help:
        if (const int error = write_all(STDOUT_FILENO, batch_usage(b.out.name))) {
            complain(b.out, std::string("standard output: ") + std::strerror(error));
            return 1;
        }
        return 0;
    case request_outcome::usage:
        write_all(STDERR_FILENO, batch_usage(b.out.name));
        return 1;
    case request_outcome::refused:
        for (const std::string& line : mistakes) {
            complain(b.out, line);
        }
        complain(b.out, b.request.pack ? "nothing was packed" : "nothing was converted");
        return 2;
    case request_outcome::misplaced: {
        complain(b.out, "SRC and DEST come first");
        const std::string usage = batch_usage(b.out.name);
        write_all(STDERR_FILENO, usage.substr(0, usage.find('\n') + 1));
        return 2;
    }
    case request_outcome::convert:
        break;
    }
    const std::string nothing = b.request.pack ? " (nothing was packed)" : " (nothing was converted)";

    // The signals that stop the batch, and the children's ends, are read in the poll
    // loop; a signal ignored when the batch started stays ignored.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGCHLD);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction before;
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
            sigaddset(&blocked, sig);
        }
    }
    sigprocmask(SIG_BLOCK, &blocked, &b.setup.mask);
    int signals = signalfd(-1, &blocked, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) {
        complain(b.out, std::string("cannot watch for signals: ") + std::strerror(errno));
        return 1;
    }
    struct sigaction pipe_before;
    sigaction(SIGPIPE, nullptr, &pipe_before);
    b.setup.default_pipe = pipe_before.sa_handler == SIG_DFL;
    std::signal(SIGPIPE, SIG_IGN);  // a closed standard output is a failed write, said at the end

    // Everything that would make every file fail is found before anything runs.
    struct stat info;
    std::vector<char> real(PATH_MAX);
    if (stat(b.request.source.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        !realpath(b.request.source.c_str(), real.data())) {
        complain(b.out, shown_text(b.request.source) + " is not a folder");
        return 1;
    }
    b.source = real.data();
    if (b.request.pack) {
        if (stat(b.request.originals.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            !realpath(b.request.originals.c_str(), real.data())) {
            complain(b.out, shown_text(b.request.originals) + " is not a folder (--like ORIGINALS: the folder of the original DC6 files)");
            return 1;
        }
        b.originals = real.data();
    }
    if (b.request.has_palette && !palette_opens(b.request.palette)) {
        // every image would be black, file after file
        complain(b.out, palette_refusal(b.request.palette) + nothing);
        return 1;
    }
    std::string why;
    if (b.request.pack) {
        b.packer = sibling_program("cellcut-pack", "CELLCUT_PACK_BIN", here, why);
        if (b.packer.empty()) {
            complain(b.out, why);
            return 1;
        }
        b.packer_entry = own_code(b.packer, "cellcut-pack", framed_pack);
    } else {
        b.cellcut = sibling_program("cellcut", "CELLCUT_BIN", here, why);
        if (b.cellcut.empty()) {
            complain(b.out, why);
            return 1;
        }
        b.cellcut_entry = own_code(b.cellcut, "cellcut", framed_cellcut);
    }
    if (exporting(b)) {
        b.exporter = sibling_program("cellcut-export", "CELLCUT_EXPORT_BIN", here, why);
        if (b.exporter.empty()) {
            complain(b.out, why);
            return 1;
        }
        b.exporter_entry = own_code(b.exporter, "cellcut-export", framed_export);
    }
    const std::string& dest = b.request.destination;
    if (stat(dest.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        complain(b.out, shown_text(dest) + " is not a folder" + nothing);
        return 1;
    }
    if (int error = make_path(dest.empty() ? "." : dest)) {
        complain(b.out, "cannot make " + shown_text(dest) + ": " + std::strerror(error) + nothing);
        return 1;
    }
    if (access(dest.c_str(), W_OK | X_OK) != 0 || !realpath(dest.c_str(), real.data())) {
        const int error = errno;
        complain(b.out, "cannot write in " + shown_text(dest) + ": " + std::strerror(error) + nothing);
        return 1;
    }
    b.destination = real.data();
    // One batch at a time in a destination: a lock on the folder itself, which leaves no
    // file behind and is let go by the system however the batch ends.
    int lock = open(b.destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        complain(b.out, error == EWOULDBLOCK ? shown_text(dest) + " is in use by another batch" + nothing
                                             : "cannot lock " + shown_text(dest) + ": " + std::strerror(error) + nothing);
        return 1;
    }

    // --pack reads FRAMES: not while a batch converts into it (that one holds it
    // locked), nor a batch converting into it while this one reads
    int frames_lock = -1;
    if (b.request.pack && b.source != b.destination) {
        frames_lock = open(b.source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (frames_lock < 0 || flock(frames_lock, LOCK_SH | LOCK_NB) != 0) {
            const int error = errno;
            complain(b.out, error == EWOULDBLOCK
                                ? shown_text(b.request.source) + " is in use by another batch" + nothing
                                : "cannot lock " + shown_text(b.request.source) + ": " + std::strerror(error) + nothing);
            return 1;
        }
    }
    std::vector<std::string> unreadable;
    if (b.request.pack) {
        // each original with a folder of frames under FRAMES where the batch put them
        std::vector<std::string> files = list_dc6_files(b.originals, unreadable);
        for (batch_item& item : plan_batch(b.originals, files, false)) {
            if (stat((b.source + "/" + item.folder).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                b.items.push_back(item);
            }
        }
    } else {
        std::vector<std::string> files = list_dc6_files(b.source, unreadable);
        b.items = plan_batch(b.source, files, b.request.skill_mode);
        b.source_folders.push_back("");
        for (const std::string& file : files) {
            for (size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1)) {
                b.source_folders.push_back(file.substr(0, slash));
            }
        }
        std::sort(b.source_folders.begin(), b.source_folders.end());
        b.source_folders.erase(std::unique(b.source_folders.begin(), b.source_folders.end()), b.source_folders.end());
    }
    for (const std::string& line : unreadable) {
        complain(b.out, "cannot read " + shown_text(line));
    }
    if (b.items.empty() && b.request.pack) {
        say(b.out, "no folder of frames under " + shown_text(b.source) + " for a .dc6 file under " +
                       shown_text(b.originals));
        return unreadable.empty() ? 0 : 1;
    }
    if (b.items.empty()) {
        say(b.out, "no .dc6 file under " + shown_text(b.source));
        return unreadable.empty() ? 0 : 1;
    }
    if (!b.request.has_palette) {
        // the tool says so on a terminal only; a batch is a tree of images
        complain(b.out, "no -pal given: every drawn pixel is black (-pal <file> takes the colours from a Diablo 2 "
                        "palette)");
    }
    if (b.request.has_palette && !b.request.pack) {
        // every run says it, and the runs' lines on their way are not the batch's
        const std::string line = palette_dc6_line(b.request.palette);
        if (!line.empty()) {
            complain(b.out, shown_text(line));
        }
    }
    b.states.resize(b.items.size());
    b.jobs = std::min({worker_count(max_jobs), runs_the_descriptors_allow(b.cellcut_entry || b.packer_entry),
                       runs_the_processes_allow()});
    b.limit = time_limit();
    // Each conversion takes its share of the cores, the cores over the runs at once
    // (cellcut counts its threads by CELLCUT_JOBS, or takes every core): 15 runs at once on
    // 15 cores start 15 threads, not 15 times 15. A value the user set for the batch is
    // the runs' too.
    const char* user_jobs = std::getenv("CELLCUT_JOBS");
    if (user_jobs && user_jobs[0]) {
        b.env = environment_with("", "");
    } else {
        const int cores = worker_count(1 << 20);
        const int at_once = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(1, b.jobs)), b.items.size()));
        b.env = environment_with("CELLCUT_JOBS", std::to_string(std::max(1, cores / at_once)));
    }
    // Each export shares the cores with the other runs (one thread), unless it runs
    // alone (a thread per core, or as many as the user gave the batch). The export counts
    // its threads by CELLCUT_JOBS.
    b.export_env = b.jobs == 1 && user_jobs && user_jobs[0] ? environment_with("", "")
                                                            : environment_with("CELLCUT_JOBS", b.jobs == 1 ? "" : "1");

    b.setup.null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    b.setup.batch = getpid();
    if (b.setup.null_fd < 0) {
        complain(b.out, std::string("cannot open /dev/null: ") + std::strerror(errno));
        return 1;
    }
    b.out.live = isatty(STDERR_FILENO) == 1;
    b.out.shares_terminal = b.out.live && isatty(STDOUT_FILENO) == 1;

    // The programs whose code the batch holds run in its workers, each with its
    // environment, set once.
    for (auto [entry, env, number] : {std::make_tuple(b.cellcut_entry, &b.env, &b.cellcut_worker),
                                      std::make_tuple(b.exporter_entry, &b.export_env, &b.exporter_worker),
                                      std::make_tuple(b.packer_entry, &b.env, &b.packer_worker)}) {
        if (entry) {
            *number = static_cast<int>(b.workers.programs.size());
            b.workers.programs.push_back(batch::worker_program{entry, *env});
        }
    }
    run_files(b, signals);
    batch::stop_workers(b.workers);
    clear_count(b.out);

    if (b.stop_signal != 0) {
        // what the runs cut short wrote goes, and their folders when that leaves them empty
        for (size_t k = 0; k < b.states.size(); ++k) {
            file_state& state = b.states[k];
            if (state.step == phase::waiting && !state.work.empty()) {
                remove_work_folder(state.work);
            }
            if ((state.step == phase::waiting || state.step == phase::to_export) && state.own_folder) {
                remove_results_but(state.folder, state.kept);
                unmark_run(state.mark);
                rmdir(state.folder.c_str());
            }
        }
        remove_empty_folders(b.made);
        if (b.request.pack) {
            say(b.out, "interrupted: " + std::to_string(b.done) + " of " + std::to_string(b.items.size()) +
                           " sprites done (" + std::to_string(b.converted) + " packed, " +
                           std::to_string(b.unchanged) + " unchanged, " + std::to_string(b.failed) + " failed)");
        } else {
            say(b.out, "interrupted: " + std::to_string(b.done) + " of " + std::to_string(b.items.size()) +
                           " files done (" + std::to_string(b.converted) + " converted, " +
                           std::to_string(b.failed) + " failed)");
        }
        return signal_status(b.stop_signal);
    }

    remove_empty_folders(b.made);
    for (size_t k = 0; k < b.items.size(); ++k) {
        const batch_item& item = b.items[k];
        if (item.skill.empty()) {
            continue;
        }
        if (b.states[k].skill_used) {
            say(b.out, shown_text(item.skill) + ": the skill file of " + shown_text(item.body));
        } else {
            say(b.out, shown_text(item.skill) + ": not used as the skill file of " + shown_text(item.body) +
                           " (cellcut refuses it)");
        }
    }
    for (const batch_item& item : b.items) {
        if (!item.shares_with.empty() && !b.request.pack) {
            say(b.out, shown_text(item.body) + ": converted into " + shown_text(item.folder) + "/, as " +
                           shown_text(item.shares_with) + " has " +
                           shown_text(item.shares_with.substr(0, item.shares_with.size() - 4)) + "/");
        }
    }
    if (b.request.pack) {
        say(b.out, std::to_string(b.items.size()) + " sprites: " + std::to_string(b.converted) + " packed, " +
                       std::to_string(b.unchanged) + " unchanged, " + std::to_string(b.failed) + " failed" +
                       (b.kept > 0 ? ", " + std::to_string(b.kept) + " kept as they were" : ""));
    } else {
        say(b.out, std::to_string(b.items.size()) + " files: " + std::to_string(b.converted) + " converted, " +
                       std::to_string(b.failed) + " failed" +
                       (b.kept > 0 ? ", " + std::to_string(b.kept) + " left as they were (their images kept)" : ""));
    }
    if (b.out.write_error != 0) {
        complain(b.out, std::string("standard output: ") + std::strerror(b.out.write_error));
        return 1;
    }
    const bool all_done = b.done == static_cast<int>(b.items.size());
    return b.failed > 0 || !unreadable.empty() || !all_done ? 1 : 0;
}
