// The small text files an export leaves beside the frames, as lines KEY=VALUE: sprite.txt
// (the sprite's directions, frames per direction and origin) and sheet.txt (the grid of a
// sheet). Keys not known here are passed over; a known key with a value that is no whole
// number refuses the file.
#include "pack.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// These files are a few lines; anything longer is not one of them.
constexpr off_t most_key_file_bytes = 64 * 1024;

// Takes an optional leading '-' and then decimal digits; a '+', a space or a '.' makes it fail, so
// "12 " is refused. `value` is written on success alone.
bool whole_number(const std::string& text, int64_t& value) {
    if (text.empty() || text.size() > 19) {
        return false;
    }
    std::size_t k = text[0] == '-' ? 1 : 0;
    // A lone "-" has no digits; without this test it would pass as 0.
    if (k == text.size()) {
        return false;
    }
    int64_t v = 0;
    for (; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9') {
            return false;
        }
        v = v * 10 + (text[k] - '0');  // 18 digits at most: no overflow
    }
    value = text[0] == '-' ? -v : v;
    return true;
}

}  // namespace

// Returns a message on failure, else an empty string. A missing file also gives the empty string
// but leaves `present` false, so a caller has to look at both. When a line is refused, `out` may
// already hold the keys of earlier lines.
std::string read_key_file(const std::string& path, const std::vector<std::string>& keys, key_file& out) {
    out = key_file{};
    // O_NONBLOCK keeps the open from waiting on a FIFO that nobody writes to; the fstat below then
    // judges the very file that was opened.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? "" : path + ": cannot be read (" + std::strerror(errno) + ")";
    }
    struct stat info;
    std::string text;
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (regular && info.st_size <= most_key_file_bytes) {
        text.resize(static_cast<std::size_t>(info.st_size));
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = read(fd, &text[got], text.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
    }
    close(fd);
    if (!regular) {
        return path + " is not a regular file";
    }
    if (info.st_size > most_key_file_bytes) {
        return path + " is " + std::to_string(info.st_size) + " bytes, more than such a file of a few lines can be";
    }
    out.present = true;
    std::size_t from = 0;
    int64_t line_number = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(from, end - from);
        // On a last line without a newline `end` is text.size(), so `from` lands one past it and
        // the loop ends after that line.
        from = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The line is split at its first '=' and nothing is trimmed: "directions = 8" has the key
        // "directions " with a space, which is not known and is passed over.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        bool known = false;
        for (const std::string& k : keys) {
            known = known || k == key;
        }
        if (!known) {
            continue;
        }
        int64_t value = 0;
        if (!whole_number(line.substr(equals + 1), value)) {
            return path + ", line " + std::to_string(line_number) + ": " + key + " wants a whole number, not \"" +
                   line.substr(equals + 1, 40) + "\"";
        }
        // A key given twice keeps its last value.
        out.values[key] = value;
    }
    return "";
}

// A sprite without sprite.txt is no failure: the result is empty, `present` stays false and `path`
// still says where the file was looked for. Once the file is there, all four keys are required.
std::string read_sprite_shape(const std::string& dir, sprite_shape_file& out) {
    out = sprite_shape_file{};
    out.path = !dir.empty() && dir.back() == '/' ? dir + "sprite.txt" : dir + "/sprite.txt";
    key_file file;
    const char* const keys[] = {"directions", "frames_per_direction", "origin_x", "origin_y"};
    std::string why = read_key_file(out.path, std::vector<std::string>(std::begin(keys), std::end(keys)), file);
    if (!why.empty() || !file.present) {
        return why;
    }
    for (const char* key : keys) {
        if (!file.values.count(key)) {
            return out.path + " has no " + key + "= line";
        }
    }
    const int64_t directions = file.values["directions"];
    const int64_t per_direction = file.values["frames_per_direction"];
    const int64_t x = file.values["origin_x"];
    const int64_t y = file.values["origin_y"];
    // The values come as 64-bit numbers and are narrowed below, so the ranges are tested first;
    // 4294967297 directions would otherwise become 1.
    if (directions < 1 || directions > INT32_MAX || per_direction < 1 || per_direction > INT32_MAX) {
        return out.path + ": " + std::to_string(directions) + " directions of " + std::to_string(per_direction) +
               " frames is no sprite's shape";
    }
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) {
        return out.path + ": the origin " + std::to_string(x) + "," + std::to_string(y) +
               " is further than a DC6 file can say";
    }
    // Set after the last check, so a refused file leaves `present` false.
    out.present = true;
    out.directions = static_cast<int32_t>(directions);
    out.frames_per_direction = static_cast<int32_t>(per_direction);
    out.origin_x = static_cast<int32_t>(x);
    out.origin_y = static_cast<int32_t>(y);
    return "";
}
