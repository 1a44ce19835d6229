// cellcut-pack seen from outside: generated sprites converted by the cellcut of this
// build (-nowindow), packed back from their TGA frames and from PNG frames (ImageMagick's
// and PIL's), and converted again into the very same images; packing a conversion of a
// packed file gives that file again; edits land where they should; and every way of
// getting the command wrong ends with one line, status 1 and no file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cellcut.h"
#include "dc6_builder.h"
#include "e2e.h"
#include "file_writers.h"
#include "in_process.h"
#include "pack.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<std::vector<int>>;
constexpr int T = test::transparent;

// ---------------------------------------------------------------------------------------
// Palettes, sprites and runs

// Entry i is (i, 255 - i, 7i + 13): every entry a colour of its own, far enough from the
// next for a colour changed by a step or two to be nearest its own entry.
test::Rgba distinct_colour(int i) {
    return {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>((7 * i + 13) % 256), 255};
}

// The same, but entries 200 to 209 repeat the colours of entries 10 to 19.
test::Rgba duplicated_colour(int i) {
    return distinct_colour(i >= 200 && i < 210 ? i - 190 : i);
}

test::Dc6Builder sprite_of(std::vector<test::Dc6Frame> frames, int directions = 1) {
    test::Dc6Builder b;
    for (auto& f : frames) {
        b.add(f);
    }
    if (directions > 1) {
        b.directions = directions;
    }
    return b;
}

// A figure of w x h with holes: transparent runs at the start, inside and at the end of
// lines, colours from `first` on.
Rows figure(int w, int h, int first) {
    Rows rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool hole = (x + y) % 5 == 0 || x < y % 3 || x > w - 1 - (y % 4);
            rows[static_cast<size_t>(y)].push_back(hole ? T : first + (x + 3 * y) % 40);
        }
    }
    return rows;
}

// Lines of 300 pixels with runs of 127 and 128, drawn and transparent.
Rows long_runs() {
    Rows rows(4);
    for (int x = 0; x < 300; ++x) {
        rows[0].push_back(x < 127 ? T : 1 + x % 150);
        rows[1].push_back(x < 128 ? T : 2 + x % 140);
        rows[2].push_back(x < 127 || (x >= 255 && x < 283) ? 3 + x % 130 : T);
        rows[3].push_back(x < 128 || x >= 256 ? 4 + x % 120 : T);
    }
    return rows;
}

test::Dc6Frame with_after(test::Dc6Frame f, Bytes after) {
    f.after = std::move(after);
    return f;
}

test::Dc6Frame no_data(int w, int h, int x, int y) {
    test::Dc6Frame f;
    f.width = w;
    f.height = h;
    f.offset_x = x;
    f.offset_y = y;
    f.data = Bytes{};
    return f;
}

struct Sprite {
    const char* name;
    test::Dc6Builder dc6;
    bool duplicates = false;  // the palette with duplicate colours
};

void PrintTo(const Sprite& s, std::ostream* out) {
    *out << s.name;
}

std::vector<Sprite> sprites() {
    using test::frame_of;
    std::vector<Sprite> s;
    s.push_back({"one_frame", sprite_of({frame_of({{1, 2, 3}, {4, T, 6}}, 0, 0)})});
    s.push_back({"frames_placed_apart",
                 sprite_of({frame_of(figure(7, 5, 20), -3, 4), frame_of({{11, T}, {T, 12}}, 6, 1),
                            frame_of({{13, 14, 15}}, -9, -6), frame_of(figure(4, 9, 60), 2, 12)})});
    s.push_back({"directions", sprite_of({frame_of(figure(5, 4, 1), -2, 2), frame_of(figure(6, 4, 2), -3, 2),
                                          frame_of(figure(5, 5, 3), -2, 3), frame_of(figure(4, 6, 4), -1, 1),
                                          frame_of({{9}}, 0, 0), frame_of(figure(7, 3, 6), -4, 2)},
                                         2)});
    s.push_back({"transparent_margins",
                 sprite_of({frame_of({{T, T, T, T, T}, {T, 5, 6, T, T}, {T, T, 7, T, T}, {T, T, T, T, T}}, -3, 2),
                            frame_of({{T, T}, {T, 8}}, 0, 0), frame_of({{T, T, T}, {9, T, T}}, 4, -2)})});
    s.push_back({"runs_of_127_and_128", sprite_of({frame_of(long_runs(), -150, 2), frame_of({{5}}, 140, -1)})});
    s.push_back({"empty_lines_and_empty_frames",
                 sprite_of({frame_of({{1, 2}, {T, T}, {T, T}, {3, T}}, 0, 2), frame_of({}, 5, 5),
                            frame_of({{T, T, T}, {T, T, T}}, -1, -1), no_data(4, 4, 1, 1),
                            frame_of({{T, 4}, {T, T}}, -2, 0)})});
    s.push_back({"duplicate_colours",
                 sprite_of({frame_of({{205, 15, 200}, {10, 209, 19}}, 0, 0), frame_of({{201, 202, 203, 204}}, 1, 3)}),
                 true});
    s.push_back({"bytes_between_blocks",
                 sprite_of({with_after(frame_of({{1, 2}}, 0, 0), {0xCD, 0xCD, 0xCD}),
                            with_after(frame_of({{3}, {4}}, 1, 1), {0x07}),
                            with_after(frame_of({{5, T, 6}}, -1, 2), {0xEE, 0x01, 0x02, 0x03, 0x04})})});
    return s;
}

Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The program beside cellcut in this build.
test::RunResult run_pack(const test::TempDir& dir, const std::vector<std::string>& args,
                         test::RunSettings settings = test::without_display()) {
    return test::run_program(CELLCUT_PACK_BINARY, dir, args, settings);
}

// cellcut FILE -pal PALETTE -nowindow in `dir`, which must succeed; returns its output.
std::string convert(const test::TempDir& dir, const std::string& file, const std::string& palette,
                    const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{file, "-pal", palette, "-nowindow"};
    args.insert(args.end(), more.begin(), more.end());
    test::RunResult r = test::run_cellcut(dir, args, test::without_display());
    EXPECT_EQ(r.describe(), "exit status 0") << r.out;
    EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
    return r.out;
}

// The frame images of a folder, by name.
std::vector<std::string> images_in(const test::TempDir& dir, const char* ext = "tga") {
    std::vector<std::string> names;
    for (const std::string& n : test::names_in(dir.path)) {
        if (image_number(n, ext) >= 0) {
            names.push_back(n);
        }
    }
    return names;
}

void expect_same_images(const test::TempDir& want, const test::TempDir& got, const std::string& what) {
    const std::vector<std::string> names = images_in(want);
    ASSERT_FALSE(names.empty());
    ASSERT_EQ(images_in(got), names) << what;
    for (const std::string& n : names) {
        EXPECT_EQ(test::read_file(got.file(n)), test::read_file(want.file(n))) << what << ": " << n;
    }
}

// The box cellcut computes for a file, read in this process.
struct frame_box box_of_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    struct frame_box b {};
    if (f) {
        dc6_file record{};
        record.name = path;
        EXPECT_EQ(test::read_and_say(f, record), 0);
        EXPECT_TRUE(common_box({{"body", &record.dc6blockheader}}, b));
        std::fclose(f);
    }
    return b;
}

// The bytes of block i of a file: header, data and what follows up to the next block.
Bytes block_bytes(const Bytes& file, int32_t i, int32_t count) {
    auto at = [&](size_t k) {
        return static_cast<int64_t>(static_cast<uint32_t>(file[k] | file[k + 1] << 8 | file[k + 2] << 16 |
                                                          static_cast<uint32_t>(file[k + 3]) << 24));
    };
    const int64_t start = at(24 + 4 * static_cast<size_t>(i));
    const int64_t end = i + 1 < count ? at(24 + 4 * static_cast<size_t>(i) + 4) : static_cast<int64_t>(file.size());
    return Bytes(file.begin() + start, file.begin() + end);
}

test::ProcessResult run_tool(const std::string& program, const std::vector<std::string>& args) {
    return test::run_process(test::find_executable(program), args, test::child_environment(""),
                             test::Clock::now() + std::chrono::seconds(60));
}

// Every TGA frame of `from` as a PNG file in `to`, by ImageMagick.
void png_frames_by_imagemagick(const test::TempDir& from, const test::TempDir& to) {
    for (const std::string& n : images_in(from)) {
        const std::string png = n.substr(0, n.size() - 3) + "png";
        test::ProcessResult r = run_tool("convert", {from.file(n), "-auto-orient", to.file(png)});
        ASSERT_EQ(r.status, 0) << test::process_failure("convert", r);
    }
}

// Runs a Python script with PIL; its arguments follow.
void run_pil(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> all{"-I", "-c", "import sys\nfrom PIL import Image\n" + script};
    all.insert(all.end(), args.begin(), args.end());
    test::ProcessResult r = run_tool("python3", all);
    ASSERT_EQ(r.status, 0) << test::process_failure("python3 with PIL", r);
}

// Every TGA frame of `from` as an indexed PNG of the palette in `to` (PIL): each pixel
// the index of its colour, the last index of the palette transparent.
void indexed_png_frames_by_pil(const test::TempDir& from, const test::TempDir& to, const std::string& palette) {
    static const char script[] =
        "pal = open(sys.argv[1], 'rb').read()\n"
        "rgb = []\n"
        "for k in range(256):\n"
        "    rgb += [pal[3 * k + 2], pal[3 * k + 1], pal[3 * k]]\n"
        "index = {}\n"
        "for k in range(255, -1, -1):\n"
        "    index[tuple(rgb[3 * k:3 * k + 3])] = k\n"
        "for src, dst in zip(sys.argv[2::2], sys.argv[3::2]):\n"
        "    im = Image.open(src).convert('RGBA')\n"
        "    out = Image.new('P', im.size)\n"
        "    out.putpalette(rgb)\n"
        "    out.putdata([index[p[:3]] if p[3] >= 128 else 255 for p in im.getdata()])\n"
        "    out.save(dst, transparency=bytes([255] * 255 + [0]))\n";
    std::vector<std::string> args{palette};
    for (const std::string& n : images_in(from)) {
        args.push_back(from.file(n));
        args.push_back(to.file(n.substr(0, n.size() - 3) + "png"));
    }
    run_pil(script, args);
}

// ---------------------------------------------------------------------------------------
// The round trip

class RoundTrip : public testing::TestWithParam<Sprite> {
protected:
    test::TempDir work;   // the sprite F, its palette, the packed files
    test::TempDir first;  // cellcut F
    std::string f;
    std::string pal;

    void SetUp() override {
        const Sprite& s = GetParam();
        f = work.file("f.dc6");
        pal = work.file("p.pal");
        test::write_file(f, s.dc6.build());
        test::write_file(pal, test::palette_file(s.duplicates ? duplicated_colour : distinct_colour));
        convert(first, f, pal);
    }

    // cellcut-pack DIR -o G --like F -pal P, then cellcut G: the same images as the first.
    void expect_round_trip(const test::TempDir& frames, const std::string& like, const std::string& what) {
        const std::string g = work.file("g-" + what + ".dc6");
        test::RunResult packed = run_pack(work, {frames.path, "-o", g, "--like", like, "-pal", pal});
        ASSERT_EQ(packed.describe(), "exit status 0") << packed.err;
        EXPECT_EQ(packed.out, "");
        test::TempDir again;
        convert(again, g, pal);
        expect_same_images(first, again, what);
        // the packed file's dump: no damage, and every block followed by its 3 bytes
        test::TempDir dump;
        const std::string out = convert(dump, g, pal, {"-v"});
        EXPECT_EQ(out.find("damaged"), std::string::npos);
    }
};

TEST_P(RoundTrip, FromTheTgaFrames) {
    expect_round_trip(first, f, "tga");
}

TEST_P(RoundTrip, FromPngFramesOfImageMagick) {
    test::TempDir png;
    png_frames_by_imagemagick(first, png);
    expect_round_trip(png, f, "png");
}

TEST_P(RoundTrip, FromIndexedPngFramesOfPil) {
    test::TempDir png;
    indexed_png_frames_by_pil(first, png, pal);
    expect_round_trip(png, f, "indexed");
}

// The same rectangles but other pixels in every frame of the original: nothing can be
// copied, every frame is encoded anew in its original rectangle.
TEST_P(RoundTrip, EncodedAnewInTheOriginalsPlaces) {
    test::Dc6Builder other = GetParam().dc6;
    for (test::Dc6Frame& frame : other.frames) {
        for (auto& row : frame.rows) {
            for (int& v : row) {
                v = v == T ? T : (v + 1) % 256;
            }
        }
    }
    const std::string like = work.file("other.dc6");
    test::write_file(like, other.build());
    expect_round_trip(first, like, "anew");
}

// Packing is stable: the conversion of a packed file packs into that file again.
TEST_P(RoundTrip, PackingAConversionOfAPackedFileGivesItBack) {
    const std::string g = work.file("g.dc6");
    ASSERT_EQ(run_pack(work, {first.path, "-o", g, "--like", f, "-pal", pal}).describe(), "exit status 0");
    test::TempDir of_g;
    convert(of_g, g, pal);
    const std::string h = work.file("h.dc6");
    test::RunResult r = run_pack(work, {of_g.path, "-o", h, "--like", g, "-pal", pal});
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_EQ(test::read_file(h), test::read_file(g));
}

