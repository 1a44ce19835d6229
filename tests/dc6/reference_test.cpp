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

#include "dc6_builder.h"
#include "fixtures.h"
#include "in_process.h"
#include "memory_bitmaps.h"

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

using Bytes = std::vector<uint8_t>;

// ---- the plain decoder

// The pixels a frame's data draws: palette index by (x, y), y from the top.
using Pixels = std::map<std::pair<int64_t, int64_t>, int>;

// The rules, read byte by byte over the first `length` bytes of `data` (none for a length
// of 0 or less): 0x80 ends a line, x back to 0 and y one up; 0x81 to 0xFF move x right
// by the low seven bits; 0x00 to 0x7F are followed by that many palette indices, each
// drawn at (x, y) and x one further. A pixel outside the frame is drawn nowhere.
Pixels plain_decode(const Bytes& data, int64_t length, int64_t width, int64_t height) {
    Pixels drawn;
    int64_t x = 0;
    int64_t y = height - 1;
    std::size_t pos = 0;
    const std::size_t end = length <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(length), data.size());
    while (pos < end) {
        const uint8_t control = data[pos++];
        if (control == 0x80) {
            x = 0;
            --y;
        } else if (control & 0x80) {
            x += control & 0x7F;
        } else {
            for (int n = 0; n < control && pos < end; ++n, ++x) {
                const uint8_t p = data[pos++];
                if (x >= 0 && x < width && y >= 0 && y < height) {
                    drawn[{x, y}] = p;
                }
            }
        }
    }
    return drawn;
}

// ---- random streams

struct Random {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<uint32_t>(state >> 33);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
    bool one_in(int n) { return below(n) == 0; }
};

struct Stream {
    uint64_t seed;
    int32_t width;
    int32_t height;
    int32_t offset_x;
    int32_t offset_y;
    Bytes data;
    int32_t length;    // the block's length field
    std::size_t held;  // bytes of the data the file holds (the rest is past its end)
};

std::string describe(const Stream& s) {
    std::ostringstream out;
    out << "seed " << s.seed << ": frame " << s.width << " x " << s.height << " at (" << s.offset_x << ", "
        << s.offset_y << "), length " << s.length << ", " << s.data.size() << " bytes of data, " << s.held
        << " in the file:";
    for (std::size_t k = 0; k < s.data.size() && k < 600; ++k) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", s.data[k]);
        out << hex;
    }
    if (s.data.size() > 600) {
        out << " ...";
    }
    return out.str();
}

// One line's worth of runs of every kind.
void add_line(Random& r, int width, Bytes& out) {
    const int pieces = r.below(7);
    for (int k = 0; k < pieces; ++k) {
        switch (r.below(6)) {
        case 0:  // empty runs, any number of them
            out.insert(out.end(), static_cast<std::size_t>(1 + r.below(r.one_in(8) ? 300 : 4)), 0x00);
            break;
        case 1:  // a skip, often within the line, now and then far past its end
            out.push_back(static_cast<uint8_t>(0x80 | (1 + (r.one_in(6) ? r.below(127) : r.below(width + 2)))));
            break;
        case 2:  // a literal run, inside the line or past its right edge
        case 3: {
            const int n = 1 + (r.one_in(8) ? r.below(127) : r.below(width + 3));
            out.push_back(static_cast<uint8_t>(n));
            for (int p = 0; p < n; ++p) {
                out.push_back(static_cast<uint8_t>(r.below(256)));
            }
            break;
        }
        case 4:  // a stretch of runs of one pixel
            for (int p = 1 + r.below(width + 1); p > 0; --p) {
                out.push_back(0x01);
                out.push_back(static_cast<uint8_t>(r.below(256)));
            }
            break;
        default:  // a run of 127, the longest
            out.push_back(0x7F);
            for (int p = 0; p < 127; ++p) {
                out.push_back(static_cast<uint8_t>(r.below(256)));
            }
            break;
        }
    }
}

