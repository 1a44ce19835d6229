// What a run says on standard error about what it does not do: a range that selects no
// frame, a run without a palette, and the key a window run waits for. Standard output
// keeps the lines it has always had.
#include "cellcut.h"

#include <unistd.h>

void report_frame_choice(frame_range range, int32_t frames) {
    if (range.start >= range.end) {
        refusal why{frames == 0 ? refusal_code::nothing_in_file : refusal_code::from_past_the_end, body.name};
        why.frame = range.start;
        why.frames = frames;
        say_refusal(why);
        return;
    }
    // Scripts and batch logs know what they asked for; a person at a terminal may not
    // know why every image came out black.
    if (!run_options.palette_name && isatty(STDERR_FILENO)) {
        say_refusal(refusal{refusal_code::no_palette_given});
    }
}

void report_key_wait() {
    say_refusal(refusal{refusal_code::key_wait});
}
