// What a run says on standard error about what it does not do: a range that selects no
// frame, a run without a palette, the key a window run waits for, and why an image could
// not be written. Standard output keeps the lines it has always had.
#include "cellcut.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

void report_frame_choice(frame_range range, int32_t frames) {
    if (range.start >= range.end) {
        if (frames == 0) {
            std::fprintf(stderr, "cellcut: nothing is converted: %s holds no frame\n", body.name.c_str());
        } else {
            std::fprintf(stderr, "cellcut: nothing is converted: -from %li is past the last frame of %s (frame %li)\n",
                         static_cast<long>(range.start), body.name.c_str(), static_cast<long>(frames) - 1);
        }
        return;
    }
    // Scripts and batch logs know what they asked for; a person at a terminal may not
    // know why every image came out black.
    if (!run_options.palette_name && isatty(STDERR_FILENO)) {
        std::fprintf(stderr,
                     "cellcut: no -pal given: every drawn pixel is black (-pal <file> takes the colours from a "
                     "Diablo 2 palette)\n");
    }
}

void report_key_wait() {
    std::fprintf(stderr,
                 "cellcut: the last frame is done: press a key in the cellcut window to quit (with -nowindow it "
                 "converts without a window and without a key)\n");
}

void report_write_failure(const std::string& name, int error) {
    if (error == EINVAL) {
        // The writer's own refusal: the box is larger than a TGA file can describe.
        std::fprintf(stderr, "cellcut: can't write %s: an image of %li x %li pixels does not fit a TGA file\n",
                     name.c_str(), static_cast<long>(frame_box.width), static_cast<long>(frame_box.height));
        return;
    }
    std::fprintf(stderr, "cellcut: can't write %s: %s\n", name.c_str(), std::strerror(error));
}
