// scripts/export and the cellcut-export it runs, seen from outside: generated sprites
// converted by the cellcut of this build (-nowindow), then turned into PNG frames, a
// sheet and animated GIFs, read back with PIL and with ImageMagick given no flags:
// orientation, size, transparency, frame order past frame 999, the sheet's cells and its
// text and JSON files, the GIF's frame count, delay, loop and disposal, the PNG colour
// types and GIF tables the colours call for, a sheet row and a GIF per direction with
// --like, and the same bytes from 1 thread and from 8. Then the folders it must refuse,
// each with one line, status 1 and no file left behind, and a run stopped half-way.
#include <gtest/gtest.h>

#include "script_checks.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "cellcut.h"
#include "dc6_builder.h"
#include "e2e.h"
#include "file_writers.h"
#include "written.h"

namespace fs = std::filesystem;

namespace {

const std::string export_script = (test::source_dir / "scripts" / "export").string();
// the script runs the program of this build instead of building one
const std::string export_binary = "CELLCUT_EXPORT_BIN=" + std::string(CELLCUT_EXPORT_BINARY);
constexpr int T = test::transparent;
using Rows = std::vector<std::vector<int>>;
using Bytes = std::vector<uint8_t>;

// Palette entry i is (red i, green 255 - i, blue 7i + 13): 256 different colours, each
// telling its index by its red. The file holds blue, green, red.
test::Rgba palette_colour(int i) {
    return test::Rgba{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>((7 * i + 13) % 256),
                      255};
}

bool in_palette(const test::Rgba& c) {
    return c.a == 255 && c == palette_colour(c.r);
}

const test::Rgba clear{0, 0, 0, 0};
const test::Rgba black{0, 0, 0, 255};

// ---------------------------------------------------------------------------------------
// The sprites

struct Sprite {
    std::vector<test::Dc6Frame> body;
    std::vector<test::Dc6Frame> skill;      // written as heros.dc6 beside hero.dc6 when not empty
    std::vector<std::string> options;       // cellcut's, after "hero.dc6"
    int directions = 1;                     // the body's: `body` holds each direction's frames in turn
};

// Frame i of `count` 4 x 3 frames at (0, 3), in a 5 x 4 box: its top-left pixel tells
// the frame (index 10 + i), its bottom-left is index 3, and two pixels inside are
// transparent.
Sprite marked_frames(int count) {
    Sprite s;
    for (int i = 0; i < count; ++i) {
        s.body.push_back(test::frame_of({{10 + i, 1, 1, 2}, {1, T, T, 1}, {3, 1, 1, 1}}, 0, 3));
    }
    s.options = {"-pal", "p.pal"};
    return s;
}

// The reference frame of marked_frames, as the tool draws it: checked so that every
// comparison below starts from a picture known to be the right way up.
void check_marked(int frame, const test::Image& image) {
    ASSERT_EQ(image.width, 5);
    ASSERT_EQ(image.height, 4);
    EXPECT_EQ(image.at(0, 0), palette_colour(10 + frame)) << "top-left corner of frame " << frame;
    EXPECT_EQ(image.at(3, 0), palette_colour(2));
    EXPECT_EQ(image.at(0, 2), palette_colour(3)) << "bottom-left of the drawn part";
    EXPECT_EQ(image.at(1, 1), clear);
    EXPECT_EQ(image.at(4, 3), clear) << "the box's free corner";
}

// Three frames of marked_frames with nothing drawn in the middle one: a GIF frame of
// no drawn pixel.
Sprite empty_middle_frame() {
    Sprite s = marked_frames(3);
    s.body[1] = test::frame_of({{T, T, T, T}, {T, T, T, T}, {T, T, T, T}}, 0, 3);
    return s;
}

void check_empty_middle(int frame, const test::Image& image) {
    if (frame != 1) {
        check_marked(frame, image);
        return;
    }
    ASSERT_EQ(image.width, 5);
    ASSERT_EQ(image.height, 4);
    for (size_t b = 3; b < image.rgba.size(); b += 4) {
        ASSERT_EQ(image.rgba[b], 0) << "frame 1 has a drawn pixel";
    }
}

// 1,030 frames of 2 x 1, each telling its number in two palette indices, the number
// modulo 250 and the number divided by 250 (both plus 1).
Sprite numbered_frames() {
    Sprite s;
    for (int i = 0; i < 1030; ++i) {
        s.body.push_back(test::frame_of({{1 + i % 250, 1 + i / 250}}, 0, 1));
    }
    s.options = {"-pal", "p.pal"};
    return s;
}

void check_numbered(int frame, const test::Image& image) {
    ASSERT_EQ(image.width, 3);
    ASSERT_EQ(image.height, 2);
    EXPECT_EQ(image.at(0, 0), palette_colour(1 + frame % 250)) << "frame " << frame;
    EXPECT_EQ(image.at(1, 0), palette_colour(1 + frame / 250)) << "frame " << frame;
    EXPECT_EQ(image.at(0, 1), clear);
}

// Three 6 x 4 body frames with a glow of 4 x 3 skill frames added over them (-blur):
// the sums are colours no palette entry has.
Sprite glowing_frames() {
    Sprite s;
    for (int i = 0; i < 3; ++i) {
        s.body.push_back(test::frame_of({{20, 21, 22, 23, 24, 25},
                                         {30, T, T, 33, 34, 35},
                                         {40, 41, 42, 43, T, 45},
                                         {50, 51, 52, 53, 54, 55}},
                                        0, 4));
        s.skill.push_back(test::frame_of({{60 + i, 61, 62, 63}, {64, 65, T, 67}, {68, 69, 70, 71}}, 2, 3));
    }
    s.options = {"-skill", "-blur", "-pal", "p.pal"};
    return s;
}

void check_glowing(int frame, const test::Image& image) {
    ASSERT_EQ(image.width, 7);
    ASSERT_EQ(image.height, 5);
    EXPECT_EQ(image.at(0, 0), palette_colour(20)) << "frame " << frame;
    EXPECT_EQ(image.at(1, 1), clear);
    int outside = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            outside += image.at(x, y).a == 255 && !in_palette(image.at(x, y));
        }
    }
    EXPECT_GE(outside, 6) << "frame " << frame << " has no colours from the glow";
}

// Three 32 x 32 body frames with 32 x 32 skill frames added over them (-blur): each
// frame of more than 256 colours, so that neither a PNG palette nor a GIF table holds
// them.
Sprite rich_glow_frames() {
    Sprite s;
    uint32_t state = 99;
    auto index = [&state] {
        state = state * 1103515245u + 12345u;
        return 1 + static_cast<int>((state >> 16) % 120);
    };
    for (int f = 0; f < 3; ++f) {
        Rows body(32, std::vector<int>(32)), glow(32, std::vector<int>(32));
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                // the sums of indices i and j are the colours (i + j, 255, ...): many of them
                body[static_cast<size_t>(y)][static_cast<size_t>(x)] = (x + y) % 9 == 0 ? T : index();
                glow[static_cast<size_t>(y)][static_cast<size_t>(x)] = (x + 2 * y) % 7 == 0 ? T : index();
            }
        }
        s.body.push_back(test::frame_of(body, 0, 32));
        s.skill.push_back(test::frame_of(glow, 0, 32));
    }
    s.options = {"-skill", "-blur", "-pal", "p.pal"};
    return s;
}

void check_rich(int frame, const test::Image& image) {
    ASSERT_EQ(image.width, 33);
    ASSERT_EQ(image.height, 33);
    std::vector<uint32_t> colours;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const test::Rgba c = image.at(x, y);
            if (c.a == 255) {
                colours.push_back(uint32_t{c.r} | uint32_t{c.g} << 8 | uint32_t{c.b} << 16);
            }
        }
    }
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    EXPECT_GT(colours.size(), 256u) << "frame " << frame << " fits a palette";
    EXPECT_EQ(image.at(32, 32).a, 0) << "frame " << frame << ": the box's free corner";
}

// Drawn without a palette: every drawn pixel opaque black, beside transparent black.
Sprite black_frames() {
    Sprite s;
    for (int i = 0; i < 4; ++i) {
        Rows rows{{1, 1, 1}, {1, T, 1}, {1, 1, 1}};
        rows[static_cast<size_t>(i % 3)][static_cast<size_t>(i % 3)] = T;
        s.body.push_back(test::frame_of(rows, 0, 3));
    }
    return s;
}

void check_black(int frame, const test::Image& image) {
    ASSERT_EQ(image.width, 4);
    ASSERT_EQ(image.height, 4);
    EXPECT_EQ(image.at(frame % 3, frame % 3), clear) << "frame " << frame;
    EXPECT_EQ(image.at(2, 0), black) << "frame " << frame;
    EXPECT_EQ(image.at(0, 2), black) << "frame " << frame;
}

// Four 8 x 8 frames using 64 palette indices each, 256 in all: with the transparent
// pixels, more colours than one GIF palette holds, but few enough in each frame.
Sprite many_coloured_frames() {
    Sprite s;
    for (int f = 0; f < 4; ++f) {
        Rows rows(8, std::vector<int>(8));
        for (int k = 0; k < 64; ++k) {
            rows[static_cast<size_t>(k / 8)][static_cast<size_t>(k % 8)] = 64 * f + (k * 5) % 64;
        }
        s.body.push_back(test::frame_of(rows, 0, 8));
    }
    s.options = {"-pal", "p.pal"};
    return s;
}

void check_many_coloured(int frame, const test::Image& image) {
    ASSERT_EQ(image.width, 9);
    ASSERT_EQ(image.height, 9);
    EXPECT_EQ(image.at(0, 0), palette_colour(64 * frame)) << "frame " << frame;
    EXPECT_EQ(image.at(1, 0), palette_colour(64 * frame + 5)) << "frame " << frame;
    EXPECT_EQ(image.at(0, 7), palette_colour(64 * frame + 56 * 5 % 64)) << "frame " << frame;
}

// Writes hero.dc6 (and heros.dc6) and the palette, and runs the tool in `dir`.
void convert_sprite(const test::TempDir& dir, const Sprite& sprite) {
    test::Dc6Builder body;
    for (const auto& f : sprite.body) {
        body.add(f);
    }
    if (sprite.directions > 1) {
        body.directions = sprite.directions;
        body.unknown3 = sprite.directions;
    }
    test::write_file(dir.file("hero.dc6"), body.build());
    if (!sprite.skill.empty()) {
        test::Dc6Builder skill;
        for (const auto& f : sprite.skill) {
            skill.add(f);
        }
        test::write_file(dir.file("heros.dc6"), skill.build());
    }
    test::write_file(dir.file("p.pal"), test::palette_file(palette_colour));
    std::vector<std::string> args{"hero.dc6"};
    args.insert(args.end(), sprite.options.begin(), sprite.options.end());
    args.push_back("-nowindow");
    test::RunSettings settings;
    settings.display = test::DisplayMode::none;
    settings.timeout_seconds = 120;
    test::RunResult r = test::run_cellcut(dir, args, settings);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// ---------------------------------------------------------------------------------------
// Running the script and reading what it wrote

test::RunSettings script_settings() {
    test::RunSettings settings;
    settings.display = test::DisplayMode::none;
    settings.answer_prompt = false;
    settings.timeout_seconds = 120;
    return settings;
}

// scripts/export with `args` in `dir`, through env so that variables can go first.
test::RunResult run_export(const test::TempDir& dir, const std::vector<std::string>& args,
                           const std::vector<std::string>& variables = {}) {
    std::vector<std::string> all{export_binary};
    all.insert(all.end(), variables.begin(), variables.end());
    all.push_back(export_script);
    all.insert(all.end(), args.begin(), args.end());
    return test::run_program("/usr/bin/env", dir, all, script_settings());
}

// One file as a reader saw it: every frame (one for a PNG), and for a GIF its loop count
// and each frame's delay in milliseconds and disposal method (-1 where there is none).
struct Read {
    int loop = -1;
    std::vector<test::Image> frames;
    std::vector<int> durations;
    std::vector<int> disposals;
};

// Reads "W H" and then W * H * 4 bytes at `at`.
test::Image take_picture(const std::string& out, size_t& at, int width, int height) {
    test::Image image;
    image.width = width;
    image.height = height;
    size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    if (width <= 0 || height <= 0 || bytes > out.size() - at) {
        throw std::runtime_error("a reader's output ends inside a picture");
    }
    image.rgba.assign(out.begin() + static_cast<std::ptrdiff_t>(at),
                      out.begin() + static_cast<std::ptrdiff_t>(at + bytes));
    at += bytes;
    return image;
}

std::string take_line(const std::string& out, size_t& at) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) {
        throw std::runtime_error("a reader's output ends inside a line");
    }
    std::string line = out.substr(at, end - at);
    at = end + 1;
    return line;
}

