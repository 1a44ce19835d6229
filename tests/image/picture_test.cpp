// The picture readers: TGA files of every variant the reader takes (written here by a
// small TGA writer), the images the tool itself writes, PNG files written with libspng's
// encoder and files that ImageMagick and PIL write, damaged and oversized files, the
// file-level checks of read_picture, and the
// listing of a folder's frame files.
#include "picture.h"

#include "cellcut.h"
#include "dc6_builder.h"
#include "file_writers.h"
#include "memory_bitmaps.h"
#include "process.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// ---- the largest single allocation made while a reader runs ----

namespace {
// On only around a single reader call. It is atomic because the operator new below serves the
// whole program, whatever thread allocates.
std::atomic<bool> tracking{false};
// The largest single request in bytes, not a total. A test sets it to 0 before it turns tracking
// on, or the mark of an earlier test would stay.
std::atomic<std::size_t> largest{0};
}  // namespace

// Out of line, so that the compiler does not pair the malloc and free below with the
// new and delete expressions of their callers.
__attribute__((noinline)) void* operator new(std::size_t n) {
    if (tracking && n > largest) {
        largest = n;
    }
    // malloc(0) may return null, which would look like a failure here, while operator new has to
    // return a pointer for a size of 0; so one byte is asked for.
    void* p = std::malloc(n ? n : 1);
    if (!p) {
        throw std::bad_alloc();
    }
    return p;
}
// Memory from the operator new above comes from malloc, so it has to go back through free. The
// standard array forms call these single-object forms and so are covered too.
__attribute__((noinline)) void operator delete(void* p) noexcept {
    std::free(p);
}
// The sized form, which compilers may call since C++14. The size is not needed, as free finds it
// by itself.
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using bytes = std::vector<uint8_t>;

struct Colour {
    uint8_t r;
    uint8_t g;
    uint8_t b;
    uint8_t a;
};

// A picture as indices into a list of colours, top line first.
struct Sample {
    int width;
    int height;
    // Needs width * height entries, each a valid index into the colour list the sample is paired
    // with. The samples below use 0 to 5, so each list needs six colours.
    std::vector<int> index;
};

// Runs of equal pixels that go on from one line into the next, and single pixels.
Sample small_sample() {
    return Sample{5, 3, {0, 0, 0, 1, 2, /**/ 2, 3, 3, 3, 3, /**/ 4, 0, 1, 1, 5}};
}

// Runs and stretches of different pixels longer than a run-length packet holds (128).
Sample wide_sample() {
    // The first line is a run of 200 and then 100 pixels alternating between 1 and 2. The second
    // cycles through 3, 4, 5 and ends in a run of 5 that starts at x = 149, as 149 % 3 is 2, so it
    // is 151 long. Neither run fits one packet of 128.
    Sample s{300, 2, {}};
    for (int x = 0; x < 300; ++x) {
        s.index.push_back(x < 200 ? 0 : 1 + x % 2);
    }
    for (int x = 0; x < 300; ++x) {
        s.index.push_back(x < 150 ? 3 + x % 3 : 5);
    }
    return s;
}

// Two entries have alpha 0, one of them with the colour 9, 8, 7, so a reader that blanks the
// colour of transparent pixels would be caught.
const std::vector<Colour> colours_with_alpha = {{10, 20, 30, 255}, {200, 100, 50, 128}, {0, 0, 0, 0},
                                                {255, 255, 255, 255}, {9, 8, 7, 0},     {1, 2, 3, 1}};
// The same colours with full alpha, for the kinds of file that store no alpha: what is read from
// them has to be opaque.
const std::vector<Colour> opaque_colours = {{10, 20, 30, 255},    {200, 100, 50, 255}, {0, 0, 0, 255},
                                            {255, 255, 255, 255}, {9, 8, 7, 255},      {1, 2, 3, 255}};
// Red, green and blue are equal in each entry, because the writer stores only the red value of a
// grey pixel and the reader has to spread it over all three.
const std::vector<Colour> greys = {{0, 0, 0, 255},       {17, 17, 17, 255},   {128, 128, 128, 255},
                                   {255, 255, 255, 255}, {254, 254, 254, 255}, {1, 1, 1, 255}};

// Leaves the palette and indices empty. The TGA tests check separately that those stay empty, as
// `difference` compares only size and RGBA.
picture expected_picture(const Sample& s, const std::vector<Colour>& colours) {
    picture p;
    p.width = s.width;
    p.height = s.height;
    for (int i : s.index) {
        const Colour& c = colours[static_cast<std::size_t>(i)];
        p.rgba.insert(p.rgba.end(), {c.r, c.g, c.b, c.a});
    }
    return p;
}

// The first pixel where two pictures differ, or "" when they are the same.
std::string difference(const picture& got, const picture& want) {
    if (got.width != want.width || got.height != want.height) {
        return "size " + std::to_string(got.width) + " x " + std::to_string(got.height) + ", expected " +
               std::to_string(want.width) + " x " + std::to_string(want.height);
    }
    // The loop below reads both pictures at the same offsets, so their lengths must agree before
    // it starts.
    if (got.rgba.size() != want.rgba.size()) {
        return std::to_string(got.rgba.size()) + " bytes of pixels";
    }
    for (std::size_t k = 0; k < want.rgba.size(); k += 4) {
        if (std::memcmp(&got.rgba[k], &want.rgba[k], 4) != 0) {
            // Turns the pixel number into a place: at a width of 5, pixel 7 is (2, 1). A picture
            // of width 0 has no pixels, so the loop does not run and nothing is divided by 0.
            const std::size_t i = k / 4;
            auto show = [&](const picture& p) {
                return "(" + std::to_string(p.rgba[k]) + ", " + std::to_string(p.rgba[k + 1]) + ", " +
                       std::to_string(p.rgba[k + 2]) + ", " + std::to_string(p.rgba[k + 3]) + ")";
            };
            return "pixel (" + std::to_string(i % static_cast<std::size_t>(want.width)) + ", " +
                   std::to_string(i / static_cast<std::size_t>(want.width)) + ") is " + show(got) + ", expected " +
                   show(want);
        }
    }
    return "";
}

// ---- a small TGA writer ----

struct TgaVariant {
    const char* name;
    int type;  // 1, 2, 3 plain; 9, 10, 11 run-length encoded
    int bits;
    int map_entry_bits;  // colour-mapped: the map's entries; true colour: a map to skip when not 0
    // The number of the map's first entry. The pixel values are written with it added, so a reader
    // has to take it off again before looking up a colour.
    int map_first;
    bool top_first;
    bool right_first;
    int id_length;
    bool footer;
    // Goes into the low four bits of the descriptor byte as it is; the pixels are the same
    // whatever it says.
    int alpha_bits;
    // Points at one of the colour lists above, which live as long as the program; a temporary list
    // would be gone before the tests run.
    const std::vector<Colour>* colours;
    Sample sample;
};

void PrintTo(const TgaVariant& v, std::ostream* os) {
    *os << v.name;
}

// The bytes of the variant; `pixels_end` gets the offset just past the pixel data.
bytes write_variant(const TgaVariant& v, std::size_t* pixels_end = nullptr) {
    const Sample& s = v.sample;
    const std::vector<Colour>& colours = *v.colours;
    // Each run-length type is its plain type plus 8, so 1 and 9 are both colour-mapped, and 3 and
    // 11 both grey.
    const bool mapped = v.type == 1 || v.type == 9;
    const bool grey = v.type == 3 || v.type == 11;
    test::TgaParts t;
    t.type = v.type;
    t.bits = v.bits;
    t.width = s.width;
    t.height = s.height;
    // The low bits count the alpha bits, 0x20 marks the top line as first and 0x10 the right end
    // as first. Eight alpha bits with the top line first give 0x28.
    t.descriptor = v.alpha_bits | (v.top_first ? 0x20 : 0) | (v.right_first ? 0x10 : 0);
    for (int k = 0; k < v.id_length; ++k) {
        t.id.push_back(static_cast<uint8_t>('a' + k % 26));
    }
    t.map_first = v.map_first;
    t.map_entry_bits = v.map_entry_bits;
    // A colour-mapped file has one entry for each colour. A true-colour file with map_entry_bits
    // set gets three filler entries, 9 bytes at 24 bits, which shift all pixels if the reader does
    // not skip them.
    const int map_length = mapped ? static_cast<int>(colours.size()) : (v.map_entry_bits ? 3 : 0);
    for (int e = 0; e < map_length; ++e) {
        const Colour c = mapped ? colours[static_cast<std::size_t>(e)] : Colour{77, 66, 55, 44};
        t.map.insert(t.map.end(), {c.b, c.g, c.r});
        if (v.map_entry_bits == 32) {
            t.map.push_back(c.a);
        }
    }
    for (int row = 0; row < s.height; ++row) {
        // The loops go through the file's order, and y and x turn it back into the picture's: in a
        // bottom-first file of 3 lines, row 0 is y = 2. Right to left at a width of 5, column 0 is
        // x = 4.
        const int y = v.top_first ? row : s.height - 1 - row;
        for (int column = 0; column < s.width; ++column) {
            const int x = v.right_first ? s.width - 1 - column : column;
            const int i = s.index[static_cast<std::size_t>(y * s.width + x)];
            const Colour& c = colours[static_cast<std::size_t>(i)];
            if (mapped) {
                // With a map from entry 250 the sample's index 5 is stored as 255, the highest
                // value a byte holds, so a map of six colours cannot start any later.
                t.pixels.push_back(static_cast<uint8_t>(v.map_first + i));
            } else if (grey) {
                t.pixels.push_back(c.r);
            } else if (v.bits == 24) {
                t.pixels.insert(t.pixels.end(), {c.b, c.g, c.r});
            } else {
                t.pixels.insert(t.pixels.end(), {c.b, c.g, c.r, c.a});
            }
        }
    }
    t.footer = v.footer;
    // The pixels handed over are plain for every type; making runs and packets for types 9 to 11
    // is left to test::encode_tga.
    const bytes f = test::encode_tga(t);
    // Without a footer the pixels end with the file. With one, its size is taken off, since a cut
    // inside the footer does not harm the picture.
    if (pixels_end) {
        *pixels_end = f.size() - (v.footer ? test::tga_footer().size() : 0);
    }
    return f;
}

