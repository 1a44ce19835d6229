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

// What the reader printed while it ran: on standard output its historic lines, on
// standard error the tool's own diagnostics ("cellcut: ...").
struct reader_lines {
    std::string out;
    std::string err;
};

// Runs `read` with standard output and standard error going to memory, and gives back
// what it printed there (the first 64 KB of each). When that cannot be arranged (no
// descriptor left), the reader prints where it always does.
template <typename Read>
int caught(reader_lines& said, Read read) {
    std::fflush(stdout);
    std::fflush(stderr);
    int keep[2] = {-1, -1};
    int into[2] = {-1, -1};
    bool moved = true;
    for (int k = 0; k < 2 && moved; ++k) {
        keep[k] = dup(k + 1);
        into[k] = memfd_create("cellcut-export", MFD_CLOEXEC);
        moved = keep[k] >= 0 && into[k] >= 0 && dup2(into[k], k + 1) >= 0;
    }
    const int result = moved ? read() : 0;
    std::fflush(stdout);
    std::fflush(stderr);
    std::string* texts[2] = {&said.out, &said.err};
    for (int k = 0; k < 2; ++k) {
        if (keep[k] >= 0) {
            dup2(keep[k], k + 1);
            close(keep[k]);
        }
        if (into[k] >= 0) {
            char text[65536];
            const ssize_t got = moved ? pread(into[k], text, sizeof text, 0) : 0;
            if (got > 0) {
                texts[k]->assign(text, static_cast<std::size_t>(got));
            }
            close(into[k]);
        }
    }
    return moved ? result : read();
}

std::string first_line(const std::string& text) {
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

// The one line that says why the reader refused a file: its diagnostic when it gave one
// (the tool's name taken off), which tells more than the historic line, else that line.
std::string reason_of(const reader_lines& said) {
    const std::string tool = "cellcut: ";
    std::string line = first_line(said.err);
    if (line.compare(0, tool.size(), tool) == 0) {
        line.erase(0, tool.size());
    }
    return line.empty() ? first_line(said.out) : line;
}

// Reads one DC6 file into `record`. False with the reader's line (or one of ours).
bool read_record(const std::string& path, dc6_file& record, std::string& error) {
    std::FILE* file = open_input_file(path.c_str());
    if (!file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    record.name = path;
    reader_lines said;
    const int failed = caught(said, [&] { return read_dc6_file(file, record); });
    std::fclose(file);
    if (failed) {
        error = reason_of(said);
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
