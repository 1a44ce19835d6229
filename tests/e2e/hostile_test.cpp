// Damaged and hostile DC6 files, names and frame ranges, run through the real cellcut:
// every run ends by itself with status 0 or 1 and one clear line (or a sound partial
// result), prints nothing on standard error (where the sanitizers report) and writes
// nothing but out-NNN.tga files in its working folder. Runs the input phase refuses need
// no window and go without a display; the others answer the closing prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dc6_builder.h"
#include "e2e.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int T = test::transparent;

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The sound file every damage starts from: two frames, 119 bytes. Block 0 (3 x 2 at
// -1, 2) starts at 32 with 11 bytes of data, block 1 (2 x 3 at 0, 1) at 75 with 12.
test::Dc6Builder sound_builder() {
    test::Dc6Builder b;
    b.add(test::frame_of({{1, 2, 3}, {4, T, 6}}, -1, 2));
    b.add(test::frame_of({{7, 8}, {9, 10}, {11, 12}}, 0, 1));
    return b;
}

Bytes sound_file() {
    return sound_builder().build();
}

Bytes first_bytes(size_t count) {
    Bytes bytes = sound_file();
    bytes.resize(std::min(count, bytes.size()));
    return bytes;
}

Bytes with_pointers(std::vector<int32_t> pointers) {
    test::Dc6Builder b = sound_builder();
    b.block_ptr = std::move(pointers);
    return b.build();
}

Bytes with_blockcount(int32_t count) {
    test::Dc6Builder b = sound_builder();
    b.blockcount = count;
    return b.build();
}

// A file of one frame with the given header values; its data is one pixel and the end
// of its line.
Bytes one_frame(int32_t width, int32_t height, int32_t offset_x, int32_t offset_y) {
    test::Dc6Frame f;
    f.width = width;
    f.height = height;
    f.offset_x = offset_x;
    f.offset_y = offset_y;
    f.data = Bytes{0x01, 0x05, 0x80};
    test::Dc6Builder b;
    b.add(f);
    return b.build();
}

// Two 1 x 1 frames, one at each end of the 32-bit range.
Bytes frames_at_both_ends() {
    test::Dc6Builder b;
    b.add(test::frame_of({{1}}, INT32_MIN, INT32_MIN));
    b.add(test::frame_of({{2}}, INT32_MAX - 1, INT32_MAX));
    return b.build();
}

Bytes with_frame(size_t index, const std::function<void(test::Dc6Frame&)>& change) {
    test::Dc6Builder b = sound_builder();
    change(b.frames[index]);
    return b.build();
}

std::string damaged(const std::string& file, const std::string& what) {
    return file + " : damaged file, " + what + "\n";
}

std::string too_large(const std::string& width, const std::string& height) {
    return "hero.dc6 : the frames span a box of " + width + " x " + height + " pixels, too large to extract\n";
}

// A name the tool gives the image of a frame: out-000.tga to out-999.tga, then as many
// digits as the index has (out-1000.tga).
bool is_image_name(const std::string& name) {
    static const std::regex image_name(R"(out-([0-9]{3}|[1-9][0-9]{3,})\.tga)");
    return std::regex_match(name, image_name);
}

// The checks every run of the tool gets, whatever it was given.
void expect_clean_end(const test::RunResult& r) {
    EXPECT_EQ(r.signal, 0) << r.describe();
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.describe();
    // Only the tool's own lines (a window run says that it waits for a key): nothing from a
    // sanitizer or a crash.
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) {
        EXPECT_EQ(line.rfind("cellcut: ", 0), 0u) << "standard error: " << line;
    }
    for (const std::string& name : r.created) {
        EXPECT_TRUE(is_image_name(name)) << "the run wrote " << name;
    }
}