// Without --like every frame gets the rectangle of its drawn pixels, placed by --origin
// (the original's, from its box) in --directions: the images come back cut to what the
// frames draw, the origin on the same pixel of the sprite; and packing their conversion
// with its own origin gives the same file again.
TEST_P(RoundTrip, WithoutTheOriginalTheFramesAreCutToWhatTheyDraw) {
    const test::Dc6Builder& dc6 = GetParam().dc6;
    const int directions = dc6.directions.value_or(1);
    const struct frame_box box = box_of_file(f);
    const std::string h = work.file("h.dc6");
    test::RunResult r = run_pack(work, {first.path, "-o", h, "-pal", pal, "--origin",
                                        std::to_string(-box.min_x) + "," + std::to_string(-box.min_y),
                                        "--directions", std::to_string(directions)});
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;

    // what every frame of the first conversion draws, together
    std::vector<test::Image> images;
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
    for (const std::string& n : images_in(first)) {
        images.push_back(test::read_tga(test::read_file(first.file(n))).picture);
        const test::Image& im = images.back();
        for (int y = 0; y < im.height; ++y) {
            for (int x = 0; x < im.width; ++x) {
                if (im.at(x, y).a != 0) {
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    x1 = std::max(x1, x);
                    y1 = std::max(y1, y);
                }
            }
        }
    }
    ASSERT_GE(x1, 0) << "a sprite that draws nothing";
    test::TempDir again;
    convert(again, h, pal);
    const std::vector<std::string> names = images_in(again);
    ASSERT_EQ(names, images_in(first));
    for (size_t k = 0; k < names.size(); ++k) {
        const test::Image got = test::read_tga(test::read_file(again.file(names[k]))).picture;
        const test::Image want = images[k].crop(x0, y0, x1 - x0 + 2, y1 - y0 + 2);
        ASSERT_EQ(got.width, want.width) << names[k];
        ASSERT_EQ(got.height, want.height) << names[k];
        EXPECT_EQ(got.rgba, want.rgba) << names[k];
    }
    const struct frame_box packed = box_of_file(h);
    EXPECT_EQ(packed.min_x, box.min_x + x0) << "the origin moved";
    EXPECT_EQ(packed.min_y, box.min_y + y0) << "the origin moved";

    const std::string h2 = work.file("h2.dc6");
    r = run_pack(work, {again.path, "-o", h2, "-pal", pal, "--origin",
                        std::to_string(-packed.min_x) + "," + std::to_string(-packed.min_y), "--directions",
                        std::to_string(directions)});
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_EQ(test::read_file(h2), test::read_file(h));
}

