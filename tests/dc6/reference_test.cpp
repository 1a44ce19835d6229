// Every way the project draws a frame's data, checked against a plain decoder written from
// the rules of the format alone, on thousands of seeded random streams that are valid but
// encoded as no encoder would: empty runs, runs past the right edge and more runs after
// them, lines split into runs of one pixel, more lines than the frame has, no last end of
// line, lengths shorter and longer than the data, data cut by the end of the file, and
// data longer than a piece of the reading, a run across the pieces. The ways: the frame
// bitmap (32 and 24 bits), the frames decoded straight into the box, the frames composed
// from bitmaps of their own as in a window run (and through the library's own calls),
// cellcut-pack's reading of an original and its check that an edited frame is the same
// picture as the original's. A way that draws otherwise fails with the seed and the
// stream.
#include "cellcut.h"
#include "pack.h"

#include "fixtures.h"
#include "in_process.h"
#include "memory_bitmaps.h"
#include "random_streams.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace test::streams;

// ---- what each way draws, as palette indices

// Every entry a colour of its own, opaque, none the frame background (255, 0, 255) nor
// the cleared box.
void fill_distinct_palette(run_context& run) {
    for (int k = 0; k < 256; ++k) {
        run.palette[k] = palette_entry{static_cast<unsigned char>(k), static_cast<unsigned char>(255 - k),
                                   static_cast<unsigned char>((k * 7 + 11) & 0xFF), 0};
    }
}

// A picture as the index of every pixel, lines top first; -1 undrawn, -2 a colour of no
// palette entry.
using Grid = std::vector<int>;

int index_of(const run_context& run, int pixel, int depth, int undrawn) {
    if (pixel == undrawn) {
        return -1;
    }
    for (int k = 0; k < 256; ++k) {
        const bool same = getr_depth(depth, pixel) == run.palette[k].r && getg_depth(depth, pixel) == run.palette[k].g &&
                          getb_depth(depth, pixel) == run.palette[k].b &&
                          (depth != 32 || geta_depth(depth, pixel) == 255);
        if (same) {
            return k;
        }
    }
    return -2;
}

Grid grid_of(const run_context& run, BITMAP* b, int undrawn) {
    Grid g;
    const int depth = bitmap_color_depth(b);
    for (int y = 0; y < b->h; ++y) {
        for (int x = 0; x < b->w; ++x) {
            g.push_back(index_of(run, getpixel(b, x, y), depth, undrawn));
        }
    }
    return g;
}

class Reference : public testing::Test {
protected:
    test::TempDir dir;
    std::FILE* file = nullptr;
    int failures = 0;

    run_context run;
    void SetUp() override {
        test::with_module(run);
        fill_distinct_palette(run);
    }
    void TearDown() override {
        close_inputs();
        set_color_depth(32);
    }

    void close_inputs() {
        if (frame_bitmap_of(run.body)) {
            destroy_bitmap(frame_bitmap_of(run.body));
            frame_bitmap_of(run.body) = nullptr;
        }
        destroy_box(run);
        if (file) {
            std::fclose(file);
            file = nullptr;
        }
    }

    // Reads the frame's file into body as cellcut does; false (failed) when it cannot.
    bool read_body(const std::string& path) {
        close_inputs();
        run.body = dc6_file{};
        run.frame_box = {};
        fill_distinct_palette(run);
        file = std::fopen(path.c_str(), "rb");
        run.body.name = "s.dc6";
        return file && test::read_and_say(file, run.body) == 0 && compute_box(run) == 0;
    }

    // The frame bitmap at `depth`.
    Grid frame_bitmap(int depth) {
        set_color_depth(depth);
        const bool decoded = decode_frame(run.palette, file, 0, run.body) == 0 && frame_bitmap_of(run.body);
        Grid g = decoded ? grid_of(run, frame_bitmap_of(run.body), makeacol_depth(depth, 255, 0, 255, 0)) : Grid{};
        if (frame_bitmap_of(run.body)) {
            destroy_bitmap(frame_bitmap_of(run.body));
            frame_bitmap_of(run.body) = nullptr;
        }
        set_color_depth(32);
        return g;
    }

    // The box after frame 0 is composed: straight into it, or from a frame bitmap (with
    // the library's own calls where `library` is set).
    Grid composed(bool frame_bitmaps, bool library) {
        run.frame_bitmaps = frame_bitmaps;
        run.reference_paths = library;
        Grid g;
        if (create_box(run)) {
            if (decodes_into_box(run)) {
                compose_into_box(run, 0);
            } else if (decode_window_frame(run, file, 0, run.body, cellcut_body_slot) == 0) {
                compose_box(run, 0);
                run.window->release_frame(cellcut_body_slot);
            }
            const test::OwnBitmap copy = test::run_box_copy(run);
            g = grid_of(run, copy.get(), 0);
            destroy_box(run);
        }
        if (frame_bitmap_of(run.body)) {
            destroy_bitmap(frame_bitmap_of(run.body));
            frame_bitmap_of(run.body) = nullptr;
        }
        run.frame_bitmaps = false;
        run.reference_paths = false;
        return g;
    }

    void expect_same(const Stream& s, const char* way, const Grid& got, const Grid& want) {
        if (got != want && ++failures <= 5) {
            ADD_FAILURE() << way << " draws otherwise than the rules, " << describe(s);
        }
    }