// Debian's Python with PIL (the python3 on PATH may be another one, without PIL), in
// one run for all the files: "W H FRAMES LOOP", then per frame "DURATION DISPOSAL" and
// its RGBA as PIL shows it (a GIF frame after the previous one's disposal).
std::vector<Read> read_with_pil(const test::TempDir& dir, const std::vector<std::string>& paths) {
    static const char script[] =
        "import sys\n"
        "from PIL import Image\n"
        "out = sys.stdout.buffer\n"
        "for path in sys.argv[1:]:\n"
        "    im = Image.open(path)\n"
        "    n = getattr(im, 'n_frames', 1)\n"
        "    out.write(b'%d %d %d %d\\n' % (im.width, im.height, n, im.info.get('loop', -1)))\n"
        "    for k in range(n):\n"
        "        im.seek(k)\n"
        "        im.load()\n"
        "        out.write(b'%d %d\\n' % (im.info.get('duration', -1), getattr(im, 'disposal_method', -1)))\n"
        "        out.write(im.convert('RGBA').tobytes())\n";
    std::vector<std::string> args{"-I", "-c", script};
    args.insert(args.end(), paths.begin(), paths.end());
    test::RunResult r = test::run_program("/usr/bin/python3", dir, args, script_settings());
    if (r.status != 0) {
        throw std::runtime_error("PIL cannot read the files (" + r.describe() + "):\n" + r.err);
    }
    std::vector<Read> reads;
    size_t at = 0;
    for (size_t f = 0; f < paths.size(); ++f) {
        Read read;
        int width = 0, height = 0, frames = 0;
        std::istringstream head(take_line(r.out, at));
        head >> width >> height >> frames >> read.loop;
        if (!head || frames < 1) {
            throw std::runtime_error("PIL gave no size for " + paths[f]);
        }
        for (int k = 0; k < frames; ++k) {
            int duration = -1, disposal = -1;
            std::istringstream info(take_line(r.out, at));
            info >> duration >> disposal;
            read.durations.push_back(duration);
            read.disposals.push_back(disposal);
            read.frames.push_back(take_picture(r.out, at, width, height));
        }
        reads.push_back(std::move(read));
    }
    return reads;
}

// ImageMagick's raw pixels of the files in `folder` under `dir`, with no flags but for
// a GIF's -coalesce (each frame shown as a viewer shows it, over what the frames before
// it left: a GIF stores only the rectangle a frame draws): every frame of every file one
// after the other, as it reads them.
std::string read_with_magick(const test::TempDir& dir, const std::string& folder, const std::vector<std::string>& names) {
    std::vector<std::string> args{"-c", "cd \"$1\" && shift && exec /usr/bin/convert \"$@\" -depth 8 rgba:-", "sh", folder};
    for (const std::string& name : names) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gif") == 0) {
            args.insert(args.end(), {"(", "./" + name, "-coalesce", ")"});
        } else {
            args.push_back("./" + name);
        }
    }
    test::RunResult r = test::run_program("/bin/sh", dir, args, script_settings());
    if (r.status != 0) {
        throw std::runtime_error("ImageMagick cannot read the files (" + r.describe() + "):\n" + r.err);
    }
    return r.out;
}

// Where two pictures differ, with every transparent pixel taken as (0, 0, 0, 0): under
// alpha 0 a colour means nothing. Empty when they are the same.
std::string difference(const test::Image& got, const test::Image& want) {
    std::ostringstream text;
    if (got.width != want.width || got.height != want.height) {
        text << got.width << " x " << got.height << " instead of " << want.width << " x " << want.height;
        return text.str();
    }
    for (int y = 0; y < want.height; ++y) {
        for (int x = 0; x < want.width; ++x) {
            test::Rgba g = got.at(x, y), w = want.at(x, y);
            if (g.a == 0) {
                g = clear;
            }
            if (w.a == 0) {
                w = clear;
            }
            if (g != w) {
                text << "(" << x << ", " << y << ") is " << g << " instead of " << w;
                return text.str();
            }
        }
    }
    return "";
}

// Where a quantized picture is off: a pixel transparent in one and not in the other, or
// a colour further than a palette's worth of quantizing allows (in all, the three
// channels' differences a pixel over 16 on average, or 96 at one pixel). Empty when near.
std::string far_colours(const test::Image& got, const test::Image& want) {
    std::ostringstream text;
    if (got.width != want.width || got.height != want.height) {
        text << got.width << " x " << got.height << " instead of " << want.width << " x " << want.height;
        return text.str();
    }
    int64_t total = 0, opaque = 0;
    for (int y = 0; y < want.height; ++y) {
        for (int x = 0; x < want.width; ++x) {
            test::Rgba g = got.at(x, y), w = want.at(x, y);
            if ((g.a == 0) != (w.a == 0)) {
                text << "(" << x << ", " << y << ") is " << g << " instead of " << w;
                return text.str();
            }
            if (w.a != 0) {
                const int off = std::abs(g.r - w.r) + std::abs(g.g - w.g) + std::abs(g.b - w.b);
                if (off > 96) {
                    text << "(" << x << ", " << y << ") is " << g << ", far from " << w;
                    return text.str();
                }
                total += off;
                ++opaque;
            }
        }
    }
    if (opaque > 0 && total > 16 * opaque) {
        text << "the colours are off by " << total / opaque << " a pixel on average";
    }
    return text.str();
}

// The colour type in a PNG file's header (byte 25), or -1 for a file too short.
// "1 row", "3 rows": a count in the lines of the sheet.
std::string counted(int64_t count, const std::string& thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

int png_colour_type(const fs::path& path) {
    const Bytes bytes = test::read_file(path.string());
    return bytes.size() > 25 ? bytes[25] : -1;
}

// The key=value lines of a text file.
std::map<std::string, std::string> key_values(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        size_t equals = line.find('=');
        EXPECT_NE(equals, std::string::npos) << "not a key=value line: " << line;
        if (equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return values;
}

// ---------------------------------------------------------------------------------------
// What is written, for each kind of sprite

struct ExportCase {
    const char* name;
    Sprite (*sprite)();
    void (*check_frame)(int frame, const test::Image& image);  // on the tool's own frames
    int first_frame;                                            // the first one the run wrote
    std::vector<std::string> args;  // the script's; "{}" stands for the folder, first when absent
    const char* folder;             // where the frames are moved before the export; "" for none
    bool png, sheet, gif;
    int columns;  // the sheet's
    int delay;    // the GIF's, in hundredths of a second
    // what the colours call for: the PNG colour type of the frames and of the sheet (3
    // indexed, 6 RGBA), and the GIF's tables
    int png_type;
    int sheet_type;
    bool gif_global;  // one global table, else one a frame
    bool gif_exact;   // every pixel as in the frame; else transparent where it is, the colours near
};

void PrintTo(const ExportCase& c, std::ostream* out) {
    *out << c.name;
}

Sprite five_marked() {
    return marked_frames(5);
}

Sprite ten_marked_from_three() {
    Sprite s = marked_frames(10);
    s.options.insert(s.options.end(), {"-from", "3", "-to", "9"});
    return s;
}

class Export : public ::testing::TestWithParam<ExportCase> {};

TEST_P(Export, WritesEveryFormatRightWayUpInFrameOrder) {
    const ExportCase& c = GetParam();
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(convert_sprite(dir, c.sprite()));

    // the tool's frames, by number
    std::vector<std::string> tgas;
    for (const std::string& name : test::names_in(dir.path)) {
        if (name.size() > 8 && name.compare(0, 4, "out-") == 0 && name.compare(name.size() - 4, 4, ".tga") == 0) {
            tgas.push_back(name);
        }
    }
    std::sort(tgas.begin(), tgas.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    ASSERT_FALSE(tgas.empty());
    const int count = static_cast<int>(tgas.size());
    std::string folder = c.folder;
    fs::path frames_dir = dir.path;
    if (!folder.empty()) {
        frames_dir /= folder;
        fs::create_directory(frames_dir);
        for (const std::string& name : tgas) {
            fs::rename(fs::path(dir.path) / name, frames_dir / name);
        }
    } else {
        folder = ".";
    }
    std::vector<std::string> before = test::names_in(frames_dir);

    std::vector<std::string> args;
    bool placed = false;
    for (const std::string& a : c.args) {
        placed |= a == "{}";
        args.push_back(a == "{}" ? folder : a);
    }
    if (!placed) {
        args.insert(args.begin(), folder);
    }
    test::RunResult r = run_export(dir, args);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    // the tool's frames as PIL reads them, checked against the sprite
    std::vector<std::string> reference_paths;
    for (const std::string& name : tgas) {
        reference_paths.push_back((fs::path(folder) / name).string());
    }
    std::vector<Read> references = read_with_pil(dir, reference_paths);
    ASSERT_EQ(references.size(), tgas.size());
    for (int k = 0; k < count; ++k) {
        EXPECT_EQ(tgas[static_cast<size_t>(k)], image_name(c.first_frame + k, "tga"));
        ASSERT_EQ(references[static_cast<size_t>(k)].frames.size(), 1u);
        ASSERT_NO_FATAL_FAILURE(c.check_frame(c.first_frame + k, references[static_cast<size_t>(k)].frames[0]));
    }
    const test::Image& first = references[0].frames[0];
    const int w = first.width, h = first.height;
    const int rows = c.sheet ? (count + c.columns - 1) / c.columns : 0;
    // what it says, and what it leaves: the results and nothing else
    std::string frames_text = std::to_string(count) + " frames of " + std::to_string(w) + " x " + std::to_string(h);

    std::string said;
    // the results, and the record of what was written
    std::vector<std::string> expected_names = before;
    expected_names.push_back(written_record_name);
    std::vector<std::string> pngs;
    if (c.png) {
        for (int k = 0; k < count; ++k) {
            pngs.push_back(image_name(c.first_frame + k, "png"));
        }
        expected_names.insert(expected_names.end(), pngs.begin(), pngs.end());
        said += "written " + folder + "/" + pngs.front() + " ... " + pngs.back() + ": " + frames_text + "\n";
    }
    if (c.sheet) {
        expected_names.insert(expected_names.end(), {"sheet.png", "sheet.txt"});
        said += "written " + folder + "/sheet.png: " + frames_text + " in " + counted(c.columns, "column") + ", " +
                counted(rows, "row") + " (see sheet.txt)\n";
    }
    if (c.gif) {
        expected_names.push_back("anim.gif");
        said += "written " + folder + "/anim.gif: " + frames_text + ", " + std::to_string(c.delay) +
                "/100 s each, looping\n";
    }
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(r.out, said);
    EXPECT_EQ(test::names_in(frames_dir), expected_names) << "the results, and no temporary file";

    std::vector<std::string> outputs = pngs;
    if (c.sheet) {
        outputs.push_back("sheet.png");
    }
    if (c.gif) {
        outputs.push_back("anim.gif");
    }
    std::vector<std::string> output_paths;
    for (const std::string& name : outputs) {
        output_paths.push_back((fs::path(folder) / name).string());
    }
    std::vector<Read> reads = read_with_pil(dir, output_paths);
    ASSERT_EQ(reads.size(), outputs.size());
    size_t next = 0;

    for (int k = 0; k < static_cast<int>(pngs.size()); ++k) {
        const Read& png = reads[next++];
        ASSERT_EQ(png.frames.size(), 1u);
        EXPECT_EQ(difference(png.frames[0], references[static_cast<size_t>(k)].frames[0]), "") << pngs[static_cast<size_t>(k)];
        const fs::path path = frames_dir / pngs[static_cast<size_t>(k)];
        EXPECT_EQ(png_colour_type(path), c.png_type) << pngs[static_cast<size_t>(k)];
        if (c.png_type == 3) {
            // every frame here has transparent pixels: the palette needs its tRNS chunk
            const Bytes bytes = test::read_file(path.string());
            const std::string trns = "tRNS";
            EXPECT_NE(std::search(bytes.begin(), bytes.end(), trns.begin(), trns.end()), bytes.end())
                << pngs[static_cast<size_t>(k)] << " has no tRNS chunk";
        }
    }
    if (c.sheet) {
        EXPECT_EQ(png_colour_type(frames_dir / "sheet.png"), c.sheet_type);
    }
    if (c.gif) {
        const Bytes gif = test::read_file((frames_dir / "anim.gif").string());
        ASSERT_GT(gif.size(), 10u);
        EXPECT_EQ((gif[10] & 0x80) != 0, c.gif_global) << "the global colour table flag";
    }

    if (c.sheet) {
        const Read& sheet = reads[next++];
        ASSERT_EQ(sheet.frames.size(), 1u);
        const test::Image& picture = sheet.frames[0];
        ASSERT_EQ(picture.width, c.columns * w);
        ASSERT_EQ(picture.height, rows * h);
        for (int cell = 0; cell < c.columns * rows; ++cell) {
            test::Image part = picture.crop((cell % c.columns) * w, (cell / c.columns) * h, w, h);
            if (cell < count) {
                EXPECT_EQ(difference(part, references[static_cast<size_t>(cell)].frames[0]), "") << "cell " << cell;
            } else {
                int opaque = 0;
                for (size_t b = 3; b < part.rgba.size(); b += 4) {
                    opaque += part.rgba[b] != 0;
                }
                EXPECT_EQ(opaque, 0) << "empty cell " << cell << " is not transparent";
            }
        }
        std::map<std::string, std::string> expected{
            {"image", "sheet.png"},
            {"cell_width", std::to_string(w)},
            {"cell_height", std::to_string(h)},
            {"columns", std::to_string(c.columns)},
            {"rows", std::to_string(rows)},
            {"frames", std::to_string(count)},
            {"first_frame", std::to_string(c.first_frame)},
            {"last_frame", std::to_string(c.first_frame + count - 1)},
        };
        EXPECT_EQ(key_values((frames_dir / "sheet.txt").string()), expected);
    }

    if (c.gif) {
        const Read& gif = reads[next++];
        EXPECT_EQ(gif.loop, 0) << "a GIF that loops forever";
        ASSERT_EQ(gif.frames.size(), static_cast<size_t>(count));
        for (int k = 0; k < count; ++k) {
            // PIL shows a frame after the disposal of the one before: with frames piled on
            // each other, an earlier frame would show through the transparent pixels
            const test::Image& want = references[static_cast<size_t>(k)].frames[0];
            if (c.gif_exact) {
                EXPECT_EQ(difference(gif.frames[static_cast<size_t>(k)], want), "") << "GIF frame " << k;
            } else {
                EXPECT_EQ(far_colours(gif.frames[static_cast<size_t>(k)], want), "") << "GIF frame " << k;
            }
            EXPECT_EQ(gif.durations[static_cast<size_t>(k)], c.delay * 10) << "GIF frame " << k;
            EXPECT_EQ(gif.disposals[static_cast<size_t>(k)], 2) << "GIF frame " << k << ": not disposed to the background";
        }
    }

    // ImageMagick, given no flag, reads the same pictures the right way up
    std::string raw = read_with_magick(dir, folder, outputs);
    size_t at = 0;
    for (size_t f = 0; f < reads.size(); ++f) {
        for (size_t k = 0; k < reads[f].frames.size(); ++k) {
            const test::Image& seen = reads[f].frames[k];
            test::Image magick = take_picture(raw, at, seen.width, seen.height);
            EXPECT_EQ(difference(magick, seen), "") << "ImageMagick and PIL differ on " << outputs[f] << " frame " << k;
        }
    }
    EXPECT_EQ(at, raw.size()) << "ImageMagick read more frames than PIL";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Export,
    ::testing::Values(
        // no flag: all three, in a folder whose name ImageMagick would take for syntax
        ExportCase{"all_three_odd_folder", five_marked, check_marked, 0, {}, "it's [1] %03d:x", true, true, true, 3,
                   10, 3, 3, true, true},
        // nothing drawn in one frame: the GIF shows it empty, between the two others
        ExportCase{"a_frame_with_nothing_drawn", empty_middle_frame, check_empty_middle, 0, {"--gif", "--sheet"}, "",
                   false, true, true, 2, 10, 0, 3, true, true},
        ExportCase{"png_alone", five_marked, check_marked, 0, {"--png"}, "", true, false, false, 0, 0, 3, 0, false,
                   true},
        // a value goes with its flag; the folder may come last
        ExportCase{"from_frame_three_more_columns_than_frames", ten_marked_from_three, check_marked, 3,
                   {"--sheet", "10", "--gif", "25", "{}"}, "frames", false, true, true, 10, 25, 0, 3, true, true},
        ExportCase{"blur_colours_outside_the_palette", glowing_frames, check_glowing, 0, {"--sheet", "2", "--gif", "3"},
                   "", false, true, true, 2, 3, 0, 3, true, true},
        ExportCase{"opaque_black_beside_transparent", black_frames, check_black, 0, {"--gif", "--png"}, "", true,
                   false, true, 0, 10, 3, 0, true, true},
        // 256 colours and the transparent one: a PNG palette each, the sheet RGBA, a GIF table each
        ExportCase{"more_colours_than_one_gif_palette", many_coloured_frames, check_many_coloured, 0,
                   {"--gif", "007", "--png", "--sheet"}, "", true, true, true, 2, 7, 3, 6, false, true},
        // more than 256 colours in each frame: RGBA, and GIF tables of the nearest colours
        ExportCase{"more_colours_than_a_palette_a_frame", rich_glow_frames, check_rich, 0, {}, "", true, true, true, 2,
                   10, 6, 6, false, false},
        // past frame 999 the shell's name order is not the frame order; 33 columns of 32 rows
        ExportCase{"over_a_thousand_frames", numbered_frames, check_numbered, 0, {}, "many", true, true, true, 33, 10, 3,
                   3, true, true}),
    [](const ::testing::TestParamInfo<ExportCase>& info) { return std::string(info.param.name); });

TEST(ExportAgain, SameFramesGiveTheSameBytesAndReplaceTheResults) {
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(convert_sprite(dir, marked_frames(3)));
    test::RunResult r = run_export(dir, {"."});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, Bytes> first;
    for (const char* name : {"out-000.png", "sheet.png", "sheet.txt", "anim.gif"}) {
        first[name] = test::read_file(dir.file(name));
    }
    // the frames written again an hour later: no time stamp may reach the results
    ASSERT_NO_FATAL_FAILURE(convert_sprite(dir, marked_frames(3)));
    for (const std::string& name : test::image_names(3)) {
        fs::last_write_time(dir.file(name), fs::last_write_time(dir.file(name)) + std::chrono::hours(1));
    }
    r = run_export(dir, {"."});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [name, bytes] : first) {
        EXPECT_EQ(test::read_file(dir.file(name)), bytes) << name;
    }
}

// A frame missing from the middle of the numbers is skipped: the cells and the GIF's
// frames follow the frames present, and sheet.txt tells that they are fewer than the
// numbers from first to last.
TEST(ExportGap, AMissingFrameIsSkipped) {
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(convert_sprite(dir, marked_frames(4)));
    fs::remove(dir.file("out-001.tga"));
    test::RunResult r = run_export(dir, {"--sheet", "--gif", "."});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> expected{{"image", "sheet.png"}, {"cell_width", "5"},  {"cell_height", "4"},
                                                {"columns", "2"},        {"rows", "2"},        {"frames", "3"},
                                                {"first_frame", "0"},    {"last_frame", "3"}};
    EXPECT_EQ(key_values(dir.file("sheet.txt")), expected);
    std::vector<Read> reads = read_with_pil(dir, {"sheet.png", "anim.gif"});
    ASSERT_EQ(reads.size(), 2u);
    const std::vector<int> present{0, 2, 3};
    ASSERT_EQ(reads[1].frames.size(), present.size());
    for (size_t k = 0; k < present.size(); ++k) {
        test::Image cell = reads[0].frames[0].crop(static_cast<int>(k % 2) * 5, static_cast<int>(k / 2) * 4, 5, 4);
        ASSERT_NO_FATAL_FAILURE(check_marked(present[k], cell)) << "cell " << k;
        ASSERT_NO_FATAL_FAILURE(check_marked(present[k], reads[1].frames[k])) << "GIF frame " << k;
    }
}

TEST(ExportUsage, HelpGoesToStandardOutputWithStatusZero) {
    test::TempDir dir;
    for (const char* flag : {"-h", "--help"}) {
        test::RunResult r = run_export(dir, {flag});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.err, "") << flag;
        EXPECT_EQ(r.out.rfind("usage: cellcut-export DIR [--png] [--sheet [COLUMNS]] [--gif [DELAY]] [--json] "
                              "[--like FILE.dc6]\n",
                              0),
                  0u)
            << flag << ": " << r.out;
    }
}

// ---------------------------------------------------------------------------------------
// Folders it refuses

// Three frames of the marked sprite in `dir`.
void three_frames(const test::TempDir& dir) {
    convert_sprite(dir, marked_frames(3));
}

// The options that shape a sheet, given to a run that makes none, are named in one line;
// the run goes on. With a sheet asked for, nothing is said of them.
TEST(ExportUsage, SheetOptionsWithoutASheetAreNamed) {
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(three_frames(dir));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{".", "--png", "--trim"}, "cellcut-export: --trim shapes a sheet, and this run makes none (--sheet asks for one)\n"},
        {{".", "--gif", "--padding", "2", "--extrude", "1", "--max-size", "64"},
         "cellcut-export: --padding, --extrude and --max-size shape a sheet, and this run makes none (--sheet asks "
         "for one)\n"},
        {{".", "--png", "--sheet", "--trim"}, ""},
        {{".", "--trim"}, ""},  // the default outputs hold a sheet
    };
    for (const Case& c : cases) {
        test::RunResult r = run_export(dir, c.args, {});
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.status, 0) << c.args[1] << r.err;
        EXPECT_EQ(r.err, c.err) << c.args[1];
    }
}

