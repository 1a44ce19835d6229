// What a conversion and its export leave in a folder, and what they say: the result names
// a new run clears, the images counted, the progress lines told from the tool's messages,
// the export's report of what it made, and a skill file checked with the tool's reader.
#include "batch.h"

#include "cellcut.h"
#include "export.h"
#include "whole_file.h"
#include "written.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "anim-N.gif": the GIF of direction N of a sprite of several directions.
bool is_direction_gif(const std::string& name) {
    const std::string prefix = "anim-";
    const std::string suffix = ".gif";
    // The size must exceed the 9 characters of prefix and suffix together, so "anim-.gif" is
    // refused and at least one digit stands between them.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    for (size_t k = prefix.size(); k < name.size() - suffix.size(); ++k) {
        if (name[k] < '0' || name[k] > '9') {
            return false;
        }
    }
    return true;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// Decides which files may be deleted: clear_results, remove_results_but and the sweep of dead
// partials all go by it, so a name added here becomes one they can remove.
bool is_result_name(const std::string& name) {
    return image_number(name, "tga") >= 0 || image_number(name, "png") >= 0 || name == "sheet.png" ||
           name == "sheet.txt" || name == "sheet.json" || name == "anim.gif" || is_direction_gif(name) ||
           name == "sprite.txt" || name == "palette.gpl" || name == "palette.act";
}

// Sorted by byte order, which note_new_results needs for its binary search. A folder that cannot
// be opened gives an empty list, the same as one without results.
std::vector<std::string> result_names(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_type != DT_DIR && is_result_name(entry->d_name)) {
            names.push_back(entry->d_name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

const char* const run_mark_name = ".cellcut-run";

// Returns 0 or an errno value, dropping a mark still held in `mark` first. The flock lasts as long
// as the descriptor stays open, so it disappears with a killed process while the file remains;
// take_dead_mark tells a dead run from a live one by that. O_CLOEXEC keeps a program started by
// exec from holding the lock on.
int mark_run(const std::string& folder, const std::vector<std::string>& kept, run_mark& mark) {
    unmark_run(mark);
    mark.path = folder + "/" + run_mark_name;
    mark.fd = open(mark.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (mark.fd < 0) {
        return errno;
    }
    std::string text;
    // Every name ends in a newline, the last one too: take_dead_mark ignores text after the last
    // newline.
    for (const std::string& name : kept) {
        text += name + "\n";
    }
    int error = flock(mark.fd, LOCK_EX | LOCK_NB) != 0 ? errno : write_all(mark.fd, text.data(), text.size());
    if (error != 0) {
        unmark_run(mark);
        return error;
    }
    return 0;
}

void unmark_run(run_mark& mark) {
    if (mark.fd >= 0) {
        // Unlinked while the lock is still held, so nobody can lock the file under its name before
        // it is gone. The -1 makes a second call do nothing.
        unlink(mark.path.c_str());
        close(mark.fd);
        mark.fd = -1;
    }
}

namespace {

// The mark a batch killed outright left in `folder`, with the results it had kept: true
// when there is one and no batch holds it any more (then it is removed).
bool take_dead_mark(const std::string& folder, std::vector<std::string>& kept) {
    const std::string path = folder + "/" + run_mark_name;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info;
    // Getting the lock without waiting is the proof that the run which made the mark has ended.
    // The size limit, 1048576 bytes, bounds what is read into memory below.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > (1 << 20)) {
        close(fd);
        return false;
    }
    std::string text(static_cast<size_t>(info.st_size), '\0');
    ssize_t size = read(fd, &text[0], text.size());
    text.resize(size > 0 ? static_cast<size_t>(size) : 0);
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        kept.push_back(text.substr(start, end - start));
    }
    unlink(path.c_str());
    close(fd);
    return true;
}

}  // namespace

// Removes the results of earlier runs, under the folder lock, and lists in `kept` those it leaves.
// A folder that does not exist is a success with nothing to clear. `failed` is set only when a
// file could not be unlinked, not for an error of the lock or the record.
int clear_results(const std::string& folder, bool force, std::vector<kept_result>& kept, std::string& failed) {
    kept.clear();
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        return errno == ENOENT ? 0 : errno;
    }
    closedir(dir);
    folder_lock lock;
    if (int error = lock_folder(folder, false, lock)) {
        return error;
    }
    written_record record;
    load_written(folder, record);  // a record that cannot be read keeps every file
    // what a run killed outright left under a hidden name while it wrote a result, and
    // the PNG frames an export killed outright had not yet named
    sweep_dead_partials(folder.c_str(), is_result_name);
    remove_dead_export_stages(folder);
    // and what runs of a batch killed outright left under their names
    std::vector<std::string> dead_kept;
    // Taking the mark removes it, so its list has to be used in this same pass.
    const bool dead = take_dead_mark(folder, dead_kept);
    int error = 0;
    for (const std::string& name : result_names(folder)) {
        const written_state state = state_of(record, name);
        if (state == written_state::missing) {
            continue;
        }
        // The mark lists what the dead run had kept, so any other result is taken as its own
        // leaving. With a mark listing only "sheet.png", a leftover "anim.gif" goes without
        // `force`, while a changed "sheet.png" is still kept.
        const bool left_by_dead_run =
            dead && std::find(dead_kept.begin(), dead_kept.end(), name) == dead_kept.end();
        if (state != written_state::as_written && !force && !left_by_dead_run) {
            kept.push_back(kept_result{name, state == written_state::changed});
            continue;
        }
        // a folder of such a name (when d_type says nothing) is refused by unlink: left alone
        if (unlink((folder + "/" + name).c_str()) != 0 && errno != ENOENT) {
            // Only the first failure is reported; the loop goes on to the remaining names.
            if (errno != EISDIR && error == 0) {
                error = errno;
                failed = name;
            }
            continue;
        }
        // Forgotten only once the file is gone, so the record keeps its entry for a file that
        // could not be removed.
        forget_written(record, name);
    }
    // Saved even after a failed unlink, since other files may have been removed; the unlink error
    // is then the one returned.
    const int saved = save_written(record);
    return error != 0 ? error : saved;
}

