// The seeds of the picture target, written with the tests' file writers (file_writers.h):
// TGA files of every type, depth and order the reader takes (run-length packets of both
// kinds, some across lines, colour maps that start past 0, an image ID, the footer), and
// PNG files written by libspng's encoder, of every colour type at every depth, with tRNS,
// interlaced and with a compressed text chunk; BMP files of 1 to 32 bits and PCX files of
// one and three planes; a few with damage the readers must refuse.
#include "file_writers.h"
#include "seeds.h"

#include <algorithm>

namespace seeds {

namespace {

using Bytes = std::vector<uint8_t>;

using tga_file = test::TgaParts;
using test::encode_tga;

// Stored pixels of `size` bytes: bands of three equal pixels (packets of repeats), and a
// line in four with every pixel different (stored packets).
Bytes tga_pixels(int width, int height, std::size_t size, int values) {
    Bytes out;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int v = y % 4 == 3 ? x + y : x / 3 + 5 * y;
            for (std::size_t c = 0; c < size; ++c) {
                out.push_back(static_cast<uint8_t>((v * (c == 3 ? 1 : 29 + 12 * static_cast<int>(c))) % values));
            }
        }
    }
    return out;
}

Bytes tga_map(int entries, int bits) {
    Bytes out;
    for (int e = 0; e < entries; ++e) {
        out.push_back(static_cast<uint8_t>(e * 16));
        out.push_back(static_cast<uint8_t>(255 - e * 9));
        out.push_back(static_cast<uint8_t>(e * 5 + 60));
        if (bits == 32) {
            out.push_back(static_cast<uint8_t>(e % 3 == 0 ? 0 : 255 - e));
        }
    }
    return out;
}

tga_file colour(int type, int bits, int width, int height, int descriptor) {
    tga_file t;
    t.type = type;
    t.bits = bits;
    t.width = width;
    t.height = height;
    t.descriptor = descriptor;
    t.pixels = tga_pixels(width, height, static_cast<std::size_t>(bits / 8), 256);
    return t;
}

tga_file mapped(int type, int entry_bits, int first, int entries, int descriptor) {
    tga_file t;
    t.type = type;
    t.bits = 8;
    t.width = 9;
    t.height = 6;
    t.descriptor = descriptor;
    t.map_first = first;
    t.map_entry_bits = entry_bits;
    t.map = tga_map(entries, entry_bits);
    t.pixels = tga_pixels(t.width, t.height, 1, entries);
    for (uint8_t& p : t.pixels) {
        p = static_cast<uint8_t>(p + first);
    }
    return t;
}

