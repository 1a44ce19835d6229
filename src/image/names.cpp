// The names of the images the tool writes: "out-" and the frame index in at least three
// digits, then the extension. Every program of the project names and recognises frames
// through these two functions.
#include "cellcut.h"

#include <cstdio>

std::string image_name(int64_t index, const char* extension) {
    char name[64];
    std::snprintf(name, sizeof name, "out-%03lld.%s", static_cast<long long>(index), extension);
    return name;
}

int64_t image_number(const std::string& name, const char* extension) {
    const std::string prefix = "out-";
    const std::string suffix = std::string(".") + extension;
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return -1;
    }
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Exactly as the tool writes them: three digits, or more without a leading zero, and
    // no more than an index of the table can have.
    if (digits.size() < 3 || digits.size() > 10 || (digits.size() > 3 && digits[0] == '0')) {
        return -1;
    }
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value <= INT32_MAX ? value : -1;
}
