// PNG frames and the streamed sheet, read back with libspng: the colour type and bits a
// pixel the colours call for, tRNS for the entries that are not opaque, every pixel as
// given, and for the sheet every cell in its place whatever the cuts and the threads.
// Palette indices of pictures of known content (flat, noisy, ramps, a sprite) make files
// no larger than libspng's of the same lines, nor than ImageMagick's way (no filter, zlib
// level 7, memory level 9), with their image data in one chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <spng.h>
#include <zlib.h>

#include "dc6_builder.h"
#include "export.h"
#include "export_checks.h"
#include "folders.h"

namespace {

using export_test::Rgba;

struct PngCase {
    const char* name;
    // `colours` counts the opaque ones only; when `clear_every` is not 0, the transparent colour
    // takes one more palette entry.
    int width, height, colours, clear_every;
    // Colour types as PNG numbers them: 3 is a palette, 6 is RGBA.
    int colour_type, bit_depth;
    bool trns;
};

// Lets googletest name the row in a failure instead of dumping its bytes.
void PrintTo(const PngCase& c, std::ostream* out) {
    *out << c.name;
}

class PngFrame : public ::testing::TestWithParam<PngCase> {};

// The same picture is encoded from RGBA and from indices, and both must give the same file; the
// header, the chunks and the pixels are then checked on one of them. A picture with too many
// colours for a palette has no indices, so there both calls take RGBA.
TEST_P(PngFrame, HasTheFewestBitsTheColoursNeedAndEveryPixelBack) {
    const PngCase& c = GetParam();
    Rgba picture = export_test::random_picture(c.width, c.height, c.colours, c.clear_every, 7);
    const export_test::Frame frame = export_test::frame_of(picture);
    const colour_set& colours = frame.colours;
    std::vector<uint8_t> bytes, from_indices;
    ASSERT_EQ(encode_png(frame.pixels(false), c.width, c.height, bytes), 0);
    ASSERT_EQ(encode_png(frame.pixels(true), c.width, c.height, from_indices), 0);
    EXPECT_EQ(from_indices, bytes) << "the frame as indices and as RGBA";
    // the header's own bytes: bit depth at 24, colour type at 25
    ASSERT_GT(bytes.size(), 26u);
    // Before the bit depth come the 8 bytes of signature and 4 each for the chunk's length, its
    // type, the width and the height: 8 + 4 * 4 = 24. Reading the raw bytes keeps this check apart
    // from the decoder's view.
    EXPECT_EQ(bytes[24], c.bit_depth);
    EXPECT_EQ(bytes[25], c.colour_type);
    export_test::Png png = export_test::read_png(bytes);
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, c.height);
    const bool has_trns = std::find(png.chunks.begin(), png.chunks.end(), "tRNS") != png.chunks.end();
    EXPECT_EQ(has_trns, c.trns);
    if (c.colour_type == 3) {
        // The palette holds the colours in use and no padding: two colours and the transparent one
        // give 3 entries, though 2 bits could address 4.
        EXPECT_EQ(png.palette_entries, static_cast<int>(colours.keys.size()));
        // PNG lets tRNS be shorter than the palette and takes the entries beyond it as opaque, so
        // one entry is enough when the transparent colour comes first.
        EXPECT_EQ(png.trns_entries, c.trns ? 1 : 0) << "only the transparent entry, the first, needs tRNS";
    }
    // Both sides are cleared first, so a different colour under alpha 0 is no failure.
    EXPECT_EQ(export_test::cleared(png.rgba), export_test::cleared(picture.pixels));
}

