// The written images seen from outside: the real cellcut under a virtual display, its
// out-NNN.tga files read back pixel by pixel (colour and alpha) by two readers that are
// not ours, ImageMagick and Python's PIL, together with what the run prints and its
// exit status: the palette file, the body frame at its placement, the plain and the
// additive overlay, the frame range, images that cannot be written, stale images and
// the background option.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dc6_builder.h"
#include "e2e.h"
#include "picture_checks.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<std::vector<int>>;
using test::Grid;
using test::Legend;
constexpr int T = test::transparent;

// ---------------------------------------------------------------------------------------
// Fixtures

struct Colour {
    uint8_t r;
    uint8_t g;
    uint8_t b;
};

// A 768-byte palette file: blue, green, red for each entry, every entry not named black.
Bytes palette_file(const std::map<int, Colour>& entries) {
    return test::palette_file([&](int k) {
        const auto entry = entries.find(k);
        return entry == entries.end() ? test::Rgba{}
                                      : test::Rgba{entry->second.r, entry->second.g, entry->second.b};
    });
}

test::Rgba opaque(Colour c) {
    return test::Rgba{c.r, c.g, c.b, 255};
}

const test::Rgba clear{0, 0, 0, 0};

// The palette of the composition fixtures.
const Colour body_colour{100, 50, 20};     // index 1
const Colour skill_colour{200, 100, 250};  // index 2
const Colour magenta{255, 0, 255};         // index 3, the frame background's colour
const Colour dark{10, 20, 30};             // index 4
Colour range_colour(int i) {               // index 10 + i
    return Colour{static_cast<uint8_t>(50 * i), 200, static_cast<uint8_t>(7 + i)};
}

Bytes composition_palette() {
    std::map<int, Colour> entries{{1, body_colour}, {2, skill_colour}, {3, magenta}, {4, dark}};
    for (int i = 0; i < 5; ++i) {
        entries[10 + i] = range_colour(i);
    }
    return palette_file(entries);
}

// '.' a pixel no frame draws, 'k' palette black; 'p' and 'q' the additive sums of the
// skill colour and of magenta over the body colour, each channel saturated at 255.
const Legend legend{
    {'.', clear},
    {'k', test::Rgba{0, 0, 0, 255}},
    {'b', opaque(body_colour)},
    {'s', opaque(skill_colour)},
    {'m', opaque(magenta)},
    {'d', opaque(dark)},
    {'p', test::Rgba{255, 150, 255, 255}},  // (200, 100, 250) + (100, 50, 20)
    {'q', test::Rgba{255, 50, 255, 255}},   // (255, 0, 255) + (100, 50, 20)
    {'0', opaque(range_colour(0))},
    {'1', opaque(range_colour(1))},
    {'2', opaque(range_colour(2))},
    {'3', opaque(range_colour(3))},
    {'4', opaque(range_colour(4))},
};

void write_dc6(const test::TempDir& dir, const std::string& name, const std::vector<test::Dc6Frame>& frames) {
    test::write_file(dir.file(name), test::dc6_of(frames));
}

const std::string shutdown = test::shutdown_lines;
const std::string opening = "opening palette : pal.dat\n";

// hero.dc6 with three frames that each put palette index 4 on the sprite's origin.
// Frame 0 covers x -1..1, y -1..0; frame 1 x 0..1, y -1..1; frame 2 the origin alone.
// The box runs from (-1, -1) to (2, 2): 4 x 4, the origin on box pixel (1, 1).
std::vector<test::Dc6Frame> origin_frames() {
    return {test::frame_of(Rows{{0, T, 1}, {1, 4, T}}, -1, 1), test::frame_of(Rows{{1, 1}, {4, 0}, {T, 1}}, 0, 2),
            test::frame_of(Rows{{4}}, 0, 1)};
}
const std::vector<Grid> origin_images{
    {"k.b.", "bd..", "....", "...."},
    {".bb.", ".dk.", "..b.", "...."},
    {"....", ".d..", "....", "...."},
};

