// One DC6 file held in memory, taken through what a run does with its input files apart
// from the window: the tool's own input phase on it (the command line, the file header
// and block headers with the verbose dump and the report of bytes between blocks, in
// skill mode the same bytes read as the skill file, the common box, its limit and the
// output budget), then every frame decoded into a memory bitmap, and for a run the tool
// would go on with its first frames through the tool's own turn of the frame loop. The
// bytes are read as a stream in memory; the only files written are the images of those
// turns, in a folder of the process's own. The fuzz target and the replay of kept inputs
// share it, so that a kept input replays exactly the path on which it once failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

struct Pass {
    bool verbose = false;
    // The same bytes are read a second time as the skill file, and take part in the box.
    bool skill = false;
    // "-blur": a skill frame converted is added to the body frame.
    bool blur = false;
    bool decode = true;
    // Frames of more pixels than this are not decoded (0: every frame is). The decoder's
    // work on a frame does not depend on its size beyond clipping, and clearing bitmaps of
    // a gigabyte would take the fuzzer's time; the end-to-end tests decode such frames.
    int64_t frame_pixel_limit = 0;
    // No more frames are decoded once this many pixels have been (0: no budget): a table
    // of many pointers to one large block would otherwise decode it over and over.
    int64_t pixel_budget = 0;
    // When the input phase lets the run go on and the box has at most convert_box_limit
    // pixels, this many frames of the range a run visits also go through the tool's own
    // turn of the frame loop (convert_frame: decoded straight into the box, composed,
    // written and removed again).
    int64_t convert_frames = 0;
    int64_t convert_box_limit = int64_t{1} << 16;
    // What the pass prints is kept in Outcome::text, not only counted.
    bool keep_text = false;
    // Every frame decoded is also drawn by a plain decoder written from the rules of the
    // format alone (no bound, no early stop, no box), and by the other paths of the
    // project (its data as read_frame_data gives it drawn into palette indices, and
    // straight into a box of the frame's size), each compared pixel by pixel with the
    // frame bitmap; the palette is then one of distinct colours. What differs is told in
    // Outcome::differs.
    bool against_reference = false;
    int64_t reference_pixel_limit = int64_t{1} << 20;  // frames of more pixels are not compared
};

struct Outcome {
    int open_status = -1;     // the command line; -1 when the bytes could not be opened as a stream
    int read_status = -1;     // the input phase, 0 when the run goes on; -1 when it was not run
    bool skill_read = false;  // skill mode still on after the input phase
    int64_t frames_decoded = 0;  // frames that got a bitmap
    int64_t frames_converted = 0;  // turns of the frame loop taken
    int64_t printed = 0;         // bytes written on standard output (and not shown anywhere)
    std::string text;            // those bytes, with Pass::keep_text
    std::string differs;         // with Pass::against_reference: the first frame a path draws otherwise, and how
};

// The most a pass over a file of `size` bytes may print: a few lines for each block the
// file can hold (every pointer takes four bytes), read as body and as skill file, and in
// the reports of bytes between blocks at most the whole file for each block, never more
// than max_hole_bytes_shown bytes per file. A dump that grows past that breaks it.
int64_t printed_bound(std::size_t size);

// Starts the library without a display, at 32 bits (memory bitmaps only). Once per process.
void start_library_without_display();

// Reads `size` bytes as a DC6 file with the given settings, as the input phase reads an
// opened body file (and skill file). Frames are decoded whenever their tables were read,
// whether or not the box would be accepted: the decoder has to stand any header on its
// own. What the pass prints is counted and dropped (or kept, with keep_text). Every
// bitmap, table, stream and image is released before it returns.
Outcome read_and_decode(const uint8_t* data, std::size_t size, const Pass& pass);

}  // namespace fuzzing