// Large enough for every picture of these tests.
constexpr int64_t plenty = int64_t{1} << 24;

// The first row is used by position: small_tga and the file-length test need its 5 x 3 pixels and
// its lack of a footer, and the reuse test cuts its last bytes to damage it. Other tests find rows
// by name, so a renamed row has to be renamed there too.
const std::vector<TgaVariant> tga_variants = {
    // as the tool writes them: bottom line first, 32 bits, alpha bits 8
    {"type2_bits32_bottom_first", 2, 32, 0, 0, false, false, 0, false, 8, &colours_with_alpha, small_sample()},
    // the fourth byte is the alpha even where the descriptor counts no alpha bits
    {"type2_bits32_alpha_bits_0", 2, 32, 0, 0, false, false, 0, false, 0, &colours_with_alpha, small_sample()},
    {"type2_bits32_top_first", 2, 32, 0, 0, true, false, 0, false, 8, &colours_with_alpha, small_sample()},
    {"type2_bits32_right_to_left", 2, 32, 0, 0, false, true, 0, false, 8, &colours_with_alpha, small_sample()},
    {"type2_bits32_top_first_right_to_left", 2, 32, 0, 0, true, true, 0, false, 8, &colours_with_alpha,
     small_sample()},
    {"type2_bits24", 2, 24, 0, 0, false, false, 0, false, 0, &opaque_colours, small_sample()},
    {"type2_with_id_map_and_footer", 2, 32, 24, 0, false, false, 17, true, 8, &colours_with_alpha, small_sample()},
    {"type10_bits32", 10, 32, 0, 0, false, false, 0, false, 8, &colours_with_alpha, small_sample()},
    {"type10_bits24_top_first", 10, 24, 0, 0, true, false, 0, false, 0, &opaque_colours, small_sample()},
    {"type10_bits32_long_runs", 10, 32, 0, 0, false, false, 0, false, 8, &colours_with_alpha, wide_sample()},
    {"type10_bits24_long_runs_right_to_left", 10, 24, 0, 0, false, true, 0, false, 0, &opaque_colours,
     wide_sample()},
    {"type10_with_id_map_and_footer", 10, 32, 32, 0, true, false, 255, true, 8, &colours_with_alpha,
     small_sample()},
    {"type3_grey", 3, 8, 0, 0, false, false, 0, false, 0, &greys, small_sample()},
    {"type11_grey", 11, 8, 0, 0, true, false, 0, true, 0, &greys, wide_sample()},
    {"type1_map24", 1, 8, 24, 0, false, false, 0, false, 0, &opaque_colours, small_sample()},
    {"type1_map32", 1, 8, 32, 0, false, false, 0, false, 8, &colours_with_alpha, small_sample()},
    // a map that starts at entry 250: pixel value 250 is the map's first colour
    {"type1_map_from_250", 1, 8, 32, 250, true, false, 3, false, 8, &colours_with_alpha, small_sample()},
    {"type9_map24", 9, 8, 24, 0, false, false, 0, false, 0, &opaque_colours, wide_sample()},
    {"type9_map32_from_7_right_to_left", 9, 8, 32, 7, false, true, 0, true, 8, &colours_with_alpha,
     small_sample()},
};

class TgaRead : public testing::TestWithParam<TgaVariant> {};

// The palette and indices must be empty even for the colour-mapped types 1 and 9: a TGA map is
// resolved into RGBA and not passed on.
TEST_P(TgaRead, GivesThePicture) {
    const TgaVariant& v = GetParam();
    const bytes file = write_variant(v);
    picture got;
    ASSERT_EQ(read_tga(file.data(), file.size(), got, plenty), picture_error::none);
    EXPECT_EQ(difference(got, expected_picture(v.sample, *v.colours)), "");
    EXPECT_TRUE(got.palette.empty());
    EXPECT_TRUE(got.indices.empty());
}

// Cut anywhere before the end of its pixels, a file is damaged (never read past its end:
// the sanitizer build watches); a footer cut short is no more than bytes after the pixels.
TEST_P(TgaRead, CutShortIsDamaged) {
    const TgaVariant& v = GetParam();
    std::size_t pixels_end = 0;
    const bytes file = write_variant(v, &pixels_end);
    const picture want = expected_picture(v.sample, *v.colours);
    for (std::size_t size = 0; size < file.size(); ++size) {
        SCOPED_TRACE("cut at " + std::to_string(size));
        // a copy of exactly that length, so that a read past it is caught
        const bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
        picture got;
        const picture_error e = read_tga(cut.data(), cut.size(), got, plenty);
        // At pixels_end and beyond, the missing bytes belong to the footer, so the result must be
        // the whole picture and not merely a success.
        if (size < pixels_end) {
            ASSERT_EQ(e, picture_error::damaged);
            EXPECT_TRUE(got.rgba.empty());
        } else {
            ASSERT_EQ(e, picture_error::none);
            EXPECT_EQ(difference(got, want), "");
        }
    }
}

// The row names become test names, so they have to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Variants, TgaRead, testing::ValuesIn(tga_variants),
                         [](const testing::TestParamInfo<TgaVariant>& info) { return info.param.name; });

// Every byte of a file changed, one at a time: a sound picture or a refusal, never a
// crash or a read past the end.
TEST(TgaReadCorrupted, EveryByteChangedGivesAPictureOrARefusal) {
    // Between them these three have long runs, a colour map with an offset, and an id, map and
    // footer around plain pixels, so the changed bytes reach each of those parts.
    for (const char* name :
         {"type10_bits32_long_runs", "type9_map32_from_7_right_to_left", "type2_with_id_map_and_footer"}) {
        const TgaVariant* v = nullptr;
        for (const TgaVariant& candidate : tga_variants) {
            if (std::strcmp(candidate.name, name) == 0) {
                v = &candidate;
            }
        }
        // Stops the test if a row was renamed; without it the null pointer would be used on the
        // next line.
        ASSERT_NE(v, nullptr) << name;
        const bytes file = write_variant(*v);
        for (std::size_t k = 0; k < file.size(); ++k) {
            // The lowest and highest value and the byte with its top bit flipped. In a packet
            // header the top bit tells a run from raw pixels, so the flip turns one into the
            // other.
            for (uint8_t value : {uint8_t{0}, uint8_t{0xFF}, static_cast<uint8_t>(file[k] ^ 0x80)}) {
                bytes changed = file;
                changed[k] = value;
                picture got;
                const picture_error e = read_tga(changed.data(), changed.size(), got, plenty);
                if (e == picture_error::none) {
                    // A changed size may still give a valid picture. What has to hold then is that
                    // the buffer matches the size reported, four bytes a pixel, as users of the
                    // picture index by that size.
                    ASSERT_EQ(got.rgba.size(), static_cast<std::size_t>(got.width) * got.height * 4)
                        << name << ": byte " << k << " set to " << int{value};
                } else {
                    ASSERT_TRUE(got.rgba.empty()) << name << ": byte " << k;
                }
            }
        }
    }
}

// ---- files that are refused ----

using test::tga_footer;
using test::tga_header;

// The limit belongs to the case, so a refusal for size fits in the same table as damaged and
// unsupported files.
struct RefusedTga {
    const char* name;
    bytes file;
    int64_t max_pixels;
    picture_error expected;
};

void PrintTo(const RefusedTga& c, std::ostream* os) {
    *os << c.name;
}

class TgaRefused : public testing::TestWithParam<RefusedTga> {};

// Whatever the reason, the picture must hold no pixels after a refusal, even when some were
// decoded before the fault was found.
TEST_P(TgaRefused, SaysWhy) {
    const RefusedTga& c = GetParam();
    picture got;
    EXPECT_EQ(read_tga(c.file.data(), c.file.size(), got, c.max_pixels), c.expected);
    EXPECT_TRUE(got.rgba.empty());
}

// One opaque red pixel in stored order: blue, green, red, alpha.
const bytes red32 = {0, 0, 255, 255};