struct RefusalCase {
    const char* name;
    void (*prepare)(const test::TempDir& dir);
    std::vector<std::string> args;       // "{}" stands for the temporary folder's path
    std::vector<std::string> variables;  // for env, before the script
    const char* line;                    // the one line on standard error; "{}" as above
    bool usage = false;                  // the usage follows the line
    bool prefix = false;                 // the line starts so; ImageMagick's own words follow
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class ExportRefuses : public ::testing::TestWithParam<RefusalCase> {};

std::string with_folder(std::string text, const std::string& folder) {
    for (size_t at; (at = text.find("{}")) != std::string::npos;) {
        text.replace(at, 2, folder);
    }
    return text;
}

TEST_P(ExportRefuses, WithOneLineAndNoFileLeft) {
    const RefusalCase& c = GetParam();
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(c.prepare(dir));
    std::vector<std::string> before = test::names_in(dir.path);
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        args.push_back(with_folder(a, dir.path));
    }
    std::vector<std::string> variables;
    for (const std::string& v : c.variables) {
        variables.push_back(with_folder(v, dir.path));
    }
    test::RunResult r = run_export(dir, args, variables);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    std::string line = with_folder(c.line, dir.path) + "\n";
    if (c.usage) {
        line.pop_back();
        EXPECT_EQ(r.err, line + " (cellcut-export --help shows the usage)\n");
    } else if (c.prefix) {
        line.pop_back();
        EXPECT_EQ(r.err.substr(0, line.size()), line);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
    } else {
        EXPECT_EQ(r.err, line);
    }
    EXPECT_EQ(test::names_in(dir.path), before);
}

void nothing(const test::TempDir&) {}

void other_files_only(const test::TempDir& dir) {
    three_frames(dir);
    for (const std::string& name : test::image_names(3)) {
        fs::rename(dir.file(name), dir.file("OUT-" + name.substr(4, 3) + ".TGA"));
    }
    test::write_file(dir.file("out.tga"), Bytes(20, 0));
    test::write_file(dir.file("out-000.png"), Bytes(20, 0));
}

template <const char* Name>
void frames_and(const test::TempDir& dir) {
    three_frames(dir);
    test::write_file(dir.file(Name), test::read_file(dir.file("out-001.tga")));
}
constexpr char letters[] = "out-12a.tga";
constexpr char no_number[] = "out-.tga";
constexpr char two_digits[] = "out-07.tga";
constexpr char padded[] = "out-0004.tga";
constexpr char past_the_last[] = "out-003.tga";

// Three frames, and other.dc6 beside them.
template <Bytes (*Make)()>
void frames_and_dc6(const test::TempDir& dir) {
    three_frames(dir);
    test::write_file(dir.file("other.dc6"), Make());
}
Bytes damaged_dc6() {
    return Bytes(10, 0);
}
// one 9 x 9 frame at (0, 0): a box of 10 x 10
Bytes other_dc6() {
    test::Dc6Builder other;
    other.add(test::frame_of(Rows(9, std::vector<int>(9, 1)), 0, 0));
    return other.build();
}

// The marked sprite's frame in 64 directions of 64 frames: a sheet of 4,096 cells, of
// which three frames are there
Bytes many_frames_dc6() {
    test::Dc6Builder many;
    many.directions = 64;
    for (int i = 0; i < 64 * 64; ++i) {
        many.add(test::frame_of({{10, 1, 1, 2}, {1, T, T, 1}, {3, 1, 1, 1}}, 0, 3));
    }
    return many.build();
}

// out-003.tga from another sprite, of another size, beside three frames of the first
void two_sizes(const test::TempDir& dir) {
    test::TempDir other;
    Sprite s = marked_frames(1);
    s.body[0] = test::frame_of({{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}}, 0, 2);
    convert_sprite(other, s);
    three_frames(dir);
    test::write_file(dir.file("out-003.tga"), test::read_file(other.file("out-000.tga")));
}

void fifo_frame(const test::TempDir& dir) {
    three_frames(dir);
    ASSERT_EQ(mkfifo(dir.file("out-003.tga").c_str(), 0644), 0);
}

void cut_frame(const test::TempDir& dir) {
    three_frames(dir);
    Bytes bytes = test::read_file(dir.file("out-001.tga"));
    bytes.resize(bytes.size() / 2);
    test::write_file(dir.file("out-001.tga"), bytes);
}

template <const char* Name>
void folder_in_the_way(const test::TempDir& dir) {
    three_frames(dir);
    fs::create_directory(dir.file(Name));
}
constexpr char gif_name[] = "anim.gif";
constexpr char png_name[] = "out-002.png";

