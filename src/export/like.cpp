// The shape of the sprite the frames came from (--like FILE.dc6): read with the tool's
// own DC6 reader and box, whose lines on standard output are caught and become the
// refusal's words instead.
#include "export.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "cellcut.h"

namespace {

// Runs `read` with standard output going to memory, and gives back what it printed (its
// first 64 KB). When no memory file can be had, what it prints is dropped; when no
// descriptor is left at all, it is printed.
template <typename Read>
int caught(std::string& said, Read read) {
    std::fflush(stdout);
    const int keep = dup(STDOUT_FILENO);
    int into = memfd_create("cellcut-export", MFD_CLOEXEC);
    if (into < 0) {
        into = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    if (keep < 0 || into < 0 || dup2(into, STDOUT_FILENO) < 0) {
        // standard output cannot be moved aside (no descriptor left): the reader prints
        // where it always does
        if (keep >= 0) {
            close(keep);
        }
        if (into >= 0) {
            close(into);
        }
        return read();
    }
    const int result = read();
    std::fflush(stdout);
    dup2(keep, STDOUT_FILENO);
    close(keep);
    char text[65536];
    const ssize_t got = pread(into, text, sizeof text, 0);
    if (got > 0) {
        said.assign(text, static_cast<std::size_t>(got));
    }
    close(into);
    return result;
}

std::string first_line(const std::string& text) {
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

// Reads one DC6 file into `record`. False with the reader's line (or one of ours).
bool read_record(const std::string& path, dc6_file& record, std::string& error) {
    std::FILE* file = open_input_file(path.c_str());
    if (!file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    record.name = path;
    std::string said;
    const int failed = caught(said, [&] { return read_dc6_file(file, record); });
    std::fclose(file);
    if (failed) {
        error = first_line(said);
        if (error.empty()) {
            error = path + " : damaged file";
        }
        return false;
    }
    return true;
}

std::string size_text(int64_t width, int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

bool read_sprite_shape(const std::string& path, int width, int height, sprite_shape& shape, std::string& error) {
    struct reset_after {
        ~reset_after() { reset_run(); }
    } reset_records;
    reset_run();
    if (!read_record(path, body, error)) {
        return false;
    }
    shape = sprite_shape{};
    shape.known = true;
    shape.directions = body.unknown3 > 1 ? body.unknown3 : 1;
    shape.frames_per_direction = body.blockcount;
    if (frame_count(body) == 0 || compute_box() != 0) {
        error = path + " : no frame to extract";
        return false;
    }
    const struct frame_box alone = frame_box;
    auto matches = [&](const struct frame_box& b) { return b.width == width && b.height == height; };
    if (matches(alone)) {
        shape.origin_x = -alone.min_x;
        shape.origin_y = -alone.min_y;
        return true;
    }
    // frames made with -skill: the box holds the skill file's frames too
    const std::string skill_name = find_skill_file(derive_skill_name(path));
    std::string ignored;
    if (read_record(skill_name, skill, ignored)) {
        run_options.use_skill = -1;
        if (compute_box() == 0 && matches(frame_box)) {
            shape.origin_x = -frame_box.min_x;
            shape.origin_y = -frame_box.min_y;
            return true;
        }
    }
    error = "the frames are " + size_text(width, height) + ", but the frames of " + path + " make a box of " +
            size_text(alone.width, alone.height);
    return false;
}