// Records the results that appeared since `before` was listed. `before` must be in the order
// result_names gives, or the binary search misses names and files that were already there get
// recorded as new.
int note_new_results(const std::string& folder, const std::vector<std::string>& before) {
    folder_lock lock;
    if (int error = lock_folder(folder, false, lock)) {
        return error;
    }
    written_record record;
    // A record that cannot be loaded ends the call here, before save_written could replace it.
    if (int error = load_written(folder, record)) {
        return error;
    }
    for (const std::string& name : result_names(folder)) {
        if (std::binary_search(before.begin(), before.end(), name) ||
            state_of(record, name) == written_state::as_written) {
            continue;
        }
        note_file_as_it_is(record, name);
    }
    return save_written(record);
}

// Does not look at the recorded state, so a result changed since it was written goes too unless
// `keep` names it. A file that cannot be unlinked is passed over and stays in the record; only
// lock and save errors are returned.
int remove_results_but(const std::string& folder, const std::vector<std::string>& keep) {
    folder_lock lock;
    if (int error = lock_folder(folder, false, lock)) {
        return error;
    }
    written_record record;
    load_written(folder, record);
    sweep_dead_partials(folder.c_str(), is_result_name);
    for (const std::string& name : result_names(folder)) {
        if (std::find(keep.begin(), keep.end(), name) != keep.end()) {
            continue;
        }
        if (unlink((folder + "/" + name).c_str()) == 0 || errno == ENOENT) {
            forget_written(record, name);
        }
    }
    return save_written(record);
}

std::string shown_text(const std::string& name) {
    std::string text;
    // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative and fail
    // the test below. Such bytes pass unchanged, which leaves UTF-8 names readable.
    for (unsigned char c : name) {
        if (c >= 0x20 && c != 0x7f) {
            text += static_cast<char>(c);
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c == '\r') {
            text += "\\r";
        } else {
            const char* digits = "0123456789abcdef";
            text += "\\x";
            // One digit for each half of the byte: 0x1b gives 1 and 11, shown as "\x1b".
            text += digits[c >> 4];
            text += digits[c & 15];
        }
    }
    return text;
}

