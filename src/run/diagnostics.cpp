// What a run says on standard error about what it does not do: a range that selects no
// frame, a run without a palette or with a DC6 file for one, and the key a window run
// waits for. Standard output keeps the lines it has always had.
#include "cellcut.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

int64_t le32_at(const unsigned char* b) {
    return static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
}

// A DC6 file by its header: version 6, at least one frame, and the table of block
// pointers it claims inside the file's `size` bytes. A palette whose first colours made
// that would begin with blue 6 and a black, then hold counts that fit: none in use does.
bool is_dc6_header(const unsigned char (&header)[24], int64_t size) {
    const int64_t directions = le32_at(header + 16);
    const int64_t per_direction = le32_at(header + 20);
    if (le32_at(header) != 6 || per_direction < 1) {
        return false;
    }
    const int64_t frames = directions > 1 ? directions * per_direction : per_direction;
    return frames <= (size - 24) / 4;
}

}  // namespace

void report_frame_choice(const run_context& run, frame_range range, int32_t frames) {
    if (range.start >= range.end) {
        refusal why{frames == 0 ? refusal_code::nothing_in_file : refusal_code::from_past_the_end, run.body.name};
        why.frame = range.start;
        why.frames = frames;
        say_refusal(why);
        return;
    }
    // Scripts and batch logs know what they asked for; a person at a terminal may not
    // know why every image came out black.
    if (!run.options.palette_name && isatty(STDERR_FILENO)) {
        say_refusal(refusal{refusal_code::no_palette_given});
    }
}

bool file_is_dc6(const char* name) {
    std::FILE* file = open_input_file(name);
    if (!file) {
        return false;
    }
    unsigned char header[24];
    struct stat info;
    const bool read = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) &&
                      std::fread(header, 1, sizeof header, file) == sizeof header;
    std::fclose(file);
    return read && is_dc6_header(header, static_cast<int64_t>(info.st_size));
}

void report_palette_file(const run_context& run) {
    if (run.options.palette_name && file_is_dc6(run.options.palette_name)) {
        say_refusal(refusal{refusal_code::palette_is_dc6, run.options.palette_name});
    }
}

void report_key_wait() {
    say_refusal(refusal{refusal_code::key_wait});
}