void a_file(const test::TempDir& dir) {
    test::write_file(dir.file("frames"), Bytes(4, 0));
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, ExportRefuses,
    ::testing::Values(
        RefusalCase{"empty_folder", nothing, {"."}, {}, "cellcut-export: no frames (out-NNN.tga) in ."},
        RefusalCase{"other_names_only", other_files_only, {"{}/"}, {}, "cellcut-export: no frames (out-NNN.tga) in {}"},
        RefusalCase{"letters_in_the_number", frames_and<letters>, {"."}, {},
                    "cellcut-export: ./out-12a.tga: not a frame name (out-NNN.tga, NNN the frame number in at least "
                    "three digits); rename or remove it"},
        RefusalCase{"no_number", frames_and<no_number>, {"."}, {},
                    "cellcut-export: ./out-.tga: not a frame name (out-NNN.tga, NNN the frame number in at least "
                    "three digits); rename or remove it"},
        RefusalCase{"two_digits", frames_and<two_digits>, {"."}, {},
                    "cellcut-export: ./out-07.tga: not a frame name (out-NNN.tga, NNN the frame number in at least "
                    "three digits); rename or remove it"},
        RefusalCase{"four_digits_with_a_leading_zero", frames_and<padded>, {"."}, {},
                    "cellcut-export: ./out-0004.tga: not a frame name (out-NNN.tga, NNN the frame number in at least "
                    "three digits); rename or remove it"},
        RefusalCase{"frames_of_two_sizes", two_sizes, {"."}, {},
                    "cellcut-export: frames of different sizes in .: out-000.tga is 5 x 4, out-003.tga is 7 x 3"},
        RefusalCase{"frames_past_the_memory_cap", three_frames, {"."}, {"CELLCUT_MAX_OUTPUT=293"},
                    "cellcut-export: .: 3 frames of 5 x 4 would take 294 bytes of memory, more than the 293 an "
                    "export may hold (CELLCUT_MAX_OUTPUT sets another cap)"},
        RefusalCase{"a_memory_cap_that_is_no_size", three_frames, {"."}, {"CELLCUT_MAX_OUTPUT=lots"},
                    "cellcut-export: CELLCUT_MAX_OUTPUT=lots: not a size (a number of bytes, or of K, M, G or T)"},
        RefusalCase{"a_fifo_for_a_frame", fifo_frame, {"."}, {}, "cellcut-export: ./out-003.tga is not a regular file"},
        RefusalCase{"a_frame_cut_short", cut_frame, {".", "--png"}, {},
                    "cellcut-export: ./out-001.tga: damaged or cut short"},
        RefusalCase{"a_folder_named_anim_gif", folder_in_the_way<gif_name>, {"."}, {},
                    "cellcut-export: ./anim.gif is a folder, in the way of the result of that name"},
        RefusalCase{"a_folder_named_like_a_png", folder_in_the_way<png_name>, {".", "--png", "--sheet"}, {},
                    "cellcut-export: ./out-002.png is a folder, in the way of the result of that name"},
        RefusalCase{"not_a_folder", a_file, {"frames"}, {}, "cellcut-export: frames is not a folder"},
        RefusalCase{"no_such_folder", nothing, {"missing/"}, {}, "cellcut-export: missing is not a folder"},
        RefusalCase{"no_program_to_run", three_frames, {"."}, {"CELLCUT_EXPORT_BIN={}/nothing"},
                    "scripts/export: CELLCUT_EXPORT_BIN={}/nothing is not an executable file"},
        RefusalCase{"like_a_missing_file", three_frames, {".", "--like", "nope.dc6"}, {},
                    "cellcut-export: cannot open nope.dc6: No such file or directory"},
        RefusalCase{"like_a_damaged_file", frames_and_dc6<damaged_dc6>, {".", "--like", "other.dc6"}, {},
                    "cellcut-export: other.dc6 : damaged file, 10 bytes are too few for the file header"},
        RefusalCase{"like_another_sprite", frames_and_dc6<other_dc6>, {".", "--like", "other.dc6"}, {},
                    "cellcut-export: the frames are 5 x 4, but the frames of other.dc6 make a box of 10 x 10"},
        RefusalCase{"like_a_folder", three_frames, {".", "--like", "."}, {}, "cellcut-export: . : not a regular file"},
        RefusalCase{"a_frame_past_the_like_file", frames_and<past_the_last>, {".", "--like", "hero.dc6"}, {},
                    "cellcut-export: ./out-003.tga is past the last frame of hero.dc6 (1 direction of 3 frames)"},
        RefusalCase{"a_sheet_past_the_png_sides", three_frames, {".", "--sheet", "999999999"}, {},
                    "cellcut-export: sheet.png would be 999999999 x 1 cells of 5 x 4, more than a PNG file holds "
                    "(2147483647 pixels a side)"},
        // every cell of a sheet is made, drawn or not: beyond twice the frames' cells,
        // its pixels (4 bytes each; 80 a cell here) are held to the frames' cap
        RefusalCase{"a_sheet_of_more_cells_than_the_cap_holds", three_frames, {".", "--sheet", "7"},
                    {"CELLCUT_MAX_OUTPUT=559"},
                    "cellcut-export: sheet.png would be 7 x 1 cells of 5 x 4, more than the 559 bytes of pixels an "
                    "export may make (CELLCUT_MAX_OUTPUT sets another cap)"},
        RefusalCase{"a_like_file_of_more_cells_than_the_cap_holds", frames_and_dc6<many_frames_dc6>,
                    {".", "--like", "other.dc6", "--sheet"}, {"CELLCUT_MAX_OUTPUT=300K"},
                    "cellcut-export: sheet.png would be 64 x 64 cells of 5 x 4, more than the 307200 bytes of pixels "
                    "an export may make (CELLCUT_MAX_OUTPUT sets another cap)"},
        RefusalCase{"like_without_a_file", three_frames, {".", "--like"}, {},
                    "cellcut-export: --like needs the DC6 file the frames came from", true},
        RefusalCase{"no_folder_given", three_frames, {"--sheet", "4"}, {}, "cellcut-export: no folder given", true},
        RefusalCase{"two_folders", three_frames, {".", "x"}, {}, "cellcut-export: one folder only: . and x", true},
        RefusalCase{"unknown_option", three_frames, {".", "--jpg"}, {}, "cellcut-export: unknown option --jpg", true},
        // the atlas for engines: a frame no sheet of the limit holds, a delay browsers slow
        // down, and the array format, which has no place for trimmed or spaced cells
        RefusalCase{"a_frame_larger_than_a_sheet_may_be", three_frames, {".", "--json", "--max-size", "4"}, {},
                    "cellcut-export: a frame of 5 x 4 is larger than a sheet may be (--max-size 4)"},
        RefusalCase{"a_delay_browsers_slow_down", three_frames, {".", "--gif", "1"}, {},
                    "cellcut-export: --gif 1: browsers play a delay under 2 hundredths of a second at 10, ten times "
                    "slower; the delay must be 2 to 65535",
                    true},
        RefusalCase{"the_array_atlas_trimmed", three_frames, {".", "--png", "--json-array", "--trim"}, {},
                    "cellcut-export: --json-array describes one sheet of plain cells: no --trim, --padding or "
                    "--extrude, and a sheet within --max-size"},
        RefusalCase{"no_columns", three_frames, {".", "--sheet", "0"}, {},
                    "cellcut-export: --sheet 0: the columns must be 1 or more", true},
        RefusalCase{"no_delay", three_frames, {".", "--gif", "000"}, {},
                    "cellcut-export: --gif 0: the delay must be 2 to 65535", true},
        RefusalCase{"a_delay_past_the_gif_field", three_frames, {".", "--gif", "65536"}, {},
                    "cellcut-export: --gif 65536: the delay must be 2 to 65535", true},
        RefusalCase{"a_number_of_many_digits", three_frames, {".", "--sheet", "00012345678901234567890"}, {},
                    "cellcut-export: --sheet 00012345678901234567890: too large", true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Three frames that fit a cap of exactly their 32-bit TGA bytes are exported.
TEST(ExportMemoryCap, FramesOfExactlyTheCapAreExported) {
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(three_frames(dir));
    test::RunResult r = run_export(dir, {".", "--sheet"}, {"CELLCUT_MAX_OUTPUT=294"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::exists(dir.file("sheet.png")));
}

// A frame under a name in other letter case is not exported, and a line says so.
TEST(ExportFolder, AFrameNameInUpperCaseIsNamedAsNotRead) {
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(three_frames(dir));
    fs::rename(dir.file("out-002.tga"), dir.file("OUT-002.TGA"));
    test::RunResult r = run_export(dir, {".", "--png"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "cellcut-export: ./OUT-002.TGA is not read: frame names are in lower case (out-002.tga)\n");
    EXPECT_TRUE(fs::exists(dir.file("out-001.png")));
    EXPECT_FALSE(fs::exists(dir.file("out-002.png")));
}

// sheet.txt and sheet.json are both written before either is named: when the atlas cannot
// be written (here past a file-size limit that the sheet and sheet.txt fit), the earlier
// run's sheet.txt stays as it was, beside the earlier sheet.png.
TEST(ExportSheet, AnAtlasThatCannotBeWrittenLeavesTheOldDescriptions) {
    test::TempDir sizes;
    ASSERT_NO_FATAL_FAILURE(three_frames(sizes));
    test::RunResult measured = run_export(sizes, {".", "--sheet", "3", "--json"});
    ASSERT_EQ(measured.status, 0) << measured.err;
    const auto size_of = [&](const char* name) { return static_cast<uint64_t>(fs::file_size(sizes.file(name))); };
    const uint64_t fits = std::max(size_of("sheet.png"), size_of("sheet.txt"));
    ASSERT_LT(fits, size_of("sheet.json")) << "the atlas must be the largest of the three here";

    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(three_frames(dir));
    test::RunResult first = run_export(dir, {".", "--sheet"});
    ASSERT_EQ(first.status, 0) << first.err;
    const Bytes old_text = test::read_file(dir.file("sheet.txt"));
    const Bytes old_sheet = test::read_file(dir.file("sheet.png"));

    test::RunSettings settings = script_settings();
    settings.limits = {{RLIMIT_FSIZE, fits}};
    test::RunResult r = test::run_program("/usr/bin/env", dir, {export_binary, export_script, ".", "--sheet", "3", "--json"},
                                          settings);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cellcut-export: could not make sheet.json in .: " + std::string(std::strerror(EFBIG)) + "\n");
    EXPECT_EQ(test::read_file(dir.file("sheet.txt")), old_text);
    EXPECT_EQ(test::read_file(dir.file("sheet.png")), old_sheet);
    EXPECT_FALSE(fs::exists(dir.file("sheet.json")));
    EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{".cellcut", "hero.dc6", "out-000.tga", "out-001.tga",
                                                                    "out-002.tga", "p.pal", "sheet.png", "sheet.txt"}));
}

// A few bytes of run-length TGA claim a frame of 8192 x 8192 (256 MiB as RGBA): it is
// refused by the first frame's size, or by the cap, before anything is allocated for it,
// so that the export runs in far less memory than the claim.
struct ClaimCase {
    const char* name;
    bool small_frames;                   // three frames of 5 x 4 first
    std::vector<const char*> claiming;   // the frames that claim 8192 x 8192
    std::vector<std::string> variables;
    const char* line;
};

void PrintTo(const ClaimCase& c, std::ostream* out) {
    *out << c.name;
}

class ExportClaims : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(ExportClaims, AreRefusedUnread) {
    if (test::sanitized_build) {
        GTEST_SKIP() << "the sanitizer reserves far more address space than the limit allows";
    }
    const ClaimCase& c = GetParam();
    test::TempDir dir;
    if (c.small_frames) {
        ASSERT_NO_FATAL_FAILURE(three_frames(dir));
    }
    const int side = 8192;
    Bytes packets;
    for (int k = 0; k < side * side / 128; ++k) {
        packets.insert(packets.end(), {0xff, 0x40});  // 128 grey pixels a packet
    }
    for (const char* name : c.claiming) {
        test::write_file(dir.file(name), test::tga_header(0, 11, 0, 0, side, side, 8, 0x20, packets));
    }
    test::RunSettings settings = script_settings();
    settings.limits = {{RLIMIT_AS, uint64_t{192} << 20}};
    std::vector<std::string> all{export_binary, "CELLCUT_JOBS=2"};
    all.insert(all.end(), c.variables.begin(), c.variables.end());
    all.insert(all.end(), {export_script, ".", "--png"});
    test::RunResult r = test::run_program("/usr/bin/env", dir, all, settings);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(c.line) + "\n");
    EXPECT_FALSE(fs::exists(dir.file("out-000.png")));
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, ExportClaims,
    ::testing::Values(
        ClaimCase{"later_frames_larger_than_the_first", true, {"out-001.tga", "out-002.tga"}, {},
                  "cellcut-export: frames of different sizes in .: out-000.tga is 5 x 4, out-001.tga is 8192 x 8192"},
        ClaimCase{"a_first_frame_past_the_cap", false, {"out-000.tga"}, {"CELLCUT_MAX_OUTPUT=64M"},
                  "cellcut-export: .: 1 frame of 8192 x 8192 would take 268435474 bytes of memory, more than the "
                  "67108864 an export may hold (CELLCUT_MAX_OUTPUT sets another cap)"},
        ClaimCase{"frames_past_the_cap_together", false, {"out-000.tga", "out-001.tga"}, {"CELLCUT_MAX_OUTPUT=300M"},
                  "cellcut-export: .: 2 frames of 8192 x 8192 would take 536870948 bytes of memory, more than the "
                  "314572800 an export may hold (CELLCUT_MAX_OUTPUT sets another cap)"}),
    [](const ::testing::TestParamInfo<ClaimCase>& info) { return std::string(info.param.name); });

// The folder's permissions stop root only through another user: as root the script runs
// as nobody then.
TEST(ExportRefusesUnwritable, AReadOnlyFolderWithOneLineAndNoFileLeft) {
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(three_frames(dir));
    fs::path frames = fs::path(dir.path) / "frames";
    fs::create_directory(frames);
    for (const std::string& name : test::image_names(3)) {
        fs::rename(dir.file(name), frames / name);
    }
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod(frames.c_str(), 0555), 0);
    struct Writable {
        fs::path path;
        ~Writable() { chmod(path.c_str(), 0755); }
    } writable_again{frames};
    std::vector<std::string> as_user;
    if (geteuid() == 0) {
        as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        std::vector<std::string> probe = as_user;
        probe.insert(probe.end(), {"/bin/sh", "-c", "test -x \"$1\" && test -x \"$2\" && test -r frames/out-000.tga",
                                   "sh", export_script, CELLCUT_EXPORT_BINARY});
        test::RunResult can = test::run_program(probe[0], dir, {probe.begin() + 1, probe.end()}, script_settings());
        if (can.status != 0) {
            GTEST_SKIP() << "user nobody cannot run the script here: " << can.describe() << " " << can.err;
        }
    }
    std::vector<std::string> command = as_user;
    command.insert(command.end(), {"/usr/bin/env", export_binary, export_script, "frames"});
    std::vector<std::string> before = test::names_in(frames);
    test::RunResult r = test::run_program(command[0], dir, {command.begin() + 1, command.end()}, script_settings());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cellcut-export: cannot write in frames\n");
    EXPECT_EQ(test::names_in(frames), before);
}

// 16 frames of 64 x 64 pixels, each one of 16 palette colours at random: results that
// no packer makes small, from few colours.
Sprite noisy_frames() {
    Sprite s;
    uint32_t state = 12345;
    for (int f = 0; f < 16; ++f) {
        Rows rows(64, std::vector<int>(64));
        for (auto& row : rows) {
            for (int& index : row) {
                state = state * 1103515245u + 12345u;
                index = 1 + static_cast<int>((state >> 16) % 16);
            }
        }
        s.body.push_back(test::frame_of(rows, 0, 64));
    }
    s.options = {"-pal", "p.pal"};
    return s;
}

struct FullDiskCase {
    const char* flag;
    const char* result;
};

void PrintTo(const FullDiskCase& c, std::ostream* out) {
    *out << c.flag;
}

class ExportFullDisk : public ::testing::TestWithParam<FullDiskCase> {};

// On a disk that fills up while the result is written, the old results of that name
// stay as they were, whole (sheet.txt too, which is put in place only once sheet.png is
// written), and no temporary file is left.
TEST_P(ExportFullDisk, KeepsTheOldResultWhole) {
    const FullDiskCase& c = GetParam();
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(convert_sprite(dir, noisy_frames()));
    // a file system of its own, in a mount namespace of its own, seen only by the shell
    // below and gone with it
    static const char script[] =
        "set -u\n"
        "cp out-*.tga \"$d\"/ || exit 91\n"
        "for f in sheet.png sheet.txt anim.gif; do printf 'old %s' \"$f\" >\"$d/$f\"; done\n"
        "cat /dev/zero >\"$d/filler\" 2>/dev/null\n"
        "truncate -s -8K \"$d/filler\" || exit 92\n"
        "/usr/bin/env \"$3\" \"$1\" \"$d\" \"$2\" --force\n"
        "echo \"status $?\"\n"
        "cd \"$d\" && ls -A && for f in sheet.png sheet.txt anim.gif; do cat \"$f\"; echo; done\n";
    test::RunResult r = test::run_on_own_disk(dir, "size=1m", script, {export_script, c.flag, export_binary});
    ASSERT_EQ(r.error, "");
    if (r.status != 0) {
        GTEST_SKIP() << test::no_disk_of_its_own(r);
    }
    std::string listing = "status 1\nfiller\n";
    for (const std::string& name : test::image_names(16)) {
        listing += name + "\n";
    }
    listing += "anim.gif\nsheet.png\nsheet.txt\n";
    std::vector<std::string> sorted;
    std::istringstream lines(r.out);
    std::string first;
    std::getline(lines, first);
    for (std::string line; std::getline(lines, line) && line.rfind("old ", 0) != 0;) {
        sorted.push_back(line);
    }
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> expected_names{"anim.gif", "filler", "sheet.png", "sheet.txt"};
    for (const std::string& name : test::image_names(16)) {
        expected_names.push_back(name);
    }
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(first, "status 1") << r.err;
    EXPECT_EQ(sorted, expected_names) << "the old results, and no temporary file";
    EXPECT_NE(r.out.find("\nold sheet.png\nold sheet.txt\nold anim.gif\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, std::string("cellcut-export: could not make ") + c.result + " in " + dir.path +
                         "/disk: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(BadInput, ExportFullDisk,
                         ::testing::Values(FullDiskCase{"--sheet", "sheet.png"}, FullDiskCase{"--gif", "anim.gif"}),
                         [](const ::testing::TestParamInfo<FullDiskCase>& info) {
                             return std::string(info.param.flag + 2);
                         });


// ---------------------------------------------------------------------------------------
// By direction (--like)

// `directions` directions of `per_direction` 4 x 3 frames, all at (-2, 5): a 5 x 4 box
// whose top-left pixel is the sprite's (-2, 2), so that the origin is the box pixel
// (2, -2). Frame k's top-left pixel is index 10 + k. With `skill`, a skill file whose one
// frame reaches 3 pixels further left: frames made with -skill have a 8 x 4 box, the
// origin at (5, -2).
Sprite directional_frames(int directions, int per_direction, bool skill) {
    Sprite s;
    for (int k = 0; k < directions * per_direction; ++k) {
        s.body.push_back(test::frame_of({{10 + k, 1, 1, 2}, {1, T, T, 1}, {3, 1, 1, 1}}, -2, 5));
    }
    s.directions = directions;
    s.options = {"-pal", "p.pal"};
    if (skill) {
        s.skill.push_back(test::frame_of({{4, 4}}, -5, 5));
        s.options.push_back("-skill");
    }
    return s;
}

struct DirectionCase {
    const char* name;
    int directions, per_direction;
    bool skill;
    std::vector<int> removed;        // frames taken away before the export
    std::vector<std::string> args;   // after "." and "--like hero.dc6"
    int64_t columns, rows;           // the sheet's
    int cell_width, origin_x, origin_y;
    const char* err;                 // standard error
};

void PrintTo(const DirectionCase& c, std::ostream* out) {
    *out << c.name;
}

class ExportDirections : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(ExportDirections, GiveASheetRowAndAGifEach) {
    const DirectionCase& c = GetParam();
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(convert_sprite(dir, directional_frames(c.directions, c.per_direction, c.skill)));
    const int total = c.directions * c.per_direction;
    std::vector<int> present;
    for (int k = 0; k < total; ++k) {
        if (std::find(c.removed.begin(), c.removed.end(), k) == c.removed.end()) {
            present.push_back(k);
        } else {
            fs::remove(dir.file(image_name(k, "tga")));
        }
    }
    std::vector<std::string> before = test::names_in(dir.path);
    std::vector<std::string> args{".", "--like", "hero.dc6"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    test::RunResult r = run_export(dir, args);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, c.err);

    // the GIFs: one of each direction that has frames, anim.gif for a sprite of one
    std::vector<std::pair<std::string, std::vector<int>>> gifs;
    for (int d = 0; d < c.directions; ++d) {
        std::vector<int> frames;
        for (int k : present) {
            if (k / c.per_direction == d) {
                frames.push_back(k);
            }
        }
        if (!frames.empty()) {
            gifs.emplace_back(c.directions == 1 ? "anim.gif" : "anim-" + std::to_string(d) + ".gif", frames);
        }
    }
    const int w = c.cell_width, h = 4;
    auto count_text = [&](size_t n) {
        return std::to_string(n) + (n == 1 ? " frame of " : " frames of ") + std::to_string(w) + " x 4";
    };
    std::string said = "written ./" + image_name(present.front(), "png") + " ... " + image_name(present.back(), "png") +
                       ": " + count_text(present.size()) + "\n";
    said += "written ./sheet.png: " + count_text(present.size()) + " in " + counted(c.columns, "column") + ", " +
            counted(c.rows, "row") + " (see sheet.txt)\n";
    std::vector<std::string> names = before;
    for (int k : present) {
        names.push_back(image_name(k, "png"));
    }
    // the shape of the sprite beside its frames, and the record of what was written
    names.insert(names.end(), {"sheet.png", "sheet.txt", "sprite.txt", written_record_name});
    for (const auto& [name, frames] : gifs) {
        said += "written ./" + name + ": " +
                (c.directions == 1 ? "" : "direction " + name.substr(5, name.size() - 9) + ", ") +
                count_text(frames.size()) + ", 10/100 s each, looping\n";
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(r.out, said);
    EXPECT_EQ(test::names_in(dir.path), names);

    std::map<std::string, std::string> text{
        {"image", "sheet.png"},
        {"cell_width", std::to_string(w)},
        {"cell_height", "4"},
        {"columns", std::to_string(c.columns)},
        {"rows", std::to_string(c.rows)},
        {"frames", std::to_string(present.size())},
        {"first_frame", std::to_string(present.front())},
        {"last_frame", std::to_string(present.back())},
        {"directions", std::to_string(c.directions)},
        {"frames_per_direction", std::to_string(c.per_direction)},
        {"origin_x", std::to_string(c.origin_x)},
        {"origin_y", std::to_string(c.origin_y)},
    };
    EXPECT_EQ(key_values(dir.file("sheet.txt")), text);

    // every cell and every GIF frame against the tool's own frame, by PIL and ImageMagick
    std::vector<std::string> references;
    for (int k : present) {
        references.push_back(image_name(k, "tga"));
    }
    std::vector<Read> frames = read_with_pil(dir, references);
    std::vector<std::string> outputs{"sheet.png"};
    for (const auto& g : gifs) {
        outputs.push_back(g.first);
    }
    std::vector<Read> reads = read_with_pil(dir, outputs);
    const test::Image& sheet = reads[0].frames[0];
    ASSERT_EQ(sheet.width, c.columns * w);
    ASSERT_EQ(sheet.height, c.rows * h);
    const bool by_number = c.args.empty();
    for (int64_t cell = 0; cell < c.columns * c.rows; ++cell) {
        // by number: frame k at row k / frames a direction; else the frames present in order
        int64_t at = -1;
        for (size_t p = 0; p < present.size(); ++p) {
            if ((by_number ? present[p] : static_cast<int64_t>(p)) == cell) {
                at = static_cast<int64_t>(p);
            }
        }
        test::Image part = sheet.crop(static_cast<int>(cell % c.columns) * w, static_cast<int>(cell / c.columns) * h, w, h);
        if (at >= 0) {
            EXPECT_EQ(difference(part, frames[static_cast<size_t>(at)].frames[0]), "") << "cell " << cell;
        } else {
            int opaque = 0;
            for (size_t b = 3; b < part.rgba.size(); b += 4) {
                opaque += part.rgba[b] != 0;
            }
            EXPECT_EQ(opaque, 0) << "cell " << cell << " is not empty";
        }
    }
    std::string raw = read_with_magick(dir, ".", outputs);
    size_t raw_at = 0;
    for (size_t g = 0; g < gifs.size(); ++g) {
        const Read& gif = reads[g + 1];
        const std::vector<int>& members = gifs[g].second;
        ASSERT_EQ(gif.frames.size(), members.size()) << gifs[g].first;
        EXPECT_EQ(gif.loop, 0) << gifs[g].first;
        for (size_t k = 0; k < members.size(); ++k) {
            const size_t p = static_cast<size_t>(std::find(present.begin(), present.end(), members[k]) - present.begin());
            EXPECT_EQ(difference(gif.frames[k], frames[p].frames[0]), "") << gifs[g].first << " frame " << k;
            EXPECT_EQ(gif.disposals[k], 2) << gifs[g].first << " frame " << k;
        }
    }
    for (const Read& read : reads) {
        for (const test::Image& seen : read.frames) {
            EXPECT_EQ(difference(take_picture(raw, raw_at, seen.width, seen.height), seen), "")
                << "ImageMagick and PIL differ";
        }
    }
    EXPECT_EQ(raw_at, raw.size());
}

INSTANTIATE_TEST_SUITE_P(
    Sprites, ExportDirections,
    ::testing::Values(
        DirectionCase{"eight_directions", 8, 3, false, {}, {}, 3, 8, 5, 2, -2, ""},
        DirectionCase{"one_direction", 1, 5, false, {}, {}, 5, 1, 5, 2, -2, ""},
        // a frame missing leaves its cell empty; a direction with none gets no GIF
        DirectionCase{"holes_and_a_direction_without_frames", 4, 3, false, {1, 6, 7, 8}, {}, 3, 4, 5, 2, -2,
                      "cellcut-export: no frames of direction 2 in .: no GIF for it\n"},
        // columns given: a plain grid of the frames present, the GIFs still by direction
        DirectionCase{"columns_given", 8, 3, false, {5}, {"--sheet", "4", "--png", "--gif"}, 4, 6, 5, 2, -2, ""},
        // frames made with -skill: the box of both files, as the tool made it
        DirectionCase{"made_with_the_skill_file", 2, 2, true, {}, {}, 2, 2, 8, 5, -2, ""}),
    [](const ::testing::TestParamInfo<DirectionCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The atlas

// Every value of a JSON file as Python's json module reads it, one "path=value" line
// each (lists give "path=list N" and their items "path[k]..."), in a map.
std::map<std::string, std::string> json_values(const test::TempDir& dir, const std::string& path) {
    static const char script[] =
        "import json, sys\n"
        "def walk(path, value, out):\n"
        "    if isinstance(value, dict):\n"
        "        for key in value:\n"
        "            walk(path + '.' + key if path else key, value[key], out)\n"
        "    elif isinstance(value, list):\n"
        "        out.append('%s=list %d' % (path, len(value)))\n"
        "        for k, item in enumerate(value):\n"
        "            walk('%s[%d]' % (path, k), item, out)\n"
        "    else:\n"
        "        out.append('%s=%s' % (path, json.dumps(value)))\n"
        "out = []\n"
        "walk('', json.load(open(sys.argv[1])), out)\n"
        "print('\\n'.join(out))\n";
    test::RunResult r = test::run_program("/usr/bin/python3", dir, {"-I", "-c", script, path}, script_settings());
    if (r.status != 0) {
        throw std::runtime_error("Python's json cannot read " + path + " (" + r.describe() + "):\n" + r.err);
    }
    std::map<std::string, std::string> values;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

struct AtlasCase {
    const char* name;
    bool like;
    bool hash;                      // the JSON-Hash atlas (--json), else the array (--json-array)
    std::vector<std::string> args;  // after "."
    int columns, rows;
    std::vector<int> cells;         // the cell of each frame 0 ... 5 present
};

void PrintTo(const AtlasCase& c, std::ostream* out) {
    *out << c.name;
}

class ExportAtlas : public ::testing::TestWithParam<AtlasCase> {};

TEST_P(ExportAtlas, GivesEveryFrameItsCellAndTheSpritesShape) {
    const AtlasCase& c = GetParam();
    test::TempDir dir;
    // 2 directions of 3 frames, frame 4 missing
    ASSERT_NO_FATAL_FAILURE(convert_sprite(dir, directional_frames(2, 3, false)));
    fs::remove(dir.file("out-004.tga"));
    std::vector<std::string> args{"."};
    args.insert(args.end(), c.args.begin(), c.args.end());
    test::RunResult r = run_export(dir, args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("written ./sheet.json: the atlas of sheet.png\n"), std::string::npos) << r.out;

    const std::vector<int> frames{0, 1, 2, 3, 5};
    std::map<std::string, std::string> want;
    want[c.hash ? "animations.hero/d0" : "frames"] = c.like && c.hash ? "list 3" : "list 5";
    if (c.like && c.hash) {
        want["animations.hero/d1"] = "list 2";
    }
    for (size_t k = 0; k < frames.size(); ++k) {
        // hero/dD/fFF: one direction of frames 0 ... 5 without --like
        const int direction = c.like ? frames[k] / 3 : 0, in_direction = c.like ? frames[k] % 3 : frames[k];
        const std::string name = "hero/d" + std::to_string(direction) + "/f0" + std::to_string(in_direction);
        const std::string at = c.hash ? "frames." + name + "." : "frames[" + std::to_string(k) + "].";
        const int cell = c.cells[k];
        if (c.hash) {
            const int before = c.like && direction == 1 ? 3 : 0;
            want["animations.hero/d" + std::to_string(direction) + "[" + std::to_string(k - before) + "]"] =
                "\"" + name + "\"";
        } else {
            want[at + "filename"] = "\"" + image_name(frames[k], "tga") + "\"";
        }
        want[at + "frame.x"] = std::to_string(cell % c.columns * 5);
        want[at + "frame.y"] = std::to_string(cell / c.columns * 4);
        want[at + "frame.w"] = "5";
        want[at + "frame.h"] = "4";
        want[at + "rotated"] = "false";
        want[at + "trimmed"] = "false";
        want[at + "spriteSourceSize.x"] = "0";
        want[at + "spriteSourceSize.y"] = "0";
        want[at + "spriteSourceSize.w"] = "5";
        want[at + "spriteSourceSize.h"] = "4";
        want[at + "sourceSize.w"] = "5";
        want[at + "sourceSize.h"] = "4";
        if (c.like || c.hash) {
            // the origin (2, -2) of a 5 x 4 frame
            want[at + "pivot.x"] = c.like ? "0.4" : "0";
            want[at + "pivot.y"] = c.like ? "-0.5" : "0";
        }
        if (c.hash) {
            want[at + "anchor.x"] = want[at + "pivot.x"];
            want[at + "anchor.y"] = want[at + "pivot.y"];
            // the GIF delay of 10 hundredths
            want[at + "duration"] = "100";
        }
    }
    want["meta.app"] = "\"cellcut-export\"";
    want["meta.image"] = "\"sheet.png\"";
    // a few colours: an indexed sheet
    EXPECT_EQ(png_colour_type(dir.file("sheet.png")), 3);
    want["meta.format"] = "\"INDEXED8\"";
    want["meta.size.w"] = std::to_string(c.columns * 5);
    want["meta.size.h"] = std::to_string(c.rows * 4);
    want["meta.scale"] = "\"1\"";
    want["meta.directions"] = c.like ? "2" : "1";
    want["meta.framesPerDirection"] = c.like ? "3" : "5";
    want["meta.origin.x"] = c.like ? "2" : "0";
    want["meta.origin.y"] = c.like ? "-2" : "0";
    EXPECT_EQ(json_values(dir, "sheet.json"), want);
    std::vector<Read> sheet = read_with_pil(dir, {"sheet.png"});
    EXPECT_EQ(sheet[0].frames[0].width, c.columns * 5);
    EXPECT_EQ(sheet[0].frames[0].height, c.rows * 4);
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, ExportAtlas,
    ::testing::Values(
        // --json-array alone: the sheet and its atlas, the frames present on a grid
        AtlasCase{"without_like", false, false, {"--json-array"}, 3, 2, {0, 1, 2, 3, 4}},
        // by number: frame 5 at row 1, column 2, frame 4's cell empty
        AtlasCase{"with_like", true, false, {"--like", "hero.dc6", "--json-array"}, 3, 2, {0, 1, 2, 3, 5}},
        AtlasCase{"with_like_and_columns", true, false, {"--json-array", "--sheet", "5", "--like", "hero.dc6"}, 5, 1,
                  {0, 1, 2, 3, 4}},
        // the same as hashes keyed by name, with an animation per direction
        AtlasCase{"hash_without_like", false, true, {"--json", "--name", "hero"}, 3, 2, {0, 1, 2, 3, 4}},
        AtlasCase{"hash_with_like", true, true, {"--like", "hero.dc6", "--json", "--name", "hero"}, 3, 2,
                  {0, 1, 2, 3, 5}},
        AtlasCase{"hash_with_like_and_columns", true, true,
                  {"--json", "--sheet", "5", "--like", "hero.dc6", "--name", "hero"}, 5, 1, {0, 1, 2, 3, 4}}),
    [](const ::testing::TestParamInfo<AtlasCase>& info) { return std::string(info.param.name); });

// An atlas over more sheets than the next run's, or than one: what the new one does not
// replace is named on standard error, and left as it was.
TEST(ExportAtlasSheets, FilesOfAnEarlierAtlasAreNamedAndLeft) {
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(three_frames(dir));
    // a sheet a frame
    test::RunResult split = run_export(dir, {".", "--json", "--max-size", "5"});
    ASSERT_EQ(split.status, 0) << split.err;
    EXPECT_EQ(split.err, "");
    EXPECT_NE(split.out.find("written ./sheet-2.png: 1 frame of 5 x 4 in 1 column, 1 row (see sheet-2.txt)\n"),
              std::string::npos)
        << split.out;
    const Bytes old_json = test::read_file(dir.file("sheet-1.json"));
    test::RunResult two = run_export(dir, {".", "--json", "--max-size", "8"});
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(two.err, "cellcut-export: ./sheet-2.png, ./sheet-2.json, ./sheet-2.txt are left from an earlier export: "
                       "this atlas is sheet-0.png ... sheet-1.png\n");
    test::RunResult one = run_export(dir, {".", "--json"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.err, "cellcut-export: ./sheet-0.png, ./sheet-1.png, ./sheet-2.png, ./sheet-0.json, ./sheet-1.json, "
                       "./sheet-2.json, ./sheet-0.txt, ./sheet-1.txt, ./sheet-2.txt are left from an earlier export: "
                       "this atlas is sheet.png\n");
    EXPECT_TRUE(fs::exists(dir.file("sheet.png")));
    EXPECT_NE(test::read_file(dir.file("sheet-1.json")), old_json) << "the second run's sheet-1.json";
}

// ---------------------------------------------------------------------------------------
// Threads and interruptions

// `count` 96 x 96 frames with 96 x 96 skill frames added over them (-blur), of
// many colours each: RGBA results, a sheet of more than one cut, GIF tables chosen.
Sprite large_glow_frames(int count) {
    Sprite s;
    uint32_t state = 7;
    auto index = [&state] {
        state = state * 1103515245u + 12345u;
        return 1 + static_cast<int>((state >> 16) % 120);
    };
    for (int f = 0; f < count; ++f) {
        Rows body(96, std::vector<int>(96)), glow(96, std::vector<int>(96));
        for (int y = 0; y < 96; ++y) {
            for (int x = 0; x < 96; ++x) {
                body[static_cast<size_t>(y)][static_cast<size_t>(x)] = (x * y + f) % 11 == 0 ? T : index();
                glow[static_cast<size_t>(y)][static_cast<size_t>(x)] = index();
            }
        }
        s.body.push_back(test::frame_of(body, 0, 96));
        s.skill.push_back(test::frame_of(glow, 0, 96));
    }
    s.options = {"-skill", "-blur", "-pal", "p.pal"};
    return s;
}

TEST(ExportThreads, OneThreadAndEightGiveTheSameBytes) {
    test::TempDir one, eight;
    ASSERT_NO_FATAL_FAILURE(convert_sprite(one, large_glow_frames(40)));
    for (const std::string& name : test::image_names(40)) {
        fs::copy_file(one.file(name), eight.file(name));
    }
    fs::copy_file(one.file("hero.dc6"), eight.file("hero.dc6"));
    fs::copy_file(one.file("heros.dc6"), eight.file("heros.dc6"));
    // named alike: the sprite's name is the folder's otherwise
    const std::vector<std::string> args{".", "--png", "--sheet", "--gif", "--json", "--like", "hero.dc6", "--name", "hero"};
    test::RunResult r1 = run_export(one, args, {"CELLCUT_JOBS=1"});
    test::RunResult r8 = run_export(eight, args, {"CELLCUT_JOBS=8"});
    ASSERT_EQ(r1.status, 0) << r1.err;
    ASSERT_EQ(r8.status, 0) << r8.err;
    EXPECT_EQ(r1.out, r8.out);
    std::vector<std::string> results{"sheet.png", "sheet.txt", "sheet.json", "anim.gif"};
    for (int k = 0; k < 40; ++k) {
        results.push_back(image_name(k, "png"));
    }
    for (const std::string& name : results) {
        EXPECT_EQ(test::read_file(one.file(name)), test::read_file(eight.file(name))) << name;
    }
    // one direction of 40 frames: a row of 40 cells of 97 x 97 RGBA, more than one cut of a megabyte
    EXPECT_EQ(png_colour_type(one.file("sheet.png")), 6);
    const Bytes sheet = test::read_file(one.file("sheet.png"));
    const std::string idat = "IDAT";
    EXPECT_GT(std::search(std::search(sheet.begin(), sheet.end(), idat.begin(), idat.end()) + 1, sheet.end(),
                          idat.begin(), idat.end()),
              sheet.begin())
        << "one IDAT chunk: the sheet was not cut";
    EXPECT_NE(std::search(std::search(sheet.begin(), sheet.end(), idat.begin(), idat.end()) + 1, sheet.end(),
                          idat.begin(), idat.end()),
              sheet.end())
        << "one IDAT chunk: the sheet was not cut";
    std::vector<Read> read = read_with_pil(one, {"sheet.png"});
    EXPECT_EQ(read[0].frames[0].width, 40 * 97);
}

// Standard output that cannot take the lines (a full disk, a closed descriptor): the
// results are written, but the run says so and ends with status 1; with standard output
// closed, no result takes its descriptor and gets the lines.
TEST(ExportStandardOutput, ThatFailsEndsWithStatusOne) {
    struct Row {
        const char* redirect;
        const char* line;
    };
    for (const Row& row : {Row{">/dev/full", "cellcut-export: standard output: No space left on device\n"},
                           Row{">&-", "cellcut-export: standard output: Bad file descriptor\n"}}) {
        test::TempDir dir;
        ASSERT_NO_FATAL_FAILURE(convert_sprite(dir, marked_frames(3)));
        const std::string script = std::string("exec /usr/bin/env \"$1\" \"$2\" . --sheet --gif ") + row.redirect;
        test::RunResult r =
            test::run_program("/bin/sh", dir, {"-c", script, "sh", export_binary, export_script}, script_settings());
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.status, 1) << row.redirect;
        EXPECT_EQ(r.err, row.line) << row.redirect;
        std::vector<Read> reads = read_with_pil(dir, {"sheet.png", "anim.gif"});
        EXPECT_EQ(reads[1].frames.size(), 3u) << row.redirect;
        const Bytes sheet = test::read_file(dir.file("sheet.png"));
        EXPECT_EQ(std::string(sheet.begin() + 1, sheet.begin() + 4), "PNG") << row.redirect;
    }
}

// The files of a folder that a running program holds open for writing without a name
// yet: a result under way.
bool writes_a_result(int pid, const std::string& folder) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        const std::string target = fs::read_symlink(entry.path(), ignored).string();
        if (target.rfind(folder + "/", 0) == 0 &&
            (target.find(" (deleted)") != std::string::npos || target.find("/.anim.gif.") != std::string::npos)) {
            return true;
        }
    }
    return false;
}

// Stopped by SIGTERM while it writes the GIF, it leaves nothing: no anim.gif, no hidden
// file, the folder as it was.
TEST(ExportInterrupted, BySigtermLeavesNothingBehind) {
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(convert_sprite(dir, large_glow_frames(120)));
    const std::vector<std::string> before = test::names_in(dir.path);
    const std::string folder = fs::canonical(dir.path).string();
    bool stopped = false;
    test::RunSettings settings = script_settings();
    settings.extra_env = {export_binary, "CELLCUT_JOBS=1"};
    settings.watch = [&](int pid) {
        if (!writes_a_result(pid, folder)) {
            return false;
        }
        stopped = kill(pid, SIGTERM) == 0;
        return true;
    };
    test::RunResult r = test::run_program(export_script, dir, {".", "--gif"}, settings);
    ASSERT_TRUE(stopped) << "the export ended (" << r.describe() << ") before it could be stopped";
    EXPECT_EQ(r.signal, SIGTERM) << r.describe() << " " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test::names_in(dir.path), before);
}

// ---------------------------------------------------------------------------------------
// The folder's results: what a later run keeps, the game palette, and exports that meet

struct KeepCase {
    const char* name;
    std::vector<std::string> first;   // the export before the edit; none when empty
    std::vector<std::string> edited;  // the files then changed (or put there, with no export)
    std::vector<std::string> again;   // the export after it
    const char* err;                  // its one line ("" for none)
    bool kept;                        // whether the edited files stay as they were
    std::vector<std::string> same;    // results that must also stay as they were
};

void PrintTo(const KeepCase& c, std::ostream* out) {
    *out << c.name;
}

class ExportKeeps : public ::testing::TestWithParam<KeepCase> {};

// A result edited after the export wrote it, or someone else's file of a result's name,
// is kept by a later export with one line that names it and --force, and status 0.
TEST_P(ExportKeeps, AnEditedResultWithOneLineAndStatusZero) {
    const KeepCase& c = GetParam();
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(three_frames(dir));
    if (!c.first.empty()) {
        test::RunResult r = run_export(dir, c.first);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const Bytes edit{'e', 'd', 'i', 't', 'e', 'd'};
    for (const std::string& name : c.edited) {
        test::write_file(dir.file(name), edit);
    }
    std::map<std::string, Bytes> before;
    for (const std::string& name : c.same) {
        before[name] = test::read_file(dir.file(name));
    }
    test::RunResult r = run_export(dir, c.again);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    for (const std::string& name : c.edited) {
        EXPECT_EQ(test::read_file(dir.file(name)) == edit, c.kept) << name;
    }
    for (const auto& [name, bytes] : before) {
        EXPECT_EQ(test::read_file(dir.file(name)), bytes) << name;
    }
    // the frames that were not edited are written all the same
    for (const char* name : {"out-000.png", "out-001.png", "out-002.png"}) {
        if (std::find(c.again.begin(), c.again.end(), "--png") != c.again.end() || c.again.size() == 1) {
            EXPECT_TRUE(fs::exists(dir.file(name))) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Results, ExportKeeps,
    ::testing::Values(
        // the default run includes --png: the edited frame stays, the others are written
        KeepCase{"png_edited_then_the_default_run", {".", "--png"}, {"out-002.png"}, {"."},
                 "cellcut-export: ./out-002.png was changed since it was written: kept (--force replaces it)\n", true,
                 {}},
        KeepCase{"two_pngs_edited", {".", "--png"}, {"out-000.png", "out-002.png"}, {".", "--png"},
                 "cellcut-export: ./out-000.png (and 1 more) was changed since it was written: kept (--force "
                 "replaces them)\n",
                 true, {}},
        KeepCase{"gif_edited", {".", "--gif"}, {"anim.gif"}, {".", "--gif", "20"},
                 "cellcut-export: ./anim.gif was changed since it was written: kept (--force replaces it)\n", true, {}},
        // the sheet and its descriptions go together
        KeepCase{"sheet_txt_edited_keeps_the_sheet", {".", "--sheet"}, {"sheet.txt"}, {".", "--sheet", "1"},
                 "cellcut-export: ./sheet.txt was changed since it was written: kept, and no new sheet written "
                 "beside it (--force replaces it)\n",
                 true, {"sheet.png"}},
        KeepCase{"someone_elses_png", {}, {"out-001.png"}, {".", "--png"},
                 "cellcut-export: ./out-001.png was not written by cellcut (or by a version that kept no record): "
                 "kept (--force replaces it)\n",
                 true, {}},
        KeepCase{"forced", {".", "--png"}, {"out-002.png", "anim.gif"}, {".", "--force"}, "", false, {}},
        // a result still as written is replaced without a word
        KeepCase{"nothing_edited", {".", "--png"}, {}, {".", "--png"}, "", false, {}}),
    [](const ::testing::TestParamInfo<KeepCase>& info) { return std::string(info.param.name); });

// Each frame as PIL reads it from an indexed PNG: its mode, its palette's colours, the
// transparent index and the index of every pixel.
struct IndexedRead {
    std::string mode;
    std::vector<test::Rgba> palette;
    int transparent = -1;
    std::vector<int> indices;
};

std::vector<IndexedRead> read_indices_with_pil(const test::TempDir& dir, const std::vector<std::string>& paths) {
    static const char script[] =
        "import sys\n"
        "from PIL import Image\n"
        "for path in sys.argv[1:]:\n"
        "    im = Image.open(path)\n"
        "    im.load()\n"
        "    pal = im.getpalette() or []\n"
        "    t = im.info.get('transparency', -1)\n"
        "    print(im.mode, len(pal) // 3, t if isinstance(t, int) else -2)\n"
        "    print(' '.join(str(v) for v in pal))\n"
        "    print(' '.join(str(v) for v in im.getdata()) if im.mode == 'P' else '')\n";
    std::vector<std::string> args{"-I", "-c", script};
    args.insert(args.end(), paths.begin(), paths.end());
    test::RunResult r = test::run_program("/usr/bin/python3", dir, args, script_settings());
    if (r.status != 0) {
        throw std::runtime_error("PIL cannot read the files (" + r.describe() + "):\n" + r.err);
    }
    std::vector<IndexedRead> reads;
    std::istringstream in(r.out);
    for (std::string head, colours, pixels; std::getline(in, head) && std::getline(in, colours) &&
                                            std::getline(in, pixels);) {
        IndexedRead read;
        int entries = 0;
        std::istringstream(head) >> read.mode >> entries >> read.transparent;
        std::istringstream c(colours);
        for (int k = 0, r0, g0, b0; k < entries && c >> r0 >> g0 >> b0; ++k) {
            read.palette.push_back(test::Rgba{static_cast<uint8_t>(r0), static_cast<uint8_t>(g0),
                                              static_cast<uint8_t>(b0), 255});
        }
        std::istringstream p(pixels);
        for (int v; p >> v;) {
            read.indices.push_back(v);
        }
        reads.push_back(read);
    }
    return reads;
}

// With -pal, the PNG frames are indexed with the whole game palette in its order, every
// pixel its DC6 index and index 0 the transparent one; --palette writes the palette for
// GIMP and Photoshop, and --like the sprite's shape in sprite.txt, the lines of sheet.txt.
TEST(ExportGamePalette, FramesKeepTheirIndicesInTheWholePalette) {
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(convert_sprite(dir, marked_frames(5)));
    test::RunResult r =
        run_export(dir, {".", "--png", "--sheet", "-pal", "p.pal", "--palette", "--like", "hero.dc6"});
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "cellcut-export: ./palette.gpl and palette.act hold the palette p.pal\n");
    std::vector<std::string> pngs;
    for (int i = 0; i < 5; ++i) {
        pngs.push_back(image_name(i, "png"));
    }
    std::vector<IndexedRead> reads = read_indices_with_pil(dir, pngs);
    ASSERT_EQ(reads.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        const IndexedRead& read = reads[static_cast<size_t>(i)];
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(read.mode, "P");
        ASSERT_EQ(read.palette.size(), 256u);
        for (int k = 0; k < 256; ++k) {
            EXPECT_EQ(read.palette[static_cast<size_t>(k)], palette_colour(k)) << "entry " << k;
        }
        EXPECT_EQ(read.transparent, 0);
        // the marked frame in its 5 x 4 box, as palette indices
        const std::vector<int> indices{10 + i, 1, 1, 2, 0, 1, 0, 0, 1, 0, 3, 1, 1, 1, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(read.indices, indices);
    }
    Bytes act = test::read_file(dir.file("palette.act"));
    ASSERT_EQ(act.size(), 772u);
    for (int k = 0; k < 256; ++k) {
        const test::Rgba c = palette_colour(k);
        EXPECT_EQ((test::Rgba{act[3 * k], act[3 * k + 1], act[3 * k + 2], 255}), c) << "entry " << k;
    }
    EXPECT_EQ(Bytes(act.begin() + 768, act.end()), (Bytes{1, 0, 0, 0}));
    const Bytes gpl = test::read_file(dir.file("palette.gpl"));
    const std::string gpl_text(gpl.begin(), gpl.end());
    EXPECT_EQ(gpl_text.rfind("GIMP Palette\nName: p.pal\n", 0), 0u) << gpl_text.substr(0, 60);
    EXPECT_NE(gpl_text.find("\n 10 245  83\tIndex 10\n"), std::string::npos);

    // sprite.txt: exactly the shape's four lines, as sheet.txt gives them
    const Bytes shape = test::read_file(dir.file("sprite.txt"));
    std::map<std::string, std::string> sheet = key_values(dir.file("sheet.txt"));
    EXPECT_EQ(std::string(shape.begin(), shape.end()),
              "directions=" + sheet["directions"] + "\nframes_per_direction=" + sheet["frames_per_direction"] +
                  "\norigin_x=" + sheet["origin_x"] + "\norigin_y=" + sheet["origin_y"] + "\n");
    EXPECT_EQ(sheet["directions"], "1");
    EXPECT_EQ(sheet["frames_per_direction"], "5");
}

// Frames whose colours are not of the palette (-blur) keep colours of their own, the
// same bytes as without -pal, and a line says so.
TEST(ExportGamePalette, FramesOfOtherColoursStayAsTheyWere) {
    test::TempDir dir, plain;
    ASSERT_NO_FATAL_FAILURE(convert_sprite(dir, glowing_frames()));
    ASSERT_NO_FATAL_FAILURE(convert_sprite(plain, glowing_frames()));
    test::RunResult r = run_export(dir, {".", "--png", "-pal", "p.pal"});
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "cellcut-export: ./out-000.tga has colours that are not of the palette p.pal: the PNG frames "
                     "keep colours of their own\n");
    ASSERT_EQ(run_export(plain, {".", "--png"}).status, 0);
    for (const char* name : {"out-000.png", "out-001.png", "out-002.png"}) {
        EXPECT_EQ(test::read_file(dir.file(name)), test::read_file(plain.file(name))) << name;
    }
}

// The state of a process from /proc: its system call when it is blocked in one, else -1.
long blocked_in(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    in >> number;
    return in ? number : -1;
}

// A second export into a folder that another program of the family holds waits for it,
// with one line that says so, and writes only once the folder is free.
TEST(ExportLock, WaitsForTheProgramThatHoldsTheFolder) {
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(three_frames(dir));
    folder_lock held;
    ASSERT_EQ(lock_folder(dir.path, false, held), 0);
    bool waited = false;
    test::RunSettings settings = script_settings();
    settings.watch = [&](int pid) {
        if (blocked_in(pid) != SYS_flock) {
            return false;
        }
        waited = !fs::exists(dir.file("out-000.png")) && !fs::exists(dir.file("sheet.png"));
        release_folder(held);
        return true;
    };
    test::RunResult r = test::run_program(CELLCUT_EXPORT_BINARY, dir, {".", "--png", "--sheet"}, settings);
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(waited) << "the export did not wait for the folder, or wrote before it had it";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "cellcut-export: . is being written by another program of cellcut: waiting for it to end\n");
    EXPECT_TRUE(fs::exists(dir.file("sheet.png")));
}

// Two exports of different sheets into one folder at once: each sheet.txt and sheet.json
// describe the sheet.png beside them, whichever run came last.
TEST(ExportLock, TwoSheetsAtOnceAreEachDescribedWhole) {
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(convert_sprite(dir, numbered_frames()));
    const std::string both = "\"$1\" . --sheet 3 --json & a=$!; \"$1\" . --sheet 7 --json; b=$?; wait $a; "
                             "echo \"$? $b\"";
    for (int round = 0; round < 8; ++round) {
        test::RunResult r = test::run_program("/bin/sh", dir, {"-c", both, "sh", CELLCUT_EXPORT_BINARY}, script_settings());
        ASSERT_EQ(r.error, "");
        ASSERT_EQ(r.out.substr(r.out.size() - 4), "0 0\n") << r.out << r.err;
        std::map<std::string, std::string> text = key_values(dir.file("sheet.txt"));
        const Bytes json = test::read_file(dir.file("sheet.json"));
        const std::string columns = text["columns"];
        const Bytes png = test::read_file(dir.file("sheet.png"));
        ASSERT_GT(png.size(), 24u);
        const uint32_t width = uint32_t{png[16]} << 24 | uint32_t{png[17]} << 16 | uint32_t{png[18]} << 8 | png[19];
        EXPECT_EQ(std::to_string(width / std::stoul(text["cell_width"])), columns) << "round " << round << ": sheet.txt describes another sheet";
        const std::string w = "\"w\":" + std::to_string(width);
        EXPECT_NE(std::string(json.begin(), json.end()).find(w), std::string::npos)
            << "round " << round << ": sheet.json describes another sheet";
    }
}

// What writers that are gone left in the folder (a hidden result of a run killed outright,
// a staging folder of PNG frames) is removed by the next export; other hidden files stay.
TEST(ExportSweep, RemovesWhatDeadWritersLeft) {
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(three_frames(dir));
    const std::vector<std::string> before = test::names_in(dir.path);
    test::write_file(dir.file(".out-001.png.999999"), {1, 2});
    test::write_file(dir.file(".sheet.png.999999"), {1, 2});
    test::write_file(dir.file(".notes.999999"), {1});
    fs::create_directory(dir.file(".cellcut-export.999999"));
    test::write_file(dir.file(".cellcut-export.999999/out-000.png"), {3});
    test::RunResult r = run_export(dir, {".", "--gif"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected = before;
    expected.insert(expected.end(), {".cellcut", ".notes.999999", "anim.gif"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::names_in(dir.path), expected);
}

// Whether the process has a file open under a hidden name of the folder (a PNG frame
// under way, or in its staging folder).
bool writes_hidden(int pid, const std::string& folder) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        const std::string target = fs::read_symlink(entry.path(), ignored).string();
        if (target.rfind(folder + "/.", 0) == 0) {
            return true;
        }
    }
    return false;
}

class ExportInterruptedThreads : public ::testing::TestWithParam<int> {};

// Stopped by a signal while eight threads make the PNG frames, written under hidden names
// (as on a file system that cannot write unnamed files), the export leaves no hidden file
// and no frame of its own: the folder is as it was.
TEST_P(ExportInterruptedThreads, LeaveNoHiddenFile) {
    const int sig = GetParam();
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(convert_sprite(dir, large_glow_frames(60)));
    const std::vector<std::string> before = test::names_in(dir.path);
    const std::string folder = fs::canonical(dir.path).string();
    for (int round = 0; round < 4; ++round) {
        bool stopped = false;
        int seen = 0;
        test::RunSettings settings = script_settings();
        settings.extra_env = {"CELLCUT_JOBS=8", "CELLCUT_TEST_NO_TMPFILE=1"};
        settings.watch = [&](int pid) {
            // a little later each round
            if (!writes_hidden(pid, folder) || seen++ < round) {
                return false;
            }
            stopped = kill(pid, sig) == 0;
            return true;
        };
        test::RunResult r = test::run_program(CELLCUT_EXPORT_BINARY, dir, {".", "--png"}, settings);
        ASSERT_EQ(r.error, "");
        ASSERT_TRUE(stopped) << "the export ended (" << r.describe() << ") before it could be stopped";
        EXPECT_EQ(r.signal, sig) << r.describe() << " " << r.err;
        EXPECT_EQ(test::names_in(dir.path), before) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, ExportInterruptedThreads, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "term" : info.param == SIGINT ? "int" : "hup");
                         });

// A disk that fills up while the PNG frames are written leaves every older frame as it
// was: the new frames get their names together, or none does.
TEST(ExportFullDisk, PngFramesAreWrittenAllOrNone) {
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(convert_sprite(dir, noisy_frames()));
    static const char script[] =
        "set -u\n"
        "cp out-*.tga \"$d\"/ || exit 91\n"
        "for f in \"$d\"/out-*.tga; do n=${f%.tga}.png; printf 'old %s' \"${n##*/}\" >\"$n\"; done\n"
        "cat /dev/zero >\"$d/filler\" 2>/dev/null\n"
        "truncate -s -8K \"$d/filler\" || exit 92\n"
        "/usr/bin/env \"$2\" \"$1\" \"$d\" --png --force\n"
        "echo \"status $?\"\n"
        "cd \"$d\" && ls -A | LC_ALL=C sort && for f in out-*.png; do cat \"$f\"; echo; done\n";
    test::RunResult r = test::run_on_own_disk(dir, "size=1m", script, {export_script, export_binary});
    ASSERT_EQ(r.error, "");
    if (r.status != 0) {
        GTEST_SKIP() << test::no_disk_of_its_own(r);
    }
    std::string expected = "status 1\nfiller\n";
    for (const std::string& name : test::image_names(16)) {
        expected += name.substr(0, name.size() - 4) + ".png\n";
        expected += name + "\n";
    }
    for (const std::string& name : test::image_names(16)) {
        expected += "old " + name.substr(0, name.size() - 4) + ".png\n";
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "cellcut-export: could not make the PNG frames in " + dir.path + "/disk: No space left on device\n");
}

// A sheet wider than --max-size is refused before anything is written, and so is one
// whose composed pixels would pass the memory cap beside the frames: six frames of 8 x 6
// of 48 colours each, 288 together (an RGBA sheet).
TEST(ExportMemoryCap, ASheetPastItsSideOrTheCapIsRefused) {
    test::TempDir dir;
    for (int f = 0; f < 6; ++f) {
        Bytes rgba;
        for (int p = 0; p < 48; ++p) {
            const int c = f * 48 + p;
            rgba.insert(rgba.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), 7, 255});
        }
        test::write_file(dir.file(image_name(f, "tga")), test::tga_of_rgba(8, 6, rgba));
    }
    const std::vector<std::string> before = test::names_in(dir.path);
    struct Case {
        std::vector<std::string> args;
        const char* cap;
        const char* line;
    };
    const Case cases[] = {
        // past the cells the frames' pixels allow
        {{"--sheet", "20000000"}, "CELLCUT_MAX_OUTPUT=10M",
         "cellcut-export: sheet.png would be 20000000 x 1 cells of 8 x 6, more than the 10485760 bytes of pixels an "
         "export may make (CELLCUT_MAX_OUTPUT sets another cap)\n"},
        // within them, but wider than a sheet may be
        {{"--sheet", "50000", "--max-size", "65536"}, "CELLCUT_MAX_OUTPUT=100M",
         "cellcut-export: --sheet 50000: 50000 columns of 8 pixels are wider than a sheet may be (--max-size "
         "65536)\n"},
        // six cells, whose padding makes a sheet past the cap beside the frames
        {{"--sheet", "--padding", "256"}, "CELLCUT_MAX_OUTPUT=256K",
         "cellcut-export: a sheet of 143648 pixels would take 574592 bytes of memory, more than the 261856 an export "
         "may hold beside its frames (CELLCUT_MAX_OUTPUT sets another cap)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"."};
        args.insert(args.end(), c.args.begin(), c.args.end());
        test::RunResult r = run_export(dir, args, {c.cap, "CELLCUT_JOBS=8"});
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(test::names_in(dir.path), before);
    }
    // the same at a cap that holds it: made
    test::RunResult r = run_export(dir, {".", "--sheet", "--padding", "256"}, {"CELLCUT_MAX_OUTPUT=1M", "CELLCUT_JOBS=8"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.file("sheet.png")));
}

// The filter byte of each line of a PNG file, its image data inflated.
std::vector<int> png_line_filters(const Bytes& png) {
    Bytes idat;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 |
                                png[at + 3];
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
            idat.insert(idat.end(), png.begin() + static_cast<long>(at + 8), png.begin() + static_cast<long>(at + 8 + length));
        }
        at += 12 + length;
    }
    const uint32_t width = uint32_t{png[16]} << 24 | uint32_t{png[17]} << 16 | uint32_t{png[18]} << 8 | png[19];
    const uint32_t height = uint32_t{png[20]} << 24 | uint32_t{png[21]} << 16 | uint32_t{png[22]} << 8 | png[23];
    const size_t stride = 1 + (size_t{width} * png[24] + 7) / 8;  // palette indices of png[24] bits
    Bytes raw(stride * height);
    uLongf size = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &size, idat.data(), idat.size()), Z_OK);
    std::vector<int> filters;
    for (size_t y = 0; y < height; ++y) {
        filters.push_back(raw[y * stride]);
    }
    return filters;
}