// cellcut hero.dc6 -pal pal.dat, then the options, in `dir` under the window.
test::RunResult run_with_palette(const test::TempDir& dir, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"hero.dc6", "-pal", "pal.dat"};
    args.insert(args.end(), options.begin(), options.end());
    return test::run_cellcut(dir, args);
}

void check_run(const test::RunResult& r, int status, const std::string& out) {
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.status, status) << r.describe() << "\n" << r.err;
    EXPECT_EQ(r.out, out);
}

// ---------------------------------------------------------------------------------------
// The palette file

struct PaletteCase {
    const char* name;
    std::optional<Bytes> file;  // pal.dat, or no such file
    std::string first_line;
    // The colours of palette entries 0, 1, 2 and 255 in the written image.
    test::Rgba entry_0, entry_1, entry_2, entry_255;
};

void PrintTo(const PaletteCase& c, std::ostream* out) {
    *out << c.name;
}

// Entries 0, 1, 2 and 255 of the full file; the rest is black.
Bytes full_palette() {
    return palette_file({{0, {1, 2, 3}}, {1, {100, 50, 20}}, {2, {200, 100, 250}}, {255, {9, 8, 7}}});
}

Bytes with_tail(Bytes bytes) {
    bytes.insert(bytes.end(), 32, 0x5A);
    return bytes;
}

const test::Rgba black{0, 0, 0, 255};
const test::Rgba white{255, 255, 255, 255};

std::vector<PaletteCase> palette_cases() {
    const test::Rgba e0{1, 2, 3, 255};
    const test::Rgba e1{100, 50, 20, 255};
    const test::Rgba e2{200, 100, 250, 255};
    const test::Rgba e255{9, 8, 7, 255};
    return {
        {"blue_green_red_order", full_palette(), opening, e0, e1, e2, e255},
        {"bytes_past_768_ignored", with_tail(full_palette()), opening, e0, e1, e2, e255},
        // the red of entry 255 is the missing byte
        {"one_byte_short", test::cut(full_palette(), 767), opening, e0, e1, e2, {255, 8, 7, 255}},
        // entry 1 has its blue; its green and red and everything after are past the end
        {"four_bytes", test::cut(full_palette(), 4), opening, e0, {255, 255, 20, 255}, white, white},
        {"empty_file", Bytes{}, opening, white, white, white, white},
        {"missing_file", std::nullopt, "can't open palette : pal.dat\n", black, black, black, black},
    };
}

class OutputPalette : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(OutputPalette, GivesTheFramesTheirColours) {
    const PaletteCase& c = GetParam();
    test::TempDir dir;
    // one frame of entries 1, 2, 255 and 0 over x 0..2, y 0..1: a 4 x 3 box
    write_dc6(dir, "hero.dc6", {test::frame_of(Rows{{1, 2, T}, {255, 0, 1}}, 0, 2)});
    if (c.file) {
        test::write_file(dir.file("pal.dat"), *c.file);
    }

    test::RunResult r = run_with_palette(dir);