// The damaged rows differ by small counts. 0x84 is a run of 5 pixels for a 2 x 2 picture, and 0x01
// a raw packet of 2 for a single pixel. In index_past_the_map six bytes make entries 0 and 1, and
// the second pixel asks for entry 2. 0x82 repeats entry 1 of a one-entry map three times. The last
// row has 3 x 4 = 12 pixels against an allowance of 11.
INSTANTIATE_TEST_SUITE_P(
    Files, TgaRefused,
    testing::Values(
        RefusedTga{"run_past_the_picture", tga_header(0, 10, 0, 0, 2, 2, 32, 8, {0x84, 0, 0, 255, 255}), plenty,
                   picture_error::damaged},
        RefusedTga{"raw_packet_past_the_picture",
                   tga_header(0, 10, 0, 0, 1, 1, 32, 8, {0x01, 0, 0, 255, 255, 0, 0, 255, 255}), plenty,
                   picture_error::damaged},
        RefusedTga{"index_past_the_map", tga_header(1, 1, 2, 24, 2, 1, 8, 0, {1, 2, 3, 4, 5, 6, 0, 2}), plenty,
                   picture_error::damaged},
        RefusedTga{"run_of_an_index_past_the_map", tga_header(1, 9, 1, 24, 3, 1, 8, 0, {1, 2, 3, 0x82, 1}), plenty,
                   picture_error::damaged},
        RefusedTga{"colour_mapped_without_a_map", tga_header(0, 1, 0, 0, 1, 1, 8, 0, {0}), plenty,
                   picture_error::damaged},
        RefusedTga{"map_cut_short", tga_header(1, 1, 256, 24, 1, 1, 8, 0, {0, 0, 0}), plenty,
                   picture_error::damaged},
        RefusedTga{"width_0_with_pixels", tga_header(0, 2, 0, 0, 0, 3, 32, 8, red32), plenty,
                   picture_error::damaged},
        RefusedTga{"height_0_with_runs", tga_header(0, 10, 0, 0, 4, 0, 32, 8, {0x83, 0, 0, 255, 255}), plenty,
                   picture_error::damaged},
        RefusedTga{"bits_16", tga_header(0, 2, 0, 0, 1, 1, 16, 1, {0, 0}), plenty, picture_error::unsupported},
        RefusedTga{"bits_15_map", tga_header(1, 1, 1, 15, 1, 1, 8, 0, {0, 0, 0}), plenty,
                   picture_error::unsupported},
        RefusedTga{"grey_16_bits", tga_header(0, 3, 0, 0, 1, 1, 16, 8, {0, 0}), plenty, picture_error::unsupported},
        RefusedTga{"huffman_type_32", tga_header(1, 32, 1, 24, 1, 1, 8, 0, {0, 0, 0, 0}), plenty,
                   picture_error::unsupported},
        RefusedTga{"no_image_type_0", tga_header(0, 0, 0, 0, 0, 0, 0, 0, {}), plenty, picture_error::unsupported},
        RefusedTga{"unknown_type", tga_header(0, 77, 0, 0, 1, 1, 32, 8, red32), plenty,
                   picture_error::unknown_format},
        RefusedTga{"unknown_map_type", tga_header(5, 2, 0, 0, 1, 1, 32, 8, red32), plenty,
                   picture_error::unknown_format},
        RefusedTga{"one_pixel_more_than_allowed", tga_header(0, 2, 0, 0, 3, 4, 32, 8, bytes(48, 1)), 11,
                   picture_error::too_large}),
    [](const testing::TestParamInfo<RefusedTga>& info) { return info.param.name; });

// The counterpart of the refused width_0_with_pixels and height_0_with_runs: a side of 0 is
// accepted when no pixel data follows, and a footer does not count as pixel data.
TEST(TgaSizes, AZeroSidedPictureWithNothingAfterItIsEmpty) {
    for (const bytes& file :
         {tga_header(0, 2, 0, 0, 0, 5, 32, 8, {}), tga_header(0, 10, 0, 0, 7, 0, 24, 0, tga_footer())}) {
        picture got;
        ASSERT_EQ(read_tga(file.data(), file.size(), got, plenty), picture_error::none);
        EXPECT_EQ(got.width * got.height, 0);
        EXPECT_TRUE(got.rgba.empty());
    }
}

// The limit is on the number of pixels, and it is checked before anything is allocated
// for them; a picture of exactly max_pixels is read. Refused pictures keep their size.
TEST(TgaSizes, TooLargeIsRefusedBeforeAnyAllocation) {
    struct Row {
        const char* name;
        int width;
        int height;
        int type;
        int64_t max_pixels;
        picture_error expected;
    };
    const Row rows[] = {
        {"largest_plain_header", 65535, 65535, 2, plenty, picture_error::too_large},
        {"largest_runs_header", 65535, 65535, 10, plenty, picture_error::too_large},
        {"wide_line", 65535, 1, 2, 65534, picture_error::too_large},
        // allowed, but the file holds too few bytes for them: refused before allocation
        {"allowed_but_cut_short", 65535, 65535, 2, int64_t{65535} * 65535, picture_error::damaged},
        {"allowed_runs_cut_short", 65535, 65535, 10, int64_t{65535} * 65535, picture_error::damaged},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The 100 bytes hold far fewer pixels than the header claims. Read as plain 32-bit pixels
        // they are 25; read as packets, each 0x81 is a run of 2 followed by its four colour bytes,
        // which makes 40 pixels.
        const bytes file = tga_header(0, row.type, 0, 0, row.width, row.height, 32, 8, bytes(100, 0x81));
        picture got;
        // The order matters: the mark is cleared before tracking starts, and tracking stops before
        // the checks, so what GoogleTest allocates for messages is not counted.
        largest = 0;
        tracking = true;
        const picture_error e = read_tga(file.data(), file.size(), got, row.max_pixels);
        tracking = false;
        EXPECT_EQ(e, row.expected);
        EXPECT_LT(largest.load(), std::size_t{4096}) << "bytes allocated at once";
        if (e == picture_error::too_large) {
            EXPECT_EQ(got.width, row.width);
            EXPECT_EQ(got.height, row.height);
        }
    }
    // Twelve pixels with an allowance of 12: the limit itself is still allowed. The refusal table
    // has the same picture with 11.
    const bytes exact = tga_header(0, 2, 0, 0, 3, 4, 32, 8, bytes(48, 1));
    picture got;
    EXPECT_EQ(read_tga(exact.data(), exact.size(), got, 12), picture_error::none);
}

// ---- the images the tool writes ----

struct BitmapDeleter {
    // Allegro's bitmaps have to be released with destroy_bitmap; the default deleter of unique_ptr
    // would use delete on them.
    void operator()(BITMAP* b) const { destroy_bitmap(b); }
};

struct ToolImage {
    const char* name;
    // Either 32 or 24. At 24 there is no alpha, and the test then takes each pixel as drawn,
    // whatever `drawn` says.
    int depth;
    int width;
    int height;
    // Whether the pixel at (x, y) is drawn (opaque, in a colour of its own) or left as
    // the box's background, black with alpha 0.
    std::function<bool(int x, int y)> drawn;
};

void PrintTo(const ToolImage& c, std::ostream* os) {
    *os << c.name;
}

class ToolImages : public testing::TestWithParam<ToolImage> {};

// The bitmap and the expected picture are filled in the same loop from the same numbers, then the
// bitmap goes through the tool's own encode_tga and back through read_tga, so writer and reader
// have to agree exactly.
TEST_P(ToolImages, ReadBackExactly) {
    const ToolImage& c = GetParam();
    std::unique_ptr<BITMAP, BitmapDeleter> bitmap(create_bitmap_ex(c.depth, c.width, c.height));
    ASSERT_TRUE(bitmap);
    picture want;
    want.width = c.width;
    want.height = c.height;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const bool drawn = c.drawn(x, y) || c.depth == 24;
            // The three channels follow different formulas in x and y, so swapped channels,
            // flipped lines or mirrored columns change the result. A pixel not drawn is 0 in all
            // channels, alpha included.
            const int r = drawn ? (x * 37 + y) % 256 : 0;
            const int g = drawn ? (y * 53 + 11) % 256 : 0;
            const int b = drawn ? (x ^ y) % 256 : 0;
            const int a = drawn ? 255 : 0;
            putpixel(bitmap.get(), x, y, c.depth == 32 ? makeacol32(r, g, b, a) : makecol_depth(24, r, g, b));
            want.rgba.insert(want.rgba.end(), {static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                               static_cast<uint8_t>(b), static_cast<uint8_t>(a)});
        }
    }
    std::vector<unsigned char> file;
    ASSERT_TRUE(encode_tga(bitmap.get(), file));
    if (c.depth == 32) {
        // Byte 17 is the descriptor, and its low four bits count the alpha bits. The tool writes 8
        // when some pixel is opaque and 0 when none is, and in the second case the reader must
        // still return alpha 0.
        bool any = false;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                any = any || c.drawn(x, y);
            }
        }
        ASSERT_EQ(file[17] & 0x0F, any ? 8 : 0) << "the alpha bits the tool writes";
    }
    picture got;
    ASSERT_EQ(read_tga(file.data(), file.size(), got, plenty), picture_error::none);
    EXPECT_EQ(difference(got, want), "");
}

// The box with nothing drawn is the one whose descriptor says 0 alpha bits; one of 1 x 1 is the
// smallest picture with a pixel.
INSTANTIATE_TEST_SUITE_P(
    Boxes, ToolImages,
    testing::Values(ToolImage{"some_drawn", 32, 13, 7, [](int x, int y) { return (x * 7 + y * 3) % 5 == 0; }},
                    ToolImage{"nothing_drawn", 32, 11, 21, [](int, int) { return false; }},
                    ToolImage{"everything_drawn", 32, 4, 9, [](int, int) { return true; }},
                    ToolImage{"one_pixel_drawn", 32, 1, 1, [](int, int) { return true; }},
                    ToolImage{"bits_24", 24, 9, 5, [](int, int) { return true; }}),
    [](const testing::TestParamInfo<ToolImage>& info) { return info.param.name; });

// ---- PNG files written with libspng's encoder ----

struct PngCase {
    const char* name;
    // PNG's own numbers: 0 grey, 2 RGB, 3 indexed, 4 grey with alpha, 6 RGBA.
    int colour_type;
    int bit_depth;
    bool interlaced;
    int width;
    int height;
    // The stored sample of channel `c` of pixel (x, y), and the RGBA expected of it.
    std::function<unsigned(int x, int y, int c)> sample;
    // May be null where a case is only encoded, as in png_of; expected_of calls it for each pixel
    // and so needs it set.
    std::function<Colour(int x, int y)> expected;
    int palette_entries;           // indexed: entries of the palette (entry e is palette_colour(e))
    std::vector<uint8_t> trns;     // indexed: alphas of the first entries; others: one 16-bit sample a channel
};

void PrintTo(const PngCase& c, std::ostream* os) {
    *os << c.name;
}

// Red and blue wrap around, but green is 255 - e and so differs for each entry of a byte-sized
// palette: two entries cannot be mistaken for each other.
Colour palette_colour(int e) {
    return Colour{static_cast<uint8_t>(e * 7), static_cast<uint8_t>(255 - e), static_cast<uint8_t>(e * 13 + 1), 255};
}