struct FilterCase {
    const char* name;
    int (*index)(int x, int y, uint32_t& state);  // the palette index of a pixel
    bool game;                                    // exported with -pal
    int filter;                                   // what every line of frames and sheet gets
};

void PrintTo(const FilterCase& c, std::ostream* out) {
    *out << c.name;
}

class ExportFilters : public ::testing::TestWithParam<FilterCase> {};

// Palette indices are filtered as the sprite pays for: by Paeth where near pixels have
// near indices (a ramp of the palette), not at all where they say nothing of each other.
// The frames and the sheet alike, each the smaller of the two files.
TEST_P(ExportFilters, FollowTheSprite) {
    const FilterCase& c = GetParam();
    test::TempDir dir;
    Sprite s;
    uint32_t state = 5;
    for (int f = 0; f < 3; ++f) {
        Rows rows(40, std::vector<int>(40));
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 40; ++x) {
                rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = c.index(x + f, y, state);
            }
        }
        s.body.push_back(test::frame_of(rows, 0, 40));
    }
    s.options = {"-pal", "p.pal"};
    ASSERT_NO_FATAL_FAILURE(convert_sprite(dir, s));
    std::vector<std::string> args{".", "--png", "--sheet", "3"};
    if (c.game) {
        args.insert(args.end(), {"-pal", "p.pal"});
    }
    test::RunResult r = run_export(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"out-000.png", "out-002.png", "sheet.png"}) {
        const Bytes png = test::read_file(dir.file(name));
        ASSERT_GT(png.size(), 26u);
        ASSERT_EQ(png[25], 3) << name << " is not indexed";
        const std::vector<int> filters = png_line_filters(png);
        EXPECT_EQ(filters, std::vector<int>(filters.size(), c.filter)) << name;
    }
    // and every pixel as the tool drew it, as PIL reads the files
    std::vector<Read> reads = read_with_pil(dir, {"out-000.tga", "out-001.tga", "out-002.tga", "out-000.png",
                                                  "out-001.png", "out-002.png", "sheet.png"});
    ASSERT_EQ(reads.size(), 7u);
    // under alpha 0 a colour means nothing (PIL gives transparent entries their colour)
    const auto cleared = [](Bytes rgba) {
        for (size_t p = 0; p + 3 < rgba.size(); p += 4) {
            if (rgba[p + 3] == 0) {
                rgba[p] = rgba[p + 1] = rgba[p + 2] = 0;
            }
        }
        return rgba;
    };
    for (int f = 0; f < 3; ++f) {
        const test::Image& tga = reads[static_cast<size_t>(f)].frames[0];
        EXPECT_EQ(cleared(reads[static_cast<size_t>(3 + f)].frames[0].rgba), cleared(tga.rgba)) << "frame " << f;
        EXPECT_EQ(cleared(reads[6].frames[0].crop(f * tga.width, 0, tga.width, tga.height).rgba), cleared(tga.rgba))
            << "cell " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sprites, ExportFilters,
    ::testing::Values(
        FilterCase{"ramp", [](int x, int y, uint32_t&) { return 1 + (x + 2 * y) % 200; }, false, 4},
        FilterCase{"ramp_in_the_game_palette", [](int x, int y, uint32_t&) { return 1 + (x + 2 * y) % 200; }, true, 4},
        FilterCase{"noise",
                   [](int, int, uint32_t& state) {
                       state = state * 1103515245u + 12345u;
                       return 1 + static_cast<int>((state >> 16) % 200);
                   },
                   false, 0},
        FilterCase{"noise_in_the_game_palette",
                   [](int, int, uint32_t& state) {
                       state = state * 1103515245u + 12345u;
                       return 1 + static_cast<int>((state >> 16) % 200);
                   },
                   true, 0}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

}  // namespace