void add_tga_seeds(std::vector<Seed>& out) {
    // every order of lines and columns, at both depths, plain and in packets
    out.push_back({"colour_24_bottom_left.tga", encode_tga(colour(2, 24, 7, 5, 0x00))});
    out.push_back({"colour_24_top_right.tga", encode_tga(colour(2, 24, 7, 5, 0x30))});
    out.push_back({"colour_32_top_left.tga", encode_tga(colour(2, 32, 7, 5, 0x28))});
    out.push_back({"colour_32_bottom_right.tga", encode_tga(colour(2, 32, 7, 5, 0x18))});
    out.push_back({"runs_24_bottom_left.tga", encode_tga(colour(10, 24, 8, 6, 0x00))});
    out.push_back({"runs_32_top_left.tga", encode_tga(colour(10, 32, 8, 6, 0x28))});
    out.push_back({"runs_32_bottom_right.tga", encode_tga(colour(10, 32, 8, 6, 0x18))});

    tga_file long_runs = colour(10, 32, 300, 2, 0x28);  // packets of 128, over the line's end
    for (std::size_t k = 0; k < long_runs.pixels.size(); ++k) {
        const std::size_t pixel = k / 4;
        long_runs.pixels[k] = pixel < 260 ? static_cast<uint8_t>(k % 4 == 3 ? 255 : 40 + k % 4) : long_runs.pixels[k];
    }
    out.push_back({"runs_of_128.tga", encode_tga(long_runs)});

    out.push_back({"grey_bottom_left.tga", encode_tga(colour(3, 8, 6, 4, 0x00))});
    out.push_back({"grey_runs_top_right.tga", encode_tga(colour(11, 8, 6, 4, 0x30))});

    out.push_back({"mapped_24.tga", encode_tga(mapped(1, 24, 0, 16, 0x00))});
    out.push_back({"mapped_32_from_10_top.tga", encode_tga(mapped(1, 32, 10, 20, 0x20))});
    out.push_back({"mapped_runs_24.tga", encode_tga(mapped(9, 24, 0, 8, 0x10))});
    out.push_back({"mapped_runs_32_from_250.tga", encode_tga(mapped(9, 32, 250, 6, 0x28))});

    tga_file with_id = colour(2, 24, 3, 3, 0x20);  // an image ID, a colour map it does not use, the footer
    with_id.id = {'f', 'r', 'a', 'm', 'e'};
    with_id.map_entry_bits = 24;
    with_id.map = tga_map(4, 24);
    with_id.footer = true;
    out.push_back({"id_unused_map_and_footer.tga", encode_tga(with_id)});

    tga_file no_pixels = colour(2, 32, 0, 0, 0x28);
    no_pixels.footer = true;
    out.push_back({"no_pixels_and_footer.tga", encode_tga(no_pixels)});
    out.push_back({"one_pixel_runs.tga", encode_tga(colour(10, 24, 1, 1, 0x00))});

    // damage: an index outside the colour map, a packet past the picture, a file cut short
    tga_file outside = mapped(1, 24, 4, 8, 0x00);
    outside.pixels[5] = 2;
    out.push_back({"damaged_index_outside_map.tga", encode_tga(outside)});
    Bytes past = encode_tga(colour(10, 24, 2, 2, 0x00));
    past.resize(18);
    past.insert(past.end(), {0x84, 1, 2, 3});
    out.push_back({"damaged_packet_past_picture.tga", past});
    Bytes cut = encode_tga(colour(2, 32, 7, 5, 0x28));
    cut.resize(cut.size() - 5);
    out.push_back({"damaged_cut_short.tga", cut});
}

int gradient(uint32_t x, uint32_t y, int c) {
    return static_cast<int>(x * 37 + y * 71 + static_cast<uint32_t>(c) * 113) * 257 + static_cast<int>(x ^ y);
}

int alpha_bands(uint32_t x, uint32_t y, int c) {
    return c == 3 || (c == 1 && x % 2 == 0) ? static_cast<int>((x + y) % 3 == 0 ? 0 : 0xFFFF - x * 1000)
                                             : gradient(x, y, c);
}

test::PngParts png_of(uint8_t colour_type, uint8_t depth, bool interlaced, uint32_t width = 11, uint32_t height = 7) {
    test::PngParts png;
    png.width = width;
    png.height = height;
    png.depth = depth;
    png.colour_type = colour_type;
    png.interlaced = interlaced;
    const bool with_alpha = colour_type == 4 || colour_type == 6;
    png.pixels = test::png_samples(static_cast<int>(width), static_cast<int>(height), test::png_channels(colour_type), depth,
                                    with_alpha ? alpha_bands : gradient);
    return png;
}

test::PngParts indexed(uint8_t depth, int entries, int alpha_entries, bool interlaced) {
    test::PngParts png = png_of(3, depth, interlaced);
    png.pixels = test::png_samples(static_cast<int>(png.width), static_cast<int>(png.height), 1, depth,
                                 [entries](int x, int y, int) { return static_cast<unsigned>(x * 3 + y * 5) % static_cast<unsigned>(entries); });
    for (int e = 0; e < entries; ++e) {
        png.palette.insert(png.palette.end(), {static_cast<uint8_t>(e * 41), static_cast<uint8_t>(255 - e),
                                               static_cast<uint8_t>(e * 7 + 3)});
    }
    for (int e = 0; e < alpha_entries; ++e) {
        png.alpha.push_back(static_cast<uint8_t>(e % 2 == 0 ? 0 : 128 + e));
    }
    return png;
}