Stream random_stream(uint64_t seed) {
    Random r{seed * 0x9E3779B97F4A7C15u + 1};
    Stream s{};
    s.seed = seed;
    s.width = 1 + r.below(r.one_in(10) ? 140 : 9);
    s.height = 1 + r.below(7);
    s.offset_x = r.below(7) - 3;
    s.offset_y = r.below(7) - 3 + s.height;
    if (r.one_in(25)) {
        // longer than a piece of the reading, with the runs that follow beginning just
        // before a piece ends
        s.data.assign(static_cast<std::size_t>(frame_piece_bytes - r.below(5)), 0x00);
    }
    // fewer lines than the frame has, as many, or more (those above the top draw nowhere)
    const int lines = s.height + r.below(5) - 1;
    for (int y = 0; y < lines; ++y) {
        add_line(r, s.width, s.data);
        if (y + 1 < lines || !r.one_in(4)) {
            s.data.push_back(0x80);  // the last line may go without its end
        }
    }
    if (r.one_in(6)) {
        add_line(r, s.width, s.data);  // runs after the last line
    }
    if (!s.data.empty() && r.one_in(8) && s.data.back() != 0x80) {
        s.data.back() = static_cast<uint8_t>(1 + r.below(127));  // a run announced, cut by the end
    }
    const int32_t size = static_cast<int32_t>(s.data.size());
    switch (r.below(8)) {
    case 0:
        s.length = size > 0 ? r.below(size) : 0;  // shorter than the data
        break;
    case 1:
        s.length = size + 1 + r.below(50);  // longer: it takes the bytes after the data
        break;
    case 2:
        s.length = 2000000000;
        break;
    case 3:
        s.length = -r.below(3);
        break;
    default:
        s.length = size;
        break;
    }
    s.held = s.data.size();
    if (r.one_in(5)) {
        s.held = static_cast<std::size_t>(r.below(size + 1));  // the file ends inside the data
    }
    return s;
}

// The file of one frame: its data, then, where the file does not end first, bytes that a
// length past the data takes (index bytes and ends of lines, which would draw).
Bytes file_of(const Stream& s) {
    test::Dc6Builder b;
    test::Dc6Frame f;
    f.width = s.width;
    f.height = s.height;
    f.offset_x = s.offset_x;
    f.offset_y = s.offset_y;
    f.data = s.data;
    f.length = s.length;
    f.after = {0x02, 0x11, 0x22, 0x80, 0x01, 0x33, 0x80, 0x7F};
    b.add(f);
    Bytes file = b.build();
    if (s.held < s.data.size()) {
        file.resize(file.size() - f.after.size() - (s.data.size() - s.held));
    }
    return file;
}

// The data as the file holds it, for the plain decoder: from 32 bytes after the block's
// pointer to the end of the file.
Bytes data_in_file(const Bytes& file) {
    const std::size_t block = std::size_t{file[24]} | std::size_t{file[25]} << 8 | std::size_t{file[26]} << 16;
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(block + 32), file.end());
}

// ---- what each way draws, as palette indices

// Every entry a colour of its own, opaque, none the frame background (255, 0, 255) nor
// the cleared box.
void fill_distinct_palette() {
    for (int k = 0; k < 256; ++k) {
        palette[k] = palette_entry{static_cast<unsigned char>(k), static_cast<unsigned char>(255 - k),
                                   static_cast<unsigned char>((k * 7 + 11) & 0xFF), 0};
    }
}

// A picture as the index of every pixel, lines top first; -1 undrawn, -2 a colour of no
// palette entry.
using Grid = std::vector<int>;

int index_of(int pixel, int depth, int undrawn) {
    if (pixel == undrawn) {
        return -1;
    }
    for (int k = 0; k < 256; ++k) {
        const bool same = getr_depth(depth, pixel) == palette[k].r && getg_depth(depth, pixel) == palette[k].g &&
                          getb_depth(depth, pixel) == palette[k].b &&
                          (depth != 32 || geta_depth(depth, pixel) == 255);
        if (same) {
            return k;
        }
    }
    return -2;
}

