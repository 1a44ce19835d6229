// The library's decoding checked against the plain decoder of the rules on the seeded
// random streams the tool's readers are checked on: indices with and without the drawn
// mask, RGBA, and the frame composed into its box. A call that draws otherwise fails with
// the seed and the stream.
#include "cellcut/cellcut.h"

#include "random_streams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace test::streams;

// A picture as the palette index of every pixel, lines top first; -1 undrawn, -2 a
// colour or an alpha of no palette entry.
using Grid = std::vector<int>;

// Every entry a colour of its own (its red is its index).
cellcut_palette distinct_palette() {
    cellcut_palette p{};
    for (int k = 0; k < 256; ++k) {
        p.rgb[k][0] = static_cast<uint8_t>(k);
        p.rgb[k][1] = static_cast<uint8_t>(255 - k);
        p.rgb[k][2] = static_cast<uint8_t>((k * 7 + 11) & 0xFF);
    }
    return p;
}

Grid grid_of_rgba(const std::vector<uint8_t>& rgba, const cellcut_palette& p) {
    Grid g;
    for (std::size_t at = 0; at + 4 <= rgba.size(); at += 4) {
        const uint8_t* px = rgba.data() + at;
        if (px[0] == 0 && px[1] == 0 && px[2] == 0 && px[3] == 0) {
            g.push_back(-1);
            continue;
        }
        const int k = px[0];
        const bool entry = px[3] == 255 && p.rgb[k][1] == px[1] && p.rgb[k][2] == px[2];
        g.push_back(entry ? k : -2);
    }
    return g;
}

class LibraryReference : public testing::Test {
protected:
    cellcut_palette colours = distinct_palette();
    int failures = 0;

    void expect_same(const Stream& s, const char* call, const Grid& got, const Grid& want) {
        if (got != want && ++failures <= 5) {
            ADD_FAILURE() << call << " draws otherwise than the rules, " << describe(s);
        }
    }

    void check(const Stream& s) {
        const Bytes file = file_of(s);
        const Pixels want = plain_decode(data_in_file(file), s.length, s.width, s.height);
        const Grid frame = placed(want, s.width, s.height, 0, 0);

        cellcut_sprite* sprite = nullptr;
        ASSERT_EQ(cellcut_open_memory(file.data(), file.size(), &sprite), CELLCUT_OK) << describe(s);
        size_t size = 0;
        ASSERT_EQ(cellcut_decoded_size(sprite, 0, CELLCUT_FORMAT_INDICES, &size), CELLCUT_OK);
        ASSERT_EQ(size, frame.size());

        // filled with what no decode leaves, so that a pixel left alone shows
        std::vector<uint8_t> indices(size, 0xA5);
        std::vector<uint8_t> drawn(size, 0xA5);
        EXPECT_EQ(cellcut_decode_indices(sprite, 0, indices.data(), drawn.data(), size), CELLCUT_OK);
        Grid got;
        for (std::size_t k = 0; k < size; ++k) {
            got.push_back(drawn[k] == 1 ? indices[k] : drawn[k] == 0 && indices[k] == 0 ? -1 : -2);
        }
        expect_same(s, "cellcut_decode_indices", got, frame);

        // without the mask: the indices alone, undrawn pixels 0
        std::vector<uint8_t> alone(size, 0xA5);
        EXPECT_EQ(cellcut_decode_indices(sprite, 0, alone.data(), nullptr, size), CELLCUT_OK);
        Grid want_alone;
        for (int v : frame) {
            want_alone.push_back(v < 0 ? 0 : v);
        }
        expect_same(s, "cellcut_decode_indices without the mask", Grid(alone.begin(), alone.end()), want_alone);

        std::vector<uint8_t> rgba(size * 4, 0xA5);
        EXPECT_EQ(cellcut_decode_rgba(sprite, 0, &colours, rgba.data(), rgba.size()), CELLCUT_OK);
        expect_same(s, "cellcut_decode_rgba", grid_of_rgba(rgba, colours), frame);

        cellcut_box box{};
        ASSERT_EQ(cellcut_box_of(sprite, nullptr, &box), CELLCUT_OK) << describe(s);
        std::vector<uint8_t> image(static_cast<std::size_t>(box.width * box.height * 4), 0xA5);
        EXPECT_EQ(cellcut_compose(&box, sprite, nullptr, 0, CELLCUT_OVERLAY_PLAIN, &colours, image.data(),
                                  image.size()),
                  CELLCUT_OK);
        const Grid in_box = placed(want, box.width, box.height, int64_t{s.offset_x} - box.min_x,
                                   int64_t{s.offset_y} - s.height - box.min_y);
        expect_same(s, "cellcut_compose", grid_of_rgba(image, colours), in_box);
        cellcut_close(sprite);
    }
};

TEST_F(LibraryReference, EveryCallDrawsWhatTheRulesDraw) {
    const uint64_t first_seed = 1;
    const uint64_t streams = 5000;
    int longer_than_drawing = 0;
    for (uint64_t seed = first_seed; seed < first_seed + streams; ++seed) {
        const Stream s = random_stream(seed, int64_t{64} << 10);
        longer_than_drawing += static_cast<int64_t>(s.data.size()) > drawing_bound(s.width, s.height);
        ASSERT_NO_FATAL_FAILURE(check(s));
        if (failures > 5) {
            FAIL() << "and more: stopped at seed " << seed;
        }
    }
    // the streams are of the kinds that need every byte read
    EXPECT_GT(longer_than_drawing, static_cast<int>(streams / 4));
}

// Data longer than its drawing needs, whose last pixels only a reading of all of it draws.
TEST_F(LibraryReference, DataLongerThanItsDrawingNeedsDrawsItsLastPixels) {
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
    Bytes far(200000, 0x00);
    far.insert(far.end(), {0x05, 1, 2, 3, 4, 5, 0x80, 0x01, 6});
    const std::vector<Row> rows = {
        {"empty_runs", 1, 1, empty_runs},
        {"a_run_past_the_edge_then_another", 2, 2, {0x04, 1, 2, 3, 4, 0x02, 5, 6, 0x80, 0x01, 7, 0x80}},
        {"a_skip_past_the_edge_then_a_run", 2, 2, {0xFF, 0x81, 0x03, 1, 2, 3, 0x80, 0x81, 0x01, 7, 0x80}},
        {"a_line_split_into_runs", 4, 2, split},
        {"pixels_200000_bytes_in", 3, 2, far},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Stream s{0, row.width, row.height, 0, row.height, row.data, static_cast<int32_t>(row.data.size()),
                       row.data.size()};
        ASSERT_GT(static_cast<int64_t>(s.data.size()), drawing_bound(s.width, s.height));
        ASSERT_FALSE(plain_decode(s.data, s.length, s.width, s.height).empty());
        ASSERT_NO_FATAL_FAILURE(check(s));
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