bytes encode_png(const PngCase& c) {
    test::PngParts png;
    png.width = static_cast<uint32_t>(c.width);
    png.height = static_cast<uint32_t>(c.height);
    png.depth = static_cast<uint8_t>(c.bit_depth);
    png.colour_type = static_cast<uint8_t>(c.colour_type);
    png.interlaced = c.interlaced;
    png.pixels = test::png_samples(c.width, c.height, test::png_channels(c.colour_type), c.bit_depth, c.sample);
    // The transparency data has two shapes. An indexed picture takes the alphas byte for byte; for
    // grey and RGB each value becomes a 16-bit sample, so {200, 0, 0} is written as 0, 200, 0, 0,
    // 0, 0.
    if (c.colour_type == 3) {
        for (int e = 0; e < c.palette_entries; ++e) {
            const Colour p = palette_colour(e);
            png.palette.insert(png.palette.end(), {p.r, p.g, p.b});
        }
        png.alpha = c.trns;
    } else {
        // tRNS of grey and RGB pictures: a 16-bit sample a channel, high byte first
        for (uint8_t sample : c.trns) {
            png.alpha.insert(png.alpha.end(), {0, sample});
        }
    }
    // A refusal by the encoder is recorded with EXPECT because an ASSERT cannot leave a function
    // that returns a value. Several callers check for an empty result themselves before they read
    // it.
    const bytes out = test::encode_png(png);
    EXPECT_FALSE(out.empty()) << "libspng refused " << c.name;
    return out;
}

picture expected_of(const PngCase& c) {
    picture p;
    p.width = c.width;
    p.height = c.height;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const Colour e = c.expected(x, y);
            p.rgba.insert(p.rgba.end(), {e.r, e.g, e.b, e.a});
        }
    }
    return p;
}

// Keeps the low eight bits, so larger sums wrap around: 260 becomes 4.
uint8_t u8(unsigned v) {
    return static_cast<uint8_t>(v);
}

// Samples that differ from pixel to pixel and line to line, so that a line or a pass of
// an interlaced picture put in the wrong place shows.
unsigned pattern(int x, int y, int c, unsigned levels) {
    // At (2, 1) in channel 0 the sum is 6 + 5 + 0 + 2 = 13, which is 13 of 256 levels and 1 of 4.
    // The x * y term makes neighbouring lines differ by more than a constant. Coordinates must not
    // be negative, as the sum is made unsigned.
    return static_cast<unsigned>(x * 3 + y * 5 + c * 7 + x * y) % levels;
}

// The colour of the pattern's first three channels, and its fourth or `alpha` as alpha.
Colour pattern_colour(int x, int y, unsigned levels, int alpha = -1) {
    // The default of -1 means that alpha comes from the pattern's fourth channel; a value of 0 or
    // more is used as it is, 0 included.
    return Colour{u8(pattern(x, y, 0, levels)), u8(pattern(x, y, 1, levels)), u8(pattern(x, y, 2, levels)),
                  u8(alpha < 0 ? pattern(x, y, 3, levels) : static_cast<unsigned>(alpha))};
}

Colour from_grey(unsigned v, unsigned alpha = 255) {
    return Colour{u8(v), u8(v), u8(v), u8(alpha)};
}

// Palette index of pixel (x, y) in the indexed cases.
unsigned index_at(int x, int y, unsigned entries) {
    return pattern(x, y, 0, entries);
}

// PNG lets the alpha list be shorter than the palette: entries beyond its end are opaque. With {0,
// 128}, entry 1 has alpha 128 and entry 2 has 255.
Colour indexed_colour(int x, int y, unsigned entries, const std::vector<uint8_t>& trns) {
    const unsigned e = index_at(x, y, entries);
    Colour p = palette_colour(static_cast<int>(e));
    p.a = e < trns.size() ? trns[e] : 255;
    return p;
}

// A case name that lives as long as the test program.
const char* keep(const std::string& name) {
    // A list does not move its strings when it grows, so earlier pointers stay valid. In a vector,
    // short strings would move along with their characters. Names are not removed, and each call
    // of png_cases adds its own.
    static std::list<std::string> names;
    names.push_back(name);
    return names.back().c_str();
}

std::vector<PngCase> png_cases() {
    std::vector<PngCase> cases;
    // Each case is made twice, plain first, and small_png relies on that by taking element 0. All
    // sizes are at least 9 on both sides, so an interlaced picture reaches beyond one 8 x 8 block
    // of the interlace pattern.
    for (bool interlaced : {false, true}) {
        const std::string suffix = interlaced ? "_interlaced" : "";
        auto name = [&](const char* base) { return keep(base + suffix); };
        cases.push_back({name("rgba8"), 6, 8, interlaced, 13, 11,
                         [](int x, int y, int c) { return pattern(x, y, c, 256); },
                         [](int x, int y) { return pattern_colour(x, y, 256); },
                         0, {}});
        // RGB has no alpha channel, so the expected alpha is fixed at 255 instead of being taken
        // from the pattern.
        cases.push_back({name("rgb8"), 2, 8, interlaced, 9, 10,
                         [](int x, int y, int c) { return pattern(x, y, c, 256); },
                         [](int x, int y) { return pattern_colour(x, y, 256, 255); },
                         0, {}});
        // tRNS on a colour picture: the one colour it names becomes transparent
        cases.push_back({name("rgb8_trns"), 2, 8, interlaced, 9, 10,
                         [](int x, int y, int c) {
                             // The other pixels stay below 100 in each channel, so none of them
                             // can equal the transparent colour 200, 0, 0 by chance.
                             return (x + y) % 3 == 0 ? unsigned{c == 0 ? 200u : 0u} : pattern(x, y, c, 100);
                         },
                         [](int x, int y) {
                             if ((x + y) % 3 == 0) {
                                 // Only the alpha changes: the pixel keeps its 200 in red and does
                                 // not become black.
                                 return Colour{200, 0, 0, 0};
                             }
                             return pattern_colour(x, y, 100, 255);
                         },
                         0, {200, 0, 0}});
        cases.push_back({name("grey8"), 0, 8, interlaced, 10, 9,
                         [](int x, int y, int) { return pattern(x, y, 0, 256); },
                         [](int x, int y) { return from_grey(pattern(x, y, 0, 256)); }, 0, {}});
        cases.push_back({name("grey8_trns"), 0, 8, interlaced, 10, 9,
                         [](int x, int y, int) { return pattern(x, y, 0, 40); },
                         [](int x, int y) {
                             // The pattern has 40 levels here, so the transparent grey 17 is one
                             // of them; the pixels next to it in value must stay opaque.
                             const unsigned v = pattern(x, y, 0, 40);
                             return from_grey(v, v == 17 ? 0 : 255);
                         },
                         0, {17}});
        // lower depths are scaled to the whole range: 1 bit gives 0 and 255
        cases.push_back({name("grey1"), 0, 1, interlaced, 19, 9,
                         [](int x, int y, int) { return pattern(x, y, 0, 2); },
                         [](int x, int y) { return from_grey(pattern(x, y, 0, 2) * 255); }, 0, {}});
        // Two bits scale by 85 to 0, 85, 170 and 255. The transparent value 2 is compared with the
        // stored sample, not with the scaled 170, so matching after scaling would miss it.
        cases.push_back({name("grey2_trns"), 0, 2, interlaced, 11, 9,
                         [](int x, int y, int) { return pattern(x, y, 0, 4); },
                         [](int x, int y) {
                             const unsigned v = pattern(x, y, 0, 4);
                             return from_grey(v * 85, v == 2 ? 0 : 255);
                         },
                         0, {2}});
        // Four bits scale by 17, which takes the highest sample, 15, to exactly 255.
        cases.push_back({name("grey4"), 0, 4, interlaced, 11, 9,
                         [](int x, int y, int) { return pattern(x, y, 0, 16); },
                         [](int x, int y) { return from_grey(pattern(x, y, 0, 16) * 17); }, 0, {}});
        // The second channel is the alpha, and the first goes to red, green and blue alike.
        cases.push_back({name("grey_alpha8"), 4, 8, interlaced, 9, 9,
                         [](int x, int y, int c) { return pattern(x, y, c, 256); },
                         [](int x, int y) { return from_grey(pattern(x, y, 0, 256), pattern(x, y, 1, 256)); }, 0, {}});
        // 16-bit channels keep their high byte
        cases.push_back({name("rgba16"), 6, 16, interlaced, 9, 9,
                         [](int x, int y, int c) { return pattern(x, y, c, 256) * 256 + 0xA5; },
                         [](int x, int y) { return pattern_colour(x, y, 256); },
                         0, {}});
        // A factor of 257 puts the same byte in both halves, so cutting and rounding agree here.
        // The RGBA case above tells them apart: its low byte 0xA5 would round a high byte of 0 up
        // to 1, where 0 is expected.
        cases.push_back({name("grey16"), 0, 16, interlaced, 9, 9,
                         [](int x, int y, int) { return pattern(x, y, 0, 256) * 257; },
                         [](int x, int y) { return from_grey(pattern(x, y, 0, 256)); }, 0, {}});
        for (int depth : {1, 2, 4, 8}) {
            // Gives 2, 3, 15 and 200 entries for 1, 2, 4 and 8 bits. Except at 1 bit, the palette
            // is smaller than the depth allows, so its size has to come from the file and not from
            // the depth.
            const unsigned entries = depth == 8 ? 200 : (1u << depth) - (depth == 1 ? 0 : 1);
            // The lambdas take `entries` by value, since they are called long after this loop has
            // ended.
            cases.push_back({keep("indexed" + std::to_string(depth) + suffix), 3, depth, interlaced, 17, 10,
                             [entries](int x, int y, int) { return index_at(x, y, entries); },
                             [entries](int x, int y) { return indexed_colour(x, y, entries, {}); },
                             static_cast<int>(entries), {}});
            // Shorter than the palette from 2 bits on, so those cases mix listed alphas with
            // entries that are opaque by default; at 1 bit it covers both entries.
            const std::vector<uint8_t> trns = {0, 128};
            cases.push_back({keep("indexed" + std::to_string(depth) + "_trns" + suffix), 3, depth, interlaced, 17, 10,
                             [entries](int x, int y, int) { return index_at(x, y, entries); },
                             [entries, trns](int x, int y) { return indexed_colour(x, y, entries, trns); },
                             static_cast<int>(entries), trns});
        }
    }
    return cases;
}