// The transparent colour of a grey or RGB picture: the one its first pixel has.
test::PngParts with_transparent_colour(test::PngParts png) {
    const int channels = test::png_channels(png.colour_type);
    for (int c = 0; c < channels; ++c) {
        const uint32_t v = static_cast<uint32_t>(gradient(0, 0, c)) & ((1u << png.depth) - 1);
        png.alpha.push_back(static_cast<uint8_t>(v >> 8));
        png.alpha.push_back(static_cast<uint8_t>(v & 0xFF));
    }
    return png;
}

// The image data of a picture before compression: every line (of every pass, when
// interlaced) with filter byte `filter` and bytes of a pattern, only the bits of `mask`.
Bytes raw_lines(uint32_t width, uint32_t height, int channels, int depth, bool interlaced, uint8_t filter,
                uint8_t mask) {
    struct pass {
        uint32_t x0, y0, dx, dy;
    };
    const std::vector<pass> passes = interlaced ? std::vector<pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                                                : std::vector<pass>{{0, 0, 1, 1}};
    Bytes out;
    for (const pass& p : passes) {
        const uint32_t w = width > p.x0 ? (width - p.x0 + p.dx - 1) / p.dx : 0;
        const uint32_t h = height > p.y0 ? (height - p.y0 + p.dy - 1) / p.dy : 0;
        if (w == 0 || h == 0) {
            continue;
        }
        const std::size_t line = (std::size_t{w} * static_cast<std::size_t>(channels * depth) + 7) / 8;
        for (uint32_t y = 0; y < h; ++y) {
            out.push_back(filter);
            for (std::size_t k = 0; k < line; ++k) {
                out.push_back(static_cast<uint8_t>((k * 7 + y * 13) & mask));
            }
        }
    }
    return out;
}

// A PNG file described as png_from_description (picture_checks.h) reads it.
Bytes described(uint8_t colour_type, uint8_t depth, bool interlaced, int entries, int alpha, uint8_t filter) {
    const uint32_t width = 13;
    const uint32_t height = 9;
    Bytes out = {'I', 'H', 'D', 'R', static_cast<uint8_t>(width), static_cast<uint8_t>(height), depth, colour_type,
                 static_cast<uint8_t>(interlaced ? 1 : 0), static_cast<uint8_t>(entries), static_cast<uint8_t>(alpha)};
    for (int k = 0; k < entries * 3 + alpha; ++k) {
        out.push_back(static_cast<uint8_t>(k * 29 + 5));
    }
    // indices below 2 (1 bit), 4, 16 and 128, all within the palettes below
    const uint8_t mask = colour_type != 3 ? 0xFF : depth < 8 ? 0x55 : 0x7F;
    const Bytes lines = raw_lines(width, height, test::png_channels(colour_type), depth, interlaced, filter, mask);
    out.insert(out.end(), lines.begin(), lines.end());
    return out;
}

void put_le(Bytes& b, uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) {
        b.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
}

