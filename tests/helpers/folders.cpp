// Folder listings and image names.
#include "folders.h"

#include <algorithm>
#include <cstdio>
#include <regex>
#include <system_error>

namespace test {

// Makes and recognises the numbered image names and lists folders in sorted order, so that
// listings can be compared directly. files_in filters what names_in returns and thus keeps its
// order.
std::string image_name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "out-%03d.tga", i);
    return name;
}

bool is_image_name(const std::string& name) {
    // Mirrors the %03d of image_name: three digits, or more without a leading zero. out-007.tga
    // and out-1234.tga match, out-0123.tga does not.
    static const std::regex image(R"(out-([0-9]{3}|[1-9][0-9]{3,})\.tga)");
    return std::regex_match(name, image);
}

std::vector<std::string> image_names(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(image_name(i));
    }
    return names;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> names_below(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
        // Entries of subfolders keep their path from `folder`, as in "sub/a.tga", and the
        // subfolders themselves are listed too.
        names.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder, const std::string& ending) {
    std::vector<std::filesystem::path> files;
    for (const std::string& name : names_in(folder)) {
        // The length test comes first, since the subtraction would wrap for a name shorter than
        // the ending.
        if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0 &&
            std::filesystem::is_regular_file(folder / name)) {
            files.push_back(folder / name);
        }
    }
    return files;
}

}  // namespace test
