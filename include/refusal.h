// Why something failed, as a value: a code and the values its lines need. The DC6 core
// and the tool give their reasons so; the words of each code are the tool's
// (refusal_text in cellcut.h), printed only by a program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What went wrong, or what the tool says instead of doing what it was asked. A function
// that can fail gives its reason as a refusal: a code and the values its lines need;
// refusal_text holds the words of every code, and say_refusal prints them. The comment
// of each code names the fields its lines use.
enum class refusal_code {
    none,
    // the input files
    not_found,               // name (a body or skill file that cannot be opened)
    not_regular_file,        // name
    header_cut_short,        // name, size
    negative_block_count,    // frames (the count), and the no-DC6 fields
    too_many_directions,     // name, directions, blockcount, and the no-DC6 fields
    pointers_past_the_end,   // name, frames, directions, blockcount, size, and the no-DC6 fields
    too_many_frames,         // name, frames, limit (max_frames)
    no_memory_for_pointers,  // frames
    no_memory_for_headers,   // frames
    block_outside_file,      // name, frame, offset, size
    block_header_cut_short,  // name, frame, offset, size
    bytes_outside_file,      // name, bytes, offset, size
    file_changed,            // name
    file_changed_again,      // nothing: a file that changed is said once
    no_memory_for_frame,     // name, frame: the frame's data
    frame_bitmap,            // name, width, height, frame
    no_frame,                // name
    box_too_large,           // name, width, height
    output_cap_unreadable,   // name (what CELLCUT_MAX_OUTPUT holds)
    output_over_cap,         // name, frames (images), width, height, bytes, limit (the cap)
    output_over_disk,        // name, frames (images), width, height, bytes, limit (the free space)
    palette_not_opened,      // name
    // the library, the window and the images
    no_library,
    no_window_mode,
    box_bitmap,              // width, height
    image_not_written,       // name, error; width and height for EINVAL (a box no TGA file holds)
    standard_output_failed,  // error (0 when the stream kept no errno)
    no_memory,
    failure,                 // name (what the failure says of itself)
    // said, and the run goes on
    nothing_in_file,         // name
    from_past_the_end,       // name, frame (the first frame asked for), frames (the file's)
    no_palette_given,
    palette_is_dc6,          // name (the -pal file, taken as a palette all the same)
    key_wait,
    argument_mistake,        // name (mistake_text's line)
    blur_without_skill,
    end  // not a code: one past the last
};

struct refusal {
    refusal_code code = refusal_code::none;
    std::string name = "";  // the file it is about, or the text it quotes
    int64_t frame = 0;   // a block's index, or the first frame asked for
    int64_t frames = 0;  // a count of frames, block pointers or images
    int64_t offset = 0;  // where in the file
    int64_t size = 0;    // the file's bytes
    int64_t width = 0;
    int64_t height = 0;
    int64_t bytes = 0;   // bytes asked for
    int64_t limit = 0;   // what may be had
    int64_t directions = 0;
    int64_t blockcount = 0;
    int error = 0;       // an errno value
    // The no-DC6 fields: a header refused that shows the file is no DC6 file at all (a
    // picture or an archive under the name of one) gets a second line that says so, with
    // the header's version and count of frames and the file's size.
    bool not_dc6 = false;
    int64_t version = 0;
};

// The lines of a refusal: on standard output the ones the tool has always printed, each
// ending in a line break; on standard error the ones it says besides, one a line,
// without the program's name and the line break. Both empty for none and for
// file_changed_again.
struct refusal_lines {
    std::string out;
    std::vector<std::string> err;
};
