// Colours to palette indices: exact colours (the lowest index of duplicates), the nearest
// entry for others (ties to the lowest index), the alpha threshold, indexed PNGs whose
// palette is the palette keeping their own indices; and the palette file itself.
#include "pack.h"

#include "dc6_builder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Rgb = std::array<uint8_t, 3>;

// 0 black, 1 and 2 the same colour, 3 and 4 at equal distance from (175, 100, 175), and
// every other entry white.
pack_palette test_palette() {
    // Fills the table with white first and then overwrites entries 0 to 4, so the lowest white
    // index is 5. The table's expected indices depend on these positions. The pixel (175, 100,
    // 175) differs from entries 3 and 4 alike, by 75 in red and 75 in blue.
    pack_palette p;
    for (auto& e : p) {
        e = {255, 255, 255};
    }
    p[0] = {0, 0, 0};
    p[1] = {10, 20, 30};
    p[2] = {10, 20, 30};
    p[3] = {250, 100, 100};
    p[4] = {100, 100, 250};
    return p;
}

// One row of the pixel table. The field png_index matters only when entry_2 is set, and index is
// compared only when drawn is true, so the rows for transparent pixels put 0 there.
struct PixelCase {
    const char* name;
    std::array<uint8_t, 4> rgba;
    // an indexed picture: its palette (entry 2 as given, every other entry the palette's)
    // and the pixel's index
    std::optional<std::array<uint8_t, 4>> entry_2;
    int png_index;
    bool drawn;
    int index;
    colour_report report;
};

void PrintTo(const PixelCase& c, std::ostream* out) {
    *out << c.name;
}

class OnePixel : public testing::TestWithParam<PixelCase> {};

// Runs a single pixel through index_picture and checks the drawn flag, the index and the four
// report fields. The matcher has to be prepared from the palette before the picture is indexed.
TEST_P(OnePixel, TakesTheRightIndex) {
    const PixelCase& c = GetParam();
    const pack_palette palette = test_palette();
    colour_matcher matcher;
    ASSERT_TRUE(prepare_colour_matcher(palette, matcher));
    picture pic;
    pic.width = 1;
    pic.height = 1;
    // The RGBA is filled in for indexed rows too and may disagree with the palette entry. In
    // indexed_png_of_another_palette_goes_by_colour the entry is (10, 20, 31) but the RGBA is (10,
    // 20, 30), and the expected answer is an exact match at index 1, so the RGBA decides.
    pic.rgba.assign(c.rgba.begin(), c.rgba.end());
    if (c.entry_2) {
        // Six entries are enough to reach the duplicates, the tied pair and the first white. The
        // rows that expect kept indices therefore also require a palette shorter than 256 entries
        // to count as the same one.
        for (int k = 0; k < 6; ++k) {
            pic.palette.push_back({palette[k][0], palette[k][1], palette[k][2], 255});
        }
        pic.palette[2] = *c.entry_2;
        pic.indices = {static_cast<uint8_t>(c.png_index)};
    }
    indexed_frame out;
    colour_report report;
    index_picture(pic, matcher, out, report);
    // Stops the test here if the size is wrong, because the next lines read element 0.
    ASSERT_EQ(out.drawn.size(), 1u);
    EXPECT_EQ(out.drawn[0], c.drawn ? 1 : 0);
    if (c.drawn) {
        EXPECT_EQ(int{out.index[0]}, c.index);
    }
    EXPECT_EQ(report.nearest, c.report.nearest);
    EXPECT_EQ(report.semi_drawn, c.report.semi_drawn);
    EXPECT_EQ(report.semi_clear, c.report.semi_clear);
    EXPECT_EQ(report.kept_indices, c.report.kept_indices);
}

// Builds the expected report. Kept indices default to false because only rows with an indexed
// picture can expect them.
colour_report counted(int64_t nearest, int64_t semi_drawn, int64_t semi_clear, bool kept = false) {
    colour_report r;
    r.nearest = nearest;
    r.semi_drawn = semi_drawn;
    r.semi_clear = semi_clear;
    r.kept_indices = kept;
    return r;
}

