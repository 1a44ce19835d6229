// The BMP and PCX readers: files built here byte by byte, as paint programs save them
// (line padding, both line orders, short palettes, bit-field masks, runs across lines),
// read into the pictures they show; the kinds not read and damaged files refused; and
// every file cut short or with a byte changed read soundly or refused.
#include "picture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;
using rgba = std::array<uint8_t, 4>;

// The default allowance of read_either, 1048576 pixels. The case files hold 9 pixels at most, so
// under it a size refusal can come only from a changed header byte.
constexpr int64_t plenty = 1 << 20;

// Low byte first, as both formats store their numbers: 2835 is 0x0B13 and goes out as 13 0B. Bits
// above the sixteenth are dropped by the casts.
void put16(bytes& b, unsigned v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// The low half goes first, which makes four bytes in little-endian order: 0xFFFFFFFE becomes FE FF
// FF FF.
void put32(bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// The colour of index k in the palettes of these files.
rgba colour(int k) {
    // The casts wrap modulo 256, so k = 255 gives {9, 201, 253, 255}. Red differs for each k from
    // 0 to 255, so a wrong index shows as a wrong colour.
    return {static_cast<uint8_t>(10 + k), static_cast<uint8_t>(200 - k), static_cast<uint8_t>(3 * k), 255};
}

// A BMP file: `pixels` top line first, each an index (1, 4, 8 bits) or a colour (24, 32
// bits: red, green, blue, alpha). `entries` palette entries; `header` 12, 40 or 108.
struct Bmp {
    int width;
    int height;
    int bits;
    // Read at y * width + x with the top line first, so it needs width * height entries; the same
    // holds for `indices` at 8 bits and fewer.
    std::vector<rgba> colours;   // for 24 and 32 bits
    std::vector<int> indices;    // for 1, 4 and 8 bits
    int entries = 0;             // palette entries written (colours_used where not 2^bits)
    // Stored as a negative height, which only the headers longer than 12 bytes get; with a 12-byte
    // header the lines would change order but the header would not say so.
    bool top_first = false;
    // The writer lays pixels out differently for 3 alone, and then as four bytes a pixel, so 3
    // goes with 32 bits. Another value would only be written into the header.
    uint32_t compression = 0;
    // A mask of 0 leaves its channel out of the stored pixel. The alpha mask reaches the file only
    // when the header is longer than 40 bytes.
    std::array<uint32_t, 4> masks{};  // red, green, blue, alpha, with compression 3
    uint32_t header = 40;
};

// The info header, palette and pixels are built apart first, because the 14-byte file header in
// front needs their sizes. A 3 x 2 picture of 24 bits gives 14 + 40 + 0 + 24 = 78 bytes, with the
// pixels at offset 54.
bytes bmp_file(const Bmp& b) {
    bytes info;
    put32(info, b.header);
    if (b.header == 12) {
        put16(info, static_cast<unsigned>(b.width));
        put16(info, static_cast<unsigned>(b.height));
        put16(info, 1);
        put16(info, static_cast<unsigned>(b.bits));
    } else {
        put32(info, static_cast<uint32_t>(b.width));
        // A negative height marks the top line as first; through the cast, -2 is stored as
        // 0xFFFFFFFE.
        put32(info, static_cast<uint32_t>(b.top_first ? -b.height : b.height));
        put16(info, 1);
        put16(info, static_cast<unsigned>(b.bits));
        put32(info, b.compression);
        put32(info, 0);
        put32(info, 2835);
        put32(info, 2835);
        // A count of 0 stands for the full 2^bits entries. At 8 bits, 256 entries write 0 and 6
        // entries write 6; at 24 and 32 bits it is 0.
        put32(info, b.bits <= 8 && b.entries != (1 << b.bits) ? static_cast<uint32_t>(b.entries) : 0);
        put32(info, 0);
        // After a 40-byte header three masks follow as separate data; a 108-byte header holds all
        // four as its own fields, and they are written there even without compression 3.
        if (b.compression == 3 || b.header > 40) {
            for (int m = 0; m < (b.header > 40 ? 4 : 3); ++m) {
                put32(info, b.masks[static_cast<std::size_t>(m)]);
            }
        }
        // Fills a 108-byte header with zeros: 40 bytes of fields and 16 of masks leave 52 to add.
        // A 40-byte header with masks has already reached its 52 bytes, so nothing is added.
        while (info.size() < b.header + (b.compression == 3 && b.header == 40 ? 12 : 0)) {
            info.push_back(0);
        }
    }
    bytes palette;
    for (int e = 0; e < b.entries; ++e) {
        const rgba c = colour(e);
        // Entries are stored blue, green, red. The fourth byte is left out after a 12-byte header,
        // so 256 entries take 768 bytes there and 1024 otherwise.
        palette.insert(palette.end(), {c[2], c[1], c[0]});
        if (b.header != 12) {
            palette.push_back(0);
        }
    }
    // Rounds a line up to whole groups of 32 bits. Three pixels of 24 bits are 72 bits: (72 + 31)
    // / 32 = 3 groups, 12 bytes, of which 9 hold pixels.
    const std::size_t line = (static_cast<std::size_t>(b.width) * static_cast<std::size_t>(b.bits) + 31) / 32 * 4;
    bytes pixels;
    for (int row = 0; row < b.height; ++row) {
        const int y = b.top_first ? row : b.height - 1 - row;
        bytes l(line, 0);
        for (int x = 0; x < b.width; ++x) {
            const std::size_t k = static_cast<std::size_t>(y * b.width + x);
            if (b.bits <= 8) {
                const int per = 8 / b.bits;
                // The leftmost pixel takes the highest bits. At 4 bits, x = 0 is shifted by 4 and
                // x = 1 by 0; at 1 bit, x = 8 lands in the second byte, shifted by 7. The line
                // starts as zeros, so the OR leaves the padding 0.
                l[static_cast<std::size_t>(x / per)] |=
                    static_cast<uint8_t>(b.indices[k] << (8 - b.bits * (x % per + 1)));
            } else if (b.compression == 3) {
                const rgba c = b.colours[k];
                uint32_t v = 0;
                for (int ch = 0; ch < 4; ++ch) {
                    const uint32_t m = b.masks[static_cast<std::size_t>(ch)];
                    // The search below for the mask's lowest set bit would not end on a mask of 0,
                    // so such a channel is skipped. A mask of 0xFF000000 gives a shift of 24.
                    if (m) {
                        int shift = 0;
                        while (!((m >> shift) & 1)) {
                            ++shift;
                        }
                        v |= (uint32_t{c[static_cast<std::size_t>(ch)]} << shift) & m;
                    }
                }
                for (int j = 0; j < 4; ++j) {
                    l[static_cast<std::size_t>(x * 4 + j)] = static_cast<uint8_t>(v >> (8 * j));
                }
            } else {
                const rgba c = b.colours[k];
                // Multiplied before the division, so it is exact: at 24 bits, pixel 2 starts at
                // byte 6. The channels go in as blue, green, red and, at 32 bits, alpha.
                const std::size_t at = static_cast<std::size_t>(x * b.bits / 8);
                l[at] = c[2];
                l[at + 1] = c[1];
                l[at + 2] = c[0];
                if (b.bits == 32) {
                    l[at + 3] = c[3];
                }
            }
        }
        pixels.insert(pixels.end(), l.begin(), l.end());
    }
    bytes file{'B', 'M'};
    put32(file, static_cast<uint32_t>(14 + info.size() + palette.size() + pixels.size()));
    put32(file, 0);
    put32(file, static_cast<uint32_t>(14 + info.size() + palette.size()));
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), palette.begin(), palette.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

// A PCX file of 8 bits: one plane of indices (with the 256-colour palette at the end) or
// three of red, green and blue; lines of `line` bytes a plane (even, at least the width),
// run-length encoded as one stream, so that runs go on from one line into the next.
bytes pcx_file(int width, int height, int planes, const std::vector<uint8_t>& samples, int line) {
    // The 128-byte header starts as zeros and is filled in by offset. The refusal cases below
    // change bytes 0, 2, 3 and 66 of it, so these offsets are shared with them.
    bytes file(128, 0);
    file[0] = 0x0A;
    file[1] = 5;
    file[2] = 1;
    file[3] = 8;
    auto at16 = [&](std::size_t k, unsigned v) {
        file[k] = static_cast<uint8_t>(v);
        file[k + 1] = static_cast<uint8_t>(v >> 8);
    };
    at16(4, 7);  // a corner other than 0,0
    at16(6, 3);
    // The right and bottom corners are inclusive: a width of 3 from 7 ends at 9, so a reader has
    // to add 1 to the difference.
    at16(8, static_cast<unsigned>(7 + width - 1));
    at16(10, static_cast<unsigned>(3 + height - 1));
    file[65] = static_cast<uint8_t>(planes);
    at16(66, static_cast<unsigned>(line));
    // the stored bytes: each line's planes one after the other, padded with 0
    bytes stored;
    for (int y = 0; y < height; ++y) {
        for (int p = 0; p < planes; ++p) {
            for (int x = 0; x < line; ++x) {
                stored.push_back(x < width ? samples[static_cast<std::size_t>((y * width + x) * planes + p)] : 0);
            }
        }
    }
    for (std::size_t k = 0; k < stored.size();) {
        std::size_t run = 1;
        // A count has six bits, hence at most 63. The comparison runs over the whole stream and
        // does not stop at the end of a line.
        while (k + run < stored.size() && run < 63 && stored[k + run] == stored[k]) {
            ++run;
        }
        // A byte with both top bits set would be taken for a count, so even a single one gets a
        // count in front: 0xFF is stored as C1 FF, while a single 2 is stored as it is.
        if (run > 1 || (stored[k] & 0xC0) == 0xC0) {
            file.push_back(static_cast<uint8_t>(0xC0 | run));
        }
        file.push_back(stored[k]);
        k += run;
    }
    // The marker 0x0C and 256 entries of three bytes make the last 769 bytes of the file, which is
    // where the missing-marker case finds the marker.
    if (planes == 1) {
        file.push_back(0x0C);
        for (int e = 0; e < 256; ++e) {
            const rgba c = colour(e);
            file.insert(file.end(), {c[0], c[1], c[2]});
        }
    }
    return file;
}

// ---- pictures read ----

struct ReadCase {
    const char* name;
    bytes file;
    bool pcx;
    int width;
    int height;
    std::vector<rgba> want;  // top line first
    bool indexed;            // gives a palette and indices
    bool alpha;              // says it has transparency
};

// GoogleTest finds this by its name and prints the case's name in messages instead of the raw
// bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<rgba> colours_of(const std::vector<int>& indices) {
    std::vector<rgba> out;
    for (int k : indices) {
        out.push_back(colour(k));
    }
    return out;
}

// 3 x 2 pictures: lines of 3 pixels pad to 4 bytes at 8 and 24 bits.
const std::vector<int> six = {1, 2, 3, 4, 5, 1};
const std::vector<rgba> six_colours = {{255, 0, 0, 255}, {0, 255, 0, 255},  {0, 0, 255, 255},
                                       {1, 2, 3, 255},   {200, 100, 50, 255}, {9, 8, 7, 255}};
// The first pixel is red with alpha 0 and must come back red: the colour under a fully transparent
// pixel is part of what is compared.
const std::vector<rgba> six_with_alpha = {{255, 0, 0, 0},  {0, 255, 0, 128},   {0, 0, 255, 255},
                                          {1, 2, 3, 255}, {200, 100, 50, 1}, {9, 8, 7, 255}};

std::vector<ReadCase> read_cases() {
    std::vector<ReadCase> c;
    c.push_back({"bmp_24_bottom_line_first", bmp_file({3, 2, 24, six_colours, {}}), false, 3, 2, six_colours, false,
                 false});
    Bmp top{3, 2, 24, six_colours, {}};
    top.top_first = true;
    c.push_back({"bmp_24_top_line_first", bmp_file(top), false, 3, 2, six_colours, false, false});
    c.push_back({"bmp_8", bmp_file({3, 2, 8, {}, six, 256}), false, 3, 2, colours_of(six), true, false});
    c.push_back({"bmp_8_short_palette", bmp_file({3, 2, 8, {}, six, 6}), false, 3, 2, colours_of(six), true, false});
    c.push_back({"bmp_4", bmp_file({3, 2, 4, {}, six, 16}), false, 3, 2, colours_of(six), true, false});
    const std::vector<int> bits = {1, 0, 1, 1, 1, 0, 0, 0, 1};
    // Nine pixels of one bit take one pixel from a second byte: the line is stored as B8 80 and
    // two bytes of padding.
    c.push_back({"bmp_1", bmp_file({9, 1, 1, {}, bits, 2}), false, 9, 1, colours_of(bits), true, false});
    Bmp core{3, 2, 8, {}, six, 256};
    core.header = 12;
    c.push_back({"bmp_8_core_header", bmp_file(core), false, 3, 2, colours_of(six), true, false});
    c.push_back({"bmp_32_with_alpha", bmp_file({3, 2, 32, six_with_alpha, {}}), false, 3, 2, six_with_alpha, false,
                 true});
    std::vector<rgba> no_alpha = six_colours;
    for (rgba& k : no_alpha) {
        k[3] = 0;  // the fourth byte unused, 0 in every pixel: opaque
    }
    c.push_back({"bmp_32_fourth_byte_unused", bmp_file({3, 2, 32, no_alpha, {}}), false, 3, 2, six_colours, false,
                 false});
    Bmp masked{3, 2, 32, six_with_alpha, {}};
    masked.compression = 3;
    // The masks put alpha in the first stored byte, then red, green and blue, unlike the plain
    // 32-bit order, so the colours come out right only when the masks are followed.
    masked.masks = {0x0000FF00u, 0x00FF0000u, 0xFF000000u, 0x000000FFu};
    masked.header = 108;
    c.push_back({"bmp_32_bit_fields_with_alpha", bmp_file(masked), false, 3, 2, six_with_alpha, false, true});
    Bmp masked_opaque{3, 2, 32, six_colours, {}};
    masked_opaque.compression = 3;
    masked_opaque.masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0};
    c.push_back({"bmp_32_bit_fields_without_alpha", bmp_file(masked_opaque), false, 3, 2, six_colours, false, false});

    std::vector<uint8_t> runs;  // a run of 5 over the line's end, and bytes of 0xC0 and more
    // With lines of 4 the stream is C5 07, C1 C1, C1 FF, 02. The run of five ends on the first
    // pixel of the second line.
    for (int k : {7, 7, 7, 7, 7, 0xC1, 0xFF, 2}) {
        runs.push_back(static_cast<uint8_t>(k));
    }
    c.push_back({"pcx_8_runs_across_lines", pcx_file(4, 2, 1, runs, 4), true, 4, 2,
                 colours_of({7, 7, 7, 7, 7, 0xC1, 0xFF, 2}), true, false});
    c.push_back({"pcx_8_padded_lines", pcx_file(3, 2, 1, {1, 2, 3, 4, 5, 1}, 4), true, 3, 2, colours_of(six), true,
                 false});
    std::vector<uint8_t> planes;
    for (const rgba& k : six_colours) {
        planes.insert(planes.end(), {k[0], k[1], k[2]});
    }
    c.push_back({"pcx_24_three_planes", pcx_file(3, 2, 3, planes, 4), true, 3, 2, six_colours, false, false});
    return c;
}

