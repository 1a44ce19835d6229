// The input phase of a run: the command line and the body file (open_inputs), then the
// files' headers and block headers, in skill mode the derived skill file, and the common
// box (read_inputs). Nothing graphic happens here, so every refusal ends the run before
// a window opens.
#include "cellcut.h"

#include <climits>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

std::FILE* open_input_file(const char* name) {
    // A FIFO or a device opened the usual way can wait for a writer for ever; opened
    // without blocking it opens at once, and it stays that way until it is refused as
    // not a regular file, so that nothing done with it can wait either.
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info;
    int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flags != -1) {
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    std::FILE* file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
    }
    return file;
}

// Letter case is folded for ASCII letters only, so the match does not depend on a locale.
static bool same_ignoring_case(const char* entry, const std::string& name) {
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
    size_t k = 0;
    for (; entry[k] != '\0' && k < name.size(); ++k) {
        if (fold(static_cast<unsigned char>(entry[k])) != fold(static_cast<unsigned char>(name[k]))) {
            return false;
        }
    }
    return entry[k] == '\0' && k == name.size();
}

// Extracted game files are often upper case (HERO.DC6, HEROS.DC6), while the derived name
// ends in a lower-case "s.dc6" that a case-sensitive file system does not find.
std::string find_skill_file(const std::string& derived_name) {
    struct stat info;
    if (lstat(derived_name.c_str(), &info) == 0) {
        return derived_name;
    }
    const size_t slash = derived_name.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : derived_name.substr(0, slash + 1);
    const std::string wanted = derived_name.substr(folder.size());
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) {
        return derived_name;
    }
    // Entries come in no particular order: the smallest name in byte order is taken, so
    // that the same folder always gives the same skill file. Only regular files count (a
    // folder, or a FIFO that would block the run, is no skill file).
    std::string found;
    bool any = false;
    while (const dirent* entry = readdir(dir)) {
        if (!same_ignoring_case(entry->d_name, wanted) || (any && found.compare(entry->d_name) <= 0)) {
            continue;
        }
        if (stat((folder + entry->d_name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            found = entry->d_name;
            any = true;
        }
    }
    closedir(dir);
    return any ? folder + found : derived_name;
}

dump_sink verbose_dump(const run_options& options) {
    if (!options.verbose) {
        return {};
    }
    return [](const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); };
}

int compute_box(run_context& run) {
    const dump_sink dump = verbose_dump(run.options);
    // A table holds frame_count(record) headers, every direction's.
    if (run.options.use_skill) {
        return common_box({{"body", &run.body.dc6blockheader}, {"skill", &run.skill.dc6blockheader}}, run.frame_box, dump) ? 0 : 1;
    }
    return common_box({{"body", &run.body.dc6blockheader}}, run.frame_box, dump) ? 0 : 1;
}

int use_skill_file(run_context& run, std::FILE* file, const std::string& name) {
    if (run.options.verbose) {
        std::printf("\n\n******* check for dc6 skill file *******\n\n");
    }
    run.skill_f = file;
    if (!run.skill_f) {
        say_refusal(refusal{refusal_code::not_found, name});
        run.options.use_skill = 0;
        return 0;
    }
    run.skill.name = name;
    if (run.options.verbose) {
        print_file_banner(run.skill_f, name.c_str());
    }
    refusal why;
    const int status = read_dc6_file(run.skill_f, run.skill, why, verbose_dump(run.options));
    say_refusal(why);
    if (status == 0) {
        return 0;
    }
    std::fclose(run.skill_f);
    run.skill_f = nullptr;
    run.skill = dc6_file{};
    run.options.use_skill = 0;
    // A skill file that is damaged or no DC6 file has nothing to lay over the body; one
    // that could be read but not held, or that changed under the run, would give images
    // other than those asked for.
    return status == dc6_failed ? 1 : 0;
}

int open_inputs(run_context& run, int argc, char** argv) {
    if (parse_options(argc, argv, run.options) != 0) {
        return 1;
    }
    if (find_option(argc, argv, "-s")) {
        run.options.use_skill = -1;
    }
    run.body_f = open_input_file(argv[1]);
    if (!run.body_f) {
        say_refusal(refusal{refusal_code::not_found, argv[1]});
        return 1;
    }
    run.body.name = argv[1];
    return 0;
}

bool box_fits(const struct frame_box& b) {
    return b.width > 0 && b.height > 0 && b.width <= max_box_pixels / b.height;
}

int64_t tga_image_bytes(const struct frame_box& b) {
    return 18 + b.width * b.height * 4;
}