// The rows sit on both sides of each limit, the transparent colour included: 15 + 1 = 16 colours
// still fit 4 bits, 16 + 1 = 17 need 8, 255 + 1 = 256 fill the palette, and 256 + 1 = 257 go to
// RGBA. There the alpha is in the pixels, so no tRNS is expected even with transparent pixels.
INSTANTIATE_TEST_SUITE_P(
    Colours, PngFrame,
    ::testing::Values(PngCase{"one_colour_one_bit", 9, 5, 1, 0, 3, 1, false},
                      PngCase{"two_colours_and_clear_two_bits", 13, 7, 2, 3, 3, 2, true},
                      PngCase{"sixteen_colours_four_bits", 11, 11, 16, 0, 3, 4, false},
                      PngCase{"fifteen_and_clear_four_bits", 11, 11, 15, 4, 3, 4, true},
                      PngCase{"sixteen_and_clear_eight_bits", 11, 11, 16, 4, 3, 8, true},
                      PngCase{"two_hundred_fifty_five_and_clear", 40, 40, 255, 5, 3, 8, true},
                      PngCase{"two_hundred_fifty_six_opaque", 40, 40, 256, 0, 3, 8, false},
                      PngCase{"two_hundred_fifty_six_and_clear_rgba", 40, 40, 256, 5, 6, 8, false},
                      PngCase{"many_colours_rgba", 64, 48, 3000, 6, 6, 8, false}),
    [](const ::testing::TestParamInfo<PngCase>& info) { return std::string(info.param.name); });

// A pixel half transparent keeps its alpha through the palette's tRNS entry.
TEST(PngFrame, KeepsAnAlphaBetweenClearAndOpaque) {
    // The first two pixels differ in alpha alone and must count as two colours, which makes four
    // with the clear and the last one.
    Rgba picture{2, 2, {10, 20, 30, 255, 10, 20, 30, 128, 0, 0, 0, 0, 200, 100, 50, 255}};
    const std::vector<uint8_t>& pixels = picture.pixels;
    const export_test::Frame frame = export_test::frame_of(picture);
    ASSERT_EQ(frame.colours.keys.size(), 4u);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(encode_png(frame.pixels(true), 2, 2, bytes), 0);
    export_test::Png png = export_test::read_png(bytes);
    EXPECT_EQ(png.colour_type, 3);
    // tRNS covers the palette from its start, so a length of 2 means that the clear and the half
    // transparent entries stand before the two opaque ones.
    EXPECT_EQ(png.trns_entries, 2);
    // No clearing is needed here: the one pixel of alpha 0 is already (0, 0, 0, 0).
    EXPECT_EQ(png.rgba, pixels);
}

// ---------------------------------------------------------------------------------------
// Frames of known content against the format library alone

// What a picture of palette indices shows: index = f(x, y), 0 transparent.
enum class Content { flat, noise, ramps, sprite };

int index_at(Content content, int x, int y, int width, int height, int step, uint32_t& state) {
    switch (content) {
        case Content::flat:  // blocks of one colour each
            return 1 + (x / 16 + 3 * (y / 12)) % 24;
        case Content::noise:
            state = state * 1103515245u + 12345u;
            return static_cast<int>((state >> 8) % 200);
        case Content::ramps:  // diagonal ramps of near indices
            return 1 + (x + 2 * y + step) % 120;
        case Content::sprite: {
            // a shaded disc on a clear ground, a little noise in its shading
            const int dx = x - width / 2 - step % 5, dy = y - height / 2, r = std::min(width, height) / 2 - 2 - step % 3;
            if (dx * dx + dy * dy > r * r) {
                return 0;
            }
            state = state * 1103515245u + 12345u;
            return 1 + (dx + dy + r * 2) * 60 / (r * 4 + 1) + static_cast<int>((state >> 16) % 3);
        }
    }
    return 0;
}