Grid grid_of(BITMAP* b, int undrawn) {
    Grid g;
    const int depth = bitmap_color_depth(b);
    for (int y = 0; y < b->h; ++y) {
        for (int x = 0; x < b->w; ++x) {
            g.push_back(index_of(getpixel(b, x, y), depth, undrawn));
        }
    }
    return g;
}

// The plain decoder's pixels in a picture of w x h with the frame's top-left at (at_x, at_y).
Grid placed(const Pixels& drawn, int64_t w, int64_t h, int64_t at_x, int64_t at_y) {
    Grid g(static_cast<std::size_t>(w * h), -1);
    for (const auto& pixel : drawn) {
        const int64_t x = pixel.first.first + at_x;
        const int64_t y = pixel.first.second + at_y;
        if (x >= 0 && x < w && y >= 0 && y < h) {
            g[static_cast<std::size_t>(y * w + x)] = pixel.second;
        }
    }
    return g;
}

class Reference : public testing::Test {
protected:
    test::TempDir dir;
    std::FILE* file = nullptr;
    int failures = 0;

    void SetUp() override {
        reset_run();
        fill_distinct_palette();
    }
    void TearDown() override {
        close_inputs();
        use_frame_bitmaps(false);
        use_reference_paths(false);
        set_color_depth(32);
        reset_run();
    }

    void close_inputs() {
        if (body.frame_bmp) {
            destroy_bitmap(body.frame_bmp);
            body.frame_bmp = nullptr;
        }
        if (box) {
            destroy_bitmap(box);
            box = nullptr;
        }
        if (file) {
            std::fclose(file);
            file = nullptr;
        }
    }

    // Reads the frame's file into body as cellcut does; false (failed) when it cannot.
    bool read_body(const std::string& path) {
        close_inputs();
        reset_run();
        fill_distinct_palette();
        file = std::fopen(path.c_str(), "rb");
        body.name = "s.dc6";
        return file && read_dc6_file(file, body) == 0 && compute_box() == 0;
    }

    // The frame bitmap at `depth`.
    Grid frame_bitmap(int depth) {
        set_color_depth(depth);
        const bool decoded = decode_frame(file, 0, body) == 0 && body.frame_bmp;
        Grid g = decoded ? grid_of(body.frame_bmp, makeacol_depth(depth, 255, 0, 255, 0)) : Grid{};
        if (body.frame_bmp) {
            destroy_bitmap(body.frame_bmp);
            body.frame_bmp = nullptr;
        }
        set_color_depth(32);
        return g;
    }

    // The box after frame 0 is composed: straight into it, or from a frame bitmap (with
    // the library's own calls where `library` is set).
    Grid composed(bool frame_bitmaps, bool library) {
        use_frame_bitmaps(frame_bitmaps);
        use_reference_paths(library);
        box = create_box_bitmap();
        Grid g;
        if (box) {
            if (decodes_into_box()) {
                compose_into_box(0);
            } else if (decode_frame(file, 0, body) == 0) {
                compose_box(0);
            }
            g = grid_of(box, 0);
            destroy_bitmap(box);
            box = nullptr;
        }
        if (body.frame_bmp) {
            destroy_bitmap(body.frame_bmp);
            body.frame_bmp = nullptr;
        }
        use_frame_bitmaps(false);
        use_reference_paths(false);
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
        const int64_t at_x = int64_t{s.offset_x} - frame_box.min_x;
        const int64_t at_y = int64_t{s.offset_y} - s.height - frame_box.min_y;
        const Grid in_box = placed(want, frame_box.width, frame_box.height, at_x, at_y);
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
        edited.width = frame_box.width;
        edited.height = frame_box.height;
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
        const Stream s = random_stream(seed);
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