INSTANTIATE_TEST_SUITE_P(Table, RoundTrip, testing::ValuesIn(sprites()),
                         [](const testing::TestParamInfo<Sprite>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Editors' saves: every frame saved by PIL as an editor saves it, the TGA frames removed;
// packed with --like, every frame must come back as it was.

struct EditorSave {
    const char* name;
    const char* extension;
    // Python: saves `im` (the frame, RGBA) as `dst`; `rgb` is the game palette (768
    // values, red, green, blue), `index` maps a colour to its entry, `clear` is whether a
    // pixel is transparent, `flat(key)` the frame as RGB with `key` where it is
    const char* save;
    std::vector<std::string> more = {};  // more arguments of cellcut-pack
    bool keyed = false;                  // said to have no alpha channel
};

void PrintTo(const EditorSave& c, std::ostream* out) {
    *out << c.name;
}

class EditorSaves : public testing::TestWithParam<EditorSave> {};

TEST_P(EditorSaves, PackBackIntoTheOriginal) {
    const EditorSave& c = GetParam();
    test::TempDir work;
    test::TempDir first;
    test::TempDir frames;
    const std::string f = work.file("f.dc6");
    const std::string pal = work.file("p.pal");
    test::write_file(f, sprites()[1].dc6.build());  // four frames placed apart, with holes
    test::write_file(pal, test::palette_file(distinct_colour));
    convert(first, f, pal);
    convert(frames, f, pal);
    const std::string script = std::string(
        "from PIL import PngImagePlugin\n"
        "pal = open(sys.argv[1], 'rb').read()\n"
        "rgb = []\n"
        "for k in range(256):\n"
        "    rgb += [pal[3 * k + 2], pal[3 * k + 1], pal[3 * k]]\n"
        "index = {tuple(rgb[3 * k:3 * k + 3]): k for k in range(255, -1, -1)}\n"
        "def clear(p):\n"
        "    return p[3] < 128\n"
        "for src in sys.argv[2:]:\n"
        "    im = Image.open(src).convert('RGBA')\n"
        "    dst = src[:-3] + '") + c.extension + "'\n"
        "    def flat(key):\n"
        "        out = Image.new('RGB', im.size)\n"
        "        out.putdata([key if clear(p) else p[:3] for p in im.getdata()])\n"
        "        return out\n"
        "    def indexed(order):\n"
        "        out = Image.new('P', im.size)\n"
        "        out.putpalette([v for e in order for v in rgb[3 * e:3 * e + 3]])\n"
        "        at = {e: k for k, e in enumerate(order)}\n"
        "        out.putdata([at[0] if clear(p) else at[index[p[:3]]] for p in im.getdata()])\n"
        "        return out\n"
        "    game = list(range(256))\n" +
        c.save +
        "\n    if dst != src:\n"
        "        os.remove(src)\n";
    std::vector<std::string> args{pal};
    for (const std::string& n : images_in(frames)) {
        args.push_back(frames.file(n));
    }
    run_pil("import os\n" + script, args);
    if (std::string(c.extension) != "tga") {
        ASSERT_TRUE(images_in(frames).empty());
    }
    ASSERT_EQ(images_in(frames, c.extension).size(), 4u);
    const std::string g = work.file("g.dc6");
    std::vector<std::string> pack{frames.path, "-o", g, "--like", f, "-pal", pal};
    pack.insert(pack.end(), c.more.begin(), c.more.end());
    test::RunResult r = run_pack(work, pack);
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_NE(r.err.find("4 as they were, 0 encoded anew"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no alpha channel") != std::string::npos, c.keyed) << r.err;
    test::TempDir again;
    convert(again, g, pal);
    expect_same_images(first, again, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EditorSaves,
    testing::Values(
        EditorSave{"rgba_png", "png", "    im.save(dst)"},
        EditorSave{"rgba_png_with_a_colour_profile_and_xmp", "png",
                   // a 12,840-byte profile and 9 KiB of XMP, both compressed to far less
                   "    info = PngImagePlugin.PngInfo()\n"
                   "    info.add_itxt('XML:com.adobe.xmp', '<x:xmpmeta>' + 'x' * 9216 + '</x:xmpmeta>', zip=True)\n"
                   "    im.save(dst, icc_profile=bytes(k % 251 for k in range(12840)), pnginfo=info)"},
        EditorSave{"indexed_png_of_the_game_palette", "png", "    indexed(game).save(dst, transparency=0)"},
        EditorSave{"indexed_png_of_the_game_palette_without_transparency", "png", "    indexed(game).save(dst)", {},
                   true},
        EditorSave{"indexed_png_in_another_order", "png",
                   "    order = game[128:] + game[:128]\n"
                   "    indexed(order).save(dst, transparency=order.index(0))"},
        EditorSave{"rgb_png", "png", "    flat(tuple(rgb[0:3])).save(dst)", {}, true},
        EditorSave{"rgb_png_keyed_magenta", "png", "    flat((255, 0, 255)).save(dst)", {"--key", "FF00ff"}, true},
        EditorSave{"tga_24_bits_top_line_first", "tga", "    flat(tuple(rgb[0:3])).save(dst, orientation=1)", {},
                   true},
        EditorSave{"tga_24_bits_bottom_line_first", "tga", "    flat(tuple(rgb[0:3])).save(dst, orientation=-1)", {},
                   true},
        EditorSave{"tga_24_bits_run_length", "tga", "    flat(tuple(rgb[0:3])).save(dst, compression='tga_rle')", {},
                   true},
        EditorSave{"bmp_24_bits", "bmp", "    flat(tuple(rgb[0:3])).save(dst)", {}, true},
        EditorSave{"bmp_32_bits_with_alpha", "bmp", "    im.save(dst)"},
        EditorSave{"bmp_8_bits", "bmp", "    indexed(game).save(dst)", {}, true},
        EditorSave{"pcx_8_bits", "pcx", "    indexed(game).save(dst)", {}, true},
        EditorSave{"pcx_24_bits", "pcx", "    flat(tuple(rgb[0:3])).save(dst)", {}, true}),
    [](const testing::TestParamInfo<EditorSave>& info) { return std::string(info.param.name); });

// Without --like, the shape an export leaves in sprite.txt (unknown keys passed over)
// gives the directions and the origin, as --directions and --origin would; without it,
// one line says what was taken and how to give the shape.
TEST(Shape, SpriteTxtGivesTheDirectionsAndTheOrigin) {
    test::TempDir work;
    test::TempDir frames;
    const std::string f = work.file("f.dc6");
    const std::string pal = work.file("p.pal");
    test::write_file(f, sprites()[2].dc6.build());  // 2 directions of 3
    test::write_file(pal, test::palette_file(distinct_colour));
    convert(frames, f, pal);
    const struct frame_box box = box_of_file(f);
    const std::string origin = std::to_string(-box.min_x) + "," + std::to_string(-box.min_y);
    const std::string by_options = work.file("options.dc6");
    test::RunResult r = run_pack(work, {frames.path, "-o", by_options, "-pal", pal, "--origin", origin, "--directions", "2"});
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_EQ(r.err.find("sprite.txt"), std::string::npos) << r.err;

    test::write_file(frames.file("sprite.txt"),
                     text_bytes("directions=2\nframes_per_direction=3\ncolour=7\norigin_x=" +
                                    std::to_string(-box.min_x) + "\norigin_y=" + std::to_string(-box.min_y) + "\n"));
    const std::string by_shape = work.file("shape.dc6");
    r = run_pack(work, {frames.path, "-o", by_shape, "-pal", pal});
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("(2 directions of 3)"), std::string::npos) << r.err;
    EXPECT_EQ(test::read_file(by_shape), test::read_file(by_options));

    fs::remove(frames.file("sprite.txt"));
    const std::string guessed = work.file("guessed.dc6");
    r = run_pack(work, {frames.path, "-o", guessed, "-pal", pal});
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_NE(r.err.find("cellcut-pack: no --like and no sprite.txt in " + frames.path +
                         ": the origin is the box's corner (--origin X,Y for another) and the file has one direction "
                         "(--directions N for more); --like ORIGINAL.dc6 takes the shape from the original\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("(1 direction of 6)"), std::string::npos) << r.err;
}

// The editing cycle as a user runs it: convert, export PNG frames, edit one of them,
// convert again (the TGA frames are now newer than the edit), pack with --like. The edit
// is packed, and the run says which file the changed frame came from.
TEST(EditingCycle, AnEditedPngWinsOverNewerTgaFrames) {
    test::TempDir work;
    test::TempDir frames;
    const std::string f = work.file("f.dc6");
    const std::string pal = work.file("p.pal");
    test::write_file(f, sprites()[1].dc6.build());
    test::write_file(pal, test::palette_file(distinct_colour));
    convert(frames, f, pal);
    test::RunResult r = test::run_program(CELLCUT_EXPORT_BINARY, work, {frames.path, "--png"}, test::without_display());
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    ASSERT_EQ(images_in(frames, "png").size(), 4u);
    const test::Image before = test::read_tga(test::read_file(frames.file("out-002.tga"))).picture;
    int x = -1;
    int y = -1;
    for (int yy = 0; yy < before.height && x < 0; ++yy) {
        for (int xx = 0; xx < before.width && x < 0; ++xx) {
            if (before.at(xx, yy).a != 0) {
                x = xx;
                y = yy;
            }
        }
    }
    ASSERT_GE(x, 0);
    run_pil("im = Image.open(sys.argv[1]).convert('RGBA')\n"
            "im.putpixel((int(sys.argv[2]), int(sys.argv[3])), (90, 165, 131, 255))\n"  // entry 90
            "im.save(sys.argv[1])\n",
            {frames.file("out-002.png"), std::to_string(x), std::to_string(y)});
    struct utimbuf older {1000, 1000};
    ASSERT_EQ(utime(frames.file("out-002.png").c_str(), &older), 0);
    convert(frames, f, pal);  // the TGA frames written again, newer than every PNG
    const std::string g = work.file("g.dc6");
    r = run_pack(work, {frames.path, "-o", g, "--like", f, "-pal", pal});
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_NE(r.err.find(frames.file("out-002.png") + " taken for frame 2: it differs from " + f + ", and " +
                         frames.file("out-002.tga") + " does not"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("3 as they were, 1 encoded anew (out-002.png)\n"), std::string::npos) << r.err;
    test::TempDir again;
    convert(again, g, pal);
    const test::Image after = test::read_tga(test::read_file(again.file("out-002.tga"))).picture;
    EXPECT_EQ(after.at(x, y), distinct_colour(90));
}

// ---------------------------------------------------------------------------------------
// Sheets

// The Python that makes a sheet of the TGA frames of a folder (PIL): `layout` is "grid"
// (sheet.txt with a margin and spacing between the cells) or "trimmed" (sheet.json, a hash
// of frames named SPRITE/dN/fNN, each cut to what it draws, side by side).
const char sheet_script[] =
    "import glob, json, os\n"
    "names = sorted(glob.glob(os.path.join(sys.argv[1], 'out-*.tga')))\n"
    "ims = [Image.open(n).convert('RGBA') for n in names]\n"
    "w, h = ims[0].size\n"
    "if sys.argv[2] == 'grid':\n"
    "    sheet = Image.new('RGBA', (2 + 2 * (w + 3), 2 + 2 * (h + 3)), (0, 0, 0, 0))\n"
    "    for k, im in enumerate(ims):\n"
    "        sheet.paste(im, (2 + (k % 2) * (w + 3), 2 + (k // 2) * (h + 3)))\n"
    "    open(os.path.join(sys.argv[1], 'sheet.txt'), 'w').write(\n"
    "        'image=sheet.png\\ncell_width=%d\\ncell_height=%d\\ncolumns=2\\nrows=%d\\nframes=%d\\n'\n"
    "        'first_frame=0\\nlast_frame=%d\\nmargin=2\\nspacing=3\\n' % (w, h, (len(ims) + 1) // 2, len(ims), len(ims) - 1))\n"
    "else:\n"
    "    boxes = [im.getbbox() or (0, 0, 1, 1) for im in ims]\n"
    "    sheet = Image.new('RGBA', (sum(b[2] - b[0] for b in boxes), max(b[3] - b[1] for b in boxes)), (0, 0, 0, 0))\n"
    "    frames = {}\n"
    "    x = 0\n"
    "    for k, (im, b) in enumerate(zip(ims, boxes)):\n"
    "        sheet.paste(im.crop(b), (x, 0))\n"
    "        cw, ch = b[2] - b[0], b[3] - b[1]\n"
    "        frames['hero/d0/f%02d' % k] = {'frame': {'x': x, 'y': 0, 'w': cw, 'h': ch}, 'rotated': False,\n"
    "            'trimmed': True, 'spriteSourceSize': {'x': b[0], 'y': b[1], 'w': cw, 'h': ch},\n"
    "            'sourceSize': {'w': w, 'h': h}}\n"
    "        x += cw\n"
    "    meta = {'image': 'sheet.png', 'directions': 1, 'framesPerDirection': len(ims), 'origin': {'x': 0, 'y': 0}}\n"
    "    json.dump({'frames': frames, 'meta': meta}, open(os.path.join(sys.argv[1], 'sheet.json'), 'w'))\n"
    "sheet.save(os.path.join(sys.argv[1], 'sheet.png'))\n";

struct SheetCase {
    const char* name;
    std::vector<std::string> export_args;  // cellcut-export DIR ...; empty: the sheet made by PIL
    const char* layout;                    // for PIL
    std::vector<const char*> removed;      // the files taken away before packing
    bool frames_beside = false;            // the TGA frames converted again beside the sheet
};

void PrintTo(const SheetCase& c, std::ostream* out) {
    *out << c.name;
}

class Sheets : public testing::TestWithParam<SheetCase> {};

// A frame edited on the sheet comes back: its pixel packed, the other frames as they were.
TEST_P(Sheets, AnEditedSheetComesBack) {
    const SheetCase& c = GetParam();
    test::TempDir work;
    test::TempDir frames;
    const std::string f = work.file("f.dc6");
    const std::string pal = work.file("p.pal");
    test::write_file(f, sprites()[1].dc6.build());
    test::write_file(pal, test::palette_file(distinct_colour));
    convert(frames, f, pal);
    const test::Image before = test::read_tga(test::read_file(frames.file("out-002.tga"))).picture;
    int x = -1;
    int y = -1;
    for (int yy = 0; yy < before.height && x < 0; ++yy) {
        for (int xx = 0; xx < before.width && x < 0; ++xx) {
            if (before.at(xx, yy).a != 0) {
                x = xx;
                y = yy;
            }
        }
    }
    ASSERT_GE(x, 0);
    // the edit made in the frame the sheet is made of
    run_pil("im = Image.open(sys.argv[1]).convert('RGBA')\n"
            "im.putpixel((int(sys.argv[2]), int(sys.argv[3])), (90, 165, 131, 255))\n"  // entry 90
            "im.save(sys.argv[1])\n",
            {frames.file("out-002.tga"), std::to_string(x), std::to_string(y)});
    if (c.export_args.empty()) {
        run_pil(sheet_script, {frames.path, c.layout});
    } else {
        std::vector<std::string> args{frames.path};
        args.insert(args.end(), c.export_args.begin(), c.export_args.end());
        test::RunResult r = test::run_program(CELLCUT_EXPORT_BINARY, work, args, test::without_display());
        ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    }
    for (const char* name : c.removed) {
        fs::remove(frames.file(name));
    }
    for (const std::string& n : images_in(frames)) {
        fs::remove(frames.file(n));
    }
    if (c.frames_beside) {
        convert(frames, f, pal);
    }
    const std::string g = work.file("g.dc6");
    test::RunResult r = run_pack(work, {frames.path, "-o", g, "--like", f, "-pal", pal});
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_NE(r.err.find("3 as they were, 1 encoded anew (sheet.png (frame 2))\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.frames_beside ? "3 from TGA files, 1 from the sheet" : "0 from TGA files, 4 from the sheet"),
              std::string::npos)
        << r.err;
    test::TempDir again;
    convert(again, g, pal);
    const test::Image after = test::read_tga(test::read_file(again.file("out-002.tga"))).picture;
    EXPECT_EQ(after.at(x, y), distinct_colour(90));
    for (const char* n : {"out-000.tga", "out-001.tga", "out-003.tga"}) {
        test::TempDir first;
        convert(first, f, pal);
        EXPECT_EQ(test::read_file(again.file(n)), test::read_file(first.file(n))) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Sheets,
    testing::Values(SheetCase{"the_exports_grid", {"--sheet"}, "", {}},
                    SheetCase{"the_exports_json_array", {"--sheet", "--json"}, "", {"sheet.txt"}},
                    SheetCase{"a_grid_with_margin_and_spacing", {}, "grid", {}},
                    SheetCase{"a_trimmed_json_hash", {}, "trimmed", {}},
                    SheetCase{"beside_the_frames_converted_again", {"--sheet"}, "", {}, true}),
    [](const testing::TestParamInfo<SheetCase>& info) { return std::string(info.param.name); });

// One sheet whose directions the export wrapped (two directions of six frames in rows of
// four, each direction starting a row): unchanged, it packs back to its original byte for
// byte, every frame from its own cell.
TEST(SheetWrapped, AnUnchangedSheetPacksBackToItsOriginal) {
    test::TempDir work;
    test::TempDir frames;
    std::vector<test::Dc6Frame> twelve;
    for (int k = 0; k < 12; ++k) {
        twelve.push_back(test::frame_of(figure(10, 8, 1 + 9 * k), -(k % 3), -(k % 2)));
    }
    const std::string f = work.file("f.dc6");
    const std::string pal = work.file("p.pal");
    test::write_file(f, sprite_of(twelve, 2).build());
    test::write_file(pal, test::palette_file(distinct_colour));
    convert(frames, f, pal);
    test::RunResult e = test::run_program(CELLCUT_EXPORT_BINARY, work,
                                          {frames.path, "--sheet", "--like", f, "--max-size", "55"},
                                          test::without_display());
    ASSERT_EQ(e.describe(), "exit status 0") << e.err;
    const Bytes text = test::read_file(frames.file("sheet.txt"));
    ASSERT_NE(std::string(text.begin(), text.end()).find("\nrows_per_direction=2\n"), std::string::npos)
        << std::string(text.begin(), text.end());
    for (const std::string& n : images_in(frames)) {
        fs::remove(frames.file(n));
    }
    const std::string g = work.file("g.dc6");
    test::RunResult r = run_pack(work, {frames.path, "-o", g, "--like", f, "-pal", pal});
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_NE(r.err.find("12 as they were, 0 encoded anew"), std::string::npos) << r.err;
    EXPECT_EQ(test::read_file(g), test::read_file(f));
}

// A sprite too large for one sheet of --max-size 64: four directions of three frames, each
// drawn at another place of the box, exported trimmed as sheet-0.png, sheet-1.png, sheet-2.png.
class SheetSets : public testing::Test {
protected:
    test::TempDir work;
    test::TempDir frames;
    std::string f;
    std::string pal;

    // what cellcut-export is given besides --sheet (@: the DC6 file)
    virtual std::vector<std::string> layout() const { return {"--max-size", "64", "--json", "--trim"}; }

    void SetUp() override {
        std::vector<test::Dc6Frame> twelve;
        for (int k = 0; k < 12; ++k) {
            twelve.push_back(test::frame_of(figure(40 + k % 3, 12 + k % 4, 1 + 7 * k), -(k % 5), -(k % 4)));
        }
        f = work.file("f.dc6");
        pal = work.file("p.pal");
        test::write_file(f, sprite_of(twelve, 4).build());
        test::write_file(pal, test::palette_file(distinct_colour));
        convert(frames, f, pal);
        std::vector<std::string> args{frames.path, "--sheet"};
        for (const std::string& a : layout()) {
            args.push_back(a == "@" ? f : a);
        }
        test::RunResult r = test::run_program(CELLCUT_EXPORT_BINARY, work, args, test::without_display());
        ASSERT_EQ(r.describe(), "exit status 0") << r.err;
        ASSERT_TRUE(fs::exists(frames.file("sheet-1.png")))
            << "the sprite takes one sheet: " << testing::PrintToString(test::names_in(frames.path));
        for (const std::string& n : images_in(frames)) {
            fs::remove(frames.file(n));
        }
    }

    test::RunResult pack(const std::string& g) {
        return run_pack(work, {frames.path, "-o", g, "--like", f, "-pal", pal});
    }
};

// The layouts of a set: trimmed cells placed by sheet-K.json, or the grids of sheet-K.txt
// alone.
struct SetLayout {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const SetLayout& c, std::ostream* out) {
    *out << c.name;
}

class SetTrips : public SheetSets, public testing::WithParamInterface<SetLayout> {
protected:
    std::vector<std::string> layout() const override { return GetParam().args; }
};

// One cell of one sheet of the set edited: the edit comes back in its frame, every other
// frame byte for byte.
TEST_P(SetTrips, AnEditedCellComesBackInItsFrame) {
    // the first drawn pixel of frame 7 (d0/f07 where the frames alone give the export no
    // shape), wherever its sheet is; its place in the frame written to where.txt
    run_pil("import glob, json, os\n"
            "def cells(d):\n"
            "    if os.path.exists(d + 'json'):\n"
            "        frames = json.load(open(d + 'json'))['frames']\n"
            "        for n, c in frames.items():\n"
            "            yield int(n.split('/f')[-1]), c['frame'], c['spriteSourceSize']\n"
            "        return\n"
            "    k = dict(l.split('=') for l in open(d + 'txt').read().split())\n"
            "    w, h, cols = int(k['cell_width']), int(k['cell_height']), int(k['columns'])\n"
            "    first, per = int(k['first_frame']), int(k.get('frames_per_direction', 0))\n"
            "    row = lambda n: n // per * -(-per // cols) + n % per // cols\n"
            "    for n in range(first, int(k['last_frame']) + 1):\n"
            "        at = n - first\n"
            "        c, l = (n % per % cols, row(n) - row(first)) if per else (at % cols, at // cols)\n"
            "        m, sp = int(k.get('margin', 0)), int(k.get('spacing', 0))\n"
            "        r = {'x': m + c * (w + sp), 'y': m + l * (h + sp), 'w': w, 'h': h}\n"
            "        yield n, r, {'x': 0, 'y': 0}\n"
            "for png in sorted(glob.glob(os.path.join(sys.argv[1], 'sheet-*.png'))):\n"
            "    c = [(r, s) for n, r, s in cells(png[:-3]) if n == 7]\n"
            "    if not c:\n"
            "        continue\n"
            "    r, s = c[0]\n"
            "    im = Image.open(png).convert('RGBA')\n"
            "    at = [(x, y) for y in range(r['h']) for x in range(r['w'])\n"
            "          if im.getpixel((r['x'] + x, r['y'] + y))[3] == 255][0]\n"
            "    im.putpixel((r['x'] + at[0], r['y'] + at[1]), (90, 165, 131, 255))\n"
            "    im.save(png)\n"
            "    open(sys.argv[2], 'w').write('%d %d' % (s['x'] + at[0], s['y'] + at[1]))\n",
            {frames.path, work.file("where.txt")});
    int x = -1;
    int y = -1;
    const Bytes where = test::read_file(work.file("where.txt"));
    ASSERT_EQ(std::sscanf(std::string(where.begin(), where.end()).c_str(), "%d %d", &x, &y), 2);
    const std::string g = work.file("g.dc6");
    test::RunResult r = pack(g);
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_NE(r.err.find("0 from TGA files, 12 from the sheet"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(".png (frame 7))\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("11 as they were, 1 encoded anew"), std::string::npos) << r.err;
    test::TempDir first;
    test::TempDir again;
    convert(first, f, pal);
    convert(again, g, pal);
    for (int k = 0; k < 12; ++k) {
        const std::string n = image_name(k, "tga");
        if (k != 7) {
            EXPECT_EQ(test::read_file(again.file(n)), test::read_file(first.file(n))) << n;
        }
    }
    const test::Image after = test::read_tga(test::read_file(again.file("out-007.tga"))).picture;
    EXPECT_EQ(after.at(x, y), distinct_colour(90));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetTrips,
    testing::Values(SetLayout{"trimmed_cells_of_the_json", {"--max-size", "64", "--json", "--trim"}},
                    SetLayout{"grids_of_the_text", {"--max-size", "64"}},
                    // two columns, each direction on two rows, two directions a sheet
                    SetLayout{"grids_of_directions_wrapped", {"--max-size", "100", "--like", "@"}}),
    [](const testing::TestParamInfo<SetLayout>& info) { return std::string(info.param.name); });

// A set that is not whole or does not agree with itself is refused with one line that
// names the file.
struct SetRefusal {
    const char* name;
    const char* script;  // Python with PIL run on the folder (sys.argv[1])
    const char* line;    // after "cellcut-pack: ", @ the folder
};

void PrintTo(const SetRefusal& c, std::ostream* out) {
    *out << c.name;
}

class SetRefusals : public SheetSets, public testing::WithParamInterface<SetRefusal> {};

TEST_P(SetRefusals, AreOneLineNamingTheFile) {
    const SetRefusal& c = GetParam();
    run_pil(std::string("import glob, json, os\nd = sys.argv[1]\n") + c.script, {frames.path});
    test::RunResult r = pack(work.file("g.dc6"));
    EXPECT_EQ(r.describe(), "exit status 1");
    std::string want = c.line;
    for (std::size_t at = want.find('@'); at != std::string::npos; at = want.find('@', at + 1)) {
        want.replace(at, 1, frames.path);
    }
    EXPECT_EQ(r.err, "cellcut-pack: " + want + "\n");
    EXPECT_FALSE(fs::exists(work.file("g.dc6")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetRefusals,
    testing::Values(
        SetRefusal{"a_sheet_missing", "os.remove(os.path.join(d, 'sheet-1.png'))\n",
                   "@/sheet-1.json describes sheet-1.png, which is not there"},
        SetRefusal{"a_sheet_in_another_case",
                   "os.rename(os.path.join(d, 'sheet-1.png'), os.path.join(d, 'SHEET-1.PNG'))\n",
                   "@/sheet-1.json describes sheet-1.png, which is not there (@/SHEET-1.PNG is: sheet names are in "
                   "lower case)"},
        SetRefusal{"the_last_sheet_missing_with_its_descriptions",
                   "last = len(glob.glob(os.path.join(d, 'sheet-*.png'))) - 1\n"
                   "for e in ('png', 'json', 'txt'):\n"
                   "    os.remove(os.path.join(d, 'sheet-%d.%s' % (last, e)))\n",
                   "@/sheet-0.json names sheet-2.json, which is not there"},
        SetRefusal{"the_first_sheet_missing_with_its_descriptions",
                   "for e in ('png', 'json', 'txt'):\n"
                   "    os.remove(os.path.join(d, 'sheet-0.%s' % e))\n",
                   "@/sheet-1.png is there without sheet-0.png: the set misses its first sheet"},
        SetRefusal{"sheets_of_other_shapes",
                   "p = os.path.join(d, 'sheet-2.json')\n"
                   "j = json.load(open(p))\n"
                   "j['meta']['framesPerDirection'] = 13\n"
                   "json.dump(j, open(p, 'w'))\n",
                   "@/sheet-2.json says 1 direction of 13 frames, and @/sheet-0.json 1 of 12"},
        SetRefusal{"a_description_missing",
                   "os.remove(os.path.join(d, 'sheet-1.json'))\nos.remove(os.path.join(d, 'sheet-1.txt'))\n",
                   "@/sheet-1.png is not read: no sheet-1.json or sheet-1.txt beside it says where its frames are"},
        SetRefusal{"a_frame_on_no_sheet",
                   "p = os.path.join(d, 'sheet-1.json')\n"
                   "j = json.load(open(p))\n"
                   "del j['frames'][sorted(j['frames'])[0]]\n"
                   "json.dump(j, open(p, 'w'))\n",
                   "frame 4 is on no sheet of @/sheet-0.png ... sheet-2.png (their descriptions say 1 direction of 12 "
                   "frames)"},
        SetRefusal{"two_sheets_claiming_one_frame",
                   "p0, p1 = os.path.join(d, 'sheet-0.json'), os.path.join(d, 'sheet-1.json')\n"
                   "j0, j1 = json.load(open(p0)), json.load(open(p1))\n"
                   "n = sorted(j1['frames'])[0]\n"
                   "j0['frames'][n] = dict(j0['frames'][sorted(j0['frames'])[0]])\n"
                   "json.dump(j0, open(p0, 'w'))\n",
                   "@/sheet-0.json and @/sheet-1.json both describe frame 4"},
        SetRefusal{"a_lone_sheet_beside_the_set",
                   "import shutil\nshutil.copy(os.path.join(d, 'sheet-0.png'), os.path.join(d, 'sheet.png'))\n"
                   "shutil.copy(os.path.join(d, 'sheet-0.json'), os.path.join(d, 'sheet.json'))\n",
                   "@ holds sheet.png and sheet-0.png ...: one sheet or one set is packed, move the other away"}),
    [](const testing::TestParamInfo<SetRefusal>& info) { return std::string(info.param.name); });

// Sheet files named in another letter case are not read, with a line each, as frame files
// in another case are not.
TEST_F(SheetSets, SheetNamesInAnotherCaseAreNamed) {
    for (const char* n : {"sheet-1.png", "sheet-1.json"}) {
        std::string upper = n;
        for (char& ch : upper) {
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        fs::rename(frames.file(n), frames.file(upper));
    }
    // the other sheets' frames, and TGA files of the rest
    test::TempDir tga;
    convert(tga, f, pal);
    for (const std::string& n : images_in(tga)) {
        fs::copy_file(tga.file(n), frames.file(n));
    }
    for (const char* n : {"sheet-0", "sheet-1", "sheet-2", "sheet-3", "sheet-4"}) {
        for (const char* e : {".png", ".json", ".txt"}) {
            fs::remove(frames.file(std::string(n) + e));
        }
    }
    fs::rename(frames.file("SHEET-1.PNG"), frames.file("SHEET.PNG"));
    fs::rename(frames.file("SHEET-1.JSON"), frames.file("Sheet.json"));
    test::RunResult r = pack(work.file("g.dc6"));
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    for (const char* n : {"SHEET.PNG", "Sheet.json"}) {
        std::string lower = n;
        for (char& ch : lower) {
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        EXPECT_NE(r.err.find("cellcut-pack: " + frames.file(n) + " is not read: frame names are in lower case (" +
                             lower + ")\n"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_NE(r.err.find("12 from TGA files, 0 from the original; 12 as they were"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------------------
// Edits

class Edits : public testing::Test {
protected:
    test::TempDir work;
    test::TempDir frames;
    std::string f;
    std::string pal;
    test::Dc6Builder dc6;

    void SetUp() override {
        // three frames in a box of 9 x 6, the sprite's origin at its pixel (4, 4)
        dc6 = sprite_of({with_after(test::frame_of({{1, 2, 3, 4}, {5, T, T, 6}, {7, 8, 9, 10}}, -4, 0), {0xCD, 0xCD, 0xCD}),
                         with_after(test::frame_of({{11, 12, 13}, {14, T, 15}, {16, 17, 18}}, -1, -1), {0xCD, 0xCD, 0xCD}),
                         with_after(test::frame_of({{21, 22}, {23, 24}}, 2, 1), {0xCD, 0xCD, 0xCD})});
        f = work.file("f.dc6");
        pal = work.file("p.pal");
        test::write_file(f, dc6.build());
        test::write_file(pal, test::palette_file(distinct_colour));
        convert(frames, f, pal);
    }

    test::RunResult pack(const std::string& g, std::vector<std::string> more = {}) {
        std::vector<std::string> args{frames.path, "-o", g, "--like", f, "-pal", pal};
        args.insert(args.end(), more.begin(), more.end());
        return run_pack(work, args);
    }
};

// Every drawn pixel of frame 1 recoloured to a colour no entry has, near entry 50: each
// comes back in index 50, the other frames as they were, and one line counts them.
TEST_F(Edits, ARecolouredFrameComesBackWithTheNearestIndices) {
    run_pil("im = Image.open(sys.argv[1]).convert('RGBA')\n"
            "im.putdata([(51, 204, 107, 255) if a else (r, g, b, a) for r, g, b, a in im.getdata()])\n"
            "im.save(sys.argv[2])\n",
            {frames.file("out-001.tga"), frames.file("out-001.png")});
    const std::string g = work.file("g.dc6");
    test::RunResult r = pack(g);
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_NE(r.err.find("cellcut-pack: " + frames.file("out-001.png") +
                         ": 8 pixels' colours are not in the palette: the nearest entries taken\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(": 3 frames (1 direction of 3): 1 from PNG files, 2 from TGA files, 0 from the original; "
                         "2 as they were, 1 encoded anew (out-001.png)\n"),
              std::string::npos)
        << r.err;
    // the frames left as they were keep their bytes, the three after their data included
    for (int32_t k : {0, 2}) {
        EXPECT_EQ(block_bytes(test::read_file(g), k, 3), block_bytes(test::read_file(f), k, 3)) << "frame " << k;
    }
    test::TempDir again;
    convert(again, g, pal);
    for (const char* n : {"out-000.tga", "out-002.tga"}) {
        EXPECT_EQ(test::read_file(again.file(n)), test::read_file(frames.file(n))) << n;
    }
    const test::Image before = test::read_tga(test::read_file(frames.file("out-001.tga"))).picture;
    const test::Image after = test::read_tga(test::read_file(again.file("out-001.tga"))).picture;
    ASSERT_EQ(after.width, before.width);
    ASSERT_EQ(after.height, before.height);
    int drawn = 0;
    for (int y = 0; y < before.height; ++y) {
        for (int x = 0; x < before.width; ++x) {
            const bool was_drawn = before.at(x, y).a == 255;
            drawn += was_drawn;
            const test::Rgba want = was_drawn ? test::Rgba{50, 205, 107, 255} : test::Rgba{0, 0, 0, 0};
            EXPECT_EQ(after.at(x, y), want) << x << "," << y;
        }
    }
    EXPECT_EQ(drawn, 8);
}

// Frame 2 drawn larger, to the left and above its rectangle: it gets the rectangle that
// holds it and its new pixels, the box stays, and the sprite's origin stays on its pixel
// in every image. Frame 0 painted over its own pixels keeps its rectangle.
TEST_F(Edits, AFrameDrawnLargerKeepsTheOriginOnItsPixel) {
    run_pil("im = Image.open(sys.argv[1]).convert('RGBA')\n"
            "im.putpixel((0, 0), (30, 225, 223, 255))\n"   // entry 30
            "im.putpixel((3, 4), (31, 224, 230, 255))\n"   // entry 31
            "im.save(sys.argv[2])\n"
            "im = Image.open(sys.argv[3]).convert('RGBA')\n"
            "im.putpixel((1, 3), (40, 215, 37, 255))\n"    // entry 40, inside frame 0
            "im.save(sys.argv[3])\n",
            {frames.file("out-002.tga"), frames.file("out-002.png"), frames.file("out-000.tga")});
    const std::string g = work.file("g.dc6");
    test::RunResult r = pack(g);
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_EQ(r.err.find("box"), std::string::npos) << r.err;

    std::FILE* file = std::fopen(g.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    dc6_file packed{};
    packed.name = g;
    ASSERT_EQ(test::read_and_say(file, packed), 0);
    std::fclose(file);
    // frame 2 was 2 x 2 at (2, 1), box pixels (6, 3) to (7, 4); it now reaches (0, 0)
    EXPECT_EQ(packed.dc6blockheader[2].width, 8);
    EXPECT_EQ(packed.dc6blockheader[2].height, 5);
    EXPECT_EQ(packed.dc6blockheader[2].offset_x, -4);
    EXPECT_EQ(packed.dc6blockheader[2].offset_y, 1);
    EXPECT_EQ(packed.dc6blockheader[0].width, 4);
    EXPECT_EQ(packed.dc6blockheader[0].height, 3);
    EXPECT_EQ(packed.dc6blockheader[0].offset_x, -4);
    EXPECT_EQ(packed.dc6blockheader[0].offset_y, 0);
    EXPECT_EQ(box_of_file(g), box_of_file(f));

    test::TempDir again;
    convert(again, g, pal);
    ASSERT_EQ(images_in(again), test::image_names(3));
    for (int k = 0; k < 3; ++k) {
        const std::string n = test::image_name(k);
        const std::string edited = k == 2 ? frames.file("out-002.png") : frames.file(n);
        EXPECT_EQ(test::read_tga(test::read_file(again.file(n))).picture.rgba, test::read_image(edited).rgba) << n;
    }
}

// Descriptors 0, 1 or 2 closed when the run starts: none of them becomes the packed file,
// which would then take the lines said about the frames; the file is the one packed with
// every descriptor open.
TEST_F(Edits, ClosedStandardDescriptorsNeverBecomeThePackedFile) {
    run_pil("im = Image.open(sys.argv[1]).convert('RGBA')\n"
            "im.putdata([(51, 204, 107, 255) if a else (r, g, b, a) for r, g, b, a in im.getdata()])\n"
            "im.save(sys.argv[2])\n",
            {frames.file("out-001.tga"), frames.file("out-001.png")});
    const std::string want = work.file("want.dc6");
    test::RunResult r = pack(want);
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    ASSERT_NE(r.err.find("not in the palette"), std::string::npos) << r.err;
    for (const char* closed : {"<&-", ">&-", "2>&-", "<&- >&- 2>&-"}) {
        const std::string g = work.file("g.dc6");
        std::vector<std::string> args{"-c", std::string("exec \"$0\" \"$@\" ") + closed, CELLCUT_PACK_BINARY,
                                      frames.path, "-o", g, "--like", f, "-pal", pal};
        r = test::run_program("/bin/sh", work, args, test::without_display());
        EXPECT_EQ(r.describe(), "exit status 0") << closed << ": " << r.err;
        const Bytes packed = test::read_file(g);
        EXPECT_EQ(std::string(packed.begin(), packed.end()).find("cellcut-pack"), std::string::npos) << closed;
        EXPECT_TRUE(packed == test::read_file(want)) << closed;
    }
}

// A pixel drawn in the box's last column, where no frame of the original reaches: the
// box grows by that column, and a line says so.
TEST_F(Edits, APixelInTheLastColumnWidensTheBox) {
    run_pil("im = Image.open(sys.argv[1]).convert('RGBA')\n"
            "im.putpixel((im.width - 1, 0), (30, 225, 223, 255))\n"
            "im.save(sys.argv[2])\n",
            {frames.file("out-001.tga"), frames.file("out-001.png")});
    const std::string g = work.file("g.dc6");
    test::RunResult r = pack(g);
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_NE(r.err.find("make it 10 x 6 (it was 9 x 6)"), std::string::npos) << r.err;
    const struct frame_box before = box_of_file(f);
    const struct frame_box after = box_of_file(g);
    EXPECT_EQ(after.min_x, before.min_x);
    EXPECT_EQ(after.min_y, before.min_y);
    EXPECT_EQ(after.width, before.width + 1);
}

// Frame 1 taken out of the folder comes back from the original, byte for byte, with the
// three bytes after its data; the summary counts it.
TEST_F(Edits, AFrameRemovedFromTheFolderComesBackFromTheOriginal) {
    fs::remove(frames.file("out-001.tga"));
    const std::string g = work.file("g.dc6");
    test::RunResult r = pack(g);
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_NE(r.err.find("1 from the original"), std::string::npos) << r.err;
    EXPECT_EQ(block_bytes(test::read_file(g), 1, 3), block_bytes(test::read_file(f), 1, 3));
    test::TempDir again;
    convert(again, g, pal);
    test::TempDir original;
    convert(original, f, pal);
    expect_same_images(original, again, "frame taken from the original");
}

// Frame 1 saved back under a name in upper case, as some editors and file systems save
// it: that file is no frame, the frame comes from the original, and a line says which
// file was not read and why.
TEST_F(Edits, AFrameSavedUnderAnUpperCaseNameIsNamedAsNotRead) {
    fs::rename(frames.file("out-001.tga"), frames.file("OUT-001.TGA"));
    const std::string g = work.file("g.dc6");
    test::RunResult r = pack(g);
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_EQ(r.err.rfind("cellcut-pack: " + frames.file("OUT-001.TGA") +
                              " is not read: frame names are in lower case (out-001.tga)\n",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("1 from the original"), std::string::npos) << r.err;
}

// An indexed PNG of the palette keeps its indices: a pixel moved to another entry of the
// same colour is a change, kept as it is.
TEST(EditsOfIndices, AnIndexedPngKeepsItsIndices) {
    test::TempDir work;
    test::TempDir frames;
    const std::string f = work.file("f.dc6");
    const std::string pal = work.file("p.pal");
    test::write_file(f, sprite_of({test::frame_of({{10, 11}, {12, T}}, 0, 0)}).build());
    test::write_file(pal, test::palette_file(duplicated_colour));
    convert(frames, f, pal);
    test::TempDir png;
    indexed_png_frames_by_pil(frames, png, pal);
    run_pil("im = Image.open(sys.argv[1])\n"
            "im.putpixel((1, 0), 201)\n"  // the colour of entry 11
            "im.save(sys.argv[1], transparency=im.info['transparency'])\n",
            {png.file("out-000.png")});
    const std::string g = work.file("g.dc6");
    test::RunResult r = run_pack(work, {png.path, "-o", g, "--like", f, "-pal", pal});
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_NE(r.err.find("1 encoded anew"), std::string::npos) << r.err;
    // data, bottom line first: {12}, then {10, 201}
    const Bytes block = block_bytes(test::read_file(g), 0, 1);
    ASSERT_GE(block.size(), 32u);
    EXPECT_EQ(Bytes(block.begin() + 32, block.end()), (Bytes{0x01, 12, 0x80, 0x02, 10, 201, 0x80, 0xEE, 0xEE, 0xEE}));
}

// f.dc6, two frames of two pixels (entries 10 to 13), and its palette p.pal in `work`,
// converted into `frames`.
struct TwoFrames {
    test::TempDir work;
    test::TempDir frames;
    const std::string f = work.file("f.dc6");
    const std::string pal = work.file("p.pal");

    TwoFrames() {
        test::write_file(f, sprite_of({test::frame_of({{10, 11}}, 0, 0), test::frame_of({{12, 13}}, 0, 0)}).build());
        test::write_file(pal, test::palette_file(distinct_colour));
        convert(frames, f, pal);
    }
};

// A frame there as a TGA and a PNG file is chosen by what they show, never by which was
// saved last: the TGA is made the newer file in every row.
struct BothCase {
    const char* name;
    int tga_entry;  // the palette entry pixel (0, 0) is painted with in the TGA, 0: left as it was
    int png_entry;  // the same for the PNG made from the converted TGA
    bool like;
    int expected;      // the palette entry of pixel (0, 0) packed, -1: refused
    const char* said;  // a part of what is said
};

void PrintTo(const BothCase& c, std::ostream* out) {
    *out << c.name;
}

class BothKinds : public testing::TestWithParam<BothCase> {};

TEST_P(BothKinds, TheFileThatShowsTheEditIsRead) {
    const BothCase& c = GetParam();
    const TwoFrames sprite;
    const test::TempDir& work = sprite.work;
    const test::TempDir& frames = sprite.frames;
    const std::string tga = frames.file("out-000.tga");
    const std::string png = frames.file("out-000.png");
    const std::string paint = "im = Image.open(sys.argv[1]).convert('RGBA')\n"
                              "e = int(sys.argv[3])\n"
                              "if e: im.putpixel((0, 0), (e, 255 - e, (7 * e + 13) % 256, 255))\n"
                              "im.save(sys.argv[2])\n";
    run_pil(paint, {tga, png, std::to_string(c.png_entry)});
    run_pil(paint, {tga, tga, std::to_string(c.tga_entry)});
    struct utimbuf older {1000, 1000};
    struct utimbuf newer {2000, 2000};
    ASSERT_EQ(utime(png.c_str(), &older), 0);
    ASSERT_EQ(utime(tga.c_str(), &newer), 0);
    const std::string g = work.file("g.dc6");
    std::vector<std::string> args{frames.path, "-o", g, "-pal", sprite.pal};
    if (c.like) {
        args.insert(args.end(), {"--like", sprite.f});
    }
    test::RunResult r = run_pack(work, args);
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    if (c.expected < 0) {
        EXPECT_EQ(r.describe(), "exit status 1");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(tga), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(png), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(g));
        return;
    }
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    test::TempDir again;
    convert(again, g, sprite.pal);
    const test::Image im = test::read_tga(test::read_file(again.file("out-000.tga"))).picture;
    EXPECT_EQ(im.at(0, 0), distinct_colour(c.expected));
    EXPECT_EQ(im.at(1, 0), distinct_colour(11));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BothKinds,
    testing::Values(
        BothCase{"the_same_picture", 0, 0, false, 10, "0 from PNG files, 2 from TGA files"},
        BothCase{"the_same_edit", 50, 50, false, 50, "0 from PNG files, 2 from TGA files"},
        BothCase{"different_pictures", 0, 50, false, -1, "are two different pictures of frame 0"},
        BothCase{"the_png_edited_the_tga_newer", 0, 50, true, 50, "out-000.png taken for frame 0: it differs from"},
        BothCase{"the_tga_edited", 60, 0, true, 60, "out-000.tga taken for frame 0: it differs from"},
        BothCase{"both_edited_alike", 60, 60, true, 60, "0 from PNG files, 2 from TGA files, 0 from the original"},
        BothCase{"both_edited_apart", 60, 50, true, -1, "differ from each other and from frame 0 of"}),
    [](const testing::TestParamInfo<BothCase>& info) { return std::string(info.param.name); });

// A frame saved in a format that is not read, older than the file the frame is read from,
// is named in a line, and the packing goes on.
TEST(UnreadFormats, AnOlderSaveIsNamedAndPassedOver) {
    const TwoFrames sprite;
    const std::string jpg = sprite.frames.file("out-001.jpg");
    test::write_file(jpg, {0xFF, 0xD8, 0xFF});
    struct utimbuf older {1000, 1000};
    ASSERT_EQ(utime(jpg.c_str(), &older), 0);
    const std::string g = sprite.work.file("g.dc6");
    test::RunResult r = run_pack(sprite.work, {sprite.frames.path, "-o", g, "--like", sprite.f, "-pal", sprite.pal});
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_NE(r.err.find("cellcut-pack: " + jpg +
                         " is not read (JPG files are not; a frame is read from TGA, PNG, BMP and PCX files)\n"),
              std::string::npos)
        << r.err;
}

// -o may name the original: it is read whole before the new file takes its name.
TEST(Destination, MayBeTheOriginalItself) {
    const TwoFrames sprite;
    const test::TempDir& work = sprite.work;
    const test::TempDir& frames = sprite.frames;
    const std::string& f = sprite.f;
    const std::string& pal = sprite.pal;
    run_pil("im = Image.open(sys.argv[1]).convert('RGBA')\n"
            "im.putpixel((1, 0), (60, 195, 177, 255))\n"  // entry 60
            "im.save(sys.argv[1])\n",
            {frames.file("out-001.tga")});
    fs::remove(frames.file("out-000.tga"));
    test::RunResult r = run_pack(work, {frames.path, "-o", f, "--like", f, "-pal", pal});
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_EQ(test::names_in(work.path), (std::vector<std::string>{"f.dc6", "p.pal"}));
    test::TempDir again;
    convert(again, f, pal);
    const test::Image im0 = test::read_tga(test::read_file(again.file("out-000.tga"))).picture;
    const test::Image im1 = test::read_tga(test::read_file(again.file("out-001.tga"))).picture;
    EXPECT_EQ(im0.at(1, 0), (test::Rgba{11, 244, static_cast<uint8_t>((7 * 11 + 13) % 256), 255}));
    EXPECT_EQ(im1.at(1, 0), (test::Rgba{60, 195, static_cast<uint8_t>((7 * 60 + 13) % 256), 255}));
}

// Relative paths from the folder the file goes to, and the hidden file a killed run left
// there under the name (where files are written under a hidden name): it is removed, and
// the hidden files of other names are left.
TEST(Destination, TakesAwayWhatAKilledRunLeftForItsName) {
    const TwoFrames sprite;
    const test::TempDir& work = sprite.work;
    const std::string frames = "../" + fs::path(sprite.frames.path).filename().string();
    test::write_file(work.file(".g.dc6.4000001"), Bytes(100, 7));  // no process holds it
    test::write_file(work.file(".h.dc6.4000001"), Bytes(100, 7));
    test::RunSettings settings = test::without_display();
    settings.extra_env.push_back("CELLCUT_TEST_NO_TMPFILE=1");
    test::RunResult r = run_pack(work, {frames, "-o", "g.dc6", "-pal", "p.pal", "--like", "f.dc6"}, settings);
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_EQ(r.err, "cellcut-pack: wrote g.dc6: 2 frames (1 direction of 2): 0 from PNG files, 2 from TGA files, "
                     "0 from the original; 2 as they were, 0 encoded anew\n");
    EXPECT_EQ(test::names_in(work.path), (std::vector<std::string>{".h.dc6.4000001", "f.dc6", "g.dc6", "p.pal"}));
}

// An empty frame without --like: a 1 x 1 frame at the corner of what the others span, so
// that the box does not grow.
TEST(EmptyFrames, AreOnePixelFramesThatWidenNothing) {
    test::TempDir work;
    test::TempDir frames;
    const std::string f = work.file("f.dc6");
    const std::string pal = work.file("p.pal");
    test::write_file(f, sprite_of({test::frame_of({{10, 11}, {12, 13}}, 3, 3), test::frame_of({{T}}, -20, -20),
                                   test::frame_of({{14}}, 4, 4)})
                            .build());
    test::write_file(pal, test::palette_file(distinct_colour));
    convert(frames, f, pal);
    const std::string g = work.file("g.dc6");
    test::RunResult r = run_pack(work, {frames.path, "-o", g, "-pal", pal, "--origin", "20,21"});
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    std::FILE* file = std::fopen(g.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    dc6_file packed{};
    packed.name = g;
    ASSERT_EQ(test::read_and_say(file, packed), 0);
    const dc6_block_header empty = packed.dc6blockheader[1];
    EXPECT_EQ(empty.width, 1);
    EXPECT_EQ(empty.height, 1);
    EXPECT_EQ(empty.offset_x, 3);
    EXPECT_EQ(empty.offset_y, 2);
    Bytes data;
    EXPECT_EQ(test::read_frame_and_say(file, packed, 1, data), 0);
    EXPECT_EQ(data, Bytes{0x80});
    std::fclose(file);
    const struct frame_box b = box_of_file(g);
    EXPECT_EQ(b.min_x, 3);
    EXPECT_EQ(b.min_y, 1);
    EXPECT_EQ(b.width, 3);
    EXPECT_EQ(b.height, 4);
}

// ---------------------------------------------------------------------------------------
// Frames packed on several threads

// A run of cellcut-pack with CELLCUT_JOBS set: its status, what it said and the file.
struct JobsRun {
    std::string status;
    std::string err;
    Bytes file;
};

JobsRun pack_with_jobs(const test::TempDir& work, std::vector<std::string> args, int jobs) {
    const std::string out = work.file("jobs.dc6");
    std::error_code ignored;
    fs::remove(out, ignored);
    args.insert(args.begin() + 1, {"-o", out});
    test::RunSettings settings = test::without_display();
    settings.extra_env.push_back("CELLCUT_JOBS=" + std::to_string(jobs));
    test::RunResult r = run_pack(work, args, settings);
    JobsRun run{r.describe(), r.err, {}};
    if (fs::exists(out)) {
        run.file = test::read_file(out);
    }
    return run;
}

// Changes pixels of a TGA frame as cellcut writes it (32 bits, no colour map): every
// third drawn pixel off the palette by two steps of green, every 17th drawn one
// semi-transparent and every 19th transparent one nearly so.
void edit_tga_frame(const std::string& path) {
    Bytes b = test::read_file(path);
    ASSERT_GT(b.size(), 18u);
    for (size_t k = 18, p = 0; k + 4 <= b.size(); k += 4, ++p) {
        if (b[k + 3] == 255 && p % 3 == 0) {
            b[k + 1] = static_cast<uint8_t>(b[k + 1] < 128 ? b[k + 1] + 2 : b[k + 1] - 2);
        }
        if (b[k + 3] == 255 && p % 17 == 0) {
            b[k + 3] = 200;
        } else if (b[k + 3] == 0 && p % 19 == 0) {
            b[k + 3] = 60;
        }
    }
    test::write_file(path, b);
}

class Threads : public testing::Test {
protected:
    test::TempDir work;
    test::TempDir frames;
    std::string f;
    std::string pal;

    void SetUp() override {
        // 48 frames of different sizes and places in 4 directions, some empty
        std::vector<test::Dc6Frame> list;
        for (int i = 0; i < 48; ++i) {
            list.push_back(i % 13 == 6 ? test::frame_of({}, 1, 1)
                                       : test::frame_of(figure(5 + i % 9, 4 + i % 7, 1 + i * 3 % 200), i % 5 - 4,
                                                        i % 4 + 2));
        }
        test::Dc6Builder dc6 = sprite_of(list, 4);
        f = work.file("f.dc6");
        pal = work.file("p.pal");
        test::write_file(f, dc6.build());
        test::write_file(pal, test::palette_file(distinct_colour));
        convert(frames, f, pal);
        // edited frames, frames as PNG files and a frame of another palette's PNG
        for (int i = 1; i < 48; i += 4) {
            edit_tga_frame(frames.file(image_name(i)));
        }
        for (int i : {9, 22, 35}) {
            test::ProcessResult r = run_tool("convert", {frames.file(image_name(i)), "-auto-orient", "PNG32:" +
                                                         frames.file(image_name(i, "png"))});
            ASSERT_EQ(r.status, 0) << test::process_failure("convert", r);
            fs::remove(frames.file(image_name(i)));
        }
        test::ProcessResult r = run_tool("convert", {frames.file(image_name(14)), "-auto-orient",
                                                     "PNG8:" + frames.file(image_name(14, "png"))});
        ASSERT_EQ(r.status, 0) << test::process_failure("convert", r);
        fs::remove(frames.file(image_name(14)));
    }

    // The same file and the same lines with 1, 2 and 8 threads.
    void expect_same_with_every_count(const std::vector<std::string>& args, const std::string& status) {
        const JobsRun one = pack_with_jobs(work, args, 1);
        ASSERT_EQ(one.status, status) << one.err;
        for (int jobs : {2, 8}) {
            const JobsRun more = pack_with_jobs(work, args, jobs);
            EXPECT_EQ(more.status, one.status) << jobs << " threads";
            EXPECT_EQ(more.err, one.err) << jobs << " threads";
            EXPECT_TRUE(more.file == one.file) << jobs << " threads: another file";
        }
    }
};

TEST_F(Threads, GiveTheSameFileAndLinesWithTheOriginal) {
    for (int i : {4, 30, 47}) {
        fs::remove(frames.file(image_name(i)));
    }
    const JobsRun one = pack_with_jobs(work, {frames.path, "-pal", pal, "--like", f}, 1);
    ASSERT_EQ(one.status, "exit status 0") << one.err;
    // every edited frame said in the order of the frames, then the summary
    std::vector<std::string> said;
    for (size_t from = 0; from < one.err.size();) {
        const size_t end = one.err.find('\n', from);
        said.push_back(one.err.substr(from, end - from));
        from = end + 1;
    }
    ASSERT_EQ(said.size(), 13u) << one.err;
    for (size_t k = 0; k + 1 < said.size(); ++k) {
        const std::string tga = image_name(1 + 4 * static_cast<int>(k));
        EXPECT_NE(said[k].find(tga.substr(0, tga.size() - 3)), std::string::npos) << said[k];  // TGA or PNG
    }
    EXPECT_NE(said.back().find("3 from the original"), std::string::npos) << said.back();
    expect_same_with_every_count({frames.path, "-pal", pal, "--like", f}, "exit status 0");
}

TEST_F(Threads, GiveTheSameFileAndLinesWithoutTheOriginal) {
    expect_same_with_every_count({frames.path, "-pal", pal, "--origin", "4,5", "--directions", "4"}, "exit status 0");
}

// Two frames that cannot be read: the first of them is the one refused, after the lines
// of the frames before it and none of those after, whatever the number of threads.
TEST_F(Threads, RefuseTheFirstFrameThatFailsAfterTheLinesBeforeIt) {
    // a 9 x 9 picture of two bytes: damaged
    test::write_file(frames.file(image_name(26)), test::tga_header(0, 2, 0, 0, 9, 9, 32, 8, {1, 2}));
    test::write_file(frames.file(image_name(38)), Bytes{1, 2, 3});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{frames.path, "-pal", pal, "--like", f},
          std::vector<std::string>{frames.path, "-pal", pal, "--origin", "4,5", "--directions", "4"}}) {
        const JobsRun one = pack_with_jobs(work, args, 1);
        ASSERT_EQ(one.status, "exit status 1") << one.err;
        EXPECT_TRUE(one.file.empty());
        const std::string refusal = "cellcut-pack: " + frames.file(image_name(26)) + ": damaged or cut short\n";
        ASSERT_GE(one.err.size(), refusal.size());
        EXPECT_EQ(one.err.substr(one.err.size() - refusal.size()), refusal) << one.err;
        EXPECT_NE(one.err.find(image_name(25) + ": "), std::string::npos) << one.err;
        EXPECT_EQ(one.err.find(image_name(29) + ": "), std::string::npos) << one.err;
        EXPECT_EQ(one.err.find(image_name(38)), std::string::npos) << one.err;
        expect_same_with_every_count(args, "exit status 1");
    }
}

// ---------------------------------------------------------------------------------------
// An unchanged sprite packed with --like is its original, byte for byte, whatever its
// blocks are followed by and however its frames are encoded

// The data of a frame written as no encoder writes it, drawing `rows` all the same: an
// empty run and a skip of none before every line, every pixel a run of its own, a
// transparent pixel a skip of one, a run past the right edge at the end of each line.
Bytes unusual_data(const Rows& rows) {
    Bytes data;
    for (auto line = rows.rbegin(); line != rows.rend(); ++line) {
        data.insert(data.end(), {0x00, 0x00});
        for (int v : *line) {
            if (v == T) {
                data.push_back(0x81);
            } else {
                data.insert(data.end(), {0x01, static_cast<uint8_t>(v), 0x00});
            }
        }
        data.insert(data.end(), {0x02, 99, 98, 0x80});  // past the edge: drawn nowhere
    }
    return data;
}

test::Dc6Frame unusual(const Rows& rows, int32_t x, int32_t y) {
    test::Dc6Frame f = test::frame_of(rows, x, y);
    f.data = unusual_data(rows);
    return f;
}

struct Original {
    const char* name;
    test::Dc6Builder dc6;
};

void PrintTo(const Original& o, std::ostream* out) {
    *out << o.name;
}

std::vector<Original> originals() {
    using test::frame_of;
    const Bytes ee{0xEE, 0xEE, 0xEE};
    Bytes gap(300);
    for (std::size_t k = 0; k < gap.size(); ++k) {
        gap[k] = static_cast<uint8_t>(k * 37 + 5);
    }
    const Rows a = figure(6, 4, 10);
    const Rows b = {{1, T, 2}, {T, 3, T}};
    const Rows c = {{7}};
    return {
        {"three_terminator_bytes",
         sprite_of({with_after(frame_of(a, -2, 3), ee), with_after(frame_of(b, 1, 1), ee), with_after(frame_of(c, 0, 0), ee)})},
        {"no_bytes_after_the_blocks", sprite_of({frame_of(a, -2, 3), frame_of(b, 1, 1), frame_of(c, 0, 0)})},
        {"other_bytes_after_the_blocks",
         sprite_of({with_after(frame_of(a, -2, 3), {0xCD, 0xCD, 0xCD}), with_after(frame_of(b, 1, 1), {0x07}),
                    with_after(frame_of(c, 0, 0), {0x01, 0x02, 0x03, 0x04, 0x05})})},
        {"a_gap_between_blocks",
         sprite_of({with_after(frame_of(a, -2, 3), ee), with_after(frame_of(b, 1, 1), gap), frame_of(c, 0, 0)})},
        {"bytes_after_the_last_block", sprite_of({frame_of(a, -2, 3), frame_of(b, 1, 1), with_after(frame_of(c, 0, 0), gap)})},
        // the frames are the same pictures as their conversions, whose encoding differs
        {"frames_encoded_as_no_encoder_does",
         sprite_of({with_after(unusual(a, -2, 3), ee), unusual(b, 1, 1), with_after(unusual(c, 0, 0), {0x80})})},
        {"directions", sprite_of({frame_of(a, -2, 3), with_after(unusual(b, 1, 1), {0x44}), frame_of(c, 0, 0),
                                  with_after(frame_of(b, 2, 2), gap)},
                                 2)},
        // frames beyond 2,000,000 pixels from the origin, where cellcut's box reaches back
        // to that distance: the box stays what it was
        {"frames_far_right_and_below", sprite_of({frame_of(a, 2000010, 2000020), frame_of(b, 2000013, 2000018)})},
        {"frames_far_left_and_above", sprite_of({frame_of(a, -2000030, -2000010), frame_of(c, -2000012, -2000013)})},
    };
}

class PackedBack : public testing::TestWithParam<Original> {};

// Converted by cellcut and packed again with --like, from every frame or from some with
// the others taken from the original: the very file.
TEST_P(PackedBack, IsTheOriginalByteForByte) {
    test::TempDir work;
    test::TempDir frames;
    const std::string f = work.file("f.dc6");
    const std::string pal = work.file("p.pal");
    const Bytes original = GetParam().dc6.build();
    test::write_file(f, original);
    test::write_file(pal, test::palette_file(distinct_colour));
    convert(frames, f, pal);
    const std::size_t count = images_in(frames).size();
    for (bool all : {true, false}) {
        SCOPED_TRACE(all ? "every frame in the folder" : "frame 1 taken from the original");
        if (!all) {
            fs::remove(frames.file(image_name(1)));
        }
        const std::string g = work.file("g.dc6");
        test::RunResult r = run_pack(work, {frames.path, "-o", g, "--like", f, "-pal", pal});
        ASSERT_EQ(r.describe(), "exit status 0") << r.err;
        EXPECT_NE(r.err.find(std::to_string(count) + " as they were, 0 encoded anew"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("box"), std::string::npos) << r.err;
        const Bytes packed = test::read_file(g);
        EXPECT_EQ(packed.size(), original.size());
        for (std::size_t k = 0; k < packed.size() && k < original.size(); ++k) {
            if (packed[k] != original[k]) {
                ADD_FAILURE() << "first byte that differs: " << k;
                break;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PackedBack, testing::ValuesIn(originals()),
                         [](const testing::TestParamInfo<Original>& info) { return std::string(info.param.name); });

// The bundled sample, whose blocks have no bytes after them, packs back into itself.
TEST(PackedBack, TheSampleIsItself) {
    const std::string examples = std::string(CELLCUT_SOURCE_DIR) + "/examples/";
    test::TempDir work;
    test::TempDir frames;
    convert(frames, examples + "hero.dc6", examples + "hero.pal");
    const std::string g = work.file("g.dc6");
    test::RunResult r = run_pack(work, {frames.path, "-o", g, "--like", examples + "hero.dc6", "-pal", examples + "hero.pal"});
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_TRUE(test::read_file(g) == test::read_file(examples + "hero.dc6"));
}

// Frames of random data that no encoder writes (empty runs, runs past the right edge and
// more after them, lines split into runs of one pixel, more lines than the frame has, no
// last end of line), each the same picture as its conversion: cellcut-pack finds every
// one unchanged and keeps its block, so the sprite packs back into itself.
TEST(PackedBack, RandomFramesOfUnusualDataAreKeptAsTheyAre) {
    const uint32_t seed = 26;
    uint32_t state = seed;
    auto below = [&state](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    test::Dc6Builder b;
    std::vector<std::string> described;
    for (int k = 0; k < 200; ++k) {
        test::Dc6Frame f;
        f.width = static_cast<int32_t>(1 + below(9));
        f.height = static_cast<int32_t>(1 + below(6));
        f.offset_x = static_cast<int32_t>(below(7)) - 3;
        f.offset_y = static_cast<int32_t>(below(7)) - 3 + f.height;
        Bytes data;
        const uint32_t lines = static_cast<uint32_t>(f.height) + below(4);
        for (uint32_t y = 0; y < lines; ++y) {
            for (uint32_t piece = below(6); piece > 0; --piece) {
                switch (below(4)) {
                case 0:
                    data.insert(data.end(), 1 + below(3), 0x00);
                    break;
                case 1:
                    data.push_back(static_cast<uint8_t>(0x81 + below(static_cast<uint32_t>(f.width) + 1)));
                    break;
                case 2: {
                    const uint32_t n = 1 + below(static_cast<uint32_t>(f.width) + 3);
                    data.push_back(static_cast<uint8_t>(n));
                    for (uint32_t p = 0; p < n; ++p) {
                        data.push_back(static_cast<uint8_t>(below(256)));
                    }
                    break;
                }
                default:
                    for (uint32_t p = 1 + below(3); p > 0; --p) {
                        data.insert(data.end(), {0x01, static_cast<uint8_t>(below(256))});
                    }
                    break;
                }
            }
            if (y + 1 < lines || below(3) != 0) {
                data.push_back(0x80);
            }
        }
        f.data = data;
        f.after = below(2) ? Bytes{} : Bytes{0xEE, 0xEE, 0xEE};
        b.add(f);
    }
    test::TempDir work;
    test::TempDir frames;
    const std::string f = work.file("f.dc6");
    const std::string pal = work.file("p.pal");
    const Bytes original = b.build();
    test::write_file(f, original);
    test::write_file(pal, test::palette_file(distinct_colour));
    convert(frames, f, pal);
    const std::string g = work.file("g.dc6");
    test::RunResult r = run_pack(work, {frames.path, "-o", g, "--like", f, "-pal", pal});
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    const Bytes packed = test::read_file(g);
    for (int32_t i = 0; i < 200; ++i) {
        if (block_bytes(packed, i, 200) != block_bytes(original, i, 200)) {
            const test::Dc6Frame& frame = b.frames[static_cast<std::size_t>(i)];
            std::string hex;
            for (uint8_t byte : *frame.data) {
                char two[4];
                std::snprintf(two, sizeof two, " %02X", byte);
                hex += two;
            }
            ADD_FAILURE() << "seed " << seed << ", frame " << i << " (" << frame.width << " x " << frame.height
                          << ") is not kept as it was; its data:" << hex;
            break;
        }
    }
    EXPECT_NE(r.err.find("200 as they were, 0 encoded anew"), std::string::npos) << r.err;
}

// Whether two files hold the same bytes, read a megabyte at a time.
bool same_bytes(const std::string& a, const std::string& b) {
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa && fb;
    std::vector<char> pa(1 << 20), pb(1 << 20);
    while (same) {
        const std::size_t na = std::fread(pa.data(), 1, pa.size(), fa);
        const std::size_t nb = std::fread(pb.data(), 1, pb.size(), fb);
        same = na == nb && std::equal(pa.begin(), pa.begin() + static_cast<std::ptrdiff_t>(na), pb.begin());
        if (na == 0) {
            break;
        }
    }
    for (std::FILE* file : {fa, fb}) {
        if (file) {
            std::fclose(file);
        }
    }
    return same;
}

// A block of a quarter of a gigabyte in a sparse original (a few kilobytes on disk),
// copied as it is under an address space a quarter as large: it is read and written a
// piece at a time.
TEST(PackedBack, ALargeBlockIsCopiedInPieces) {
    if (test::sanitized_build) {
        GTEST_SKIP() << "a limit of the address space needs a build without the sanitizers";
    }
    test::TempDir work;
    test::TempDir frames;
    const std::string f = work.file("f.dc6");
    const std::string pal = work.file("p.pal");
    test::Dc6Builder b = sprite_of({test::frame_of({{1, 2}, {3, 4}}, 0, 0), test::frame_of({{5}}, 1, -1)});
    b.frames[1].length = 250000000;  // its data, then zeros: empty runs
    test::write_file(f, b.build());
    ASSERT_EQ(truncate(f.c_str(), off_t{250000000} + 200), 0);
    test::write_file(pal, test::palette_file(distinct_colour));
    convert(frames, f, pal);
    test::RunSettings settings = test::without_display();
    settings.limits.push_back({RLIMIT_AS, uint64_t{64} << 20});
    settings.extra_env.push_back("CELLCUT_JOBS=1");
    const std::string g = work.file("g.dc6");
    test::RunResult r = run_pack(work, {frames.path, "-o", g, "--like", f, "-pal", pal}, settings);
    ASSERT_EQ(r.describe(), "exit status 0") << r.err;
    EXPECT_NE(r.err.find("2 as they were"), std::string::npos) << r.err;
    EXPECT_TRUE(same_bytes(g, f));
}

// ---------------------------------------------------------------------------------------
// Refusals: one line, status 1, nothing written

struct Refusal {
    const char* name;
    std::function<void(const test::TempDir& work, const test::TempDir& frames)> prepare;
    std::vector<std::string> args;  // after DIR; "@" is replaced by the work folder
    std::string line;               // a part of the line; "@" is replaced by the work folder
    uint64_t file_size_limit = 0;   // RLIMIT_FSIZE for the run, when not 0
    // RLIMIT_AS for the run, when not 0; the sanitizers' reservations take more address
    // space than such a limit leaves, so the row needs a plain build
    uint64_t address_space_limit = 0;
    std::vector<std::string> env = {};  // NAME=VALUE for the run
};

void PrintTo(const Refusal& c, std::ostream* out) {
    *out << c.name;
}

class Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Refusals, SayOneLineAndWriteNothing) {
    const Refusal& c = GetParam();
    if (c.address_space_limit && test::sanitized_build) {
        GTEST_SKIP() << "a limit of the address space needs a build without the sanitizers";
    }
    test::TempDir work;
    test::TempDir frames;
    test::write_file(work.file("f.dc6"),
                     sprite_of({test::frame_of({{1, 2}, {3, 4}}, 0, 0), test::frame_of({{5, 6}, {7, T}}, 0, 0),
                                test::frame_of({{T, 8}}, 1, -1)})
                         .build());
    test::write_file(work.file("p.pal"), test::palette_file(distinct_colour));
    convert(frames, work.file("f.dc6"), work.file("p.pal"));
    if (c.prepare) {
        c.prepare(work, frames);
    }
    std::vector<std::string> args{frames.path};
    for (const std::string& a : c.args) {
        args.push_back(a[0] == '@' ? work.path + a.substr(1) : a);
    }
    const std::vector<std::string> before = test::names_in(work.path);
    test::RunSettings settings = test::without_display();
    settings.extra_env = c.env;
    if (c.file_size_limit) {
        settings.limits.push_back({RLIMIT_FSIZE, c.file_size_limit});
    }
    if (c.address_space_limit) {
        settings.limits.push_back({RLIMIT_AS, c.address_space_limit});
    }
    settings.extra_env.insert(settings.extra_env.end(), c.env.begin(), c.env.end());
    test::RunResult r = run_pack(work, args, settings);
    EXPECT_EQ(r.describe(), "exit status 1");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("cellcut-pack: ", 0), 0u) << r.err;
    std::string line = c.line;
    for (std::size_t at; (at = line.find('@')) != std::string::npos;) {
        line.replace(at, 1, work.path);
    }
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_EQ(test::names_in(work.path), before);
}

void write_bytes(const std::string& path, Bytes bytes) {
    test::write_file(path, bytes);
}

// fs.dc6 beside f.dc6: a skill frame two columns left of the body's frames, which widens
// the box of a run with -skill from 4 x 3 to 6 x 3.
void write_skill_file(const test::TempDir& work) {
    test::write_file(work.file("fs.dc6"), sprite_of({test::frame_of({{9}}, -2, 0)}).build());
}

// f.dc6 of the table again, frame 2 claiming `length` bytes of data, the file made
// `size` bytes long (sparse: what lies past the blocks reads as zeros), and frame 2's
// image taken out of the folder, so that its block is copied from the original.
void lengthen_original(const test::TempDir& work, const test::TempDir& frames, int32_t length, off_t size) {
    test::Dc6Builder b = sprite_of({test::frame_of({{1, 2}, {3, 4}}, 0, 0), test::frame_of({{5, 6}, {7, T}}, 0, 0),
                                    test::frame_of({{T, 8}}, 1, -1)});
    if (length > 0) {
        b.frames[2].length = length;
    }
    test::write_file(work.file("f.dc6"), b.build());
    ASSERT_EQ(truncate(work.file("f.dc6").c_str(), size), 0);
    fs::remove(frames.file(image_name(2)));
}

// The header of a TGA of 65535 x 65535 at 32 bits, and no pixels.
Bytes huge_tga_header() {
    return test::tga_header(0, 2, 0, 0, 65535, 65535, 32, 8);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    testing::Values(
        Refusal{"missing_palette", {}, {"-o", "@/g.dc6", "-pal", "@/none.pal"}, "can't open palette : "},
        Refusal{"short_palette",
                [](const test::TempDir& w, const test::TempDir&) { write_bytes(w.file("short.pal"), Bytes(700, 9)); },
                {"-o", "@/g.dc6", "-pal", "@/short.pal"},
                "holds 700 bytes, fewer than the 768"},
        Refusal{"no_frames",
                [](const test::TempDir&, const test::TempDir& d) {
                    for (const std::string& n : images_in(d)) {
                        fs::remove(d.file(n));
                    }
                },
                {"-o", "@/g.dc6", "-pal", "@/p.pal"},
                "no frames in "},
        // the origin 3,000,000 pixels past the frames: cellcut's box reaches from them back
        // to 2,000,000 from its origin, far more than it extracts
        Refusal{"an_origin_far_from_the_frames",
                {},
                {"-o", "@/g.dc6", "-pal", "@/p.pal", "--origin", "-3000000,-3000000"},
                "the frames would span a box of 1000004 x 1000003 pixels, too large for cellcut to convert"},
        Refusal{"an_origin_far_from_the_frames_upwards",
                {},
                {"-o", "@/g.dc6", "-pal", "@/p.pal", "--origin", "-3000000,3000000"},
                "the frames would span a box of 1000004 x 1000001 pixels, too large for cellcut to convert"},
        Refusal{"no_folder", [](const test::TempDir&, const test::TempDir& d) { fs::remove_all(d.path); },
                {"-o", "@/g.dc6", "-pal", "@/p.pal"}, "can't read the folder "},
        Refusal{"frames_of_different_sizes",
                [](const test::TempDir&, const test::TempDir& d) {
                    test::ProcessResult r =
                        run_tool("convert", {d.file("out-001.tga"), "-auto-orient", "-crop", "2x2+0+0", d.file("out-001.png")});
                    ASSERT_EQ(r.status, 0) << r.err;
                },
                {"-o", "@/g.dc6", "-pal", "@/p.pal"},
                "out-001.png is 2 x 2, and the frames are 4 x 3"},
        Refusal{"a_gap_without_like",
                [](const test::TempDir&, const test::TempDir& d) { fs::remove(d.file("out-001.tga")); },
                {"-o", "@/g.dc6", "-pal", "@/p.pal"},
                "frame 1 is missing (out-001.tga or out-001.png)"},
        Refusal{"more_frames_than_the_original",
                [](const test::TempDir&, const test::TempDir& d) {
                    fs::copy_file(d.file("out-000.tga"), d.file("out-003.tga"));
                },
                {"-o", "@/g.dc6", "-pal", "@/p.pal", "--like", "@/f.dc6"},
                "out-003.tga is frame 3, and "},
        Refusal{"directions_that_do_not_divide", {}, {"-o", "@/g.dc6", "-pal", "@/p.pal", "--directions", "2"},
                "3 frames do not split into 2 directions"},
        Refusal{"an_image_that_cannot_be_read",
                [](const test::TempDir&, const test::TempDir& d) {
                    write_bytes(d.file("out-001.png"), {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0});
                },
                {"-o", "@/g.dc6", "-pal", "@/p.pal"},
                "out-001.png: "},
        Refusal{"a_frame_larger_than_the_box_limit",
                [](const test::TempDir&, const test::TempDir& d) {
                    for (const std::string& n : images_in(d)) {
                        write_bytes(d.file(n), huge_tga_header());
                    }
                },
                {"-o", "@/g.dc6", "-pal", "@/p.pal"},
                "out-000.tga: more than the 268435456 pixels of the largest box cellcut converts"},
        Refusal{"a_frame_larger_than_the_originals_box",
                [](const test::TempDir&, const test::TempDir& d) { write_bytes(d.file("out-002.tga"), huge_tga_header()); },
                {"-o", "@/g.dc6", "-pal", "@/p.pal", "--like", "@/f.dc6"},
                "out-002.tga: larger than the 4 x 3 pixels of the frames (the box of @/f.dc6; the picture is 65535 x "
                "65535)\n"},
        Refusal{"frames_converted_with_skill",
                [](const test::TempDir& w, const test::TempDir& d) {
                    write_skill_file(w);
                    convert(d, w.file("f.dc6"), w.file("p.pal"), {"-skill"});
                },
                {"-o", "@/g.dc6", "-pal", "@/p.pal", "--like", "@/f.dc6"},
                "out-000.tga: 6 x 3 pixels, larger than the 4 x 3 box of @/f.dc6 (convert it without -skill to pack "
                "it back)"},
        // a skill file beside, but frames of another size than its box: no word of -skill
        Refusal{"a_frame_larger_than_the_originals_box_with_a_skill_file",
                [](const test::TempDir& w, const test::TempDir& d) {
                    write_skill_file(w);
                    write_bytes(d.file("out-002.tga"), huge_tga_header());
                },
                {"-o", "@/g.dc6", "-pal", "@/p.pal", "--like", "@/f.dc6"},
                "out-002.tga: larger than the 4 x 3 pixels of the frames (the box of @/f.dc6; the picture is 65535 x "
                "65535)\n"},
        Refusal{"a_name_that_is_no_frame_name",
                [](const test::TempDir&, const test::TempDir& d) {
                    fs::copy_file(d.file("out-000.tga"), d.file("out-07.tga"));
                },
                {"-o", "@/g.dc6", "-pal", "@/p.pal"},
                "out-07.tga is not a frame name as cellcut writes them"},
        Refusal{"a_damaged_original",
                [](const test::TempDir& w, const test::TempDir&) {
                    Bytes b = test::read_file(w.file("f.dc6"));
                    b.resize(40);
                    write_bytes(w.file("cut.dc6"), b);
                },
                {"-o", "@/g.dc6", "-pal", "@/p.pal", "--like", "@/cut.dc6"},
                "cut.dc6 : damaged file, "},
        Refusal{"a_missing_original", {}, {"-o", "@/g.dc6", "-pal", "@/p.pal", "--like", "@/none.dc6"},
                "can't open the original "},
        Refusal{"a_destination_that_cannot_be_written", {}, {"-o", "@/no/such/folder/g.dc6", "-pal", "@/p.pal"},
                "can't write "},
        Refusal{"a_folder_in_the_way_of_the_destination",
                [](const test::TempDir& w, const test::TempDir&) { fs::create_directory(w.file("g.dc6")); },
                {"-o", "@/g.dc6", "-pal", "@/p.pal"}, "g.dc6 (a folder has that name)"},
        Refusal{"a_fifo_as_the_destination",
                [](const test::TempDir& w, const test::TempDir&) { ASSERT_EQ(mkfifo(w.file("g.dc6").c_str(), 0644), 0); },
                {"-o", "@/g.dc6", "-pal", "@/p.pal"}, "g.dc6 (something that is not a regular file has that name)"},
        // the reason of the first write that failed, not of a write tried after it
        Refusal{"a_file_size_limit", {}, {"-o", "@/g.dc6", "-pal", "@/p.pal"}, "can't write @/g.dc6 (File too large)",
                40},
        // the file is written while the frames are read: a frame that cannot be read is
        // what is said, though the writing failed before it
        Refusal{"an_image_that_cannot_be_read_and_a_file_size_limit",
                [](const test::TempDir&, const test::TempDir& d) {
                    write_bytes(d.file("out-002.png"), {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0});
                },
                {"-o", "@/g.dc6", "-pal", "@/p.pal"}, "out-002.png: ", 40},
        // an indexed PNG of 8000 x 8000 in a few kilobytes, of a colour of the palette:
        // its indices fit in 256 MiB, the frame made of them does not; the memory that
        // runs out is a refusal
        Refusal{"memory_that_runs_out",
                [](const test::TempDir&, const test::TempDir& d) {
                    fs::remove(d.file("out-000.tga"));
                    run_pil("im = Image.new('P', (8000, 8000), 3)\n"
                            "im.putpalette([3, 252, 34] * 256)\n"  // entry 3 of p.pal
                            "im.save(sys.argv[1])\n",
                            {d.file("out-000.png")});
                },
                {"-o", "@/g.dc6", "-pal", "@/p.pal"},
                "out-000.png: not enough memory",
                0,
                uint64_t{256} << 20},
        Refusal{"a_mistyped_option", {}, {"-o", "@/g.dc6", "-pal", "@/p.pal", "--lke", "@/f.dc6"},
                "unknown option --lke (did you mean --like?)"},
        // the output budget of cellcut: before the file is begun, for what it takes at
        // least, and at the block that takes it past the cap
        Refusal{"a_packed_file_over_the_output_cap", {}, {"-o", "@/g.dc6", "-pal", "@/p.pal"},
                "@/g.dc6 would take 141 bytes or more, more than the 100 a run may write (CELLCUT_MAX_OUTPUT sets "
                "another cap)",
                0, 0, {"CELLCUT_MAX_OUTPUT=100"}},
        Refusal{"a_packed_file_that_passes_the_cap_as_it_is_written", {}, {"-o", "@/g.dc6", "-pal", "@/p.pal"},
                "bytes or more, more than the 150 a run may write", 0, 0, {"CELLCUT_MAX_OUTPUT=150"}},
        Refusal{"an_output_cap_that_is_no_size", {}, {"-o", "@/g.dc6", "-pal", "@/p.pal"},
                "CELLCUT_MAX_OUTPUT=lots: not a size", 0, 0, {"CELLCUT_MAX_OUTPUT=lots"}},
        // a block that claims 2,000,000,000 bytes in a sparse original of 2.1 GB (a few
        // kilobytes on disk), copied as it is: more than the cap, refused before a byte
        // is written, the original read a piece at a time
        Refusal{"a_copied_block_over_the_output_cap",
                [](const test::TempDir& w, const test::TempDir& d) { lengthen_original(w, d, 2000000000, 2100000000); },
                {"-o", "@/g.dc6", "-pal", "@/p.pal", "--like", "@/f.dc6"},
                "@/g.dc6 would take 2099999", 0, uint64_t{64} << 20, {"CELLCUT_MAX_OUTPUT=1G"}},
        // an original of 6 GiB (sparse), whose last block is followed by all of it
        Refusal{"an_original_larger_than_a_dc6_file_reaches",
                [](const test::TempDir& w, const test::TempDir& d) { lengthen_original(w, d, 0, off_t{6} << 30); },
                {"-o", "@/g.dc6", "-pal", "@/p.pal", "--like", "@/f.dc6"},
                "bytes or more, larger than the 2 GB a DC6 file's pointers reach", 0, uint64_t{64} << 20},
        Refusal{"a_frame_saved_only_in_a_format_not_read",
                [](const test::TempDir&, const test::TempDir& d) {
                    fs::remove(d.file("out-001.tga"));
                    write_bytes(d.file("out-001.jpg"), {0xFF, 0xD8, 0xFF});
                },
                {"-o", "@/g.dc6", "-pal", "@/p.pal", "--like", "@/f.dc6"},
                "out-001.jpg is not read (JPG files are not; a frame is read from TGA, PNG, BMP and PCX files), and "
                "frame 1 would come from the original @/f.dc6: save the frame as one of those, or move out-001.jpg "
                "away\n"},
        Refusal{"a_frame_saved_last_in_a_format_not_read",
                [](const test::TempDir&, const test::TempDir& d) {
                    write_bytes(d.file("out-001.webp"), {'R', 'I', 'F', 'F'});
                    struct utimbuf older {1000, 1000};
                    ASSERT_EQ(utime(d.file("out-001.tga").c_str(), &older), 0);
                },
                {"-o", "@/g.dc6", "-pal", "@/p.pal"},
                "out-001.webp is not read (WEBP files are not; a frame is read from TGA, PNG, BMP and PCX files), and "
                "frame 1 would come from "},
        Refusal{"frames_past_the_memory_cap",
                {},
                {"-o", "@/g.dc6", "-pal", "@/p.pal", "--like", "@/f.dc6"},
                ": a frame of 4 x 3 would take 126 bytes of memory to pack, more than the 125 a pack may hold (CELLCUT_MAX_OUTPUT sets "
                "another cap)",
                0,
                0,
                {"CELLCUT_MAX_OUTPUT=125"}},
        // a first frame of 300 x 300 transparent pixels but one: a file of a few hundred
        // bytes, within the cap, whose picture in memory is not
        Refusal{"a_first_frame_past_the_memory_cap",
                [](const test::TempDir&, const test::TempDir& d) {
                    fs::remove(d.file("out-000.tga"));
                    run_pil("im = Image.new('RGBA', (300, 300), (0, 0, 0, 0))\n"
                            "im.putpixel((0, 0), (3, 252, 34, 255))\n"  // entry 3 of p.pal
                            "im.save(sys.argv[1])\n",
                            {d.file("out-000.png")});
                },
                {"-o", "@/g.dc6", "-pal", "@/p.pal"},
                ": a frame of 300 x 300 would take 630018 bytes of memory to pack, more than the 102400 a pack may hold",
                0,
                0,
                {"CELLCUT_MAX_OUTPUT=100K"}},
        Refusal{"a_shape_of_other_frames",
                [](const test::TempDir&, const test::TempDir& d) {
                    test::write_file(d.file("sprite.txt"),
                                     text_bytes("directions=2\nframes_per_direction=2\norigin_x=0\norigin_y=0\n"));
                },
                {"-o", "@/g.dc6", "-pal", "@/p.pal"},
                "sprite.txt says 2 directions of 2 frames, and "},
        Refusal{"a_shape_without_a_number",
                [](const test::TempDir&, const test::TempDir& d) {
                    test::write_file(d.file("sprite.txt"),
                                     text_bytes("directions=1\nframes_per_direction=3\norigin_x=4x\norigin_y=0\n"));
                },
                {"-o", "@/g.dc6", "-pal", "@/p.pal"},
                "sprite.txt, line 3: origin_x wants a whole number, not \"4x\""},
        Refusal{"a_shape_without_its_origin",
                [](const test::TempDir&, const test::TempDir& d) {
                    test::write_file(d.file("sprite.txt"), text_bytes("directions=1\nframes_per_direction=3\n"));
                },
                {"-o", "@/g.dc6", "-pal", "@/p.pal"},
                "sprite.txt has no origin_x= line"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(Help, IsTheUsageOnStandardOutput) {
    test::TempDir dir;
    for (const char* word : {"--help", "-h", "-H"}) {
        test::RunResult r = run_pack(dir, {word});
        EXPECT_EQ(r.describe(), "exit status 0");
        EXPECT_EQ(r.out.rfind("usage: cellcut-pack DIR -o FILE.dc6 -pal PALETTE", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// A command line the packer cannot take: the one line it says names what is wrong first, a
// word it does not know before what that word leaves missing; nothing is written.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    std::string line;  // all that is said
};

void PrintTo(const UsageCase& c, std::ostream* out) {
    *out << c.name;
}

class UsageErrors : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, NameWhatIsWrongFirst) {
    const UsageCase& c = GetParam();
    test::TempDir dir;
    fs::create_directory(dir.file("frames"));
    const std::vector<std::string> before = test::names_in(dir.path);
    test::RunResult r = run_pack(dir, c.args);
    EXPECT_EQ(r.describe(), "exit status 1");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cellcut-pack: " + c.line + "\n");
    EXPECT_EQ(test::names_in(dir.path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UsageErrors,
    testing::Values(
        UsageCase{"an_unknown_option_alone", {"--bogus"},
                  "unknown option --bogus (cellcut-pack --help shows the usage)"},
        UsageCase{"an_unknown_option_in_place_of_the_folder", {"--bogus", "frames", "-o", "g.dc6", "-pal", "p.pal"},
                  "unknown option --bogus (cellcut-pack --help shows the usage)"},
        UsageCase{"a_mistyped_palette_option_after_the_output", {"frames", "-o", "-pall", "p.pal"},
                  "unknown option -pall (did you mean -pal?)"},
        UsageCase{"a_mistyped_output_option", {"frames", "-pal", "p.pal", "-0", "g.dc6"},
                  "unknown option -0 (cellcut-pack --help shows the usage)"},
        UsageCase{"a_mistyped_option_in_capitals", {"frames", "-o", "g.dc6", "-PAL", "p.pal", "--LKIE", "f.dc6"},
                  "unknown option --LKIE (did you mean --like?)"},
        UsageCase{"an_option_without_its_dash", {"frames", "-o", "g.dc6", "pal", "p.pal"},
                  "unknown argument pal (did you mean -pal?)"},
        UsageCase{"the_output_without_its_option", {"frames", "G.DC6", "-pal", "p.pal"},
                  "unknown argument G.DC6 (did you mean -o G.DC6?)"},
        UsageCase{"the_version_after_the_folder", {"frames", "--version"},
                  "unknown option --version (it goes alone: cellcut-pack --version)"},
        UsageCase{"no_output", {"frames", "-pal", "p.pal"}, "no -o FILE.dc6: say where the DC6 file goes"},
        UsageCase{"no_palette", {"frames", "-o", "g.dc6"},
                  "no -pal PALETTE: the palette the frames were converted with is needed to find their indices"},
        UsageCase{"an_option_before_the_folder", {"-o", "g.dc6", "frames", "-pal", "p.pal"},
                  "the folder of frames comes first: cellcut-pack DIR -o FILE.dc6 -pal PALETTE (-o came first)"},
        UsageCase{"an_option_without_its_value", {"frames", "-o", "-pal", "p.pal"},
                  "-o wants a value after it (-pal came instead)"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

}  // namespace