class PngRead : public testing::TestWithParam<PngCase> {};

// Non-indexed pictures must give no palette or indices. Indexed ones must give RGBA and, beside
// it, the palette and indices as the file stores them.
TEST_P(PngRead, GivesThePicture) {
    const PngCase& c = GetParam();
    const bytes file = encode_png(c);
    ASSERT_FALSE(file.empty());
    picture got;
    ASSERT_EQ(read_png(file.data(), file.size(), got, plenty), picture_error::none);
    EXPECT_EQ(difference(got, expected_of(c)), "");
    if (c.colour_type != 3) {
        EXPECT_TRUE(got.palette.empty());
        EXPECT_TRUE(got.indices.empty());
        return;
    }
    // The size must be the number of entries stored: 3 for the 2-bit case, not 4.
    ASSERT_EQ(got.palette.size(), static_cast<std::size_t>(c.palette_entries));
    for (int e = 0; e < c.palette_entries; ++e) {
        const Colour p = palette_colour(e);
        const uint8_t alpha = static_cast<std::size_t>(e) < c.trns.size() ? c.trns[static_cast<std::size_t>(e)] : 255;
        EXPECT_EQ(got.palette[static_cast<std::size_t>(e)], (std::array<uint8_t, 4>{p.r, p.g, p.b, alpha}))
            << "entry " << e;
    }
    // One index for each pixel at any depth: the packed samples of 1, 2 and 4 bits come out
    // unpacked and line after line, also from an interlaced file.
    ASSERT_EQ(got.indices.size(), static_cast<std::size_t>(c.width) * c.height);
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            ASSERT_EQ(got.indices[static_cast<std::size_t>(y * c.width + x)],
                      index_at(x, y, static_cast<unsigned>(c.palette_entries)))
                << "index of (" << x << ", " << y << ")";
        }
    }
}

// The offset just past the last IDAT chunk: a file cut before it cannot hold every pixel.
std::size_t end_of_pixels(const bytes& png) {
    // Skips the 8-byte signature, then goes from chunk to chunk. A chunk is 4 bytes of length, 4
    // of type, the data and 4 of CRC, so IHDR with 13 bytes of data runs from 8 to 33. It is meant
    // for whole files and returns 0 if there is no IDAT chunk.
    std::size_t pos = 8;
    std::size_t end = 0;
    while (pos + 8 <= png.size()) {
        // PNG stores its lengths high byte first, unlike TGA and BMP.
        const std::size_t length = std::size_t{png[pos]} << 24 | std::size_t{png[pos + 1]} << 16 |
                                   std::size_t{png[pos + 2]} << 8 | png[pos + 3];
        if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0) {
            end = pos + 12 + length;
        }
        pos += 12 + length;
    }
    return end;
}

