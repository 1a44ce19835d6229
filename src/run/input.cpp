// The input phase of a run: the command line and the body file (open_inputs), then the
// files' headers and block headers, in skill mode the derived skill file, and the common
// box (read_inputs). Nothing graphic happens here, so every refusal ends the run before
// a window opens.
#include "cellcut.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

dc6_file body;
dc6_file skill;
struct run_options run_options;
std::FILE* body_f = nullptr;
std::FILE* skill_f = nullptr;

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

// Opens, reads and checks the skill file. A skill file that is missing or damaged turns
// skill mode off and leaves the skill record empty; the run goes on with the body alone.
static void open_skill_file(const char* body_name) {
    if (run_options.verbose) {
        std::printf("\n\n******* check for dc6 skill file *******\n\n");
    }
    std::string name = find_skill_file(derive_skill_name(body_name));
    skill_f = open_input_file(name.c_str());
    if (!skill_f) {
        std::printf("%s not found\n", name.c_str());
        run_options.use_skill = 0;
        return;
    }
    skill.name = name;
    if (run_options.verbose) {
        print_file_banner(skill_f, name.c_str());
    }
    if (read_dc6_file(skill_f, skill) != 0) {
        std::fclose(skill_f);
        skill_f = nullptr;
        skill = dc6_file{};
        run_options.use_skill = 0;
    }
}

int open_inputs(int argc, char** argv) {
    if (parse_options(argc, argv) != 0) {
        return 1;
    }
    if (find_option(argc, argv, "-s")) {
        run_options.use_skill = -1;
    }
    body_f = open_input_file(argv[1]);
    if (!body_f) {
        std::printf("%s not found\n", argv[1]);
        return 1;
    }
    body.name = argv[1];
    return 0;
}

bool box_fits(const struct frame_box& b) {
    return b.width > 0 && b.height > 0 && b.width <= max_box_pixels / b.height;
}

int read_inputs() {
    if (run_options.verbose) {
        print_file_banner(body_f, body.name.c_str());
    }
    if (read_dc6_file(body_f, body) != 0) {
        return 1;
    }
    if (run_options.use_skill) {
        open_skill_file(body.name.c_str());
    }
    if (compute_box() != 0) {
        std::printf("%s : no frame to extract\n", body.name.c_str());
        return 1;
    }
    if (!box_fits(frame_box)) {
        std::printf("%s : the frames span a box of %li x %li pixels, too large to extract\n", body.name.c_str(),
                    static_cast<long>(frame_box.width), static_cast<long>(frame_box.height));
        return 1;
    }
    return 0;
}

int input_phase(int argc, char** argv) {
    if (open_inputs(argc, argv) != 0 || read_inputs() != 0) {
        release_inputs();
        return 1;
    }
    return 0;
}