    check_run(r, 0, c.first_line + shutdown);
    EXPECT_EQ(r.created, std::vector<std::string>{"out-000.tga"});
    const Legend colours{{'.', clear}, {'0', c.entry_0}, {'1', c.entry_1}, {'2', c.entry_2}, {'F', c.entry_255}};
    // entries of equal colour (all black, all white) are told apart by position alone
    test::expect_image_file(dir.file("out-000.tga"), {"12..", "F01.", "...."}, colours);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, OutputPalette, ::testing::ValuesIn(palette_cases()),
                         [](const ::testing::TestParamInfo<PaletteCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The body frame alone

TEST(OutputBody, EveryFrameAtItsPlacementWithTheOriginOnTheSameBoxPixel) {
    test::TempDir dir;
    write_dc6(dir, "hero.dc6", origin_frames());
    test::write_file(dir.file("pal.dat"), composition_palette());

    test::RunResult r = run_with_palette(dir);

    check_run(r, 0, opening + shutdown);
    ASSERT_EQ(r.created, (std::vector<std::string>{"out-000.tga", "out-001.tga", "out-002.tga"}));
    for (int i = 0; i < 3; ++i) {
        test::expect_image_file(dir.file(test::image_name(i)), origin_images[i], legend);
        EXPECT_EQ(test::read_image(dir.file(test::image_name(i))).at(1, 1), opaque(dark))
            << "the sprite's origin in " << test::image_name(i);
    }
}

// ---------------------------------------------------------------------------------------
// The skill frame over the body frame

// hero.dc6: frame 0 solid body colour over x 0..2, y 0..1; frame 1 a smaller one.
// heros.dc6: one frame over x 0..2, y 1..3, with holes, palette black and magenta. Its
// top line lies over the body's bottom line, the rest over pixels no body frame draws.
// Box: x 0..3, y 0..4 (4 x 5); body frames at (0, 0) and (1, 0), the skill frame at (0, 1).
void write_overlay_fixture(const test::TempDir& dir) {
    write_dc6(dir, "hero.dc6",
              {test::frame_of(Rows{{1, 1, 1}, {1, 1, 1}}, 0, 2), test::frame_of(Rows{{4, 1}, {1, 4}}, 1, 2)});
    write_dc6(dir, "heros.dc6", {test::frame_of(Rows{{T, 2, 3}, {3, 0, T}, {2, T, 2}}, 0, 4)});
    test::write_file(dir.file("pal.dat"), composition_palette());
}

// Frame 1 has no skill frame: the body alone, in either mode.
const Grid body_frame_1{".db.", ".bd.", "....", "....", "...."};

struct OverlayCase {
    const char* name;
    std::vector<std::string> options;
    std::string blur_lines;
    Grid frame_0;
};

void PrintTo(const OverlayCase& c, std::ostream* out) {
    *out << c.name;
}

class OutputOverlay : public ::testing::TestWithParam<OverlayCase> {};

TEST_P(OutputOverlay, LaysTheSkillFrameOverTheBody) {
    const OverlayCase& c = GetParam();
    test::TempDir dir;
    write_overlay_fixture(dir);

    test::RunResult r = run_with_palette(dir, c.options);

    check_run(r, 0, opening + c.blur_lines + shutdown);
    ASSERT_EQ(r.created, (std::vector<std::string>{"out-000.tga", "out-001.tga"}));
    test::expect_image_file(dir.file("out-000.tga"), c.frame_0, legend);
    test::expect_image_file(dir.file("out-001.tga"), body_frame_1, legend);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, OutputOverlay,
    ::testing::Values(
        // skill pixels replace the body's colour; its holes leave the body as it is
        OverlayCase{"plain", {"-skill"}, "", {"bbb.", "bsm.", "mk..", "s.s.", "...."}},
        // over the body the saturated sum, over undrawn black the skill colour itself,
        // magenta added like any other colour; one line for the one frame with a skill frame
        OverlayCase{"additive", {"-skill", "-blur"}, "BLUR\n", {"bbb.", "bpq.", "mk..", "s.s.", "...."}},
        OverlayCase{"additive_short_option", {"-s", "-blur"}, "BLUR\n", {"bbb.", "bpq.", "mk..", "s.s.", "...."}}),
    [](const ::testing::TestParamInfo<OverlayCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The frame range

// hero.dc6: five frames, frame i a single pixel of palette index 10 + i at x = i, y = 0.
// heros.dc6: five frames, frame i a single pixel of the skill colour at x = i, y = 1.
// The box is x 0..5 and y 0..1 (6 x 2), or y 0..2 (6 x 3) when the skill file takes part.
void write_range_fixture(const test::TempDir& dir) {
    std::vector<test::Dc6Frame> body_frames;
    std::vector<test::Dc6Frame> skill_frames;
    for (int i = 0; i < 5; ++i) {
        body_frames.push_back(test::frame_of(Rows{{10 + i}}, i, 1));
        skill_frames.push_back(test::frame_of(Rows{{2}}, i, 2));
    }
    write_dc6(dir, "hero.dc6", body_frames);
    write_dc6(dir, "heros.dc6", skill_frames);
    test::write_file(dir.file("pal.dat"), composition_palette());
}

Grid range_image(int i, bool with_skill) {
    Grid grid(with_skill ? 3 : 2, std::string(6, '.'));
    grid[0][i] = static_cast<char>('0' + i);
    if (with_skill) {
        grid[1][i] = 's';
    }
    return grid;
}

struct RangeCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<int> frames;  // the images written, in this order of index
    bool with_skill;
    bool blur;
};

void PrintTo(const RangeCase& c, std::ostream* out) {
    *out << c.name;
}

class OutputRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(OutputRange, WritesTheImagesOfTheRangeNamedByFrameIndex) {
    const RangeCase& c = GetParam();
    test::TempDir dir;
    write_range_fixture(dir);

    test::RunResult r = run_with_palette(dir, c.options);

    std::string blur_lines;
    std::vector<std::string> names;
    for (int i : c.frames) {
        names.push_back(test::image_name(i));
        if (c.blur) {
            blur_lines += "BLUR\n";
        }
    }
    check_run(r, 0, opening + blur_lines + shutdown);
    ASSERT_EQ(r.created, names);
    for (int i : c.frames) {
        test::expect_image_file(dir.file(test::image_name(i)), range_image(i, c.with_skill), legend);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, OutputRange,
    ::testing::Values(RangeCase{"from_3", {"-from", "3"}, {3, 4}, false, false},
                      RangeCase{"to_1", {"-to", "1"}, {0, 1}, false, false},
                      RangeCase{"from_1_to_3", {"-from", "1", "-to", "3"}, {1, 2, 3}, false, false},
                      RangeCase{"from_3_additive", {"-skill", "-blur", "-from", "3"}, {3, 4}, true, true},
                      RangeCase{"to_1_plain", {"-skill", "-to", "1"}, {0, 1}, true, false}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Images that cannot be written

struct UnwritableCase {
    const char* name;
    bool folder_read_only;     // else a folder named out-000.tga is in the way
    std::vector<int> failing;  // the images that cannot be written
    std::vector<int> written;  // and those that are
};

void PrintTo(const UnwritableCase& c, std::ostream* out) {
    *out << c.name;
}

class OutputUnwritable : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(OutputUnwritable, NamesEachImageGoesOnAndEndsWithStatusOne) {
    const UnwritableCase& c = GetParam();
    // The folder's permissions do not stop root: as root, the run is made as user nobody.
    const bool as_nobody = c.folder_read_only && geteuid() == 0;
    test::TempDir dir;
    write_dc6(dir, "hero.dc6", origin_frames());
    test::write_file(dir.file("pal.dat"), composition_palette());
    // the folder is made writable again before it is removed, whatever happens
    struct Writable {
        const std::string& path;
        bool restore;
        ~Writable() {
            if (restore) {
                chmod(path.c_str(), 0755);
            }
        }
    } writable_again{dir.path, c.folder_read_only};
    if (c.folder_read_only) {
        ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
    } else {
        fs::create_directory(dir.file("out-000.tga"));
    }

    test::RunResult r;
    if (as_nobody) {
        ASSERT_EQ(chmod(dir.file("hero.dc6").c_str(), 0644), 0);
        ASSERT_EQ(chmod(dir.file("pal.dat").c_str(), 0644), 0);
        // a build in a folder closed to other users cannot be run by nobody
        test::RunResult can = test::run_program(
            "/usr/bin/setpriv",
            dir, {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "/bin/sh", "-c",
                  "test -x \"$1\" && test -r hero.dc6", "sh", CELLCUT_BINARY},
            test::without_display());
        if (can.status != 0) {
            GTEST_SKIP() << "user nobody cannot run " << CELLCUT_BINARY << " here: " << can.describe();
        }
        r = test::run_program("/usr/bin/setpriv", dir,
                              {"--reuid=65534", "--regid=65534", "--clear-groups", "--", CELLCUT_BINARY, "hero.dc6",
                               "-pal", "pal.dat", "-nowindow"},
                              test::without_display());
    } else {
        r = run_with_palette(dir);
    }
    std::string lines;
    for (int i : c.failing) {
        lines += "can't write image : " + test::image_name(i) + "\n";
    }
    check_run(r, 1, opening + lines + shutdown);
    std::vector<std::string> names;
    for (int i : c.written) {
        names.push_back(test::image_name(i));
    }
    ASSERT_EQ(r.created, names);
    for (int i : c.written) {
        test::expect_image_file(dir.file(test::image_name(i)), origin_images[i], legend);
    }
    if (!c.folder_read_only) {
        EXPECT_TRUE(fs::is_directory(dir.file("out-000.tga")));
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, OutputUnwritable,
                         ::testing::Values(UnwritableCase{"folder_in_the_way", false, {0}, {1, 2}},
                                           UnwritableCase{"read_only_folder", true, {0, 1, 2}, {}}),
                         [](const ::testing::TestParamInfo<UnwritableCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------
// Images already there, and the background option

TEST(OutputOverwrite, AnExistingImageIsReplacedWhole) {
    test::TempDir fresh;
    write_dc6(fresh, "hero.dc6", origin_frames());
    test::write_file(fresh.file("pal.dat"), composition_palette());
    test::RunResult reference = run_with_palette(fresh);
    check_run(reference, 0, opening + shutdown);

    test::TempDir dir;
    write_dc6(dir, "hero.dc6", origin_frames());
    test::write_file(dir.file("pal.dat"), composition_palette());
    // longer than the image, so that a write that does not truncate leaves a tail
    test::write_file(dir.file("out-001.tga"), Bytes(4096, 0xAB));

    test::RunResult r = run_with_palette(dir);

    check_run(r, 0, opening + shutdown);
    EXPECT_EQ(r.created, (std::vector<std::string>{"out-000.tga", "out-002.tga"}));
    EXPECT_EQ(test::read_file(dir.file("out-001.tga")), test::read_file(fresh.file("out-001.tga")));
    test::expect_image_file(dir.file("out-001.tga"), origin_images[1], legend);
}

struct BackCase {
    const char* name;
    bool file_there;  // back.tga: a copy of the run's own first image, of the box's exact size
};

void PrintTo(const BackCase& c, std::ostream* out) {
    *out << c.name;
}

class OutputBack : public ::testing::TestWithParam<BackCase> {};

TEST_P(OutputBack, ChangesNothingInTheOutput) {
    test::TempDir plain;
    write_overlay_fixture(plain);
    test::RunResult reference = run_with_palette(plain, {"-skill"});
    check_run(reference, 0, opening + shutdown);
    ASSERT_EQ(reference.created, (std::vector<std::string>{"out-000.tga", "out-001.tga"}));

    test::TempDir dir;
    write_overlay_fixture(dir);
    if (GetParam().file_there) {
        fs::copy_file(plain.file("out-000.tga"), dir.file("back.tga"));
    }

    test::RunResult r = run_with_palette(dir, {"-skill", "-back", "back.tga"});

    check_run(r, 0, reference.out);
    EXPECT_EQ(r.created, reference.created);
    for (const std::string& name : reference.created) {
        EXPECT_EQ(test::read_file(dir.file(name)), test::read_file(plain.file(name))) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, OutputBack,
                         ::testing::Values(BackCase{"image_of_the_box_size", true}, BackCase{"missing_file", false}),
                         [](const ::testing::TestParamInfo<BackCase>& info) { return std::string(info.param.name); });

}  // namespace