bool parse_size(const char* text, int64_t& bytes) {
    if (!text || *text < '0' || *text > '9') {
        return false;
    }
    int64_t value = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const int digit = *p - '0';
        if (value > (INT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    int shift = 0;
    switch (*p) {
    case 'K': case 'k': shift = 10; ++p; break;
    case 'M': case 'm': shift = 20; ++p; break;
    case 'G': case 'g': shift = 30; ++p; break;
    case 'T': case 't': shift = 40; ++p; break;
    default: break;
    }
    if (*p != '\0' || value > (INT64_MAX >> shift)) {
        return false;
    }
    bytes = value << shift;
    return true;
}

namespace {

// a x b, or INT64_MAX when that is more than 64 bits hold (both are 0 or more).
int64_t times(int64_t a, int64_t b) {
    return a != 0 && b > INT64_MAX / a ? INT64_MAX : a * b;
}

// The disk that the images already in place under the names of `range` give back as the
// run replaces them, each up to `each` bytes: only regular files count, and only those of
// one link (another name would keep the old one's blocks).
int64_t space_given_back(const frame_range& range, int64_t each) {
    int64_t bytes = 0;
    for (int64_t k = range.start; k < range.end; ++k) {
        struct stat info;
        if (lstat(image_name(k).c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1) {
            const int64_t taken = int64_t{info.st_blocks} * 512;
            bytes += taken < each ? taken : each;
        }
    }
    return bytes;
}

}  // namespace

int check_output_budget(const run_context& run, refusal* why) {
    int64_t cap = default_max_output;
    const char* setting = std::getenv("CELLCUT_MAX_OUTPUT");
    if (setting && *setting && !parse_size(setting, cap)) {
        return refuse(refusal{refusal_code::output_cap_unreadable, setting}, why);
    }
    const frame_range range = compute_frame_range(run.options.from, run.options.to, frame_count(run.body));
    const int64_t images = range.end > range.start ? range.end - range.start : 0;
    if (images == 0) {
        return 0;
    }
    const int64_t each = tga_image_bytes(run.frame_box);
    refusal over{refusal_code::output_over_cap, run.body.name};
    over.frames = images;
    over.width = run.frame_box.width;
    over.height = run.frame_box.height;
    over.bytes = times(images, each);
    over.limit = cap;
    if (over.bytes > cap) {
        return refuse(over, why);
    }
    // Free space as the file system gives it to a user, and every image rounded up to its
    // blocks. Without it nothing can be said: the writes say what fails.
    struct statvfs disk;
    if (statvfs(".", &disk) != 0) {
        return 0;
    }
    const int64_t unit = disk.f_frsize > 0 ? static_cast<int64_t>(disk.f_frsize) : 1;
    const int64_t free_space = disk.f_bavail > static_cast<uint64_t>(INT64_MAX / unit)
                                   ? INT64_MAX
                                   : static_cast<int64_t>(disk.f_bavail) * unit;
    const int64_t on_disk = (each + unit - 1) / unit * unit;
    int64_t needed = times(images, on_disk);
    if (needed > free_space) {
        // Each image is written whole beside the older one of its name, which it then
        // replaces: a run over images already there needs one image more than the growth.
        const int64_t back = space_given_back(range, on_disk);
        if (back > 0) {
            needed = needed - back + on_disk;
        }
    }
    if (needed > free_space) {
        over.code = refusal_code::output_over_disk;
        over.bytes = needed;
        over.limit = free_space;
        return refuse(over, why);
    }
    return 0;
}

int read_body_file(run_context& run) {
    if (run.options.verbose) {
        print_file_banner(run.body_f, run.body.name.c_str());
    }
    refusal why;
    const int status = read_dc6_file(run.body_f, run.body, why, verbose_dump(run.options));
    say_refusal(why);
    return status == 0 ? 0 : 1;
}

int check_box(run_context& run, const std::string& name, refusal* why) {
    if (compute_box(run) != 0) {
        return refuse(refusal{refusal_code::no_frame, name}, why);
    }
    if (!box_fits(run.frame_box)) {
        refusal r{refusal_code::box_too_large, name};
        r.width = run.frame_box.width;
        r.height = run.frame_box.height;
        return refuse(r, why);
    }
    return 0;
}

int read_skill_box(run_context& run, refusal* why) {
    const std::string name = find_skill_file(derive_skill_name(run.body.name));
    std::FILE* file = open_input_file(name.c_str());
    if (!file) {
        return refuse(refusal{refusal_code::not_found, name}, why);
    }
    run.skill.name = name;
    refusal reason;
    const int status = read_dc6_file(file, run.skill, reason);
    std::fclose(file);
    if (reason.code != refusal_code::none) {
        refuse(reason, why);
    }
    if (status != 0) {
        run.skill = dc6_file{};
        return 1;
    }
    run.options.use_skill = -1;
    return check_box(run, run.body.name, why);
}

int check_inputs(run_context& run, refusal* why) {
    if (check_box(run, run.body.name, why) != 0) {
        return 1;
    }
    return check_output_budget(run, why);
}

int read_inputs(run_context& run) {
    if (read_body_file(run) != 0) {
        return 1;
    }
    if (run.options.use_skill) {
        const std::string name = find_skill_file(derive_skill_name(run.body.name));
        if (use_skill_file(run, open_input_file(name.c_str()), name) != 0) {
            return 1;
        }
    }
    return check_inputs(run);
}

int input_phase(run_context& run, int argc, char** argv) {
    if (open_inputs(run, argc, argv) != 0 || read_inputs(run) != 0) {
        release_inputs(run);
        return 1;
    }
    return 0;
}
