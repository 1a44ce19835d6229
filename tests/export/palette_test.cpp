// The game palette in exported frames: which frames' colours are of it and the index each
// colour keeps, the PNG indexed with all 256 entries in the palette's order (read back
// with libspng and its image data inflated with zlib, to see the filter of every line),
// and the palette files for editors, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <spng.h>
#include <zlib.h>

#include "export.h"

namespace {

// Entry i is (i, 255 - i, 3i): every entry its own colour, but entries 9 and 200 are
// given entry 3's colour, as game palettes repeat colours.
game_palette test_palette() {
    game_palette p{};
    for (int i = 0; i < 256; ++i) {
        p.rgb[i][0] = static_cast<uint8_t>(i);
        p.rgb[i][1] = static_cast<uint8_t>(255 - i);
        p.rgb[i][2] = static_cast<uint8_t>(3 * i);
    }
    for (int i : {9, 200}) {
        std::memcpy(p.rgb[i], p.rgb[3], 3);
    }
    return p;
}

uint32_t opaque_key(const game_palette& p, int i) {
    const uint8_t rgba[4] = {p.rgb[i][0], p.rgb[i][1], p.rgb[i][2], 255};
    return colour_key(rgba);
}

struct IndexCase {
    const char* name;
    std::vector<uint32_t> keys;  // made from the palette by `make`
    bool many;
    bool of_the_palette;
    std::vector<uint8_t> indices;
};

void PrintTo(const IndexCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<IndexCase> index_cases() {
    const game_palette p = test_palette();
    const uint8_t half[4] = {p.rgb[5][0], p.rgb[5][1], p.rgb[5][2], 128};
    const uint8_t stranger[4] = {1, 1, 1, 255};
    return {
        {"transparent_and_opaque", {0, opaque_key(p, 5), opaque_key(p, 255)}, false, true, {0, 5, 255}},
        {"a_repeated_colour_takes_its_lowest_index", {opaque_key(p, 200)}, false, true, {3}},
        {"the_colour_of_entry_0_alone_is_no_index", {opaque_key(p, 0)}, false, false, {}},
        {"partly_transparent", {colour_key(half)}, false, false, {}},
        {"a_colour_of_no_entry", {opaque_key(p, 7), colour_key(stranger)}, false, false, {}},
        {"more_colours_than_a_palette", {}, true, false, {}},
    };
}

class GameIndices : public ::testing::TestWithParam<IndexCase> {};

TEST_P(GameIndices, AreFoundForColoursOfThePaletteAlone) {
    const IndexCase& c = GetParam();
    colour_set colours;
    colours.many = c.many;
    colours.keys = c.keys;
    uint8_t out[256] = {};
    ASSERT_EQ(game_palette_indices(test_palette(), colours, out), c.of_the_palette);
    if (c.of_the_palette) {
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.keys.size()), c.indices);
    }
}

INSTANTIATE_TEST_SUITE_P(Colours, GameIndices, ::testing::ValuesIn(index_cases()),
                         [](const ::testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.name); });

struct ReadGamePng {
    spng_ihdr ihdr{};
    spng_plte plte{};
    spng_trns trns{};
    std::vector<uint8_t> indices;
    std::vector<int> filters;  // the filter byte of each line
};

// Reads the header, the palette, tRNS and the raw indices with libspng; the image data is
// inflated apart to see the filter byte in front of each line.
ReadGamePng read_game_png(const std::vector<uint8_t>& bytes) {
    ReadGamePng out;
    spng_ctx* ctx = spng_ctx_new(0);
    if (!ctx) {
        throw std::runtime_error("no context");
    }
    int error = spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    if (!error) {
        error = spng_get_ihdr(ctx, &out.ihdr);
    }
    if (!error) {
        error = spng_get_plte(ctx, &out.plte);
    }
    if (!error) {
        error = spng_get_trns(ctx, &out.trns);
    }
    std::size_t size = 0;
    if (!error) {
        error = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size);
    }
    if (!error) {
        out.indices.resize(size);
        error = spng_decode_image(ctx, out.indices.data(), size, SPNG_FMT_PNG, 0);
    }
    spng_ctx_free(ctx);
    if (error) {
        throw std::runtime_error(spng_strerror(error));
    }
    std::vector<uint8_t> idat;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t length = uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
                                uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (std::memcmp(&bytes[at + 4], "IDAT", 4) == 0) {
            idat.insert(idat.end(), bytes.begin() + static_cast<long>(at) + 8,
                        bytes.begin() + static_cast<long>(at + 8 + length));
        }
        at += 12 + length;
    }
    const std::size_t stride = out.ihdr.width + 1;
    std::vector<uint8_t> raw(stride * out.ihdr.height);
    uLongf raw_size = raw.size();
    if (uncompress(raw.data(), &raw_size, idat.data(), idat.size()) != Z_OK || raw_size != raw.size()) {
        throw std::runtime_error("the image data does not inflate to its lines");
    }
    for (std::size_t y = 0; y < out.ihdr.height; ++y) {
        out.filters.push_back(raw[y * stride]);
    }
    return out;
}