// A BMP file of 7 x 5 pixels (lines padded to four bytes), `bits` a pixel: 1, 4 and 8 with
// a palette of `entries` colours, 24, and 32 (with bit-field masks, alpha in the low byte,
// when `masks`); the bottom line first unless `top_first`.
Bytes bmp_seed(int bits, int entries, bool top_first, bool masks) {
    const int width = 7;
    const int height = 5;
    Bytes info;
    const uint32_t header = masks ? 108 : 40;
    put_le(info, header, 4);
    put_le(info, width, 4);
    put_le(info, static_cast<uint32_t>(top_first ? -height : height), 4);
    put_le(info, 1, 2);
    put_le(info, static_cast<uint32_t>(bits), 2);
    put_le(info, masks ? 3 : 0, 4);
    for (int k = 0; k < 3; ++k) {
        put_le(info, 0, 4);
    }
    put_le(info, static_cast<uint32_t>(entries), 4);
    put_le(info, 0, 4);
    if (masks) {
        for (uint32_t m : {0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu}) {
            put_le(info, m, 4);
        }
        info.resize(header, 0);
    }
    Bytes palette;
    for (int e = 0; e < entries; ++e) {
        put_le(palette, static_cast<uint32_t>(e * 0x030507 + 0x102030), 4);
    }
    const std::size_t line = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    Bytes pixels;
    for (int y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < line; ++x) {
            const int v = static_cast<int>(x) * 37 + y * 11;
            pixels.push_back(static_cast<uint8_t>(bits <= 8 ? (v % std::max(entries, 1)) * 0x11 % (1 << bits) : v));
        }
    }
    if (bits <= 8) {
        // indices below the palette's size in every packed position
        for (uint8_t& b : pixels) {
            uint8_t kept = 0;
            for (int shift = 0; shift < 8; shift += bits) {
                const int index = (b >> shift & ((1 << bits) - 1)) % entries;
                kept = static_cast<uint8_t>(kept | index << shift);
            }
            b = kept;
        }
    }
    Bytes file{'B', 'M'};
    put_le(file, static_cast<uint32_t>(14 + info.size() + palette.size() + pixels.size()), 4);
    put_le(file, 0, 4);
    put_le(file, static_cast<uint32_t>(14 + info.size() + palette.size()), 4);
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), palette.begin(), palette.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

// A PCX file of 6 x 4 pixels in `planes` planes (1: with its 256 colours), run-length
// encoded with runs that go on from one line into the next.
Bytes pcx_seed(int planes) {
    Bytes file(128, 0);
    file[0] = 0x0A;
    file[1] = 5;
    file[2] = 1;
    file[3] = 8;
    file[8] = 5;   // x from 0 to 5
    file[10] = 3;  // y from 0 to 3
    file[65] = static_cast<uint8_t>(planes);
    file[66] = 6;
    for (int k = 0; k < 4 * planes * 6;) {
        const int run = 1 + k % 5;
        file.push_back(static_cast<uint8_t>(0xC0 | run));
        file.push_back(static_cast<uint8_t>(k * 13));
        k += run;
    }
    if (planes == 1) {
        file.push_back(0x0C);
        for (int e = 0; e < 768; ++e) {
            file.push_back(static_cast<uint8_t>(e * 7));
        }
    }
    return file;
}

}  // namespace

