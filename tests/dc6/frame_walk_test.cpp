// Every reader of a frame's encoded data draws the same pixels from the same data, sound
// or damaged: the decoder into a frame bitmap at 32 bits and at 24 (putpixel), the frames
// decoded straight into the box (as the body frame, as a skill frame drawn over it and
// added to it), and cellcut-pack's frames of palette indices; each also placed inside a
// larger picture and hanging out of a smaller one.
#include "cellcut.h"
#include "frame_walk.h"
#include "pack.h"

#include "memory_bitmaps.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
// A picture as the palette index of every pixel, lines top first; -1 where nothing is drawn.
using Grid = std::vector<int>;

struct WalkCase {
    std::string name;
    int width;
    int height;
    Bytes data;
};

void PrintTo(const WalkCase& c, std::ostream* out) {
    *out << c.name;
}

// Bytes of every kind, control bytes of each sort among them: what a damaged block holds.
Bytes scrambled(uint32_t seed, std::size_t size) {
    Bytes out;
    for (std::size_t k = 0; k < size; ++k) {
        seed = seed * 1103515245u + 12345u;
        const uint8_t b = static_cast<uint8_t>(seed >> 16);
        // one byte in four an end of line, one in four a short run
        out.push_back(k % 4 == 0 ? 0x80 : k % 4 == 1 ? static_cast<uint8_t>(b % 6) : b);
    }
    return out;
}

std::vector<WalkCase> walk_cases() {
    std::vector<WalkCase> cases = {
        {"sound_lines", 3, 3, {0x02, 5, 6, 0x80, 0x81, 0x02, 7, 8, 0x80, 0x01, 9, 0x80}},
        {"run_past_the_right_edge", 3, 2, {0x05, 1, 2, 3, 0x80, 0x02, 0x80, 0x01, 4, 0x80}},
        {"run_after_passing_the_edge", 3, 2, {0x04, 1, 2, 3, 4, 0x01, 5, 0x80, 0x01, 6}},
        {"skip_past_the_right_edge_then_pixels", 3, 2, {0xFF, 0x01, 9, 0x80, 0x01, 7}},
        {"lines_above_the_top", 2, 2, {0x01, 1, 0x80, 0x02, 2, 3, 0x80, 0x80, 0x01, 4, 0x80, 0x7F}},
        {"cut_short_inside_a_run", 4, 2, {0x01, 4, 0x80, 0x05, 5, 6}},
        {"cut_short_after_a_run_length", 3, 1, {0x01, 1, 0x02}},
        {"empty_literal_runs", 3, 1, {0x00, 0x01, 8, 0x00, 0x01, 9}},
        {"only_ends_of_lines", 2, 3, {0x80, 0x80, 0x80, 0x80}},
        {"no_data", 2, 2, {}},
        {"one_wide_line", 200, 1, {0x7F}},
    };
    cases.back().data.resize(1 + 127, 33);
    cases.back().data.insert(cases.back().data.end(), {0x7F, 1, 2, 3});
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        cases.push_back({"scrambled_" + std::to_string(seed), 4 + static_cast<int>(seed % 5),
                         3 + static_cast<int>(seed % 3), scrambled(seed, 30 + 9 * seed)});
    }
    return cases;
}

// Every entry a colour of its own, opaque, none of them the frame background (255, 0, 255).
struct DistinctPalette {
    palette_entry entries[256];
    DistinctPalette() {
        for (int k = 0; k < 256; ++k) {
            entries[k] = palette_entry{static_cast<unsigned char>(k), static_cast<unsigned char>(255 - k),
                                       static_cast<unsigned char>((k * 7 + 11) & 0xFF), 0};
        }
    }
};
const DistinctPalette distinct;

void fill_distinct_palette(run_context& run) {
    std::copy(std::begin(distinct.entries), std::end(distinct.entries), run.palette);
}

struct BitmapFree {
    void operator()(BITMAP* b) const { destroy_bitmap(b); }
};
using Bitmap = std::unique_ptr<BITMAP, BitmapFree>;

// The index whose colour a pixel has, -1 for `undrawn`; -2 for any other colour.
int index_of(int pixel, int depth, int undrawn) {
    if (pixel == undrawn) {
        return -1;
    }
    for (int k = 0; k < 256; ++k) {
        const palette_entry& colour = distinct.entries[k];
        const bool same = getr_depth(depth, pixel) == colour.r && getg_depth(depth, pixel) == colour.g &&
                          getb_depth(depth, pixel) == colour.b &&
                          (depth != 32 || geta_depth(depth, pixel) == 255);
        if (same) {
            return k;
        }
    }
    return -2;
}

Grid grid_of(BITMAP* b, int undrawn) {
    Grid g;
    for (int y = 0; y < b->h; ++y) {
        for (int x = 0; x < b->w; ++x) {
            g.push_back(index_of(getpixel(b, x, y), bitmap_color_depth(b), undrawn));
        }
    }
    return g;
}