    // Every way over one stream.
    void check(const Stream& s) {
        const Bytes bytes = file_of(s);
        const std::string path = dir.file("s.dc6");
        test::write_file(path, bytes);
        const Pixels want = plain_decode(data_in_file(bytes), s.length, s.width, s.height);
        ASSERT_TRUE(read_body(path)) << describe(s);
        const Grid frame = placed(want, s.width, s.height, 0, 0);
        expect_same(s, "the frame bitmap", frame_bitmap(32), frame);
        expect_same(s, "the frame bitmap at 24 bits", frame_bitmap(24), frame);
        const int64_t at_x = int64_t{s.offset_x} - run.frame_box.min_x;
        const int64_t at_y = int64_t{s.offset_y} - s.height - run.frame_box.min_y;
        const Grid in_box = placed(want, run.frame_box.width, run.frame_box.height, at_x, at_y);
        expect_same(s, "the decode into the box", composed(false, false), in_box);
        expect_same(s, "the window's frame bitmap composed", composed(true, false), in_box);
        expect_same(s, "the frame bitmap composed by the library's calls", composed(true, true), in_box);

        original_sprite original;
        ASSERT_EQ(read_original(path, original), "") << describe(s);
        indexed_frame read;
        decode_original_frame(original, 0, read);
        Grid indices;
        for (std::size_t k = 0; k < read.index.size(); ++k) {
            indices.push_back(read.drawn[k] ? read.index[k] : -1);
        }
        expect_same(s, "cellcut-pack's reading of the original", indices, in_box);
        // the frame as an editor saves it unchanged, in the box: the same picture
        indexed_frame edited;
        edited.width = run.frame_box.width;
        edited.height = run.frame_box.height;
        for (int v : in_box) {
            edited.index.push_back(static_cast<uint8_t>(v < 0 ? 0 : v));
            edited.drawn.push_back(v >= 0);
        }
        pack_palette colours{};
        for (int k = 0; k < 256; ++k) {
            colours[static_cast<std::size_t>(k)] = {static_cast<uint8_t>(k), static_cast<uint8_t>(k), 0};
        }
        if (!same_picture(edited, read, true, colours) && ++failures <= 5) {
            ADD_FAILURE() << "cellcut-pack takes the unchanged frame for an edited one, " << describe(s);
        }
    }
};

TEST_F(Reference, EveryWayDrawsWhatTheRulesDraw) {
    const uint64_t first_seed = 1;
    const uint64_t streams = 5000;
    int longer_than_drawing = 0;
    for (uint64_t seed = first_seed; seed < first_seed + streams; ++seed) {
        const Stream s = random_stream(seed, frame_piece_bytes);
        longer_than_drawing += static_cast<int64_t>(s.data.size()) > frame_data_bound(s.width, s.height);
        ASSERT_NO_FATAL_FAILURE(check(s));
        if (failures > 5) {
            FAIL() << "and more: stopped at seed " << seed;
        }
    }
    // the streams are of the kinds that need every byte read
    EXPECT_GT(longer_than_drawing, static_cast<int>(streams / 4));
}

// Streams written for the cases the random ones reach by chance: each kind of stream
// longer than its drawing needs, whose last pixels only a full reading draws.
TEST_F(Reference, DataLongerThanItsDrawingNeedsDrawsItsLastPixels) {
    struct Row {
        const char* name;
        int32_t width;
        int32_t height;
        Bytes data;
    };
    Bytes empty_runs(100, 0x00);
    empty_runs.insert(empty_runs.end(), {0x01, 9, 0x80});
    Bytes split;
    for (int k = 0; k < 4; ++k) {
        split.insert(split.end(), {0x01, static_cast<uint8_t>(k + 1), 0x00});
    }
    split.insert(split.end(), {0x80, 0x01, 5, 0x00, 0x01, 6, 0x80});
    Bytes across(static_cast<std::size_t>(frame_piece_bytes - 2), 0x00);
    across.insert(across.end(), {0x05, 1, 2, 3, 4, 5, 0x80, 0x01, 6});
    const std::vector<Row> rows = {
        {"empty_runs", 1, 1, empty_runs},
        {"a_run_past_the_edge_then_another", 2, 2, {0x04, 1, 2, 3, 4, 0x02, 5, 6, 0x80, 0x01, 7, 0x80}},
        {"a_skip_past_the_edge_then_a_run", 2, 2, {0xFF, 0x81, 0x03, 1, 2, 3, 0x80, 0x81, 0x01, 7, 0x80}},
        {"a_line_split_into_runs", 4, 2, split},
        {"a_run_across_two_pieces", 3, 2, across},
        {"a_4_x_5_frame_padded_with_empty_runs", 4, 5,
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 1, 0x80,
          0x01, 2, 0x80, 0x01, 3, 0x80, 0x01, 4, 0x80, 0x81, 0x81, 0x81, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x01, 8}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Stream s{0, row.width, row.height, 0, row.height, row.data, static_cast<int32_t>(row.data.size()),
                 row.data.size()};
        ASSERT_GT(static_cast<int64_t>(s.data.size()), frame_data_bound(s.width, s.height));
        const Pixels want = plain_decode(s.data, s.length, s.width, s.height);
        ASSERT_FALSE(want.empty());
        ASSERT_NO_FATAL_FAILURE(check(s));
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
