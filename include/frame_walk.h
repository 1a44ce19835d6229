// The one walk over the encoded data of a DC6 frame, which every reader of frames draws
// by: the decoder into a frame bitmap, the frames decoded straight into the box, and
// cellcut-pack's frames of palette indices. What each does with a run of pixels is its
// own; where the runs land, and what damaged data draws, is decided here alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Walks the data of a frame `width` pixels wide whose lines are numbered from 0 (the top)
// to `height` - 1, from the bottom line up, as the format stores them: 0x80 ends a line,
// the next one up starting at column 0; any other byte with its high bit set skips that
// many (byte & 0x7F) transparent pixels; any other byte n is a literal run of the n
// palette indices after it (0: none). The data may come in pieces, one walk() each, so
// that data of any length is walked with no more of it in memory than a piece: a run
// may go on from one piece into the next. For each literal run (or part of one that a
// piece holds) it calls literal(x, y, indices, n), n from 1 up: the run starts at
// column x (never past `width`) of line y and may reach past the right edge, where its
// pixels are drawn nowhere. For each end of a line it calls line_end(y) for the line it
// ends. Once it is above line `top` (0 for the whole frame; nothing above the top line
// is drawn) it takes no more data: nothing further could be drawn.
class frame_walk {
public:
    frame_walk(int64_t width, int64_t height, int64_t top) : width_(width), top_(top), y_(height - 1) {}

    // Walks the next `size` bytes of the data. Returns false once the walk is above
    // `top` and wants no more (it may have left bytes of this piece unread then).
    template <typename Literal, typename LineEnd>
    bool walk(const unsigned char* data, std::size_t size, Literal literal, LineEnd line_end) {
        std::size_t pos = 0;
        while (pos < size && y_ >= top_) {
            if (run_left_ > 0) {
                std::size_t run = run_left_;
                if (run > size - pos) {
                    run = size - pos;  // the run goes on in the next piece
                }
                literal(x_, y_, data + pos, static_cast<int64_t>(run));
                pos += run;
                run_left_ -= run;
                advance(static_cast<int64_t>(run));
                continue;
            }
            const unsigned char control = data[pos++];
            if (control == 0x00) {
                pos = past_empty_runs(data, pos, size);  // nothing happens, however many
                continue;
            }
            if (control == 0x80) {
                line_end(y_);
                x_ = 0;
                --y_;
            } else if (control & 0x80) {
                advance(control & 0x7F);
            } else {
                run_left_ = control;
            }
        }
        return y_ >= top_;
    }

    // The line the walk is on: `top` - 1 once it has passed above `top`. Where the data
    // ended inside a literal run, the run has drawn the indices there were.
    int64_t line() const { return y_; }

private:
    // Where the run of 0x00 bytes from `pos` on ends, eight bytes a step.
    static std::size_t past_empty_runs(const unsigned char* data, std::size_t pos, std::size_t size) {
        while (pos + 8 <= size) {
            uint64_t eight;
            std::memcpy(&eight, data + pos, 8);
            if (eight != 0) {
                break;
            }
            pos += 8;
        }
        while (pos < size && data[pos] == 0x00) {
            ++pos;
        }
        return pos;
    }

    void advance(int64_t pixels) {
        x_ += pixels;
        if (x_ > width_) {
            x_ = width_;  // past the right edge nothing more is drawn on this line; x stays bounded
        }
    }

    int64_t width_;
    int64_t top_;
    int64_t x_ = 0;
    int64_t y_;
    std::size_t run_left_ = 0;  // indices of a literal run still to come
};

// The walk over data held whole: every byte up to `size`, or until it is above `top`.
// Returns the line it stopped on: `top` - 1 when it passed above `top`.
template <typename Literal, typename LineEnd>
int64_t walk_frame_data(const unsigned char* data, std::size_t size, int64_t width, int64_t height, int64_t top,
                        Literal literal, LineEnd line_end) {
    frame_walk walk(width, height, top);
    walk.walk(data, size, literal, line_end);
    return walk.line();
}
