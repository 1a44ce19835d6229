// The shape of the sprite the frames came from (--like FILE.dc6): read with the tool's
// own DC6 reader and box rules into records of its own, whose refusals become this
// program's words; nothing here prints.
#include "export.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cellcut.h"
#include "sprite_box.h"

namespace {

// The one line that says why the reader refused a file: its diagnostic when it gives one,
// which tells more than the historic line, else that line.
std::string reason_of(const refusal& why) {
    const refusal_lines said = refusal_text(why);
    if (!said.err.empty()) {
        return said.err.front();
    }
    return said.out.substr(0, said.out.find('\n'));
}

// Reads one DC6 file into `record`. False with the reader's line (or one of ours).
bool read_record(const std::string& path, dc6_file& record, std::string& error) {
    std::FILE* file = open_input_file(path.c_str());
    if (!file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    record.name = path;
    refusal why;
    const int failed = read_dc6_file(file, record, why);
    std::fclose(file);
    if (failed) {
        error = reason_of(why);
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
    dc6_file record;
    if (!read_record(path, record, error)) {
        return false;
    }
    shape = sprite_shape{};
    shape.known = true;
    shape.directions = record.unknown3 > 1 ? record.unknown3 : 1;
    shape.frames_per_direction = record.blockcount;
    refusal why;
    struct frame_box alone {};
    if (!sprite_box(record, path, alone, why)) {
        error = reason_of(why);
        return false;
    }
    auto matches = [&](const struct frame_box& b) { return b.width == width && b.height == height; };
    if (matches(alone)) {
        shape.origin_x = -alone.min_x;
        shape.origin_y = -alone.min_y;
        return true;
    }
    // frames made with -skill: the box holds the skill file's frames too
    dc6_file skill;
    struct frame_box both {};
    if (skill_run_box(record, skill, both, why) && matches(both)) {
        shape.origin_x = -both.min_x;
        shape.origin_y = -both.min_y;
        return true;
    }
    error = "the frames are " + size_text(width, height) + ", but the frames of " + path + " make a box of " +
            size_text(alone.width, alone.height);
    return false;
}