TEST_P(PngRead, CutShortIsRefused) {
    const PngCase& c = GetParam();
    const bytes file = encode_png(c);
    const std::size_t pixels_end = end_of_pixels(file);
    ASSERT_GT(pixels_end, 0u);
    const picture want = expected_of(c);
    for (std::size_t size = 0; size < file.size(); ++size) {
        SCOPED_TRACE("cut at " + std::to_string(size) + " of " + std::to_string(file.size()) + ", pixels end at " +
                     std::to_string(pixels_end));
        const bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
        picture got;
        const picture_error e = read_png(cut.data(), cut.size(), got, plenty);
        // With fewer than 8 bytes the signature is incomplete, so the kind is unknown. Up to the
        // end of the last IDAT chunk the file is damaged. After that either result is accepted,
        // but a picture that is returned must be complete.
        if (size < 8) {
            ASSERT_EQ(e, picture_error::unknown_format);
        } else if (size < pixels_end) {
            ASSERT_EQ(e, picture_error::damaged);
        }
        if (e == picture_error::none) {
            EXPECT_EQ(difference(got, want), "");
        } else {
            EXPECT_TRUE(got.rgba.empty() && got.indices.empty() && got.palette.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Encoded, PngRead, testing::ValuesIn(png_cases()),
                         [](const testing::TestParamInfo<PngCase>& info) { return info.param.name; });

// An indexed case whose pixels use more entries than its palette holds.
PngCase index_past_the_palette(bool interlaced) {
    // The pixels go up to index 15 while the palette has entries 0 to 4. The expected colour is a
    // placeholder that the test below does not call.
    return PngCase{"", 3, 4, interlaced, 9, 9, [](int x, int y, int) { return index_at(x, y, 16); },
                   [](int, int) { return Colour{}; }, 5, {}};
}

TEST(PngRefused, IndicesPastThePaletteAreDamaged) {
    // Both forms are tried, since the lines of an interlaced picture arrive in passes and the
    // index check must hold there too. The palette must be gone as well, though it was sound by
    // itself.
    for (bool interlaced : {false, true}) {
        const bytes file = encode_png(index_past_the_palette(interlaced));
        ASSERT_FALSE(file.empty());
        picture got;
        EXPECT_EQ(read_png(file.data(), file.size(), got, plenty), picture_error::damaged) << interlaced;
        EXPECT_TRUE(got.rgba.empty() && got.indices.empty() && got.palette.empty());
    }
}

// Chunks beside the pixels that a frame does not use are passed over, whatever they
// would inflate to (a colour profile or XMP many times the file's size) and wherever they
// lie; cut short, they still make the file damaged.
TEST(PngChunks, UnusedOnesArePassedOverWhateverTheirSize) {
    // The two files differ only in the text, which is set after the plain one is encoded, so the
    // picture read from the plain file serves as the expected one.
    test::PngParts png;
    png.width = 3;
    png.height = 2;
    png.colour_type = 6;
    png.pixels = test::png_samples(3, 2, 4, 8, [](int x, int y, int c) { return unsigned(c == 3 ? 255 : x * 40 + y * 9 + c); });
    const bytes plain = test::encode_png(png);
    png.text = std::string(4 << 20, 'x');  // 4 MiB of text in a file of a few kilobytes
    const bytes with_text = test::encode_png(png);
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(with_text.empty());
    // Confirms that the text was compressed. Stored as it is, 4 MiB would not be many times the
    // file's size, and the test would show nothing.
    ASSERT_LT(with_text.size(), std::size_t{64} << 10);
    picture want;
    ASSERT_EQ(read_png(plain.data(), plain.size(), want, plenty), picture_error::none);
    picture got;
    ASSERT_EQ(read_png(with_text.data(), with_text.size(), got, plenty), picture_error::none);
    EXPECT_EQ(got.rgba, want.rgba);
    // cut in the text chunk
    const bytes cut(with_text.begin(), with_text.begin() + static_cast<std::ptrdiff_t>(with_text.size() / 2));
    EXPECT_EQ(read_png(cut.data(), cut.size(), got, plenty), picture_error::damaged);
}

// Every byte of a file changed, one at a time: a sound picture or a refusal, never a crash.
TEST(PngRefused, EveryByteChangedGivesAPictureOrARefusal) {
    for (const PngCase& c : png_cases()) {
        // Two cases stand for the rest, one indexed and interlaced with an alpha list and one RGB
        // with a transparent colour, as each byte of a file costs a full read.
        if (std::strcmp(c.name, "indexed2_trns_interlaced") != 0 && std::strcmp(c.name, "rgb8_trns") != 0) {
            continue;
        }
        const bytes file = encode_png(c);
        for (std::size_t k = 0; k < file.size(); ++k) {
            bytes changed = file;
            // An XOR with a value other than 0 changes each byte for certain. In a chunk's type,
            // 0x20 is the bit that tells upper case from lower, with which PNG marks whether a
            // chunk may be ignored.
            changed[k] ^= 0x21;
            picture got;
            const picture_error e = read_png(changed.data(), changed.size(), got, plenty);
            if (e == picture_error::none) {
                ASSERT_EQ(got.rgba.size(), static_cast<std::size_t>(got.width) * got.height * 4)
                    << c.name << ": byte " << k;
            } else {
                ASSERT_TRUE(got.rgba.empty() && got.indices.empty()) << c.name << ": byte " << k;
            }
        }
    }
}

TEST(PngSizes, TooLargeIsRefusedBeforeDecoding) {
    struct Row {
        const char* name;
        int width;
        int height;
        int64_t max_pixels;
        picture_error expected;
    };
    // 7 x 5 is 35 pixels, tried just under and exactly at the limit. The two narrow pictures have
    // 100 pixels against 99, in one line and in one column.
    const Row rows[] = {
        {"one_pixel_more", 7, 5, 34, picture_error::too_large},
        {"exactly_allowed", 7, 5, 35, picture_error::none},
        // one side alone longer than the allowance
        {"wide_line", 100, 1, 99, picture_error::too_large},
        {"tall_column", 1, 100, 99, picture_error::too_large},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PngCase c{"", 6, 8, false, row.width, row.height, [](int, int, int) { return 9u; },
                  [](int, int) { return Colour{9, 9, 9, 9}; }, 0, {}};
        const bytes file = encode_png(c);
        picture got;
        EXPECT_EQ(read_png(file.data(), file.size(), got, row.max_pixels), row.expected);
        if (row.expected == picture_error::too_large) {
            EXPECT_TRUE(got.rgba.empty());
            EXPECT_EQ(got.width, row.width);
            EXPECT_EQ(got.height, row.height);
        } else {
            EXPECT_EQ(difference(got, expected_of(c)), "");
        }
    }
}

// A header that claims a huge picture in a small file: refused with nothing allocated
// for the picture, whether it is allowed or not.
TEST(PngSizes, AHugeHeaderAllocatesNothingForThePicture) {
    PngCase c{"", 6, 8, false, 4, 4, [](int, int, int) { return 9u; }, [](int, int) { return Colour{9, 9, 9, 9}; },
              0, {}};
    // The file is encoded as 4 x 4 and then patched, so its pixel data is sound but far too small
    // for the new size. The data of IHDR starts at 16, after the signature, length and type, with
    // the width first and the height at 20; 0xC350 is 50000.
    bytes file = encode_png(c);
    // width and height in IHDR set to 50000 x 50000, the chunk's CRC made right again
    const uint8_t side[4] = {0, 0, 0xC3, 0x50};
    std::memcpy(&file[16], side, 4);
    std::memcpy(&file[20], side, 4);
    // CRC-32 over the type and data of IHDR, bytes 12 to 28, written back at 29. Without it the
    // file would be refused for a wrong checksum and the size would not be tested.
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t k = 12; k < 29; ++k) {
        crc ^= file[k];
        for (int b = 0; b < 8; ++b) {
            // The unsigned subtraction gives all ones when the lowest bit is set and 0 when it is
            // not, so the polynomial goes in only for a set bit.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    crc ^= 0xFFFFFFFFu;
    const uint8_t crc_bytes[4] = {u8(crc >> 24), u8(crc >> 16), u8(crc >> 8), u8(crc)};
    std::memcpy(&file[29], crc_bytes, 4);
    // The product is made in 64 bits, as 2500000000 does not fit an int. With that limit the size
    // is allowed, and the read must fail on the missing data, without first asking for the 10 GB
    // of RGBA.
    for (int64_t max_pixels : {int64_t{1000}, int64_t{50000} * 50000}) {
        picture got;
        largest = 0;
        tracking = true;
        const picture_error e = read_png(file.data(), file.size(), got, max_pixels);
        tracking = false;
        EXPECT_EQ(e, max_pixels == 1000 ? picture_error::too_large : picture_error::damaged);
        EXPECT_LT(largest.load(), std::size_t{1} << 20) << "bytes allocated at once";
    }
}

// ---- files that other programs write ----

// The pictures given to ImageMagick and PIL, each fit for the variants made of it.
enum class Source { frame, few_colours, soft, opaque, grey, grey_alpha };

// What a frame of the tool holds (a few opaque colours on black of alpha 0), the same
// colours on opaque black, every alpha with many colours, many opaque colours, greys, and
// greys with every alpha.
picture source_picture(Source kind) {
    picture p;
    p.width = 23;
    p.height = 17;
    // None of the ten is black, so with the background there are at most 11 colours. That fits a
    // palette of 4 bits, which pil_png_palette_4_bits depends on.
    const Colour few[] = {{255, 0, 0, 255},   {0, 255, 0, 255},    {0, 0, 255, 255},  {250, 250, 250, 255},
                          {128, 64, 32, 255}, {12, 200, 150, 255}, {40, 20, 10, 255},  {90, 90, 200, 255},
                          {255, 255, 0, 255}, {66, 0, 66, 255}};
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const uint8_t v = u8(x * 11 + y * 7);
            Colour c{};
            switch (kind) {
            case Source::frame:
            case Source::few_colours:
                // The first two of the seven remainders are background. The frame and the
                // few-colours picture differ only in its alpha, 0 or 255, because the TGA palette
                // cases have to do without alpha.
                c = (x * 3 + y * 5) % 7 < 2 ? Colour{0, 0, 0, kind == Source::frame ? uint8_t{0} : uint8_t{255}}
                                            : few[(x + y * 2) % 10];
                break;
            case Source::soft:
                // The alpha runs from 1 to 255 and is never 0, so no pixel is fully transparent
                // and the colour of each one counts in the comparison.
                c = Colour{u8(x * 11), u8(y * 15), u8(x * y), u8(1 + (x * 7 + y * 13) % 255)};
                break;
            case Source::opaque:
                c = Colour{u8(x * 11), u8(y * 15), u8(x * y + 3), 255};
                break;
            case Source::grey:
                c = Colour{v, v, v, 255};
                break;
            case Source::grey_alpha:
                // As in the soft picture the alpha starts at 1; red, green and blue are equal, so
                // the picture can be stored as grey with alpha without loss.
                c = Colour{v, v, v, u8(1 + (x * 5 + y * 3) % 255)};
                break;
            }
            p.rgba.insert(p.rgba.end(), {c.r, c.g, c.b, c.a});
        }
    }
    return p;
}

// The lambda refers to `p`, which is enough because encode_png calls it before this returns. There
// is no function for the expected colours, as encoding does not use it.
bytes png_of(const picture& p) {
    PngCase c{"", 6, 8, false, p.width, p.height,
              [&p](int x, int y, int ch) {
                  return unsigned{p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4 + ch]};
              },
              nullptr, 0, {}};
    return encode_png(c);
}

struct OutsideCase {
    const char* name;
    Source source;
    const char* program;            // "convert" or "python3"
    std::vector<std::string> args;  // "IN" and "OUT" stand for the files' paths
    const char* output;             // the written file's name
    // What the file must be: for a PNG its bit depth, colour type and interlace method; for
    // a TGA its image type, bits a pixel and whether it holds the top line first.
    std::array<int, 3> kind;
};

void PrintTo(const OutsideCase& c, std::ostream* os) {
    *os << c.name;
}

// PIL: the source, converted as `body` says (from `im`, RGBA), saved as `save` says.
std::vector<std::string> pil(const std::string& body) {
    // With -c the script's first argument is sys.argv[1], so the IN and OUT at the end arrive as
    // the paths to read and write. -I runs Python isolated from the user's environment and
    // packages. `body` gets `im` in RGBA and the output path in `out`.
    return {"-I", "-c",
            "import sys\nfrom PIL import Image\n"
            "im = Image.open(sys.argv[1]).convert('RGBA')\nout = sys.argv[2]\n" +
                body,
            "IN", "OUT"};
}

// A palette picture of exactly the source's colours, their alpha in tRNS.
const char pil_palette[] =
    "colours = []\n"
    "for p in im.getdata():\n"
    "    if p not in colours:\n"
    "        colours.append(p)\n"
    "pal = Image.new('P', im.size)\n"
    "pal.putpalette([c for p in colours for c in p[:3]])\n"
    "pal.putdata([colours.index(p) for p in im.getdata()])\n";

class OutsidePictures : public testing::TestWithParam<OutsideCase> {};

// The source goes out through this program's own PNG writer, the outside program converts it, and
// read_picture must return the source's pixels. So a case works only with a source that its kind
// of file can hold without loss.
TEST_P(OutsidePictures, ReadAsTheyWereMade) {
    const OutsideCase& c = GetParam();
    test::TempDir dir;
    const picture source = source_picture(c.source);
    test::write_file(dir.file("source.png"), png_of(source));
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        std::string arg = a;
        // The names are replaced inside an argument, so "PNG32:OUT" keeps its prefix. Only the
        // first place is replaced, and any text with IN or OUT in capitals counts, so a script or
        // option must not contain them otherwise.
        for (const char* name : {"IN", "OUT"}) {
            const std::size_t at = arg.find(name);
            if (at != std::string::npos) {
                // The length to replace is 2 for IN and 3 for OUT; the comparison adds the 1.
                arg.replace(at, 2 + (name[0] == 'O'), dir.file(name[0] == 'I' ? "source.png" : c.output));
            }
        }
        args.push_back(arg);
    }
    // The deadline of 30 seconds keeps a program that hangs from holding up the whole run.
    const test::ProcessResult r = test::run_process(test::find_executable(c.program), args, test::child_environment(""),
                                                    test::Clock::now() + std::chrono::seconds(30));
    ASSERT_EQ(r.status, 0) << test::process_failure(c.program, r);

    const bytes file = test::read_file(dir.file(c.output));
    const bool png = fs::path(c.output).extension() == ".png";
    // Makes sure that the header bytes looked at below, up to number 28, exist.
    ASSERT_GT(file.size(), 29u);
    // In a PNG, bytes 24, 25 and 28 are the bit depth, colour type and interlace method of IHDR.
    // In a TGA, byte 2 is the image type, 16 the bits a pixel, and bit 5 of byte 17 the line
    // order.
    const std::array<int, 3> kind = png ? std::array<int, 3>{file[24], file[25], file[28]}
                                        : std::array<int, 3>{file[2], file[16], (file[17] >> 5) & 1};
    // Programs choose a kind by themselves when options allow it. Without this check, a case could
    // pass while it tests another kind than its name says.
    ASSERT_EQ(kind, c.kind) << "the kind of file written";

    picture got;
    ASSERT_EQ(read_picture(dir.file(c.output), got, plenty), picture_error::none);
    EXPECT_EQ(difference(got, source), "");
    // In a PNG the second number is the colour type, 3 for indexed. A TGA ends here always, also a
    // colour-mapped one.
    if (!png || c.kind[1] != 3) {
        EXPECT_TRUE(got.palette.empty() && got.indices.empty());
        return;
    }
    ASSERT_FALSE(got.palette.empty());
    ASSERT_EQ(got.indices.size(), static_cast<std::size_t>(got.width) * got.height);
    // The order of palette entries is up to the writing program, so it is not compared. Instead
    // each pixel's entry must equal its RGBA, alpha included.
    for (std::size_t k = 0; k < got.indices.size(); ++k) {
        ASSERT_LT(got.indices[k], got.palette.size());
        ASSERT_EQ(std::memcmp(got.palette[got.indices[k]].data(), &got.rgba[k * 4], 4), 0) << "pixel " << k;
    }
}