// The names of the images of `frames`, sorted as the folder's listing is.
std::vector<std::string> out_files(std::initializer_list<int> frames) {
    std::vector<std::string> names;
    for (int i : frames) {
        names.push_back(test::image_name(i));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A file of `count` one-pixel frames side by side.
Bytes many_frames(int count) {
    test::Dc6Builder b;
    for (int i = 0; i < count; ++i) {
        b.add(test::frame_of({{1 + i % 200}}, i, 1));
    }
    return b.build();
}

// ---------------------------------------------------------------------------------------
// The table: one hostile body (and maybe skill) file per row, its options, and what the
// tool prints and returns. Rows the input phase refuses run without a display.

struct HostileCase {
    const char* name;
    Bytes body;                 // hero.dc6
    std::optional<Bytes> skill;  // heros.dc6
    std::vector<std::string> options;
    bool refused_before_window;
    int status;
    std::string out;
    std::vector<std::string> created;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

HostileCase refused(const char* name, Bytes body, std::string line) {
    return HostileCase{name, std::move(body), std::nullopt, {}, true, 1, std::move(line), {}};
}

HostileCase full_run(const char* name, Bytes body, std::vector<std::string> options, std::string before_shutdown,
                     std::vector<std::string> created) {
    return HostileCase{name,
                       std::move(body),
                       std::nullopt,
                       std::move(options),
                       false,
                       0,
                       before_shutdown + test::shutdown_lines,
                       std::move(created)};
}

HostileCase skill_run(const char* name, Bytes skill, std::vector<std::string> options, std::string before_shutdown) {
    HostileCase c = full_run(name, sound_file(), std::move(options), std::move(before_shutdown), out_files({0, 1}));
    c.skill = std::move(skill);
    return c;
}

std::vector<HostileCase> hostile_cases() {
    const int32_t end = static_cast<int32_t>(sound_file().size());
    const std::string size = std::to_string(end);
    const std::string max = std::to_string(INT32_MAX);
    const std::string min = std::to_string(INT32_MIN);
    std::vector<HostileCase> cases = {
        // cut short
        refused("empty_file", {}, damaged("hero.dc6", "0 bytes are too few for the file header")),
        refused("cut_inside_the_header", first_bytes(13), damaged("hero.dc6", "13 bytes are too few for the file header")),
        refused("cut_inside_the_offset_table", first_bytes(30),
                damaged("hero.dc6", "2 block pointers do not fit in its 30 bytes")),
        refused("cut_at_block_header_0", first_bytes(32),
                damaged("hero.dc6", "block 0 at offset 32 lies outside its 32 bytes")),
        refused("cut_inside_block_header_0", first_bytes(40),
                damaged("hero.dc6", "the header of block 0 at offset 32 is cut short by the end of its 40 bytes")),
        refused("cut_inside_block_header_1", first_bytes(90),
                damaged("hero.dc6", "the header of block 1 at offset 75 is cut short by the end of its 90 bytes")),
        full_run("cut_inside_frame_data", first_bytes(112), {}, "", out_files({0, 1})),

        // block counts
        refused("blockcount_minus_one", with_blockcount(-1), "not enough memory for -1 block pointers\n"),
        refused("blockcount_int32_min", with_blockcount(INT32_MIN), "not enough memory for " + min + " block pointers\n"),
        refused("blockcount_int32_max", with_blockcount(INT32_MAX),
                damaged("hero.dc6", max + " block pointers do not fit in its " + size + " bytes")),
        refused("blockcount_50_million", with_blockcount(50000000),
                damaged("hero.dc6", "50000000 block pointers do not fit in its " + size + " bytes")),
        refused("blockcount_zero", with_blockcount(0), "hero.dc6 : no frame to extract\n"),

        // block offsets
        refused("offset_past_the_end", with_pointers({32, 1000000}),
                damaged("hero.dc6", "block 1 at offset 1000000 lies outside its " + size + " bytes")),
        refused("offset_header_one_byte_short", with_pointers({32, 88}),
                damaged("hero.dc6", "the header of block 1 at offset 88 is cut short by the end of its " + size +
                                        " bytes")),
        refused("offset_at_the_end", with_pointers({32, end}),
                damaged("hero.dc6", "block 1 at offset " + size + " lies outside its " + size + " bytes")),
        refused("offset_int32_max", with_pointers({INT32_MAX, 75}),
                damaged("hero.dc6", "block 0 at offset " + max + " lies outside its " + size + " bytes")),
        refused("offset_negative", with_pointers({32, -4}),
                damaged("hero.dc6", "block 1 at offset -4 lies outside its " + size + " bytes")),
        refused("offset_int32_min", with_pointers({INT32_MIN, 75}),
                damaged("hero.dc6", "block 0 at offset " + min + " lies outside its " + size + " bytes")),
        full_run("two_pointers_to_one_block", with_pointers({32, 32}), {}, "", out_files({0, 1})),

        // frame sizes; the box is one column and one line larger than the frames' span
        full_run("frame_of_negative_width", one_frame(-3, 2, 0, 0), {}, "", out_files({0})),
        full_run("frame_of_negative_height", one_frame(2, -3, 0, 0), {}, "", out_files({0})),
        refused("frame_of_int32_min_size", one_frame(INT32_MIN, INT32_MIN, 0, 0), too_large("2147483649", "2147483649")),
        full_run("frame_of_zero_size", one_frame(0, 0, 0, 0), {}, "", out_files({0})),
        full_run("frame_larger_than_the_window", one_frame(1000, 700, -500, 350), {}, "", out_files({0})),
        refused("frame_of_200000_x_200000", one_frame(200000, 200000, 0, 0), too_large("200001", "200001")),
        refused("box_of_16385_x_16385", one_frame(16384, 16384, 0, 0), too_large("16385", "16385")),
        refused("box_one_column_over_the_limit", one_frame(16384, 16383, 0, 0), too_large("16385", "16384")),
        refused("box_of_one_line_one_pixel_over_the_limit", one_frame(16384 * 16384, 0, 0, 0),
                too_large("268435457", "1")),

        // offsets near the ends of the 32-bit range: the edges need 33 bits. The extremes
        // start at 2000000 and -2000000, so a frame far out stretches the box back to them.
        refused("frames_at_both_ends_of_the_range", frames_at_both_ends(), too_large("4294967296", "4294967297")),
        refused("widest_frame_at_the_end", one_frame(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN),
                too_large("4292967295", "4292967296")),
        refused("small_frame_at_the_ends", one_frame(3, 2, INT32_MAX - 10, INT32_MIN + 1),
                too_large("2145483641", "2145483650")),

        // lengths and runs
        full_run("length_of_the_last_block_past_the_end", with_frame(1, [](test::Dc6Frame& f) { f.length = 1000000; }),
                 {}, "", out_files({0, 1})),
        full_run("length_int32_max_in_the_first_block",
                 with_frame(0, [](test::Dc6Frame& f) { f.length = INT32_MAX; }), {}, "", out_files({0, 1})),
        full_run("negative_length", with_frame(0, [](test::Dc6Frame& f) { f.length = INT32_MIN; }), {}, "",
                 out_files({0, 1})),
        full_run("literal_run_longer_than_the_data",
                 with_frame(1, [](test::Dc6Frame& f) { f.data = Bytes{0x05, 11, 12}; }), {}, "", out_files({0, 1})),
        full_run("literal_run_past_the_right_edge_and_lines_above_the_top",
                 with_frame(0, [](test::Dc6Frame& f) {
                     f.data = Bytes{0x7F};
                     f.data->resize(128, 9);
                     for (int k = 0; k < 40; ++k) {
                         f.data->push_back(0x80);
                         f.data->push_back(0xFF);
                         f.data->push_back(0x01);
                         f.data->push_back(3);
                     }
                 }),
                 {}, "", out_files({0, 1})),

        // frame ranges at both ends of the 32-bit range (the file has frames 0 and 1)
        full_run("from_int32_max", sound_file(), {"-from", max}, "", {}),
        full_run("from_int32_min", sound_file(), {"-from", min}, "", out_files({0, 1})),
        full_run("to_int32_max", sound_file(), {"-to", max}, "", out_files({0, 1})),
        full_run("to_int32_min", sound_file(), {"-to", min}, "", out_files({0})),
        full_run("from_and_to_int32_max", sound_file(), {"-from", max, "-to", max}, "", {}),
        full_run("from_one_to_int32_min", sound_file(), {"-from", "1", "-to", min}, "", out_files({1})),
        full_run("from_beyond_the_range", sound_file(), {"-from", "99999999999999999999"}, "", {}),
        full_run("to_below_the_range", sound_file(), {"-to", "-99999999999999999999"}, "", out_files({0})),
        // from frame 1000 on the names take a fourth digit
        full_run("frames_past_999", many_frames(1002), {"-from", "998"}, "", out_files({998, 999, 1000, 1001})),

        // a damaged skill file turns skill mode off; the body is converted alone
        skill_run("skill_empty", {}, {"-skill", "-blur"},
                  damaged("heros.dc6", "0 bytes are too few for the file header")),
        skill_run("skill_cut_inside_the_offset_table", first_bytes(30), {"-skill", "-blur"},
                  damaged("heros.dc6", "2 block pointers do not fit in its 30 bytes")),
        skill_run("skill_blockcount_minus_one", with_blockcount(-1), {"-skill"},
                  "not enough memory for -1 block pointers\n"),
        skill_run("skill_offset_past_the_end", with_pointers({32, 1000000}), {"-skill", "-blur"},
                  damaged("heros.dc6", "block 1 at offset 1000000 lies outside its " + size + " bytes")),
        // the skill's data is cut short: both frames are still laid over the body
        skill_run("skill_cut_inside_frame_data", first_bytes(112), {"-skill", "-blur"}, "BLUR\nBLUR\n"),
        skill_run("skill_with_a_frame_of_no_pixels", one_frame(0, -7, 3, 3), {"-skill", "-blur"}, "BLUR\n"),
    };

    // A skill frame that makes the common box too large ends the run as a body frame would.
    HostileCase huge_skill = refused("skill_frame_of_200000_x_200000", sound_file(), too_large("200002", "200003"));
    huge_skill.skill = one_frame(200000, 200000, 0, 0);
    huge_skill.options = {"-skill"};
    cases.push_back(huge_skill);
    return cases;
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, EndsWithItsLineAndStatus) {
    const HostileCase& c = GetParam();
    test::TempDir dir;
    test::write_file(dir.file("hero.dc6"), c.body);
    if (c.skill) {
        test::write_file(dir.file("heros.dc6"), *c.skill);
    }
    std::vector<std::string> args{"hero.dc6"};
    args.insert(args.end(), c.options.begin(), c.options.end());

    test::RunResult r =
        test::run_cellcut(dir, args, c.refused_before_window ? test::without_display() : test::RunSettings{});
    expect_clean_end(r);
    EXPECT_EQ(r.status, c.status) << r.describe();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.created, c.created);
    if (c.refused_before_window) {
        EXPECT_FALSE(r.window_seen);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Hostile, ::testing::ValuesIn(hostile_cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// What the damaged frames leave in the images: a frame is drawn as far as its data goes.

// The alpha channel as text, top line first: '#' opaque, '.' alpha 0.
std::vector<std::string> alpha_mask(const test::Image& image) {
    std::vector<std::string> lines;
    for (int y = 0; y < image.height; ++y) {
        std::string line;
        for (int x = 0; x < image.width; ++x) {
            uint8_t a = image.at(x, y).a;
            line += a == 255 ? '#' : a == 0 ? '.' : '?';
        }
        lines.push_back(line);
    }
    return lines;
}

struct ImageCase {
    const char* name;
    Bytes body;
    std::vector<std::vector<std::string>> masks;  // out-000.tga, out-001.tga ...
};

void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.name;
}

// The box of the sound file is 4 x 5 (x from -1, y from -2); frame 0 lies at box (0, 2),
// frame 1 at (1, 0), each drawn from its bottom line up.
const std::vector<std::string> frame_0_whole{"....", "....", "###.", "#.#.", "...."};
const std::vector<std::string> frame_1_whole{".##.", ".##.", ".##.", "....", "...."};
const std::vector<std::string> frame_1_bottom_line{"....", "....", ".##.", "....", "...."};

std::vector<ImageCase> image_cases() {
    return {
        // block 1's data (02 0B 0C 80 02 0B 0C 80 ...) cut after its fifth byte
        {"cut_inside_frame_data", first_bytes(112), {frame_0_whole, frame_1_bottom_line}},
        {"literal_run_longer_than_the_data", with_frame(1, [](test::Dc6Frame& f) { f.data = Bytes{0x05, 11, 12}; }),
         {frame_0_whole, frame_1_bottom_line}},
        {"length_of_the_last_block_past_the_end",
         with_frame(1, [](test::Dc6Frame& f) { f.length = 1000000; }), {frame_0_whole, frame_1_whole}},
        {"negative_length", with_frame(1, [](test::Dc6Frame& f) { f.length = -5; }),
         {frame_0_whole, {"....", "....", "....", "....", "...."}}},
        {"frame_of_negative_width", one_frame(-3, 2, 0, 0), {{"....", "....", "...."}}},
    };
}

class DamagedImages : public ::testing::TestWithParam<ImageCase> {};

TEST_P(DamagedImages, HoldWhatTheFileHolds) {
    const ImageCase& c = GetParam();
    test::TempDir dir;
    test::write_file(dir.file("hero.dc6"), c.body);
    test::RunResult r = test::run_cellcut(dir, {"hero.dc6"});
    expect_clean_end(r);
    ASSERT_EQ(r.status, 0) << r.describe();
    ASSERT_EQ(r.created.size(), c.masks.size());
    for (size_t i = 0; i < c.masks.size(); ++i) {
        EXPECT_EQ(alpha_mask(test::read_image(dir.file(r.created[i]))), c.masks[i]) << r.created[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedImages, ::testing::ValuesIn(image_cases()),
                         [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Every length of the sound file. Where the input phase refuses the file, the line says
// which part is missing; a file that gets through it is converted in full.

// What the input phase says about the first `length` bytes of the sound file, worked out
// from its layout; empty when the file gets through.
std::string refusal_of_length(size_t length) {
    const std::vector<int32_t> offsets = sound_builder().offsets();
    const std::string bytes = std::to_string(length);
    if (length < 24) {
        return damaged("hero.dc6", bytes + " bytes are too few for the file header");
    }
    if (length < 24 + 4 * offsets.size()) {
        return damaged("hero.dc6", std::to_string(offsets.size()) + " block pointers do not fit in its " + bytes + " bytes");
    }
    for (size_t i = 0; i < offsets.size(); ++i) {
        const size_t offset = static_cast<size_t>(offsets[i]);
        const std::string at = std::to_string(offset);
        if (length <= offset) {
            return damaged("hero.dc6", "block " + std::to_string(i) + " at offset " + at + " lies outside its " + bytes +
                                           " bytes");
        }
        if (length < offset + 32) {
            return damaged("hero.dc6", "the header of block " + std::to_string(i) + " at offset " + at +
                                           " is cut short by the end of its " + bytes + " bytes");
        }
    }
    return "";
}

std::string last_line(const std::string& out) {
    size_t end = out.size();
    if (end > 0 && out[end - 1] == '\n') {
        --end;
    }
    size_t start = out.rfind('\n', end == 0 ? 0 : end - 1);
    start = (start == std::string::npos || end == 0) ? 0 : start + 1;
    return out.substr(start, end - start) + "\n";
}

TEST(HostileSweep, EveryLengthIsRefusedWithTheMissingPartOrGoesOn) {
    const Bytes whole = sound_file();
    test::TempDir dir;
    for (size_t length = 0; length <= whole.size(); ++length) {
        SCOPED_TRACE("first " + std::to_string(length) + " bytes");
        test::write_file(dir.file("hero.dc6"), Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
        std::string refusal = refusal_of_length(length);
        // without a display a file that gets through the input phase stops at the window
        std::string expected = refusal.empty() ? test::no_mode_lines : refusal;

        test::RunResult plain = test::run_cellcut(dir, {"hero.dc6"}, test::without_display());
        expect_clean_end(plain);
        EXPECT_EQ(plain.status, 1);
        EXPECT_EQ(plain.out, expected);

        test::RunResult verbose = test::run_cellcut(dir, {"hero.dc6", "-v"}, test::without_display());
        expect_clean_end(verbose);
        EXPECT_EQ(verbose.status, 1);
        EXPECT_EQ(verbose.out.rfind("====================\nhero.dc6\n====================\nfile size   : " +
                                        std::to_string(length) + "\n\n",
                                    0),
                  0u);
        EXPECT_TRUE(ends_with(verbose.out, expected)) << verbose.out;
        if (::testing::Test::HasFailure()) {
            return;  // one length is enough to look at
        }
    }
}

TEST(HostileSweep, EveryLengthThatGetsThroughIsConvertedUnderTheWindow) {
    const Bytes whole = sound_file();
    size_t first = 0;
    while (!refusal_of_length(first).empty()) {
        ++first;
    }
    ASSERT_LT(first, whole.size()) << "the sound file should get through before its last byte";
    for (size_t length = first; length <= whole.size(); ++length) {
        SCOPED_TRACE("first " + std::to_string(length) + " bytes");
        test::TempDir dir;
        test::write_file(dir.file("hero.dc6"), Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
        test::RunResult r = test::run_cellcut(dir, {"hero.dc6", "-v"});
        expect_clean_end(r);
        EXPECT_EQ(r.status, 0) << r.describe();
        EXPECT_EQ(last_line(r.out), "free skill.dc6blockheader ...ok\n");
        EXPECT_EQ(r.created, out_files({0, 1}));
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------
// The verbose report of bytes between blocks reads only bytes the file has.

std::string hex_bytes(const Bytes& bytes, size_t from, size_t to) {
    std::string text;
    for (size_t k = from; k < to; ++k) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned>(bytes[k]));
        text += b;
    }
    return text;
}

struct HoleCase {
    const char* name;
    int32_t first_length;  // the `length` field of block 0
    std::string gap;       // the gap as printed
    bool shows_bytes;      // the report shows the file's bytes from its start up to block 1
};

void PrintTo(const HoleCase& c, std::ostream* os) {
    *os << c.name;
}

class HugeHole : public ::testing::TestWithParam<HoleCase> {};

TEST_P(HugeHole, ShowsOnlyTheBytesOfTheFile) {
    const HoleCase& c = GetParam();
    test::Dc6Builder b = sound_builder();
    b.frames[0].length = c.first_length;
    const Bytes bytes = b.build();
    const size_t block_1 = static_cast<size_t>(b.offsets()[1]);

    test::TempDir dir;
    test::write_file(dir.file("hero.dc6"), bytes);
    test::RunResult r = test::run_cellcut(dir, {"hero.dc6", "-v"}, test::without_display());
    expect_clean_end(r);
    EXPECT_EQ(r.status, 1);
    std::string report = "\n      HOLE       : " + c.gap + " ( " + (c.shows_bytes ? hex_bytes(bytes, 0, block_1) : "") +
                         ")\n\n   block header 001 (offset " + std::to_string(block_1) + " in file):\n";
    EXPECT_NE(r.out.find(report), std::string::npos) << r.out;
    EXPECT_TRUE(ends_with(r.out, test::no_mode_lines)) << r.out;
}

// gap = 75 - 32 - length - 32
INSTANTIATE_TEST_SUITE_P(Table, HugeHole,
                         ::testing::Values(HoleCase{"a_billion_bytes", -1000000000, "1000000011", true},
                                           HoleCase{"length_int32_min", INT32_MIN, "2147483659", true},
                                           HoleCase{"length_int32_max", INT32_MAX, "-2147483636", false}),
                         [](const ::testing::TestParamInfo<HoleCase>& info) { return std::string(info.param.name); });

// A file of `size` bytes whose every pointer leads to one block with a negative
// `length`: every block but the first reports a hole reaching back to the start of the
// file, so the holes overlap and add up to about the square of the file's size.
struct OverlappingHoles {
    Bytes bytes;
    int32_t count = 0;  // blocks
    int32_t at = 0;     // the one block, right after the table
};

OverlappingHoles overlapping_holes(int32_t size) {
    OverlappingHoles h;
    h.count = (size - 24 - 32) / 4;
    h.at = 24 + 4 * h.count;
    test::Dc6Frame f = test::frame_of({{1}}, 0, 0);
    f.data = Bytes{};
    f.length = INT32_MIN;
    test::Dc6Builder b;
    b.add(f);
    b.blockcount = h.count;
    b.block_ptr = std::vector<int32_t>(static_cast<size_t>(h.count), h.at);
    h.bytes = b.build();
    return h;
}

struct CapCase {
    const char* name;
    int32_t size;  // of the file
};

void PrintTo(const CapCase& c, std::ostream* os) {
    *os << c.name;
}

class HugeHoles : public ::testing::TestWithParam<CapCase> {};

// Each hole shows every byte of its gap that lies in the file (here the file's bytes
// from its start up to the block) until the bytes shown reach the cap of 16 MiB; the
// hole that would pass it shows bytes up to the cap and is followed by one line saying
// so, once; later holes keep their line and show no byte. The dump goes on to the end.
TEST_P(HugeHoles, ShowEveryByteUpToTheCap) {
    const CapCase& c = GetParam();
    const OverlappingHoles h = overlapping_holes(c.size);
    ASSERT_EQ(h.bytes.size(), static_cast<size_t>(c.size));
    const int64_t cap = int64_t{16} << 20;

    test::TempDir dir;
    test::write_file(dir.file("hero.dc6"), h.bytes);
    test::RunResult r = test::run_cellcut(dir, {"hero.dc6", "-v"}, test::without_display());
    expect_clean_end(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.out, test::no_mode_lines)) << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 2000));

    // gap = at - at - INT32_MIN - 32
    const std::string opening = "\n      HOLE       : 2147483616 ( ";
    const std::string whole = hex_bytes(h.bytes, 0, static_cast<size_t>(h.at));
    const std::string cut_line = "hero.dc6 : too many bytes between blocks to show, only the first 16777216 are shown\n";
    int64_t shown = 0;
    size_t pos = 0;
    for (int32_t i = 1; i < h.count; ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        const int64_t left = cap - shown;
        const size_t bytes = static_cast<size_t>(std::min<int64_t>(h.at, left));
        std::string report = opening + whole.substr(0, 3 * bytes) + ")\n";
        if (left > 0 && left < h.at) {
            report += cut_line;
        }
        char header[80];
        std::snprintf(header, sizeof header, "\n   block header %03i (offset %i in file):\n", static_cast<int>(i),
                      static_cast<int>(h.at));
        report += header;
        const size_t found = r.out.find(opening, pos);
        ASSERT_NE(found, std::string::npos) << "no HOLE line";
        ASSERT_EQ(r.out.compare(found, report.size(), report), 0) << r.out.substr(found, 400);
        pos = found + report.size();
        shown += static_cast<int64_t>(bytes);
    }
    EXPECT_EQ(r.out.find(opening, pos), std::string::npos) << "a HOLE line too many";
    const bool past_the_cap = int64_t{h.count - 1} * h.at > cap;
    EXPECT_EQ(shown, past_the_cap ? cap : int64_t{h.count - 1} * h.at);
    EXPECT_EQ(r.out.find(cut_line) != std::string::npos, past_the_cap);
}

// 8192 bytes: 2033 holes of 8160 bytes, 16589280 in all, just under the cap; 9000
// bytes: 2235 holes of 8968 bytes, 20043480 in all.
INSTANTIATE_TEST_SUITE_P(Table, HugeHoles,
                         ::testing::Values(CapCase{"under_the_cap", 8192}, CapCase{"past_the_cap", 9000}),
                         [](const ::testing::TestParamInfo<CapCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// File names of 300 characters: a path through two folders, and a file name of the
// longest length a folder takes, whose skill name is one character too long.

struct LongNames {
    test::TempDir dir;
    std::string folder;  // relative to dir
    std::string body;    // relative to dir, 300 characters
    std::string skill;

    LongNames() {
        folder = std::string(100, 'a') + "/" + std::string(100, 'b');
        body = folder + "/" + std::string(94, 'c') + ".dc6";
        skill = folder + "/" + std::string(94, 'c') + "s.dc6";
        std::filesystem::create_directories(dir.file(folder));
    }
};

TEST(HostileNames, BodyAndSkillOfThreeHundredCharactersAreReadInFull) {
    LongNames n;
    ASSERT_EQ(n.body.size(), 300u);
    test::write_file(n.dir.file(n.body), sound_file());
    test::write_file(n.dir.file(n.skill), sound_file());
    test::RunResult r = test::run_cellcut(n.dir, {n.body, "-skill", "-blur", "-v"});
    expect_clean_end(r);
    EXPECT_EQ(r.status, 0) << r.describe();
    EXPECT_NE(r.out.find("====================\n" + n.body + "\n====================\n"), std::string::npos);
    EXPECT_NE(r.out.find("====================\n" + n.skill + "\n====================\n"), std::string::npos);
    EXPECT_NE(r.out.find("BLUR\nBLUR\n" + std::string(test::shutdown_lines)), std::string::npos) << r.out;
    EXPECT_EQ(r.created, out_files({0, 1}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(n.dir.file(n.folder)),
                            std::filesystem::directory_iterator()),
              2)
        << "nothing is written beside the input files";
}

TEST(HostileNames, MissingFilesOfThreeHundredCharactersAreNamedInFull) {
    LongNames n;
    test::RunResult missing_body = test::run_cellcut(n.dir, {n.body}, test::without_display());
    expect_clean_end(missing_body);
    EXPECT_EQ(missing_body.status, 1);
    EXPECT_EQ(missing_body.out, n.body + " not found\n");

    test::write_file(n.dir.file(n.body), sound_file());
    test::RunResult missing_skill = test::run_cellcut(n.dir, {n.body, "-skill"});
    expect_clean_end(missing_skill);
    EXPECT_EQ(missing_skill.status, 0) << missing_skill.describe();
    EXPECT_EQ(missing_skill.out, n.skill + " not found\n" + test::shutdown_lines);
}

TEST(HostileNames, SkillNameTooLongForTheFolderCountsAsMissing) {
    test::TempDir dir;
    const std::string body = std::string(251, 'x') + ".dc6";  // 255 characters, the most a folder takes
    test::write_file(dir.file(body), sound_file());
    test::RunResult r = test::run_cellcut(dir, {body, "-skill", "-blur"});
    expect_clean_end(r);
    EXPECT_EQ(r.status, 0) << r.describe();
    EXPECT_EQ(r.out, std::string(251, 'x') + "s.dc6 not found\n" + test::shutdown_lines);
    EXPECT_EQ(r.created, out_files({0, 1}));
}

// ---------------------------------------------------------------------------------------
// The inputs the fuzzer once failed on, kept in tests/regressions, through the real tool.

TEST(HostileRegressions, EveryKeptInputEndsCleanly) {
    const std::vector<std::filesystem::path> inputs = test::files_in(CELLCUT_REGRESSIONS_DIR, ".dc6");
    ASSERT_FALSE(inputs.empty()) << "no input kept in " << CELLCUT_REGRESSIONS_DIR;
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        test::TempDir dir;
        std::filesystem::copy_file(input, dir.file("hero.dc6"));
        std::filesystem::copy_file(input, dir.file("heros.dc6"));
        test::RunResult r = test::run_cellcut(dir, {"hero.dc6", "-skill", "-blur", "-v"});
        expect_clean_end(r);
    }
}

}  // namespace