picture_error read_either(bool pcx, const bytes& file, picture& out, int64_t max_pixels = plenty) {
    return pcx ? read_pcx(file.data(), file.size(), out, max_pixels) : read_bmp(file.data(), file.size(), out, max_pixels);
}

class BmpPcxRead : public testing::TestWithParam<ReadCase> {};

TEST_P(BmpPcxRead, GivesThePicture) {
    const ReadCase& c = GetParam();
    picture got;
    ASSERT_EQ(read_either(c.pcx, c.file, got), picture_error::none);
    ASSERT_EQ(got.width, c.width);
    ASSERT_EQ(got.height, c.height);
    ASSERT_EQ(got.rgba.size(), c.want.size() * 4);
    for (std::size_t k = 0; k < c.want.size(); ++k) {
        const rgba px{got.rgba[4 * k], got.rgba[4 * k + 1], got.rgba[4 * k + 2], got.rgba[4 * k + 3]};
        EXPECT_EQ(px, c.want[k]) << "pixel " << k;
    }
    EXPECT_EQ(got.alpha, c.alpha);
    EXPECT_EQ(!got.indices.empty(), c.indexed);
    if (c.indexed) {
        ASSERT_EQ(got.indices.size(), c.want.size());
        for (std::size_t k = 0; k < c.want.size(); ++k) {
            // Guards the palette lookup on the next line: a bad index ends the test here instead
            // of reading outside the palette.
            ASSERT_LT(got.indices[k], got.palette.size());
            EXPECT_EQ(got.palette[got.indices[k]], c.want[k]) << "pixel " << k;
        }
    }
}