// Every pixel keeps its index, every entry of the palette is there in its order, entry 0
// alone transparent, and no line is filtered.
TEST(GamePng, KeepsEveryIndexWithTheWholePaletteInItsOrder) {
    const game_palette p = test_palette();
    const int width = 7, height = 3;
    std::vector<uint8_t> indices(static_cast<std::size_t>(width * height));
    for (std::size_t k = 0; k < indices.size(); ++k) {
        indices[k] = static_cast<uint8_t>(k * 37 % 256);
    }
    indices[0] = 0;
    indices[1] = 255;
    indices[2] = 9;  // a repeated colour keeps its own index
    std::vector<uint8_t> bytes;
    ASSERT_EQ(encode_game_png(indices.data(), width, height, p, bytes), 0);
    const ReadGamePng png = read_game_png(bytes);
    EXPECT_EQ(png.ihdr.width, 7u);
    EXPECT_EQ(png.ihdr.height, 3u);
    EXPECT_EQ(png.ihdr.bit_depth, 8);
    EXPECT_EQ(png.ihdr.color_type, SPNG_COLOR_TYPE_INDEXED);
    ASSERT_EQ(png.plte.n_entries, 256u);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(png.plte.entries[i].red, p.rgb[i][0]) << "entry " << i;
        EXPECT_EQ(png.plte.entries[i].green, p.rgb[i][1]) << "entry " << i;
        EXPECT_EQ(png.plte.entries[i].blue, p.rgb[i][2]) << "entry " << i;
    }
    EXPECT_EQ(png.trns.n_type3_entries, 1u);
    EXPECT_EQ(png.trns.type3_alpha[0], 0);
    EXPECT_EQ(png.indices, indices);
    EXPECT_EQ(png.filters, std::vector<int>(height, 0));
}

// GIMP's text palette: its header, then one line per entry in the palette's order.
TEST(PaletteFiles, GimpHoldsEveryEntryInOrder) {
    const std::string text = palette_gpl(test_palette(), "act1.dat");
    const std::string head = "GIMP Palette\nName: act1.dat\nColumns: 16\n#\n";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text.substr(0, 80);
    std::vector<std::string> lines;
    for (std::size_t at = head.size(), end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 256u);
    EXPECT_EQ(lines[0], "  0 255   0\tIndex 0");
    EXPECT_EQ(lines[5], "  5 250  15\tIndex 5");
    EXPECT_EQ(lines[9], "  3 252   9\tIndex 9");
    EXPECT_EQ(lines[255], "255   0 253\tIndex 255");
    EXPECT_EQ(text.back(), '\n');
}

// Photoshop's colour table: 256 colours of red, green, blue, then the count of colours
// (256) and the transparent one (0), each in two bytes, the high byte first.
TEST(PaletteFiles, PhotoshopHoldsTheColoursTheCountAndTheTransparentIndex) {
    const game_palette p = test_palette();
    const std::vector<uint8_t> act = palette_act(p);
    ASSERT_EQ(act.size(), 772u);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(act[3 * i], p.rgb[i][0]);
        EXPECT_EQ(act[3 * i + 1], p.rgb[i][1]);
        EXPECT_EQ(act[3 * i + 2], p.rgb[i][2]);
    }
    EXPECT_EQ(std::vector<uint8_t>(act.begin() + 768, act.end()), (std::vector<uint8_t>{1, 0, 0, 0}));
}

}  // namespace