// Index n as a colour: a palette in no order of colour for the noise, a ramp's order for
// the rest (as a sprite's palette is, sorted by its keys). Pictures of another `step`
// are as frames of one animation: the ramps moved along, the disc moved and resized, the
// noise other.
Rgba picture_of(Content content, int width, int height, int step = 0) {
    Rgba p{width, height, std::vector<uint8_t>(static_cast<std::size_t>(width) * height * 4, 0)};
    uint32_t state = 99 + static_cast<uint32_t>(step);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int n = index_at(content, x, y, width, height, step, state);
            uint8_t* px = &p.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            if (n > 0) {
                px[0] = static_cast<uint8_t>(2 * n);
                px[1] = static_cast<uint8_t>(n / 2);
                px[2] = static_cast<uint8_t>(255 - n);
                px[3] = 255;
            }
        }
    }
    return p;
}

// The types of a PNG file's chunks in order, and its image data inflated.
struct Inside {
    std::vector<std::string> chunks;
    std::vector<uint8_t> lines;  // each with its filter byte first
};

Inside inside(const std::vector<uint8_t>& bytes) {
    Inside in;
    std::vector<uint8_t> data;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::size_t length = std::size_t{bytes[at]} << 24 | std::size_t{bytes[at + 1]} << 16 |
                                   std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        in.chunks.emplace_back(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        if (in.chunks.back() == "IDAT") {
            data.insert(data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        }
        at += 12 + length;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return in;
    }
    z.next_in = data.data();
    z.avail_in = static_cast<uInt>(data.size());
    uint8_t piece[1 << 14];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = piece;
        z.avail_out = sizeof piece;
        status = inflate(&z, Z_NO_FLUSH);
        in.lines.insert(in.lines.end(), piece, piece + (sizeof piece - z.avail_out));
    }
    inflateEnd(&z);
    return in;
}

