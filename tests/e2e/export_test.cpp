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

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dc6_builder.h"
#include "e2e.h"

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

Bytes palette_file() {
    Bytes bytes;
    for (int i = 0; i < 256; ++i) {
        test::Rgba c = palette_colour(i);
        bytes.push_back(c.b);
        bytes.push_back(c.g);
        bytes.push_back(c.r);
    }
    return bytes;
}

bool in_palette(const test::Rgba& c) {
    return c.a == 255 && c == palette_colour(c.r);
}

const test::Rgba clear{0, 0, 0, 0};
const test::Rgba black{0, 0, 0, 255};

std::string image_name(int frame, const char* extension) {
    char name[40];
    std::snprintf(name, sizeof name, "out-%03d.%s", frame, extension);
    return name;
}

// ---------------------------------------------------------------------------------------
// The sprites

struct Sprite {
    std::vector<test::Dc6Frame> body;
    std::vector<test::Dc6Frame> skill;      // written as heros.dc6 beside hero.dc6 when not empty
    std::vector<std::string> options;       // cellcut's, after "hero.dc6"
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
    test::write_file(dir.file("hero.dc6"), body.build());
    if (!sprite.skill.empty()) {
        test::Dc6Builder skill;
        for (const auto& f : sprite.skill) {
            skill.add(f);
        }
        test::write_file(dir.file("heros.dc6"), skill.build());
    }
    test::write_file(dir.file("p.pal"), palette_file());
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

// ImageMagick's raw pixels of the files in `folder` under `dir`, with no flags at all:
// every frame of every file one after the other, as it reads them.
std::string read_with_magick(const test::TempDir& dir, const std::string& folder, const std::vector<std::string>& names) {
    std::vector<std::string> args{"-c", "cd \"$1\" && shift && exec /usr/bin/convert \"$@\" -depth 8 rgba:-", "sh", folder};
    for (const std::string& name : names) {
        args.push_back("./" + name);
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
    std::vector<std::string> expected_names = before;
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
        said += "written " + folder + "/sheet.png: " + frames_text + " in " + std::to_string(c.columns) +
                " columns, " + std::to_string(rows) + " rows (see sheet.txt)\n";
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
            EXPECT_EQ(difference(gif.frames[static_cast<size_t>(k)], references[static_cast<size_t>(k)].frames[0]), "")
                << "GIF frame " << k;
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
                   10},
        ExportCase{"png_alone", five_marked, check_marked, 0, {"--png"}, "", true, false, false, 0, 0},
        // a value goes with its flag; the folder may come last
        ExportCase{"from_frame_three_more_columns_than_frames", ten_marked_from_three, check_marked, 3,
                   {"--sheet", "10", "--gif", "25", "{}"}, "frames", false, true, true, 10, 25},
        ExportCase{"blur_colours_outside_the_palette", glowing_frames, check_glowing, 0, {"--sheet", "2", "--gif", "3"},
                   "", false, true, true, 2, 3},
        ExportCase{"opaque_black_beside_transparent", black_frames, check_black, 0, {"--gif", "--png"}, "", true,
                   false, true, 0, 10},
        ExportCase{"more_colours_than_one_gif_palette", many_coloured_frames, check_many_coloured, 0, {"--gif", "007"},
                   "", false, false, true, 0, 7},
        // past frame 999 the shell's name order is not the frame order; 33 columns of 32 rows
        ExportCase{"over_a_thousand_frames", numbered_frames, check_numbered, 0, {}, "many", true, true, true, 33, 10}),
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
        EXPECT_EQ(r.err.substr(0, line.size()), line);
        EXPECT_NE(r.err.find("\nusage: cellcut-export DIR"), std::string::npos) << r.err;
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
        RefusalCase{"no_folder_given", three_frames, {"--sheet", "4"}, {}, "cellcut-export: no folder given", true},
        RefusalCase{"two_folders", three_frames, {".", "x"}, {}, "cellcut-export: one folder only: . and x", true},
        RefusalCase{"unknown_option", three_frames, {".", "--jpg"}, {}, "cellcut-export: unknown option --jpg", true},
        RefusalCase{"no_columns", three_frames, {".", "--sheet", "0"}, {},
                    "cellcut-export: --sheet 0: the columns must be 1 or more", true},
        RefusalCase{"no_delay", three_frames, {".", "--gif", "000"}, {},
                    "cellcut-export: --gif 0: the delay must be 1 to 65535", true},
        RefusalCase{"a_delay_past_the_gif_field", three_frames, {".", "--gif", "65536"}, {},
                    "cellcut-export: --gif 65536: the delay must be 1 to 65535", true},
        RefusalCase{"a_number_of_many_digits", three_frames, {".", "--sheet", "00012345678901234567890"}, {},
                    "cellcut-export: --sheet 00012345678901234567890: too large", true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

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
    fs::create_directory(dir.file("disk"));
    // a file system of its own, in a mount namespace of its own, seen only by the shell
    // below and gone with it; as root no user namespace is needed
    std::vector<std::string> unshare{"/usr/bin/unshare", "-m"};
    if (geteuid() != 0) {
        unshare.insert(unshare.begin() + 1, "-r");
    }
    static const char script[] =
        "set -u\n"
        "d=$PWD/disk\n"
        "mount -t tmpfs -o size=1m tmpfs \"$d\" || exit 90\n"
        "cp out-*.tga \"$d\"/ || exit 91\n"
        "for f in sheet.png sheet.txt anim.gif; do printf 'old %s' \"$f\" >\"$d/$f\"; done\n"
        "cat /dev/zero >\"$d/filler\" 2>/dev/null\n"
        "truncate -s -8K \"$d/filler\" || exit 92\n"
        "/usr/bin/env \"$3\" \"$1\" \"$d\" \"$2\"\n"
        "echo \"status $?\"\n"
        "cd \"$d\" && ls -A && for f in sheet.png sheet.txt anim.gif; do cat \"$f\"; echo; done\n";
    std::vector<std::string> args(unshare.begin() + 1, unshare.end());
    args.insert(args.end(), {"/bin/sh", "-c", script, "sh", export_script, c.flag, export_binary});
    test::RunResult r = test::run_program(unshare[0], dir, args, script_settings());
    ASSERT_EQ(r.error, "");
    if (r.status != 0) {
        GTEST_SKIP() << "no file system of its own could be mounted here (" << r.describe() << "): " << r.err;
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

}  // namespace