// Cut anywhere, a file is refused or (cut only in what follows the pixels) read; never a
// read past its end (the sanitizer build watches). Every byte changed: a sound picture
// or a refusal.
TEST_P(BmpPcxRead, CutShortOrChangedIsReadSoundlyOrRefused) {
    const ReadCase& c = GetParam();
    // A failed ASSERT leaves only this lambda, so the loops below go on to the other cuts and
    // changes. A refusal must leave the picture's buffers empty as well.
    auto sound = [&](const bytes& file, const std::string& what) {
        picture got;
        const picture_error e = read_either(c.pcx, file, got);
        if (e == picture_error::none) {
            ASSERT_EQ(got.rgba.size(), static_cast<std::size_t>(got.width) * got.height * 4) << what;
            for (uint8_t i : got.indices) {
                ASSERT_LT(i, got.palette.size()) << what;
            }
        } else {
            ASSERT_TRUE(got.rgba.empty() && got.indices.empty() && got.palette.empty()) << what;
        }
    };
    for (std::size_t size = 0; size < c.file.size(); ++size) {
        // Each cut is a vector of its own with exactly that length, so a read past the cut is a
        // read past the allocation.
        sound(bytes(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(size)), "cut at " + std::to_string(size));
    }
    for (std::size_t k = 0; k < c.file.size(); ++k) {
        for (uint8_t value : {uint8_t{0}, uint8_t{0xFF}, static_cast<uint8_t>(c.file[k] ^ 0x80)}) {
            bytes changed = c.file;
            changed[k] = value;
            sound(changed, "byte " + std::to_string(k) + " set to " + std::to_string(value));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BmpPcxRead, testing::ValuesIn(read_cases()),
                         [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// ---- refusals ----

struct RefusedCase {
    const char* name;
    bytes file;
    bool pcx;
    picture_error error;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

// Works on its own copy, so the base files stay usable for the next case. The bytes written have
// to lie inside the file, as nothing here makes it longer.
bytes changed(bytes b, std::size_t at, std::vector<uint8_t> with) {
    for (std::size_t k = 0; k < with.size(); ++k) {
        b[at + k] = with[k];
    }
    return b;
}

bytes cut(bytes b, std::size_t less) {
    b.resize(b.size() - less);
    return b;
}

std::vector<RefusedCase> refused_cases() {
    const bytes bmp8 = bmp_file({3, 2, 8, {}, six, 256});
    const bytes bmp24 = bmp_file({3, 2, 24, six_colours, {}});
    const bytes pcx8 = pcx_file(3, 2, 1, {1, 2, 3, 4, 5, 1}, 4);
    std::vector<RefusedCase> c;
    // Offsets count from the start of the file, 14 bytes ahead of the info header: 18 is the
    // width, 22 the height, 28 the bits a pixel and 30 the compression.
    c.push_back({"bmp_run_length", changed(bmp8, 30, {1, 0, 0, 0}), false, picture_error::unsupported_bmp});
    c.push_back({"bmp_16_bits", changed(bmp24, 28, {16, 0}), false, picture_error::unsupported_bmp});
    // Five entries allow indices 0 to 4, and the fifth pixel is 5. With six entries the same
    // pixels are read in bmp_8_short_palette.
    c.push_back({"bmp_index_past_a_short_palette", bmp_file({3, 2, 8, {}, six, 5}), false, picture_error::damaged});
    // The one byte missing is padding of the last stored line, which has 9 bytes of pixels in 12;
    // the reader wants that line whole.
    c.push_back({"bmp_pixels_cut_short", cut(bmp24, 1), false, picture_error::damaged});
    c.push_back({"bmp_no_signature", changed(bmp24, 0, {'X'}), false, picture_error::unknown_format});
    c.push_back({"bmp_negative_width", changed(bmp24, 18, {0xFD, 0xFF, 0xFF, 0xFF}), false, picture_error::damaged});
    c.push_back({"pcx_4_bits", changed(pcx8, 3, {4}), true, picture_error::unsupported_pcx});
    c.push_back({"pcx_no_run_length", changed(pcx8, 2, {0}), true, picture_error::unsupported_pcx});
    c.push_back({"pcx_palette_marker_missing", changed(pcx8, pcx8.size() - 769, {0}), true, picture_error::damaged});
    c.push_back({"pcx_lines_shorter_than_the_width", changed(pcx8, 66, {2, 0}), true, picture_error::damaged});
    c.push_back({"pcx_no_signature", changed(pcx8, 0, {0x0B}), true, picture_error::unknown_format});
    return c;
}

class BmpPcxRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(BmpPcxRefused, SaysWhy) {
    const RefusedCase& c = GetParam();
    picture got;
    EXPECT_EQ(read_either(c.pcx, c.file, got), c.error);
    EXPECT_TRUE(got.rgba.empty());
    EXPECT_EQ(got.width, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, BmpPcxRefused, testing::ValuesIn(refused_cases()),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// A header that claims a huge picture is refused as too large, with its size, before
// anything is allocated for it (a small file cannot claim gigabytes).
TEST(BmpPcxSizes, TooLargeIsRefusedWithItsSize) {
    bytes bmp = bmp_file({3, 2, 24, six_colours, {}});
    bmp = changed(bmp, 18, {0x40, 0x9C, 0, 0});  // 40000 wide
    bmp = changed(bmp, 22, {0x40, 0x9C, 0, 0});  // and high
    bytes pcx = pcx_file(3, 2, 1, {1, 2, 3, 4, 5, 1}, 4);
    pcx = changed(pcx, 8, {0xFF, 0xFF});
    pcx = changed(pcx, 10, {0xFF, 0xFF});
    // PCX corners are inclusive, so 7 to 65535 is 65529 wide and 3 to 65535 is 65533 high. Both
    // pictures have fewer than 2^32 pixels, so the second read passes the size limit and fails on
    // the missing data.
    for (const auto& [file, is_pcx, w, h] :
         {std::tuple{bmp, false, 40000, 40000}, std::tuple{pcx, true, 65535 - 7 + 1, 65535 - 3 + 1}}) {
        picture got;
        EXPECT_EQ(read_either(is_pcx, file, got, 1000), picture_error::too_large);
        EXPECT_EQ(got.width, w);
        EXPECT_EQ(got.height, h);
        EXPECT_TRUE(got.rgba.empty());
        // allowed, the file does not hold its pixels
        EXPECT_EQ(read_either(is_pcx, file, got, int64_t{1} << 32), picture_error::damaged);
    }
}

}  // namespace
