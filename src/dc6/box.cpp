// The common box of every frame of the body and, in skill mode, the skill file: the
// smallest rectangle of sprite coordinates that holds each frame at its own offset.
// The edges are worked out in 64 bits, so offsets near the ends of the 32-bit range
// cannot overflow.
#include "cellcut.h"

struct frame_box frame_box;

namespace {

constexpr int64_t start_min = 2000000;
constexpr int64_t start_max = -2000000;

void take_part(int64_t value, int64_t& min, int64_t& max) {
    if (value < min) {
        min = value;
    }
    if (value > max) {
        max = value;
    }
}

// Widens the box by every frame of one file. Returns the number of frames seen.
int64_t analyse(const dc6_file& record) {
    int64_t frames = 0;
    const int32_t count = frame_count(record);  // every direction's frames
    for (int32_t i = 0; i < count; ++i) {
        const dc6_block_header& h = record.dc6blockheader[i];
        if (run_options.verbose) {
            std::printf("frame %3li : %3li, %3li (%4li, %4li) ---> ", long{i}, long{h.width}, long{h.height},
                        long{h.offset_x}, long{h.offset_y});
        }
        int64_t x1 = h.offset_x;
        int64_t x2 = int64_t{h.offset_x} + h.width;
        int64_t y1 = h.offset_y;
        int64_t y2 = int64_t{h.offset_y} - h.height;
        take_part(x1, frame_box.min_x, frame_box.max_x);
        take_part(x2, frame_box.min_x, frame_box.max_x);
        take_part(y1, frame_box.min_y, frame_box.max_y);
        take_part(y2, frame_box.min_y, frame_box.max_y);
        if (run_options.verbose) {
            std::printf("(%4li, %4li) TO (%4li, %4li)\n", static_cast<long>(x1), static_cast<long>(y1),
                        static_cast<long>(x2), static_cast<long>(y2));
        }
        ++frames;
    }
    return frames;
}

}  // namespace

int compute_box() {
    frame_box.min_x = frame_box.min_y = start_min;
    frame_box.max_x = frame_box.max_y = start_max;

    if (run_options.verbose) {
        std::printf("\nanalyse dc6 \"body\" file\n");
    }
    int64_t frames = analyse(body);
    if (run_options.use_skill) {
        if (run_options.verbose) {
            std::printf("\nanalyse dc6 \"skill\" file\n");
        }
        frames += analyse(skill);
    }
    if (frames == 0) {
        // Nothing took part: there is no box, and its sizes would come out negative.
        frame_box.width = frame_box.height = 0;
        return 1;
    }

    frame_box.width = frame_box.max_x - frame_box.min_x + 1;
    frame_box.height = frame_box.max_y - frame_box.min_y + 1;
    if (run_options.verbose) {
        std::printf("\nRESULT :\n");
        std::printf("min x, y = %4li, %4li\n", static_cast<long>(frame_box.min_x), static_cast<long>(frame_box.min_y));
        std::printf("max x, y = %4li, %4li\n", static_cast<long>(frame_box.max_x), static_cast<long>(frame_box.max_y));
        std::printf(" ==> box = %4li, %4li\n", static_cast<long>(frame_box.width), static_cast<long>(frame_box.height));
    }
    return 0;
}