bool picture_seeds(std::vector<Seed>& out, std::string& why) {
    add_tga_seeds(out);
    out.push_back({"bmp_1.bmp", bmp_seed(1, 2, false, false)});
    out.push_back({"bmp_4_short_palette.bmp", bmp_seed(4, 9, false, false)});
    out.push_back({"bmp_8_top_first.bmp", bmp_seed(8, 256, true, false)});
    out.push_back({"bmp_24.bmp", bmp_seed(24, 0, false, false)});
    out.push_back({"bmp_32.bmp", bmp_seed(32, 0, true, false)});
    out.push_back({"bmp_32_masks.bmp", bmp_seed(32, 0, false, true)});
    out.push_back({"pcx_8.pcx", pcx_seed(1)});
    out.push_back({"pcx_24.pcx", pcx_seed(3)});

    struct named_png {
        std::string name;
        test::PngParts png;
    };
    std::vector<named_png> pngs;
    for (uint8_t depth : {1, 2, 4, 8, 16}) {
        pngs.push_back({"grey_" + std::to_string(depth), png_of(0, depth, false)});
    }
    pngs.push_back({"grey_8_trns", with_transparent_colour(png_of(0, 8, false))});
    pngs.push_back({"grey_16_trns", with_transparent_colour(png_of(0, 16, false))});
    pngs.push_back({"grey_2_trns_interlaced", with_transparent_colour(png_of(0, 2, true))});
    for (uint8_t depth : {8, 16}) {
        pngs.push_back({"rgb_" + std::to_string(depth), png_of(2, depth, false)});
        pngs.push_back({"grey_alpha_" + std::to_string(depth), png_of(4, depth, false)});
        pngs.push_back({"rgba_" + std::to_string(depth), png_of(6, depth, false)});
    }
    pngs.push_back({"rgb_8_trns", with_transparent_colour(png_of(2, 8, false))});
    pngs.push_back({"rgb_16_trns_interlaced", with_transparent_colour(png_of(2, 16, true))});
    pngs.push_back({"indexed_1", indexed(1, 2, 0, false)});
    pngs.push_back({"indexed_2_interlaced", indexed(2, 3, 0, true)});
    pngs.push_back({"indexed_4_trns", indexed(4, 13, 5, false)});
    pngs.push_back({"indexed_8_trns", indexed(8, 200, 200, false)});
    pngs.push_back({"indexed_8_interlaced_trns", indexed(8, 77, 3, true)});
    pngs.push_back({"grey_1_interlaced", png_of(0, 1, true)});
    pngs.push_back({"rgba_8_interlaced", png_of(6, 8, true)});
    pngs.push_back({"grey_alpha_16_interlaced", png_of(4, 16, true)});
    pngs.push_back({"rgba_8_one_pixel", png_of(6, 8, false, 1, 1)});
    pngs.push_back({"rgba_8_one_pixel_interlaced", png_of(6, 8, true, 1, 1)});
    pngs.push_back({"rgba_8_wide", png_of(6, 8, false, 300, 2)});
    test::PngParts text = png_of(2, 8, false);
    text.text = std::string(3000, 'x') + " a comment of many repeats";
    pngs.push_back({"rgb_8_ztxt", text});
    // damage: an index past the palette
    test::PngParts past = indexed(4, 13, 0, false);
    past.palette.resize(4 * 3);
    pngs.push_back({"damaged_index_past_palette", past});

    for (const named_png& p : pngs) {
        Bytes bytes = test::encode_png(p.png);
        if (bytes.empty()) {
            why = "libspng could not write the seed " + p.name + ".png";
            return false;
        }
        out.push_back({p.name + ".png", std::move(bytes)});
    }
    // an indexed file cut in its image data, and cut before IEND
    const Bytes cut = std::find_if(out.begin(), out.end(), [](const Seed& s) { return s.name == "indexed_8_trns.png"; })->bytes;
    out.push_back({"damaged_cut_in_data.png", Bytes(cut.begin(), cut.begin() + static_cast<std::ptrdiff_t>(cut.size() / 2))});
    out.push_back({"damaged_no_end.png", Bytes(cut.begin(), cut.end() - 12)});

    // Descriptions of PNG files, which the fuzz target builds with every CRC right: every
    // colour type at every depth, with a palette and tRNS, interlaced or not, lines of each
    // filter.
    const struct {
        uint8_t colour_type;
        std::vector<uint8_t> depths;
    } kinds[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    uint8_t filter = 0;
    for (const auto& kind : kinds) {
        for (uint8_t depth : kind.depths) {
            for (bool interlaced : {false, true}) {
                const bool indexed_kind = kind.colour_type == 3;
                const int entries = indexed_kind ? std::min(1 << depth, 128) : 0;
                const int alpha = kind.colour_type == 0 ? 2 : kind.colour_type == 2 ? 6 : indexed_kind ? entries / 2 : 0;
                out.push_back({"described_" + std::to_string(kind.colour_type) + "_" + std::to_string(depth) +
                                   (interlaced ? "_interlaced" : "") + ".png",
                               described(kind.colour_type, depth, interlaced, entries, alpha,
                                         indexed_kind ? 0 : filter)});  // a filter would change the indices
                filter = static_cast<uint8_t>((filter + 1) % 5);
            }
        }
    }
    return true;
}

}  // namespace seeds