// The frame decoder into a bitmap of the frame's size at `depth`.
Grid decoded(const WalkCase& c, int depth) {
    Bitmap b(create_bitmap_ex(depth, c.width, c.height));
    const int background = makeacol_depth(depth, 255, 0, 255, 0);
    clear_to_color(b.get(), background);
    decode_frame_data(distinct.entries, c.data.data(), c.data.size(), b.get());
    return grid_of(b.get(), background);
}

// What a picture of w x h shows of the frame's grid with its top-left pixel at (at_x, at_y).
Grid placed(const Grid& frame, const WalkCase& c, int w, int h, int at_x, int at_y) {
    Grid g(static_cast<std::size_t>(w) * h, -1);
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const int px = x + at_x;
            const int py = y + at_y;
            if (px >= 0 && px < w && py >= 0 && py < h) {
                g[static_cast<std::size_t>(py) * w + px] = frame[static_cast<std::size_t>(y) * c.width + x];
            }
        }
    }
    return g;
}

// cellcut-pack's decoder into a picture of indices of w x h.
Grid into_indices(const WalkCase& c, int w, int h, int at_x, int at_y) {
    indexed_frame into;
    into.width = w;
    into.height = h;
    into.index.assign(static_cast<std::size_t>(w) * h, 0);
    into.drawn.assign(into.index.size(), 0);
    decode_frame_indices(c.data.data(), c.data.size(), c.width, c.height, at_x, at_y, into);
    Grid g;
    for (std::size_t k = 0; k < into.index.size(); ++k) {
        g.push_back(into.drawn[k] ? into.index[k] : -1);
    }
    return g;
}

// How a frame reaches the box when it is decoded straight into it.
enum class AsFrame { body, skill_over, skill_added };

// The frame decoded straight into a box of w x h that held other pixels before, with its
// top-left pixel at (at_x, at_y): as the body frame, or as a skill frame over a body frame
// that draws nothing.
Grid into_box(const WalkCase& c, int w, int h, int at_x, int at_y, AsFrame as) {
    run_context run;
    fill_distinct_palette(run);
    run.frame_box.width = w;
    run.frame_box.height = h;
    run.frame_box.min_x = -at_x;
    run.frame_box.min_y = -at_y;
    dc6_block_header frame{};
    frame.width = c.width;
    frame.height = c.height;
    frame.offset_y = c.height;  // the frame's bottom line just above the origin
    run.body.dc6blockheader.assign(1, as == AsFrame::body ? frame : dc6_block_header{});
    image_frames frames;
    frames.body_read = true;
    if (as == AsFrame::body) {
        frames.body = c.data;
    } else {
        run.skill.dc6blockheader.assign(1, frame);
        frames.with_skill = frames.skill_read = true;
        frames.skill = c.data;
        run.options.blur = as == AsFrame::skill_added ? -1 : 0;
    }
    pixel_box target;
    EXPECT_TRUE(target.make(w, h));
    for (int y = 0; y < h; ++y) {
        std::fill(target.line(y), target.line(y) + w, static_cast<uint32_t>(makeacol32(1, 2, 3, 4)));  // what an earlier image left
    }
    draw_image_frames(run, frames, target);
    return grid_of(test::bitmap_copy(target.lines()).get(), 0);
}

class SameData : public testing::TestWithParam<WalkCase> {};

TEST_P(SameData, DrawsTheSamePixelsForEveryReader) {
    const WalkCase& c = GetParam();
    const Grid frame = decoded(c, 32);
    ASSERT_EQ(std::count(frame.begin(), frame.end(), -2), 0) << "a pixel of no palette colour";
    EXPECT_EQ(decoded(c, 24), frame) << "at 24 bits";
    // the frame where it fits, inside a larger picture, and hanging out of a smaller one
    struct Place {
        const char* name;
        int w, h, at_x, at_y;
    };
    for (const Place& p : {Place{"alone", c.width, c.height, 0, 0}, Place{"inside", c.width + 4, c.height + 3, 2, 1},
                           Place{"hanging_out_left_and_above", c.width - 1, c.height - 1, -1, -1},
                           Place{"hanging_out_right_and_below", c.width, c.height, 1, 1},
                           // what lies past the right edge is drawn nowhere, not on the next line
                           Place{"hanging_out_right", c.width + 1, c.height + 2, 2, 1}}) {
        SCOPED_TRACE(p.name);
        if (p.w <= 0 || p.h <= 0) {
            continue;
        }
        const Grid want = placed(frame, c, p.w, p.h, p.at_x, p.at_y);
        EXPECT_EQ(into_indices(c, p.w, p.h, p.at_x, p.at_y), want) << "cellcut-pack's frame of indices";
        EXPECT_EQ(into_box(c, p.w, p.h, p.at_x, p.at_y, AsFrame::body), want) << "the body frame into the box";
        EXPECT_EQ(into_box(c, p.w, p.h, p.at_x, p.at_y, AsFrame::skill_over), want) << "a skill frame over it";
        EXPECT_EQ(into_box(c, p.w, p.h, p.at_x, p.at_y, AsFrame::skill_added), want) << "a skill frame added";
    }
}

