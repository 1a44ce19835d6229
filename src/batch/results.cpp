// What a conversion and its export leave in a folder, and what they say: the result names
// a new run clears, the images counted, the progress lines told from the tool's messages,
// the export's report of what it made, and a skill file checked with the tool's reader.
#include "batch.h"

#include "cellcut.h"
#include "export.h"
#include "whole_file.h"
#include "written.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <unistd.h>

namespace {

// "anim-N.gif": the GIF of direction N of a sprite of several directions.
bool is_direction_gif(const std::string& name) {
    const std::string prefix = "anim-";
    const std::string suffix = ".gif";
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

bool is_result_name(const std::string& name) {
    return image_number(name, "tga") >= 0 || image_number(name, "png") >= 0 || name == "sheet.png" ||
           name == "sheet.txt" || name == "sheet.json" || name == "anim.gif" || is_direction_gif(name) ||
           name == "sprite.txt" || name == "palette.gpl" || name == "palette.act";
}

int clear_results(const std::string& folder, std::string& failed) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        return errno == ENOENT ? 0 : errno;
    }
    // what a run killed outright left under a hidden name while it wrote a result, and
    // the PNG frames an export killed outright had not yet named
    sweep_dead_partials(folder.c_str(), is_result_name);
    remove_dead_export_stages(folder);
    int error = 0;
    while (const dirent* entry = readdir(dir)) {
        // the record of the export's results goes with them
        if (entry->d_type == DT_DIR || (!is_result_name(entry->d_name) && entry->d_name != std::string(written_record_name))) {
            continue;
        }
        // a folder of such a name (when d_type says nothing) is refused by unlink: left alone
        if (unlink((folder + "/" + entry->d_name).c_str()) != 0 && errno != ENOENT && errno != EISDIR &&
            error == 0) {
            error = errno;
            failed = entry->d_name;
        }
    }
    closedir(dir);
    return error;
}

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

std::string check_skill_file(const std::string& path) {
    std::FILE* file = open_input_file(path.c_str());
    if (!file) {
        return refusal_line(refusal{refusal_code::not_found, path});
    }
    dc6_file record{};
    record.name = path;
    refusal why;
    const int status = read_dc6_file(file, record, &why);
    std::fclose(file);
    if (status == 0) {
        return "";
    }
    std::string line = refusal_line(why);
    return line.empty() ? path + " : cannot be read" : line;
}

std::string palette_refusal(const std::string& name) {
    return refusal_line(refusal{refusal_code::palette_not_opened, name});
}