// The alpha rows pin both sides of the threshold: 127 is clear and adds to semi_clear, 128 is
// drawn and adds to semi_drawn, while 0 and 255 add to neither. The counts are independent: (240,
// 90, 110, 254) is off the palette and semi-transparent, so it adds one to nearest and one to
// semi_drawn.
INSTANTIATE_TEST_SUITE_P(
    Table, OnePixel,
    testing::Values(
        PixelCase{"exact_colour", {250, 100, 100, 255}, {}, 0, true, 3, counted(0, 0, 0)},
        PixelCase{"black_is_drawn_not_transparent", {0, 0, 0, 255}, {}, 0, true, 0, counted(0, 0, 0)},
        PixelCase{"duplicate_colour_takes_the_lowest_index", {10, 20, 30, 255}, {}, 0, true, 1, counted(0, 0, 0)},
        PixelCase{"white_shared_by_most_entries_takes_the_first", {255, 255, 255, 255}, {}, 0, true, 5,
                  counted(0, 0, 0)},
        PixelCase{"off_palette_takes_the_nearest", {240, 90, 110, 255}, {}, 0, true, 3, counted(1, 0, 0)},
        PixelCase{"nearest_tie_takes_the_lowest_index", {175, 100, 175, 255}, {}, 0, true, 3, counted(1, 0, 0)},
        PixelCase{"nearest_of_duplicates_takes_the_lowest", {12, 20, 30, 255}, {}, 0, true, 1, counted(1, 0, 0)},
        PixelCase{"alpha_0_is_transparent", {250, 100, 100, 0}, {}, 0, false, 0, counted(0, 0, 0)},
        PixelCase{"alpha_127_is_transparent_and_counted", {250, 100, 100, 127}, {}, 0, false, 0, counted(0, 0, 1)},
        PixelCase{"alpha_128_is_drawn_and_counted", {250, 100, 100, 128}, {}, 0, true, 3, counted(0, 1, 0)},
        PixelCase{"alpha_254_off_palette", {240, 90, 110, 254}, {}, 0, true, 3, counted(1, 1, 0)},
        PixelCase{"indexed_png_of_the_palette_keeps_a_duplicate_index", {10, 20, 30, 255},
                  std::array<uint8_t, 4>{10, 20, 30, 255}, 2, true, 2, counted(0, 0, 0, true)},
        PixelCase{"indexed_png_of_another_palette_goes_by_colour", {10, 20, 30, 255},
                  std::array<uint8_t, 4>{10, 20, 31, 255}, 2, true, 1, counted(0, 0, 0)},
        PixelCase{"indexed_png_whose_transparent_entry_differs_keeps_indices", {10, 20, 30, 255},
                  std::array<uint8_t, 4>{99, 99, 99, 0}, 1, true, 1, counted(0, 0, 0, true)},
        PixelCase{"indexed_png_transparent_pixel", {99, 99, 99, 0}, std::array<uint8_t, 4>{99, 99, 99, 0}, 2, false,
                  0, counted(0, 0, 0, true)}),
    [](const testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

// Pixels of every kind in a long picture, at every place in a group of four and in runs
// of four alike: each gets what it gets alone (the table above), and the counts add up.
TEST(IndexPicture, GivesEveryPixelWhatItGetsAlone) {
    // The order matters to the padding below, which uses kinds[5], a fully transparent pixel that
    // adds to no count.
    const std::vector<std::array<uint8_t, 4>> kinds = {
        {250, 100, 100, 255}, {0, 0, 0, 255},   {10, 20, 30, 255},    {240, 90, 110, 255}, {175, 100, 175, 255},
        {250, 100, 100, 0},   {1, 2, 3, 0},     {250, 100, 100, 127}, {250, 100, 100, 128}, {240, 90, 110, 254}};
    std::vector<std::array<uint8_t, 4>> line;
    // Each round adds 240 pixels, a multiple of four, after its padding of 0, 1, 2 or 3. The
    // rounds' patterns therefore start at pixels 0, 241, 483 and 726, which are places 0, 1, 3 and
    // 2 within a group of four.
    for (size_t shift = 0; shift < 4; ++shift) {
        for (size_t k = 0; k < shift; ++k) {
            line.push_back(kinds[5]);
        }
        for (const auto& a : kinds) {
            // Puts each kind next to each other kind and itself, in both orders, so a mixed group
            // can't pass by treating its pixels alike.
            for (const auto& b : kinds) {
                line.push_back(a);
                line.push_back(b);
            }
            // Four alike fill a whole group in the first round and straddle two groups in the
            // later ones.
            for (int k = 0; k < 4; ++k) {
                line.push_back(a);
            }
        }
    }
    colour_matcher matcher;
    ASSERT_TRUE(prepare_colour_matcher(test_palette(), matcher));
    picture pic;
    pic.width = static_cast<int>(line.size());
    pic.height = 1;
    for (const auto& p : line) {
        pic.rgba.insert(pic.rgba.end(), p.begin(), p.end());
    }
    indexed_frame out;
    colour_report report;
    index_picture(pic, matcher, out, report);
    colour_report sum;
    for (size_t k = 0; k < line.size(); ++k) {
        picture one;
        one.width = one.height = 1;
        one.rgba.assign(line[k].begin(), line[k].end());
        indexed_frame alone;
        colour_report r;
        index_picture(one, matcher, alone, r);
        ASSERT_EQ(out.drawn[k], alone.drawn[0]) << "pixel " << k;
        // Unlike the table test, this compares the index of undrawn pixels too, so a transparent
        // pixel must leave the same index value in a long picture as it does alone.
        ASSERT_EQ(out.index[k], alone.index[0]) << "pixel " << k;
        sum.nearest += r.nearest;
        sum.semi_drawn += r.semi_drawn;
        sum.semi_clear += r.semi_clear;
    }
    EXPECT_EQ(report.nearest, sum.nearest);
    EXPECT_EQ(report.semi_drawn, sum.semi_drawn);
    EXPECT_EQ(report.semi_clear, sum.semi_clear);
    // Keeps the comparison from passing with zero on both sides. Three of the kinds are off the
    // palette and each occurs 96 times, which makes 288.
    EXPECT_GT(sum.nearest, 0);
}

// An indexed picture read without its RGBA (its palette says every pixel's colour) gives
// what the same picture with its RGBA gives, pixel by pixel and in the counts: with a
// palette of other colours (some off the palette, some semi-transparent) and with the
// palette itself, whose indices are kept.
TEST(IndexPicture, AnIndexedPictureWithoutItsRgbaGivesTheSame) {
    const pack_palette palette = test_palette();
    std::vector<std::array<uint8_t, 4>> others = {{0, 0, 0, 0},       {10, 20, 30, 255},  {240, 90, 110, 255},
                                                  {250, 100, 100, 200}, {1, 2, 3, 60},     {175, 100, 175, 255},
                                                  {255, 255, 255, 255}, {100, 100, 250, 128}};
    std::vector<std::array<uint8_t, 4>> own;
    // Entry 10 keeps its palette colour but has alpha 0, so this palette still counts as the
    // matcher's own while having a transparent entry.
    for (int k = 0; k < 256; ++k) {
        own.push_back({palette[k][0], palette[k][1], palette[k][2], static_cast<uint8_t>(k == 10 ? 0 : 255)});
    }
    // Makes entry 5 semi-transparent but still drawn, so the own-palette round has something to
    // count as well.
    own[5][3] = 130;
    for (const auto* entries : {&others, &own}) {
        SCOPED_TRACE(entries == &own ? "the palette's own" : "another palette");
        picture with_rgba;
        with_rgba.width = 37;  // not a multiple of eight
        with_rgba.height = 5;
        with_rgba.palette = *entries;
        for (int k = 0; k < with_rgba.width * with_rgba.height; ++k) {
            // Scatters the entries so that neighbours differ. With eight entries, all of them turn
            // up within the first eleven pixels; with 256, pixel 1 takes entry 5 and pixel 2 takes
            // entry 10, the two with altered alpha.
            const uint8_t e = static_cast<uint8_t>((k * 5 + k / 7) % entries->size());
            with_rgba.indices.push_back(e);
            with_rgba.rgba.insert(with_rgba.rgba.end(), (*entries)[e].begin(), (*entries)[e].end());
        }
        picture without = with_rgba;
        // Only the RGBA goes; the size, palette and indices stay, so any difference in the results
        // comes from where the colour is read.
        without.rgba.clear();
        colour_matcher matcher;
        ASSERT_TRUE(prepare_colour_matcher(palette, matcher));
        indexed_frame a;
        indexed_frame b;
        colour_report ra;
        colour_report rb;
        index_picture(with_rgba, matcher, a, ra);
        index_picture(without, matcher, b, rb);
        EXPECT_EQ(b.drawn, a.drawn);
        for (size_t k = 0; k < a.drawn.size(); ++k) {
            // The index under an undrawn pixel may differ between the two ways of reading, so only
            // drawn pixels are compared.
            if (a.drawn[k]) {
                ASSERT_EQ(b.index[k], a.index[k]) << "pixel " << k;
            }
        }
        EXPECT_EQ(rb.nearest, ra.nearest);
        EXPECT_EQ(rb.semi_drawn, ra.semi_drawn);
        EXPECT_EQ(rb.semi_clear, ra.semi_clear);
        EXPECT_EQ(rb.kept_indices, ra.kept_indices);
        EXPECT_EQ(ra.kept_indices, entries == &own);
        EXPECT_GT(ra.semi_drawn + ra.semi_clear, 0);
        // Only the other palette has colours off the matcher's palette.
        if (entries == &others) {
            EXPECT_GT(ra.nearest, 0);
        }
    }
}

// The same colour many times over: worked out once, the same answer every time.
TEST(ColourMatcher, AnswersEveryColourTheSameWay) {
    colour_matcher matcher;
    ASSERT_TRUE(prepare_colour_matcher(test_palette(), matcher));
    // The second round asks for colours the matcher has already answered. The expected exact flag
    // goes false, true, false, so a call that left the flag unset would be caught by the value
    // from before it.
    for (int round = 0; round < 2; ++round) {
        bool exact = true;
        EXPECT_EQ(match_colour(matcher, 240, 90, 110, exact), 3);
        EXPECT_FALSE(exact);
        EXPECT_EQ(match_colour(matcher, 10, 20, 30, exact), 1);
        EXPECT_TRUE(exact);
        EXPECT_EQ(match_colour(matcher, 1, 1, 1, exact), 0);
        EXPECT_FALSE(exact);
    }
}

struct PaletteCase {
    const char* name;
    int bytes;  // the file's length; -1: no file; -2: a folder
    std::string error;  // a part of the refusal, "" when it is read
};

void PrintTo(const PaletteCase& c, std::ostream* out) {
    *out << c.name;
}

class PaletteFile : public testing::TestWithParam<PaletteCase> {};

TEST_P(PaletteFile, IsReadWholeOrRefused) {
    const PaletteCase& c = GetParam();
    test::TempDir dir;
    const std::string name = dir.file("pal.dat");
    std::vector<uint8_t> bytes;
    // A negative length marks a special case and gives no bytes.
    for (int k = 0; k < (c.bytes > 0 ? c.bytes : 0); ++k) {
        // The k / 256 term keeps the pattern from repeating every 256 bytes: bytes 0, 256 and 512
        // are 0, 1 and 2. Reading from the wrong part of the file therefore shows.
        bytes.push_back(static_cast<uint8_t>(k * 5 + k / 256));
    }
    // Length 0 still creates a file, an empty one; -1 matches neither branch, so nothing exists at
    // the path.
    if (c.bytes >= 0) {
        test::write_file(name, bytes);
    } else if (c.bytes == -2) {
        ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
    }
    pack_palette p{};
    // An empty string means the palette was read; otherwise the text is the reason for refusal.
    const std::string why = read_pack_palette(name, p);
    if (c.error.empty()) {
        ASSERT_EQ(why, "");
        for (int k = 0; k < 256; ++k) {
            // blue, green, red in the file
            const Rgb want{bytes[3 * k + 2], bytes[3 * k + 1], bytes[3 * k]};
            ASSERT_EQ(p[k], want) << "entry " << k;
        }
    } else {
        EXPECT_NE(why.find(c.error), std::string::npos) << why;
        // The refusal must also name the file it is about.
        EXPECT_NE(why.find(name), std::string::npos) << why;
    }
}

// The lengths 767 and 768 lie on either side of the limit; a longer file is accepted.
INSTANTIATE_TEST_SUITE_P(Table, PaletteFile,
                         testing::Values(PaletteCase{"whole", 768, ""}, PaletteCase{"longer", 1000, ""},
                                         PaletteCase{"one_byte_short", 767, "holds 767 bytes, fewer than the 768"},
                                         PaletteCase{"empty", 0, "holds 0 bytes"},
                                         PaletteCase{"missing", -1, "can't open palette"},
                                         PaletteCase{"folder", -2, "not a regular file"}),
                         [](const testing::TestParamInfo<PaletteCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A picture saved without alpha: pixels of the key colour made transparent, counted.
struct KeyCase {
    const char* name;
    picture pic;
    bool given;
    Rgb key;
    int64_t made;
    std::vector<uint8_t> alpha;  // of each pixel after
};

void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.name;
}

// Three pixels of RGBA (no alpha: every one opaque).
picture rgb_picture(std::vector<Rgb> colours, bool alpha = false) {
    picture p;
    p.width = static_cast<int>(colours.size());
    p.height = 1;
    p.alpha = alpha;
    for (const Rgb& c : colours) {
        p.rgba.insert(p.rgba.end(), {c[0], c[1], c[2], 255});
    }
    return p;
}

// An indexed picture of the test palette's first `entries` entries (in that order, or
// the two first swapped), without RGBA, as the packer reads indexed frames.
picture indexed_picture(std::vector<uint8_t> indices, bool swapped) {
    const pack_palette palette = test_palette();
    picture p;
    p.width = static_cast<int>(indices.size());
    p.height = 1;
    p.alpha = false;
    for (int e = 0; e < 5; ++e) {
        const Rgb& c = palette[static_cast<std::size_t>(swapped && e < 2 ? 1 - e : e)];
        p.palette.push_back({c[0], c[1], c[2], 255});
    }
    p.indices = std::move(indices);
    return p;
}

std::vector<uint8_t> alphas(const picture& p) {
    std::vector<uint8_t> out;
    if (!p.rgba.empty()) {
        for (std::size_t k = 3; k < p.rgba.size(); k += 4) {
            out.push_back(p.rgba[k]);
        }
    } else {
        for (uint8_t i : p.indices) {
            out.push_back(p.palette[i][3]);
        }
    }
    return out;
}

class KeyColour : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyColour, MakesItsPixelsTransparent) {
    const KeyCase& c = GetParam();
    picture pic = c.pic;
    EXPECT_EQ(apply_key_colour(pic, test_palette(), c.given, c.key), c.made);
    EXPECT_EQ(alphas(pic), c.alpha);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyColour,
    testing::Values(
        // entry 0's colour (black) by default
        KeyCase{"rgb_default_key", rgb_picture({{0, 0, 0}, {10, 20, 30}, {0, 0, 0}}), false, {}, 2, {0, 255, 0}},
        KeyCase{"rgb_given_key", rgb_picture({{255, 0, 255}, {0, 0, 0}, {255, 0, 255}}), true, {255, 0, 255}, 2,
                {0, 255, 0}},
        KeyCase{"rgb_no_pixel_of_the_key", rgb_picture({{1, 0, 0}, {10, 20, 30}}), false, {}, 0, {255, 255}},
        // a picture with alpha is left as it is
        KeyCase{"rgba_untouched", rgb_picture({{0, 0, 0}, {10, 20, 30}}, true), false, {}, 0, {255, 255}},
        // in the palette's own order, by index: the pixels of index 0
        KeyCase{"indexed_of_the_palette", indexed_picture({0, 1, 0, 3}, false), false, {}, 2, {0, 255, 0, 255}},
        // in another order, by colour: black is entry 1 of the picture
        KeyCase{"indexed_in_another_order", indexed_picture({0, 1, 1, 3}, true), false, {}, 2, {255, 0, 0, 255}},
        KeyCase{"indexed_given_key", indexed_picture({0, 1, 3, 3}, false), true, {250, 100, 100}, 2,
                {255, 255, 0, 0}}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

}  // namespace