INSTANTIATE_TEST_SUITE_P(Data, SameData, testing::ValuesIn(walk_cases()),
                         [](const testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

}  // namespace

// ---- the walk itself, in pieces

namespace walk_calls {

// What a walk reports, pixel by pixel: each index of a literal run inside the frame with
// its column and line, each one past the right edge with its line only (where it lies
// there is nowhere), and each end of a line.
struct Event {
    enum { inside, past_the_edge, line_end } kind;
    int64_t x;
    int64_t y;
    int index;
    bool operator==(const Event& o) const { return kind == o.kind && x == o.x && y == o.y && index == o.index; }
};

// The walk over `data` given in pieces of `piece` bytes (all at once for 0): its events
// and the line it ends on.
std::pair<std::vector<Event>, int64_t> walked(const Bytes& data, int64_t width, int64_t height, std::size_t piece) {
    std::vector<Event> events;
    frame_walk walk(width, height, 0);
    auto literal = [&](int64_t x, int64_t y, const unsigned char* p, int64_t n) {
        EXPECT_GE(n, 1);
        for (int64_t k = 0; k < n; ++k) {
            if (x + k < width) {
                events.push_back(Event{Event::inside, x + k, y, p[k]});
            } else {
                events.push_back(Event{Event::past_the_edge, 0, y, p[k]});
            }
        }
    };
    auto line_end = [&](int64_t y) { events.push_back(Event{Event::line_end, 0, y, 0}); };
    const std::size_t step = piece == 0 ? data.size() : piece;
    for (std::size_t at = 0; at < data.size(); at += step) {
        if (!walk.walk(data.data() + at, std::min(step, data.size() - at), literal, line_end)) {
            break;
        }
    }
    return {events, walk.line()};
}

}  // namespace walk_calls

// However far skips and runs go past the right edge (127 a byte, a million bytes of them
// on one line), a run that follows is reported at the right edge, never past it: what
// the callers clip their lines by.
TEST(FrameWalk, ARunPastTheRightEdgeStartsAtTheEdge) {
    struct Row {
        const char* name;
        Bytes data;
    };
    Bytes far(1000000, 0xFF);
    far.insert(far.end(), {0x02, 1, 2, 0x80, 0x01, 3});
    Bytes long_runs;
    for (int k = 0; k < 5000; ++k) {
        long_runs.push_back(0x7F);
        long_runs.insert(long_runs.end(), 127, 4);
    }
    long_runs.insert(long_runs.end(), {0x01, 5});
    for (const Row& row : {Row{"skips", far}, Row{"literal_runs", long_runs}, Row{"one_skip", {0x85, 0x01, 7}}}) {
        SCOPED_TRACE(row.name);
        std::vector<int64_t> starts;
        walk_frame_data(row.data.data(), row.data.size(), 3, 2, 0,
                        [&](int64_t x, int64_t, const unsigned char*, int64_t) { starts.push_back(x); },
                        [](int64_t) {});
        ASSERT_FALSE(starts.empty());
        EXPECT_EQ(*std::max_element(starts.begin(), starts.end()), 3);
    }
}

// Data given a piece at a time, of any size from one byte up, is walked as if it were
// given whole: the same runs on the same lines (a run that crosses into the next piece
// goes on where it was), the same ends of lines, the same line at the end; and the walk
// takes no more once it is above the top line.
TEST(FrameWalk, InPiecesWalksAsWhole) {
    for (const WalkCase& c : walk_cases()) {
        SCOPED_TRACE(c.name);
        const auto whole = walk_calls::walked(c.data, c.width, c.height, 0);
        for (std::size_t piece = 1; piece <= c.data.size() + 1; ++piece) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            const auto pieces = walk_calls::walked(c.data, c.width, c.height, piece);
            EXPECT_TRUE(pieces.first == whole.first);
            EXPECT_EQ(pieces.second, whole.second);
        }
    }
    // above the top line: the rest of the piece and the pieces after it are not taken
    frame_walk walk(2, 1, 0);
    const Bytes first{0x01, 5, 0x80, 0x01, 6};
    int runs = 0;
    auto count = [&](int64_t, int64_t, const unsigned char*, int64_t) { ++runs; };
    EXPECT_FALSE(walk.walk(first.data(), first.size(), count, [](int64_t) {}));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(walk.line(), -1);
}