// libspng's PNG of a file's own lines of palette indices (decoded as stored), its palette
// and tRNS, with the filters and memory level given at png_compression_level.
std::vector<uint8_t> library_png(const std::vector<uint8_t>& file, int filters, int memory_level) {
    spng_ctx* in = spng_ctx_new(0);
    spng_ctx* out = spng_ctx_new(SPNG_CTX_ENCODER);
    struct owner {
        spng_ctx *in, *out;
        ~owner() {
            spng_ctx_free(in);
            spng_ctx_free(out);
        }
    } own{in, out};
    spng_ihdr ihdr{};
    spng_plte plte{};
    spng_trns trns{};
    std::size_t size = 0;
    std::vector<uint8_t> stored;
    bool ok = in && out && spng_set_image_limits(in, 1 << 20, 1 << 20) == 0 &&
              spng_set_png_buffer(in, file.data(), file.size()) == 0 && spng_get_ihdr(in, &ihdr) == 0 &&
              spng_get_plte(in, &plte) == 0 && spng_decoded_image_size(in, SPNG_FMT_PNG, &size) == 0;
    if (ok) {
        stored.resize(size);
        ok = spng_decode_image(in, stored.data(), size, SPNG_FMT_PNG, 0) == 0;
    }
    const bool has_trns = ok && spng_get_trns(in, &trns) == 0;
    ok = ok && spng_set_option(out, SPNG_ENCODE_TO_BUFFER, 1) == 0 &&
         spng_set_option(out, SPNG_IMG_COMPRESSION_LEVEL, png_compression_level) == 0 &&
         spng_set_option(out, SPNG_IMG_MEM_LEVEL, memory_level) == 0 &&
         spng_set_option(out, SPNG_FILTER_CHOICE, filters) == 0 && spng_set_ihdr(out, &ihdr) == 0 &&
         spng_set_plte(out, &plte) == 0 && (!has_trns || spng_set_trns(out, &trns) == 0) &&
         spng_encode_image(out, stored.data(), stored.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0;
    void* bytes = ok ? spng_get_png_buffer(out, &size, nullptr) : nullptr;
    if (!bytes) {
        return {};
    }
    std::vector<uint8_t> png(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
    std::free(bytes);
    return png;
}

struct KnownCase {
    const char* name;
    Content content;
    int width, height;
    bool game;  // indexed with the game palette rather than the frame's own colours
};

void PrintTo(const KnownCase& c, std::ostream* out) {
    *out << c.name;
}

class KnownContent : public ::testing::TestWithParam<KnownCase> {};

TEST_P(KnownContent, IsNoLargerThanTheLibraryAloneAndDecodesTheSame) {
    const KnownCase& c = GetParam();
    const Rgba picture = picture_of(c.content, c.width, c.height);
    const export_test::Frame frame = export_test::frame_of(picture);
    ASSERT_FALSE(frame.colours.many);
    ASSERT_GT(frame.colours.keys.size(), 16u) << "8 bits a pixel, as libspng is given them";
    game_palette palette{};
    std::vector<uint8_t> game(frame.indices.size());
    if (c.game) {
        // the frame's keys as the game palette's entries, entry 0 the clear one
        const std::size_t shift = frame.colours.keys[0] == 0 ? 0 : 1;
        ASSERT_LE(frame.colours.keys.size() + shift, 256u);
        for (std::size_t k = 0; k < frame.colours.keys.size(); ++k) {
            const uint32_t key = frame.colours.keys[k];
            for (int i = 0; i < 3; ++i) {
                palette.rgb[k + shift][i] = static_cast<uint8_t>(key >> (8 * i));
            }
        }
        for (std::size_t p = 0; p < game.size(); ++p) {
            game[p] = static_cast<uint8_t>(frame.indices[p] + shift);
        }
    }
    for (index_filter filter : {index_filter::none, index_filter::paeth}) {
        const bool paeth = filter == index_filter::paeth;
        SCOPED_TRACE(paeth ? "Paeth" : "no filter");
        std::vector<uint8_t> ours;
        ASSERT_EQ(c.game ? encode_game_png(game.data(), c.width, c.height, palette, ours, filter)
                         : encode_png(frame.pixels(true), c.width, c.height, filter, ours),
                  0);
        const export_test::Png png = export_test::read_png(ours);
        EXPECT_EQ(export_test::cleared(png.rgba), export_test::cleared(picture.pixels));
        const Inside in = inside(ours);
        EXPECT_EQ(std::count(in.chunks.begin(), in.chunks.end(), "IDAT"), 1);
        const std::size_t stride = static_cast<std::size_t>(c.width) + 1;
        ASSERT_EQ(in.lines.size(), stride * static_cast<std::size_t>(c.height));
        for (int y = 0; y < c.height; ++y) {
            ASSERT_EQ(in.lines[static_cast<std::size_t>(y) * stride], paeth ? 4 : 0) << "line " << y;
        }
        const std::vector<uint8_t> same = library_png(ours, paeth ? SPNG_FILTER_CHOICE_PAETH : SPNG_DISABLE_FILTERING, 8);
        ASSERT_FALSE(same.empty());
        EXPECT_EQ(export_test::read_png(same).rgba, png.rgba);
        EXPECT_LE(ours.size(), same.size()) << "libspng with the same filter";
        if (!paeth) {
            const std::vector<uint8_t> magick = library_png(ours, SPNG_DISABLE_FILTERING, 9);
            EXPECT_LE(ours.size(), magick.size()) << "ImageMagick's way";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, KnownContent,
    ::testing::Values(KnownCase{"flat", Content::flat, 96, 80, false},
                      KnownCase{"noise", Content::noise, 96, 80, false},
                      // its image data passes libspng's 8 KB a chunk
                      KnownCase{"noise_past_a_chunk", Content::noise, 160, 150, false},
                      KnownCase{"ramps", Content::ramps, 96, 80, false},
                      KnownCase{"sprite", Content::sprite, 120, 100, false},
                      KnownCase{"sprite_game_palette", Content::sprite, 120, 100, true},
                      KnownCase{"ramps_game_palette", Content::ramps, 150, 150, true}),
    [](const ::testing::TestParamInfo<KnownCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The sheet

struct SheetCase {
    const char* name;
    int frames;              // numbered 0 ... frames - 1 unless `numbers` says otherwise
    int colours;             // of each frame
    bool distinct;           // each frame its own colours; else the same ones for every frame
    int width, height;
    int64_t columns;         // 0: the default, or the shape's
    sprite_shape shape;
    std::vector<int64_t> numbers;  // empty: 0 ... frames - 1
    // How much of the sheet's data goes into one cut, handed to write_sheet; small values force
    // many cuts, 1 << 20 leaves these small sheets whole.
    std::size_t cut_bytes;
    int colour_type;
};

void PrintTo(const SheetCase& c, std::ostream* out) {
    *out << c.name;
}

class Sheet : public ::testing::TestWithParam<SheetCase> {};

// Sets `known` along with the counts; the rows without a shape pass {} instead.
sprite_shape shape_of(int64_t directions, int64_t per_direction) {
    sprite_shape s;
    s.known = true;
    s.directions = directions;
    s.frames_per_direction = per_direction;
    return s;
}

// Writes one sheet four ways, with different thread counts and both pixel forms, and wants
// identical files. Then it decodes the first and compares it with a sheet pasted together here
// from the pictures.
TEST_P(Sheet, PutsEveryFrameInItsCellWhateverTheCutsAndThreads) {
    const SheetCase& c = GetParam();
    std::vector<int64_t> numbers = c.numbers;
    if (numbers.empty()) {
        for (int k = 0; k < c.frames; ++k) {
            numbers.push_back(k);
        }
    }
    std::vector<Rgba> pictures;
    std::vector<export_test::Frame> frames;
    colour_set colours;
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        // With `distinct`, frame k starts where the colours of the one before end: at 60 colours a
        // frame, frame 2 takes 120 to 179.
        const int first = c.distinct ? static_cast<int>(k) * c.colours : 0;
        pictures.push_back(export_test::random_picture(c.width, c.height, c.colours, 4, static_cast<uint32_t>(k + 1), first));
    }
    // A Frame holds a pointer to its picture, so `pictures` must be complete before the first one
    // is made: a later push_back could move the pictures away.
    for (const Rgba& p : pictures) {
        frames.push_back(export_test::frame_of(p));
        // The colours of all frames together decide the sheet's colour type. Six frames of 60
        // distinct colours each fit a palette alone, but their 360 together do not, so that sheet
        // is RGBA even when its frames come as indices.
        colours = merge_colours(colours, frames.back().colours);
    }
    const sheet_layout layout = lay_out_sheet(numbers, c.width, c.height, c.columns, c.shape);
    ASSERT_TRUE(sheet_fits(layout));
    test::TempDir dir;
    std::vector<std::vector<uint8_t>> files;
    // the frames as RGBA at 1, 3 and 8 threads, then as indices where they fit a palette
    for (int jobs : {1, 3, 8, -8}) {
        std::vector<frame_pixels> pixels;
        for (const export_test::Frame& f : frames) {
            // The sign of `jobs` picks the form: -8 means indices, and std::abs below turns it
            // back into 8 threads.
            pixels.push_back(f.pixels(jobs < 0));
        }
        const std::string name = dir.file("sheet-" + std::to_string(jobs) + ".png");
        ASSERT_EQ(write_sheet(name.c_str(), layout, pixels, colours, std::abs(jobs), c.cut_bytes), 0);
        files.push_back(export_test::file_bytes(name));
    }
    EXPECT_EQ(files[1], files[0]) << "3 threads against 1";
    EXPECT_EQ(files[2], files[0]) << "8 threads against 1";
    EXPECT_EQ(files[3], files[0]) << "the frames as indices against RGBA";

    export_test::Png png = export_test::read_png(files[0]);
    EXPECT_EQ(png.colour_type, c.colour_type);
    const int64_t w = layout.columns * c.width;
    ASSERT_EQ(png.width, w);
    ASSERT_EQ(png.height, layout.rows * c.height);
    // Starts fully transparent, so cells without a frame are compared too and must come out clear.
    std::vector<uint8_t> expected(static_cast<std::size_t>(png.width) * png.height * 4, 0);
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        const sheet_place& place = layout.places[k];
        for (int y = 0; y < c.height; ++y) {
            const std::size_t to = (static_cast<std::size_t>(place.row * c.height + y) * w +
                                    static_cast<std::size_t>(place.column * c.width)) * 4;
            std::copy_n(pictures[k].pixels.begin() + static_cast<std::ptrdiff_t>(y) * c.width * 4, c.width * 4,
                        expected.begin() + static_cast<std::ptrdiff_t>(to));
        }
    }
    EXPECT_EQ(export_test::cleared(png.rgba), export_test::cleared(expected));
    // Only the rows with small cuts must show several IDAT chunks. The row with exactly 1024 is
    // left out by the strict comparison: its sheet is just 6 x 9 pixels.
    if (c.cut_bytes < 1024) {
        const auto idat = std::count(png.chunks.begin(), png.chunks.end(), "IDAT");
        EXPECT_GT(idat, 3) << "the sheet was to be cut into many bands";
    }
}

// Cut sizes go with the line lengths: 4 columns of 20 RGBA pixels make lines of 4 * 20 * 4 = 320
// bytes, so a cut of 1000 bytes takes about three of the 30 lines. The same sheets with a cut of 1
// << 20 cover the single-cut path. When changing a row's size or colours, check that its cut still
// gives more than three IDAT chunks.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Sheet,
    ::testing::Values(
        // 7 frames on 3 x 3: two empty cells, transparent; cut line by line
        SheetCase{"palette_grid_with_empty_cells", 7, 5, false, 6, 4, 0, {}, {}, 10, 3},
        SheetCase{"palette_one_cut", 7, 5, false, 6, 4, 0, {}, {}, std::size_t{1} << 20, 3},
        // the lines of a cut are filtered against the last line of the one before
        SheetCase{"rgba_grid_cut_every_few_lines", 6, 60, true, 20, 15, 4, {}, {}, 1000, 6},
        SheetCase{"rgba_one_cut", 6, 60, true, 20, 15, 4, {}, {}, std::size_t{1} << 20, 6},
        // directions: frames 0-3 of 3 directions of 4, then 6 and 11; holes stay clear
        SheetCase{"directions_with_holes", 6, 3, false, 5, 3, 0, shape_of(3, 4), {0, 1, 2, 3, 6, 11}, 8, 3},
        // one column of short lines: the 32 KB before a cut reach back over many cuts
        SheetCase{"short_lines_long_dictionary", 40, 60, true, 3, 20, 1, {}, {}, 40, 6},
        // columns given with a shape: a plain grid
        SheetCase{"shape_with_columns", 5, 2, false, 3, 3, 2, shape_of(2, 4), {0, 1, 4, 5, 6}, 1024, 3}),
    [](const ::testing::TestParamInfo<SheetCase>& info) { return std::string(info.param.name); });

// An indexed sheet of a sprite's frames (a shaded figure moving, ramps), deflated on
// several threads: no larger than ImageMagick's way with the same lines (its level, no
// filter, memory level 9), whatever filter the run chose. (With zlib's own settings for
// level 6 it is a few bytes larger without a filter, for level 5 a few percent.)
TEST(Sheet, OfIndicesIsNoLargerThanImageMagicksWay) {
    std::vector<Rgba> pictures;
    int step = 0;
    for (Content content : {Content::sprite, Content::ramps, Content::sprite, Content::sprite, Content::ramps,
                            Content::sprite, Content::sprite, Content::ramps, Content::sprite}) {
        pictures.push_back(picture_of(content, 64, 48, step++));
    }
    std::vector<export_test::Frame> frames;
    colour_set colours;
    for (const Rgba& p : pictures) {
        frames.push_back(export_test::frame_of(p));
        colours = merge_colours(colours, frames.back().colours);
    }
    ASSERT_FALSE(colours.many);
    std::vector<frame_pixels> pixels;
    for (const export_test::Frame& f : frames) {
        pixels.push_back(f.pixels(true));
    }
    const sheet_layout layout = lay_out_sheet({0, 1, 2, 3, 4, 5, 6, 7, 8}, 64, 48, 0, sprite_shape{});
    test::TempDir dir;
    const std::string name = dir.file("sheet.png");
    for (index_filter filter : {index_filter::none, index_filter::paeth}) {
        // in bands of 4 KB each band's deflate starts its blocks anew, which costs bytes
        for (std::size_t cut_bytes : {std::size_t{1} << 20}) {
            SCOPED_TRACE(std::string(filter == index_filter::paeth ? "Paeth" : "no filter") + ", cuts of " +
                         std::to_string(cut_bytes));
            ASSERT_EQ(write_sheet(name.c_str(), layout, pixels, colours, 3, cut_bytes, {}, -1, filter), 0);
            const std::vector<uint8_t> ours = export_test::file_bytes(name);
            const std::vector<uint8_t> magick = library_png(ours, SPNG_DISABLE_FILTERING, 9);
            ASSERT_FALSE(magick.empty());
            EXPECT_EQ(export_test::read_png(magick).rgba, export_test::read_png(ours).rgba);
            EXPECT_LE(ours.size(), magick.size());
        }
    }
}

TEST(Sheet, AFullFolderLeavesNoFile) {
    test::TempDir dir;
    Rgba picture = export_test::random_picture(4, 4, 3, 0, 1);
    const export_test::Frame frame = export_test::frame_of(picture);
    const sheet_layout layout = lay_out_sheet({0}, 4, 4, 0, sprite_shape{});
    // Nothing creates the folder `missing`, so the file cannot be opened, and write_sheet has to
    // hand back the errno value.
    const std::string name = dir.path + "/missing/sheet.png";
    EXPECT_EQ(write_sheet(name.c_str(), layout, {frame.pixels(true)}, frame.colours, 2), ENOENT);
}

// The descriptions put in place before the sheet is named fail (sheet.txt on a full
// disk): the sheet is abandoned, an older one of that name stays, and nothing else is left.
TEST(Sheet, WhatFailsBeforeNamingAbandonsIt) {
    test::TempDir dir;
    Rgba picture = export_test::random_picture(4, 4, 3, 0, 1);
    const export_test::Frame frame = export_test::frame_of(picture);
    const sheet_layout layout = lay_out_sheet({0}, 4, 4, 0, sprite_shape{});
    const std::string name = dir.file("sheet.png");
    // Three bytes that are no PNG, so any write to the old file shows in the last check.
    test::write_file(name, {'o', 'l', 'd'});
    int calls = 0;
    // Stands in for the step that runs before naming; a result other than 0 is an errno value that
    // write_sheet must pass on unchanged.
    const auto full_disk = [&calls] {
        ++calls;
        return ENOSPC;
    };
    EXPECT_EQ(write_sheet(name.c_str(), layout, {frame.pixels(true)}, frame.colours, 2, std::size_t{1} << 20, full_disk),
              ENOSPC);
    // Exactly one call: the step is reached, and not tried again after it fails.
    EXPECT_EQ(calls, 1);
    // Listing the whole folder also catches a temporary file left beside the old sheet.
    EXPECT_EQ(test::names_in(dir.path), std::vector<std::string>{"sheet.png"});
    EXPECT_EQ(test::read_file(name), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

// ---------------------------------------------------------------------------------------
// Layouts

struct LayoutCase {
    const char* name;
    std::vector<int64_t> numbers;
    int64_t columns;
    sprite_shape shape;
    int64_t want_columns, want_rows;
    // May also hold just the first few places: the eight-frame row lists four.
    std::vector<sheet_place> want_places;  // empty: not checked one by one
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

class Layout : public ::testing::TestWithParam<LayoutCase> {};

// The cell size is the same for all rows, since columns, rows and places are what is compared
// here.
TEST_P(Layout, PlacesTheFrames) {
    const LayoutCase& c = GetParam();
    const sheet_layout l = lay_out_sheet(c.numbers, 10, 20, c.columns, c.shape);
    EXPECT_EQ(l.columns, c.want_columns);
    EXPECT_EQ(l.rows, c.want_rows);
    // Must stop the test on a mismatch, because the loop below indexes `places`. There is one
    // place for each number, in the same order.
    ASSERT_EQ(l.places.size(), c.numbers.size());
    for (std::size_t k = 0; k < c.want_places.size(); ++k) {
        EXPECT_EQ(l.places[k].column, c.want_places[k].column) << "frame " << k;
        EXPECT_EQ(l.places[k].row, c.want_places[k].row) << "frame " << k;
    }
}

// Without a shape or columns, the expected grid is near square: 8 and 9 frames get 3 columns, 10
// get 4. With a shape, the frame's number sets the cell: of 12 per direction, 95 = 7 * 12 + 11
// lands in column 11, row 7. Given columns override the shape, and then the position in the list
// counts: frame 12, third in its list, goes to column 0, row 1 of two columns.
INSTANTIATE_TEST_SUITE_P(
    Frames, Layout,
    ::testing::Values(LayoutCase{"eight_frames_three_columns", {0, 1, 2, 3, 4, 5, 6, 7}, 0, {}, 3, 3, {{0, 0}, {1, 0}, {2, 0}, {0, 1}}},
                      LayoutCase{"nine_frames_three_columns", {0, 1, 2, 3, 4, 5, 6, 7, 8}, 0, {}, 3, 3, {}},
                      LayoutCase{"ten_frames_four_columns", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0, {}, 4, 3, {}},
                      LayoutCase{"one_frame", {5}, 0, {}, 1, 1, {{0, 0}}},
                      LayoutCase{"more_columns_than_frames", {3, 4, 5}, 10, {}, 10, 1, {{0, 0}, {1, 0}, {2, 0}}},
                      // a gap in the numbers: the cells follow the frames present
                      LayoutCase{"a_gap_without_shape", {0, 2, 3}, 2, {}, 2, 2, {{0, 0}, {1, 0}, {0, 1}}},
                      LayoutCase{"by_direction", {0, 11, 12, 95}, 0, shape_of(8, 12), 12, 8, {{0, 0}, {11, 0}, {0, 1}, {11, 7}}},
                      LayoutCase{"one_direction_one_row", {0, 1, 2, 3, 4}, 0, shape_of(1, 5), 5, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
                      LayoutCase{"columns_over_the_shape", {0, 11, 12}, 2, shape_of(8, 12), 2, 2, {{0, 0}, {1, 0}, {0, 1}}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(Layout, ASheetPastThePngSidesDoesNotFit) {
    struct Row {
        int64_t columns;
        int width;
        bool fits;
    };
    // PNG limits a side to 2^31 - 1 = 2147483647. 8 * 268435455 = 2147483640 is still inside, and
    // 8 * 268435456 = 2147483648 is one past it. The last row's product is far beyond 32 bits, so
    // the width has to be worked out in 64.
    for (const Row& r : {Row{8, 268435455, true}, Row{8, 268435456, false}, Row{2147483647, 1, true},
                         Row{999999999, 65535, false}}) {
        // One frame of height 1 keeps the sheet one line high, so the width alone decides. Nothing
        // is drawn or written, which is why such sizes cost no memory here.
        sheet_layout l = lay_out_sheet({0}, r.width, 1, r.columns, sprite_shape{});
        EXPECT_EQ(sheet_fits(l), r.fits) << r.columns << " columns of " << r.width;
    }
}

}  // namespace