// Gives the count the header states, without checking that the file holds that many images; -1
// when the file cannot be opened, is shorter than 24 bytes or states a negative frame count.
int64_t images_of_dc6(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    unsigned char header[24];
    size_t got = 0;
    // A read may return fewer bytes than asked or be interrupted, so it repeats until the header
    // is full, the file ends or an error comes.
    while (got < sizeof header) {
        const ssize_t size = read(fd, header + got, sizeof header - got);
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size <= 0) {
            break;
        }
        got += static_cast<size_t>(size);
    }
    close(fd);
    if (got < sizeof header) {
        return -1;
    }
    auto le32 = [&](size_t at) {
        // Widened to unsigned before shifting, as a top byte of 0x80 or more would overflow an
        // int. Bytes 08 00 00 00 give 8, ff ff ff ff give -1.
        return static_cast<int32_t>(static_cast<uint32_t>(header[at]) | static_cast<uint32_t>(header[at + 1]) << 8 |
                                    static_cast<uint32_t>(header[at + 2]) << 16 |
                                    static_cast<uint32_t>(header[at + 3]) << 24);
    };
    const int64_t directions = le32(16);
    const int64_t frames = le32(20);
    if (frames < 0) {
        return -1;
    }
    // Zero or negative directions count as one. The product is made in 64 bits, where two 32-bit
    // factors cannot overflow: 8 directions of 16 frames give 128.
    return directions > 1 ? directions * frames : frames;
}

// Flags must match a whole argument. Results no export flag stands for, such as the TGA images or
// "sprite.txt", give false.
bool export_would_write(const std::string& name, const std::vector<std::string>& export_arguments) {
    auto given = [&](const char* flag) {
        return std::find(export_arguments.begin(), export_arguments.end(), flag) != export_arguments.end();
    };
    if (image_number(name, "png") >= 0) {
        return given("--png");
    }
    if (name == "sheet.png" || name == "sheet.txt" || name == "sheet.json") {
        return given("--sheet");
    }
    if (name == "anim.gif" || is_direction_gif(name)) {
        return given("--gif");
    }
    return false;
}

// Counts TGA images only, so PNG frames an export adds do not change the number; 0 also when the
// folder cannot be opened.
int count_images(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        return 0;
    }
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (image_number(entry->d_name, "tga") >= 0) {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

bool is_progress_line(const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
        return true;
    }
    // 18 is the length of "opening palette : " with its last space; a shorter line simply compares
    // unequal.
    return line == "BLUR" || line.compare(0, 18, "opening palette : ") == 0 || ends_with(line, " ...ok");
}

std::string exported_names(const std::vector<std::string>& lines) {
    std::string names;
    const std::string written = "written ";
    for (const std::string& line : lines) {
        if (line.compare(0, written.size(), written) != 0) {
            continue;
        }
        // "written ./out-000.png ... out-007.png: 8 frames of ..." gives
        // "out-000.png ... out-007.png"
        std::string what = line.substr(written.size());
        // Cut at ": " before the last slash is sought, so a slash in the description cannot shift
        // the name. Without ": " the whole rest is kept.
        what = what.substr(0, what.find(": "));
        const size_t slash = what.rfind('/');
        if (slash != std::string::npos) {
            what.erase(0, slash + 1);
        }
        names += (names.empty() ? "" : ", ") + what;
    }
    return names;
}

namespace {

// The first line the tool prints for a refusal: on standard output where it has always
// printed one, else on standard error.
std::string refusal_line(const refusal& why) {
    refusal_lines lines = refusal_text(why);
    if (!lines.out.empty()) {
        return lines.out.substr(0, lines.out.find('\n'));
    }
    return lines.err.empty() ? "" : lines.err.front();
}

}  // namespace

// An empty string means the tool's reader accepted the file; anything else is the line to show.
std::string check_skill_file(const std::string& path) {
    std::FILE* file = open_input_file(path.c_str());
    if (!file) {
        return refusal_line(refusal{refusal_code::not_found, path});
    }
    dc6_file record{};
    record.name = path;
    refusal why;
    const int status = read_dc6_file(file, record, why);
    std::fclose(file);
    if (status == 0) {
        return "";
    }
    std::string line = refusal_line(why);
    // A refusal without text still needs a line, because an empty one would read as success.
    return line.empty() ? path + " : cannot be read" : line;
}

std::string palette_refusal(const std::string& name) {
    return refusal_line(refusal{refusal_code::palette_not_opened, name});
}

// Empty when the file is no DC6 file. Takes the standard error line directly, where refusal_line
// would prefer standard output.
std::string palette_dc6_line(const std::string& name) {
    if (!file_is_dc6(name.c_str())) {
        return "";
    }
    const refusal_lines lines = refusal_text(refusal{refusal_code::palette_is_dc6, name});
    return lines.err.empty() ? "" : lines.err.front();
}
