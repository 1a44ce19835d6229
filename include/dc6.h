// The values of the DC6 core: a frame's header as the file holds it, the common box of
// frames, and where a verbose dump goes. Nothing here holds state or prints.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

// One 32-byte block (frame) header, as stored in the file.
struct dc6_block_header {
    int32_t unknown1;
    int32_t width;
    int32_t height;
    int32_t offset_x;   // sprite x of the frame's left column
    int32_t offset_y;   // sprite y just below the frame's bottom line
    int32_t unknown2;
    int32_t next_block;
    int32_t length;     // bytes of encoded data after the header
};

// The common box of every frame, in sprite coordinates. Kept in 64 bits so that frame
// edges near the ends of the 32-bit range cannot overflow.
struct frame_box {
    int64_t width;
    int64_t height;
    int64_t min_x;
    int64_t min_y;
    int64_t max_x;
    int64_t max_y;
};

// Where the reader and the box put what a verbose dump shows, a piece of text at a time.
// An empty sink: no dump, and no text is made for one.
using dump_sink = std::function<void(const std::string& text)>;
// printf's text for the format and its values, given to `sink` (nothing when it is empty).
void dump_text(const dump_sink& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));

// One set of frames in a box, and the title its part of the dump has ("body", "skill").
struct box_part {
    const char* title;
    const std::vector<dc6_block_header>* headers;
};
// The common box of every frame of the parts, in the tool's rules: each frame spans the
// columns offset_x to offset_x + width and the lines offset_y - height to offset_y (both
// ends in), the smallest edges starting at 2,000,000 and the largest at -2,000,000: where
// every frame lies beyond 2,000,000 from the origin on a side, the box reaches back to it. With a sink, each part's
// title and frame edges and the result, as the tool's verbose mode shows them. False when
// no frame took part (width and height are then 0 and the extremes keep their start
// values).
bool common_box(std::initializer_list<box_part> parts, struct frame_box& box, const dump_sink& dump = {});
