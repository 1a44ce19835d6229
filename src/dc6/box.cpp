// The common box of frames: the smallest rectangle of sprite coordinates that holds each
// frame at its own offset. The edges are worked out in 64 bits, so offsets near the ends
// of the 32-bit range cannot overflow.
#include "dc6.h"

#include <cstdarg>
#include <cstdio>

void dump_text(const dump_sink& sink, const char* format, ...) {
    if (!sink) {
        return;
    }
    char small[256];
    std::va_list values;
    va_start(values, format);
    std::va_list again;
    va_copy(again, values);
    const int size = std::vsnprintf(small, sizeof small, format, values);
    va_end(values);
    if (size < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(size) < sizeof small) {
        va_end(again);
        sink(std::string(small, static_cast<std::size_t>(size)));
        return;
    }
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, again);
    va_end(again);
    text.resize(static_cast<std::size_t>(size));
    sink(text);
}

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

// Widens the box by every frame of one set. Returns the number of frames seen.
int64_t analyse(const std::vector<dc6_block_header>& headers, struct frame_box& box, const dump_sink& dump) {
    int64_t frames = 0;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const dc6_block_header& h = headers[i];
        dump_text(dump, "frame %3li : %3li, %3li (%4li, %4li) ---> ", static_cast<long>(i), long{h.width},
                  long{h.height}, long{h.offset_x}, long{h.offset_y});
        int64_t x1 = h.offset_x;
        int64_t x2 = int64_t{h.offset_x} + h.width;
        int64_t y1 = h.offset_y;
        int64_t y2 = int64_t{h.offset_y} - h.height;
        take_part(x1, box.min_x, box.max_x);
        take_part(x2, box.min_x, box.max_x);
        take_part(y1, box.min_y, box.max_y);
        take_part(y2, box.min_y, box.max_y);
        dump_text(dump, "(%4li, %4li) TO (%4li, %4li)\n", static_cast<long>(x1), static_cast<long>(y1),
                  static_cast<long>(x2), static_cast<long>(y2));
        ++frames;
    }
    return frames;
}

}  // namespace

bool common_box(std::initializer_list<box_part> parts, struct frame_box& box, const dump_sink& dump) {
    box = {};
    box.min_x = box.min_y = start_min;
    box.max_x = box.max_y = start_max;
    int64_t frames = 0;
    for (const box_part& part : parts) {
        dump_text(dump, "\nanalyse dc6 \"%s\" file\n", part.title);
        frames += analyse(*part.headers, box, dump);
    }
    if (frames == 0) {
        // Nothing took part: there is no box, and its sizes would come out negative.
        box.width = box.height = 0;
        return false;
    }
    box.width = box.max_x - box.min_x + 1;
    box.height = box.max_y - box.min_y + 1;
    dump_text(dump, "\nRESULT :\n");
    dump_text(dump, "min x, y = %4li, %4li\n", static_cast<long>(box.min_x), static_cast<long>(box.min_y));
    dump_text(dump, "max x, y = %4li, %4li\n", static_cast<long>(box.max_x), static_cast<long>(box.max_y));
    dump_text(dump, " ==> box = %4li, %4li\n", static_cast<long>(box.width), static_cast<long>(box.height));
    return true;
}