// The source is matched to the kind: opaque for 24 bits, grey for grey files, few colours for
// palettes. The grey source also serves for the 8-bit palette, as it has more than 16 shades. The
// -flip rows turn the lines over before they are written, so that bottom-first files show the
// source upright.
INSTANTIATE_TEST_SUITE_P(
    Writers, OutsidePictures,
    testing::Values(
        OutsideCase{"magick_png32", Source::soft, "convert", {"IN", "PNG32:OUT"}, "out.png", {8, 6, 0}},
        OutsideCase{"magick_png24", Source::opaque, "convert", {"IN", "PNG24:OUT"}, "out.png", {8, 2, 0}},
        OutsideCase{"magick_png8", Source::frame, "convert", {"IN", "PNG8:OUT"}, "out.png", {8, 3, 0}},
        OutsideCase{"magick_png32_interlaced", Source::soft, "convert", {"IN", "-interlace", "PNG", "PNG32:OUT"},
                    "out.png", {8, 6, 1}},
        OutsideCase{"magick_png8_interlaced", Source::frame, "convert", {"IN", "-interlace", "PNG", "PNG8:OUT"},
                    "out.png", {8, 3, 1}},
        OutsideCase{"magick_png64", Source::soft, "convert", {"IN", "PNG64:OUT"}, "out.png", {16, 6, 0}},
        OutsideCase{"magick_grey_png", Source::grey, "convert",
                    {"IN", "-define", "png:color-type=0", "-define", "png:bit-depth=8", "OUT"}, "out.png", {8, 0, 0}},
        OutsideCase{"magick_grey_alpha_png", Source::grey_alpha, "convert",
                    {"IN", "-define", "png:color-type=4", "OUT"}, "out.png", {8, 4, 0}},
        // ImageMagick 6 writes a TGA's lines in the order it holds them and the descriptor from
        // the picture's orientation, which a PNG does not give: without -orient the file says
        // bottom line first but holds the top line first, and every reader shows it upside
        // down. Told the orientation, it writes sound files of either line order.
        OutsideCase{"magick_tga_top_first", Source::soft, "convert",
                    {"IN", "-orient", "TopLeft", "-compress", "None", "OUT"},
                    "out.tga", {2, 32, 1}},
        OutsideCase{"magick_tga_bottom_first", Source::soft, "convert",
                    {"IN", "-flip", "-orient", "BottomLeft", "-compress", "None", "OUT"}, "out.tga", {2, 32, 0}},
        OutsideCase{"magick_tga_rle", Source::soft, "convert", {"IN", "-orient", "TopLeft", "-compress", "RLE", "OUT"},
                    "out.tga", {10, 32, 1}},
        OutsideCase{"magick_tga_24", Source::opaque, "convert",
                    {"IN", "-orient", "TopLeft", "-type", "TrueColor", "OUT"},
                    "out.tga", {2, 24, 1}},
        OutsideCase{"magick_tga_frame_rle", Source::frame, "convert",
                    {"IN", "-flip", "-orient", "BottomLeft", "-compress", "RLE", "OUT"}, "out.tga", {10, 32, 0}},
        OutsideCase{"magick_tga_palette", Source::few_colours, "convert",
                    {"IN", "-orient", "TopLeft", "-type", "Palette", "OUT"}, "out.tga", {1, 8, 1}},
        OutsideCase{"magick_tga_palette_rle", Source::few_colours, "convert",
                    {"IN", "-flip", "-orient", "BottomLeft", "-type", "Palette", "-compress", "RLE", "OUT"}, "out.tga",
                    {9, 8, 0}},
        OutsideCase{"magick_tga_grey", Source::grey, "convert",
                    {"IN", "-orient", "TopLeft", "-type", "Grayscale", "OUT"},
                    "out.tga", {3, 8, 1}},
        OutsideCase{"magick_tga_grey_rle", Source::grey, "convert",
                    {"IN", "-orient", "TopLeft", "-type", "Grayscale", "-compress", "RLE", "OUT"}, "out.tga",
                    {11, 8, 1}},
        OutsideCase{"pil_png_rgba", Source::soft, "python3", pil("im.save(out)\n"), "out.png", {8, 6, 0}},
        OutsideCase{"pil_png_rgb", Source::opaque, "python3", pil("im.convert('RGB').save(out)\n"), "out.png",
                    {8, 2, 0}},
        OutsideCase{"pil_png_grey", Source::grey, "python3", pil("im.convert('L').save(out)\n"), "out.png", {8, 0, 0}},
        OutsideCase{"pil_png_grey_alpha", Source::grey_alpha, "python3", pil("im.convert('LA').save(out)\n"),
                    "out.png", {8, 4, 0}},
        // PIL stores a palette of up to 16 colours in 4 bits a pixel, a larger one in 8
        OutsideCase{"pil_png_palette_4_bits", Source::frame, "python3",
                    pil(std::string(pil_palette) + "pal.save(out, transparency=bytes(p[3] for p in colours))\n"),
                    "out.png", {4, 3, 0}},
        OutsideCase{"pil_png_palette_8_bits", Source::grey, "python3",
                    pil(std::string(pil_palette) + "pal.save(out, transparency=bytes(p[3] for p in colours))\n"),
                    "out.png", {8, 3, 0}},
        OutsideCase{"pil_tga", Source::soft, "python3", pil("im.save(out)\n"), "out.tga", {2, 32, 0}},
        OutsideCase{"pil_tga_rle", Source::soft, "python3", pil("im.save(out, compression='tga_rle')\n"), "out.tga",
                    {10, 32, 0}},
        OutsideCase{"pil_tga_top_first", Source::frame, "python3", pil("im.save(out, orientation=1)\n"), "out.tga",
                    {2, 32, 1}},
        OutsideCase{"pil_tga_rgb_rle", Source::opaque, "python3",
                    pil("im.convert('RGB').save(out, compression='tga_rle')\n"), "out.tga", {10, 24, 0}},
        OutsideCase{"pil_tga_grey_rle", Source::grey, "python3",
                    pil("im.convert('L').save(out, compression='tga_rle')\n"), "out.tga", {11, 8, 0}},
        OutsideCase{"pil_tga_palette", Source::few_colours, "python3",
                    pil(std::string(pil_palette) + "pal.save(out)\n"),
                    "out.tga", {1, 8, 0}},
        OutsideCase{"pil_tga_palette_rle", Source::few_colours, "python3",
                    pil(std::string(pil_palette) + "pal.save(out, compression='tga_rle')\n"), "out.tga", {9, 8, 0}}),
    [](const testing::TestParamInfo<OutsideCase>& info) { return info.param.name; });

// ---- files on disk ----

