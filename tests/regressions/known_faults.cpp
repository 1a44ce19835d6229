// The inputs of the faults found before the fuzz target kept its own, built with the DC6
// writer so that each shows what it is made of.
#include "known_faults.h"

#include <cstdint>

#include "dc6_builder.h"

namespace regressions {

namespace {

// Every pointer leads to the one block, whose `length` is the most negative: each block
// after the first reports a gap reaching back to the start of the file. Shown in full
// every time, the verbose dump grew with the square of the file: 800 KB for this one
// of 1 KB.
std::vector<uint8_t> overlapping_holes() {
    const int32_t size = 1024;
    const int32_t count = (size - 24 - 32) / 4;
    test::Dc6Frame f = test::frame_of({{1}}, 0, 0);
    f.data = std::vector<uint8_t>{};
    f.length = INT32_MIN;
    test::Dc6Builder b;
    b.add(f);
    b.blockcount = count;
    b.block_ptr = std::vector<int32_t>(static_cast<size_t>(count), 24 + 4 * count);
    return b.build();
}

// Two frames; the first claims the most negative `length`, so the gap before the second
// is 2147483651 bytes: more than 32 bits hold, and far more than the file has.
std::vector<uint8_t> huge_hole() {
    test::Dc6Builder b;
    b.add(test::frame_of({{1}}, 0, 1));
    b.add(test::frame_of({{2}}, 1, 1));
    b.frames[0].length = INT32_MIN;
    return b.build();
}

// A frame of two lines whose data goes on with two more, one above the other: both lie
// outside the bitmap, and a decoder that follows the data there writes through the words
// in front of the bitmap's line table as if they were lines.
std::vector<uint8_t> lines_above_the_top() {
    test::Dc6Frame f = test::frame_of({{1, 2}, {3, 4}}, 0, 2);
    f.data = std::vector<uint8_t>{0x02, 3, 4, 0x80, 0x02, 1, 2, 0x80, 0x02, 5, 6, 0x80, 0x02, 7, 8, 0x80};
    test::Dc6Builder b;
    b.add(f);
    return b.build();
}

// 250 pointers to two frames of one pixel, 35,000 columns and 4,000 lines apart: a file
// of 1,094 bytes whose box of 35,001 x 4,001 pixels passes the box limit, and whose
// every frame became an image of 560 MB, 140 GB in all.
std::vector<uint8_t> frames_far_apart() {
    test::Dc6Builder b;
    b.add(test::frame_of({{1}}, 0, 1));
    b.add(test::frame_of({{2}}, 34999, 4000));
    const int32_t count = 250;
    const int32_t first = 24 + 4 * count;
    const int32_t second = first + 32 + 3;
    std::vector<int32_t> pointers;
    for (int32_t k = 0; k < count; ++k) {
        pointers.push_back(k % 2 == 0 ? first : second);
    }
    b.blockcount = count;
    b.block_ptr = pointers;
    return b.build();
}

// Frames whose data is longer than their drawing needs in plain runs (two bytes a pixel
// and one a line) and draws to its end: empty runs before the pixel of a 1 x 1 frame, a
// run past the right edge with another after it, a line split into runs of one pixel
// between empty ones. Read no further than that bound, each lost its last pixels.
std::vector<uint8_t> data_past_the_bound() {
    test::Dc6Builder b;
    test::Dc6Frame empty_runs = test::frame_of({{1}}, 0, 1);
    empty_runs.data = std::vector<uint8_t>(12, 0x00);
    empty_runs.data->insert(empty_runs.data->end(), {0x01, 9, 0x80});
    test::Dc6Frame past_the_edge = test::frame_of({{1, 1}, {1, 1}}, 0, 2);
    past_the_edge.data = std::vector<uint8_t>{0x04, 1, 2, 3, 4, 0x02, 5, 6, 0x80, 0x01, 7, 0x80};
    test::Dc6Frame split = test::frame_of({{1, 1, 1, 1}}, 0, 1);
    split.data = std::vector<uint8_t>{0x00, 0x01, 1, 0x00, 0x01, 2, 0x00, 0x01, 3, 0x00, 0x01, 4, 0x80};
    b.add(empty_runs).add(past_the_edge).add(split);
    return b.build();
}

}  // namespace

std::vector<KnownFault> known_faults() {
    return {
        {"oversized-dump-report_hole-reader.cpp-overlapping-holes.dc6",
         "the verbose dump showed the bytes of overlapping gaps again for every block", overlapping_holes()},
        {"huge-hole-report_hole-reader.cpp-length-int32-min.dc6",
         "the gap before a block was worked out in 32 bits and its bytes read outside the file", huge_hole()},
        {"lines-above-the-top-decode_frame_data-decoder.cpp.dc6",
         "the decoder went on drawing above the frame's top line", lines_above_the_top()},
        {"oversized-output-compose_frame-composer.cpp-frames-far-apart.dc6",
         "a file of 1 KB had the tool write 140 GB of images", frames_far_apart()},
        {"decoder-differs-read_frame_data-decoder.cpp-data-past-the-bound.dc6",
         "frames whose data is longer than two bytes a pixel lost the pixels drawn at its end",
         data_past_the_bound()},
    };
}

}  // namespace regressions