struct FileCase {
    const char* name;
    std::string file;  // the name in the folder
    // Creates whatever the case needs at the given path. Doing nothing is how the missing file is
    // made.
    std::function<void(const std::string& path)> make;
    picture_error expected;
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

// The 5 x 3 picture of the first variant, 32 bits and without a footer.
bytes small_tga() {
    return write_variant(tga_variants[0]);
}

bytes small_png() {
    return encode_png(png_cases()[0]);
}

class PictureFiles : public testing::TestWithParam<FileCase> {};

// The file is made in a fresh folder and read by its path, so this covers the opening and the
// choice of reader, beyond what the tests on bytes in memory reach.
TEST_P(PictureFiles, AreReadByTheirKind) {
    const FileCase& c = GetParam();
    test::TempDir dir;
    const std::string path = dir.file(c.file);
    c.make(path);
    picture got;
    EXPECT_EQ(read_picture(path, got, plenty), c.expected);
    if (c.expected == picture_error::none) {
        EXPECT_FALSE(got.rgba.empty());
        EXPECT_EQ(got.rgba.size(), static_cast<std::size_t>(got.width) * got.height * 4);
    } else {
        EXPECT_TRUE(got.rgba.empty());
    }
}

// The signature goes before the name: PNG bytes are read under a .tga name. TGA has no signature
// at its start, so there the name decides, in any letter case, and the same bytes are refused as
// .png or .bmp.
INSTANTIATE_TEST_SUITE_P(
    Files, PictureFiles,
    testing::Values(
        FileCase{"tga", "out-000.tga", [](const std::string& p) { test::write_file(p, small_tga()); },
                 picture_error::none},
        FileCase{"tga_upper_case", "FRAME.TGA", [](const std::string& p) { test::write_file(p, small_tga()); },
                 picture_error::none},
        FileCase{"png", "out-000.png", [](const std::string& p) { test::write_file(p, small_png()); },
                 picture_error::none},
        // a PNG is known by its signature, whatever its name
        FileCase{"png_named_tga", "out-000.tga", [](const std::string& p) { test::write_file(p, small_png()); },
                 picture_error::none},
        FileCase{"tga_named_png", "out-000.png", [](const std::string& p) { test::write_file(p, small_tga()); },
                 picture_error::unknown_format},
        FileCase{"tga_named_bmp", "frame.bmp", [](const std::string& p) { test::write_file(p, small_tga()); },
                 picture_error::unknown_format},
        FileCase{"empty_tga", "out-000.tga", [](const std::string& p) { test::write_file(p, {}); },
                 picture_error::damaged},
        FileCase{"missing", "out-000.tga", [](const std::string&) {}, picture_error::cannot_open},
        FileCase{"folder", "out-000.tga", [](const std::string& p) { fs::create_directory(p); },
                 picture_error::not_a_regular_file},
        // a FIFO nobody writes to: refused at once, not waited on
        FileCase{"fifo", "out-000.tga", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
                 picture_error::not_a_regular_file},
        FileCase{"link_to_a_tga", "out-001.tga",
                 [](const std::string& p) {
                     // The target's name ends in .real, so the file can be taken for a TGA only by
                     // the name of the link.
                     test::write_file(p + ".real", small_tga());
                     fs::create_symlink(p + ".real", p);
                 },
                 picture_error::none}),
    [](const testing::TestParamInfo<FileCase>& info) { return info.param.name; });

// A file far longer than any picture of the allowed size is not read in.
TEST(PictureFileSizes, AFileTooLongForTheAllowanceIsRefused) {
    test::TempDir dir;
    const std::string path = dir.file("out-000.tga");
    bytes file = small_tga();
    test::write_file(path, file);
    // truncate makes the file longer here; the added bytes read as zeros and need no room on most
    // file systems.
    ASSERT_EQ(truncate(path.c_str(), off_t{1} << 30), 0);  // a sparse gigabyte of trailing bytes
    picture got;
    largest = 0;
    tracking = true;
    // An allowance of 15 is exactly the 5 x 3 pixels of the picture, so the refusal comes from the
    // length of the file and not from its pixel count.
    EXPECT_EQ(read_picture(path, got, 15), picture_error::too_large);
    tracking = false;
    // Reading the file in first would ask for a gigabyte; the bound of 1 MiB shows that the length
    // was checked before that.
    EXPECT_LT(largest.load(), std::size_t{1} << 20);
}

// One reader and one picture through a run of different files, as frames are read one
// after the other: each comes out as it does read alone, after an error too. Read without
// the RGBA of indexed pictures, an indexed PNG has its palette and indices only, and
// every other picture is read as before.
TEST(PictureReuse, EveryPictureAsItIsReadAlone) {
    test::TempDir dir;
    std::vector<std::string> paths;
    // Files are named by their place in the run, 0.tga, 1.tga and so on, which keeps them apart
    // and lets the trace of a failure tell which one it was.
    auto add = [&](const bytes& file, const char* ext) {
        paths.push_back(dir.file(std::to_string(paths.size()) + ext));
        test::write_file(paths.back(), file);
    };
    const std::vector<PngCase> pngs = png_cases();
    // An unknown name is reported with ADD_FAILURE, as an ASSERT cannot be used in a lambda that
    // returns a value, and the empty bytes returned then make a file that is no picture.
    auto png_named = [&](const char* name) {
        for (const PngCase& c : pngs) {
            if (std::strcmp(c.name, name) == 0) {
                return encode_png(c);
            }
        }
        ADD_FAILURE() << name;
        return bytes{};
    };
    // The files after the variants alternate on purpose between indexed and not, large and small
    // palettes, and sound and damaged, so that a palette, an index or a size left from the file
    // before would show.
    for (const TgaVariant& v : tga_variants) {
        add(write_variant(v), ".tga");
    }
    add(png_named("indexed8_trns"), ".png");
    add(png_named("rgba8"), ".png");
    add(png_named("indexed4"), ".png");
    bytes cut = write_variant(tga_variants[0]);
    // The first variant has no footer, so the three missing bytes are part of its last pixel and
    // the file is damaged.
    cut.resize(cut.size() - 3);
    add(cut, ".tga");  // damaged
    add(png_named("indexed2_trns_interlaced"), ".png");
    add(png_named("indexed8"), ".png");
    add(write_variant(tga_variants[0]), ".tga");
    add(png_named("indexed1"), ".png");
    add(png_named("grey8"), ".png");
    add(png_named("rgba8_interlaced"), ".png");
    add(png_named("grey2_trns_interlaced"), ".png");
    add(png_named("indexed8_interlaced"), ".png");
    for (bool rgba_of_indexed : {true, false}) {
        // The reader and `got` live through all the files of a pass and are not cleared between
        // them; `alone` is new for each file and is read without a reader of its own.
        picture_reader reader;
        reader.rgba_of_indexed = rgba_of_indexed;
        picture got;
        for (const std::string& path : paths) {
            SCOPED_TRACE(path + (rgba_of_indexed ? "" : ", without the RGBA of indexed pictures"));
            picture alone;
            const picture_error want = read_picture(path, alone, plenty);
            EXPECT_EQ(read_picture(path, got, plenty, reader), want);
            EXPECT_EQ(got.width, alone.width);
            EXPECT_EQ(got.height, alone.height);
            EXPECT_TRUE(got.palette == alone.palette);
            EXPECT_TRUE(got.indices == alone.indices);
            // Without the RGBA of indexed pictures the buffer must be empty, not merely unused:
            // pixels of the file before could be taken for this one's. A picture without indices
            // has to keep its RGBA in both passes.
            if (rgba_of_indexed || alone.indices.empty()) {
                EXPECT_TRUE(got.rgba == alone.rgba);
            } else {
                EXPECT_TRUE(got.rgba.empty());
                EXPECT_FALSE(got.indices.empty());
            }
        }
    }
}

TEST(PictureErrors, EveryErrorHasItsOwnText) {
    // The list is kept by hand: a new error value is not tested until it is added here.
    const picture_error all[] = {
        picture_error::none,           picture_error::cannot_open, picture_error::not_a_regular_file,
        picture_error::read_failed,    picture_error::unknown_format, picture_error::damaged,
        picture_error::unsupported,    picture_error::too_large,   picture_error::no_memory,
        picture_error::unsupported_bmp, picture_error::unsupported_pcx};
    std::vector<std::string> texts;
    for (picture_error e : all) {
        const std::string text = picture_error_text(e);
        EXPECT_FALSE(text.empty());
        // Counted among the texts before it, so an equal pair is reported at the second one.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << text;
        texts.push_back(text);
    }
    EXPECT_STREQ(picture_error_text(picture_error::unknown_format), "not a TGA, PNG, BMP or PCX file");
}

// ---- listing the frame files of a folder ----

struct ListingCase {
    const char* name;
    const char* extension;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    // The expected frames in order of their numbers, each number with the file's name.
    std::vector<std::pair<int64_t, std::string>> frames;
    std::vector<std::string> not_frames;
    // Has a default, so rows without such names can leave it out.
    std::vector<std::string> other_case = {};
};

void PrintTo(const ListingCase& c, std::ostream* os) {
    *os << c.name;
}

class FrameListing : public testing::TestWithParam<ListingCase> {};

TEST_P(FrameListing, FindsTheFramesInOrder) {
    const ListingCase& c = GetParam();
    test::TempDir dir;
    for (const std::string& f : c.files) {
        // One byte is enough, as the expected lists depend on names and kinds of file alone.
        test::write_file(dir.file(f), {1});
    }
    for (const std::string& f : c.folders) {
        fs::create_directory(dir.file(f));
    }
    frame_listing got;
    // The listing starts with entries from an earlier use, and they must be gone afterwards:
    // list_frames has to clear what it is given, not add to it.
    got.not_frames.push_back("left over");
    got.other_case.push_back("left over");
    ASSERT_EQ(list_frames(dir.path, c.extension, got), 0);
    std::vector<std::pair<int64_t, std::string>> frames;
    for (const frame_file& f : got.frames) {
        frames.emplace_back(f.number, f.name);
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(got.not_frames, c.not_frames);
    EXPECT_EQ(got.other_case, c.other_case);
}

// A frame number has at least three digits, filled up with zeros, and no zero in front when
// longer: out-003 and out-1000 are frames, out-12 and out-0004 are not. Eleven digits are refused
// too. Names that are no frames come sorted by their bytes, so "out--01" is before "out-.tga" and
// capitals are before small letters. OUT-12.TGA is in no list, as it would be no frame in small
// letters either.
INSTANTIATE_TEST_SUITE_P(
    Folders, FrameListing,
    testing::Values(
        ListingCase{"empty", "tga", {}, {}, {}, {}},
        // frame order, not name order: out-1000 comes after out-999
        ListingCase{"past_frame_999",
                    "tga",
                    {"out-1000.tga", "out-999.tga", "out-000.tga", "out-101.tga", "out-100.tga"},
                    {},
                    {{0, "out-000.tga"}, {100, "out-100.tga"}, {101, "out-101.tga"}, {999, "out-999.tga"},
                     {1000, "out-1000.tga"}},
                    {}},
        ListingCase{"names_that_are_no_frames",
                    "tga",
                    {"out-12.tga", "out-0004.tga", "out-12a.tga", "out-.tga", "out-003.tga", "out--01.tga",
                     "out-99999999999.tga"},
                    {},
                    {{3, "out-003.tga"}},
                    {"out--01.tga", "out-.tga", "out-0004.tga", "out-12.tga", "out-12a.tga", "out-99999999999.tga"}},
        // other names, other letter case and other extensions are not looked at; a frame's
        // name in other letter case is named apart, for a word
        ListingCase{"other_names",
                    "tga",
                    {"OUT-000.TGA", "out-001.TGA", "Out-002.tga", "out-003.png", "out-004.tga.bak", "sheet.tga",
                     "out-005.tga", "OUT-12.TGA"},
                    {},
                    {{5, "out-005.tga"}},
                    {},
                    {"OUT-000.TGA", "Out-002.tga", "out-001.TGA"}},
        ListingCase{"png",
                    "png",
                    {"out-000.tga", "out-001.png", "out-000.png", "out-02.png"},
                    {},
                    {{0, "out-000.png"}, {1, "out-001.png"}},
                    {"out-02.png"}},
        ListingCase{"folders_are_skipped",
                    "tga",
                    {"out-001.tga"},
                    {"out-000.tga", "out-1.tga"},
                    {{1, "out-001.tga"}},
                    {}}),
    [](const testing::TestParamInfo<ListingCase>& info) { return info.param.name; });

// The result is an errno value: ENOENT for a path that does not exist and ENOTDIR for a plain
// file. The lists stay empty in both cases.
TEST(FrameListingErrors, AFolderThatCannotBeReadGivesItsReason) {
    test::TempDir dir;
    test::write_file(dir.file("plain"), {1});
    frame_listing got;
    EXPECT_EQ(list_frames(dir.file("missing"), "tga", got), ENOENT);
    EXPECT_EQ(list_frames(dir.file("plain"), "tga", got), ENOTDIR);
    EXPECT_TRUE(got.frames.empty() && got.not_frames.empty());
}

TEST(FrameListingLinks, ALinkCountsAsWhatItLeadsTo) {
    test::TempDir dir;
    test::write_file(dir.file("real.tga"), {1});
    fs::create_directory(dir.file("sub"));
    // A relative target is looked up from the folder of the link, so "real.tga" finds the file
    // beside it whatever the current folder is.
    fs::create_symlink("real.tga", dir.file("out-000.tga"));
    fs::create_symlink("sub", dir.file("out-001.tga"));
    frame_listing got;
    ASSERT_EQ(list_frames(dir.path, "tga", got), 0);
    // The link to a folder is skipped just like a real folder with a frame's name, so only number
    // 0 is left.
    ASSERT_EQ(got.frames.size(), 1u);
    EXPECT_EQ(got.frames[0].name, "out-000.tga");
}

}  // namespace
