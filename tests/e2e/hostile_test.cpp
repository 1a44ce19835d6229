// Damaged and hostile DC6 files, names and frame ranges, and hostile surroundings (an
// output cap and a small disk, standard output that cannot be written, closed standard
// descriptors, an input changed under the run, limits of memory), run through the real
// cellcut: every run ends by itself with status 0 or 1 and one clear line (or a sound
// partial result), prints nothing on standard error but its own lines (the sanitizers
// report there) and writes nothing but out-NNN.tga files in its working folder. Runs the
// input phase refuses need no window and go without a display; the others answer the
// closing prompt.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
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
    return test::cut(sound_file(), count);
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

const std::string key_wait = test::key_wait_line;

std::string without_key_wait(std::string err) {
    const size_t at = err.find(key_wait);
    if (at != std::string::npos) {
        err.erase(at, key_wait.size());
    }
    return err;
}

// The checks every run of the tool gets, whatever it was given; standard error holds the
// tool's own lines, `err` (besides the key wait of a window run), and nothing else (the
// sanitizers report there).
void expect_clean_end(const test::RunResult& r, const std::string& err = "") {
    EXPECT_EQ(r.signal, 0) << r.describe();
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.describe();
    EXPECT_EQ(without_key_wait(r.err), err) << "standard error";
    for (const std::string& name : r.created) {
        EXPECT_TRUE(test::is_image_name(name)) << "the run wrote " << name;
    }
}

// The same for a run whose lines on standard error are not known: every one is one of
// the tool's own.
void expect_clean_end_with_its_own_lines(const test::RunResult& r) {
    std::string err;
    size_t start = 0;
    while (start < r.err.size()) {
        size_t end = r.err.find('\n', start);
        const std::string line = r.err.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.rfind("cellcut: ", 0) != 0) {
            err += line + "\n";
        }
        start = end == std::string::npos ? r.err.size() : end + 1;
    }
    test::RunResult own = r;
    own.err = err;
    expect_clean_end(own);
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
    std::string err = "";  // the tool's lines on standard error
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

HostileCase refused(const char* name, Bytes body, std::string line, std::string err = "") {
    return HostileCase{name, std::move(body), std::nullopt, {}, true, 1, std::move(line), {}, std::move(err)};
}

std::string not_dc6(const std::string& version, const std::string& frames, size_t size) {
    return test::not_dc6_line("hero.dc6", version, frames, size);
}

Bytes png_picture() {
    return test::png_start(300, 0x5A);
}

// `count` block pointers, one after the other to each of `frames`, which follow the table.
Bytes pointers_to(int32_t count, std::vector<test::Dc6Frame> frames) {
    test::Dc6Builder b;
    std::vector<int32_t> at;
    int32_t offset = 24 + 4 * count;
    for (test::Dc6Frame& f : frames) {
        at.push_back(offset);
        offset += 32 + static_cast<int32_t>(test::encode_rows(f.rows).size());
        b.add(f);
    }
    b.blockcount = count;
    std::vector<int32_t> pointers;
    for (int32_t k = 0; k < count; ++k) {
        pointers.push_back(at[static_cast<size_t>(k) % at.size()]);
    }
    b.block_ptr = pointers;
    return b.build();
}

// 1,094 bytes: 250 pointers to two frames of one pixel 35,000 columns and 4,000 lines
// apart, whose box of 35,001 x 4,001 pixels passes the box limit: every frame would be
// an image of 560 MB, 140 GB in all.
Bytes far_apart_frames() {
    return pointers_to(250, {test::frame_of({{1}}, 0, 1), test::frame_of({{2}}, 34999, 4000)});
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

HostileCase said(HostileCase c, std::string err) {
    c.err = std::move(err);
    return c;
}

std::string past_the_last(const std::string& from) {
    return "cellcut: nothing is converted: -from " + from + " is past the last frame of hero.dc6 (frame 1)\n";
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
                damaged("hero.dc6", max + " block pointers do not fit in its " + size + " bytes"),
                not_dc6("6", max, sound_file().size())),
        refused("blockcount_50_million", with_blockcount(50000000),
                damaged("hero.dc6", "50000000 block pointers do not fit in its " + size + " bytes"),
                not_dc6("6", "50000000", sound_file().size())),
        // a table one pointer longer than the file holds: cut short, but a DC6 file
        refused("blockcount_one_past_the_table", with_blockcount(24),
                damaged("hero.dc6", "24 block pointers do not fit in its " + size + " bytes")),
        // the tables of more frames than any sprite has are memory the run does not take
        refused("blockcount_past_the_frame_cap", pointers_to(1048577, {test::frame_of({{1}}, 0, 1)}),
                "not enough memory for 1048577 block pointers\n",
                "cellcut: hero.dc6: 1048577 frames are more than the 1048576 a file may have\n"),

        // no DC6 file at all, said after the line such a file has always had
        refused("png_picture", png_picture(), "not enough memory for -268435456 block pointers\n",
                not_dc6("1196314761", "-268435456", png_picture().size())),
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
        // a version other than 6 with a count that can be right is read as any other
        full_run("version_other_than_6", [] {
            test::Dc6Builder b = sound_builder();
            b.version = 5;
            return b.build();
        }(), {}, "", out_files({0, 1})),
        // the table at its cap is read; one image is asked for
        full_run("frames_at_the_frame_cap", pointers_to(1048576, {test::frame_of({{1}}, 0, 1)}), {"-to", "0"}, "",
                 out_files({0})),

        // the images are counted before the first is written
        refused("images_past_the_output_cap", far_apart_frames(), "",
                "cellcut: hero.dc6: 250 images of 35001 x 4001 pixels would take 140039005500 bytes, more than "
                "the 4294967296 a run may write (CELLCUT_MAX_OUTPUT sets another cap)\n"),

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
        said(full_run("from_int32_max", sound_file(), {"-from", max}, "", {}), past_the_last(max)),
        full_run("from_int32_min", sound_file(), {"-from", min}, "", out_files({0, 1})),
        full_run("to_int32_max", sound_file(), {"-to", max}, "", out_files({0, 1})),
        full_run("to_int32_min", sound_file(), {"-to", min}, "", out_files({0})),
        said(full_run("from_and_to_int32_max", sound_file(), {"-from", max, "-to", max}, "", {}), past_the_last(max)),
        full_run("from_one_to_int32_min", sound_file(), {"-from", "1", "-to", min}, "", out_files({1})),
        said(full_run("from_beyond_the_range", sound_file(), {"-from", "99999999999999999999"}, "", {}),
             past_the_last(max)),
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

    // Skill tables that are refused as memory that cannot be had end the run: the skill
    // frames asked for cannot be laid over the body.
    HostileCase skill_past_the_cap = refused("skill_past_the_frame_cap", sound_file(),
                                             "not enough memory for 1048577 block pointers\n",
                                             "cellcut: heros.dc6: 1048577 frames are more than the 1048576 a file may have\n");
    skill_past_the_cap.skill = pointers_to(1048577, {test::frame_of({{1}}, 0, 1)});
    skill_past_the_cap.options = {"-skill"};
    cases.push_back(skill_past_the_cap);
    // A skill file that is no DC6 file is a damaged one: the body is converted alone.
    HostileCase skill_png = skill_run("skill_png_picture", png_picture(), {"-skill"},
                                      "not enough memory for -268435456 block pointers\n");
    skill_png.err = "cellcut: heros.dc6: not a DC6 file (its header says version 1196314761 and -268435456 frames; "
                    "the file has 300 bytes)\n";
    cases.push_back(skill_png);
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
    expect_clean_end(r, c.err);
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
        expect_clean_end_with_its_own_lines(r);
    }
}

// ---------------------------------------------------------------------------------------
// The output budget: the images a run would write are counted before the first one, and
// a run past its cap is refused with one line. The sound file's box is 4 x 5 pixels, an
// image of 18 + 80 bytes, 196 for both frames.

struct BudgetCase {
    const char* name;
    const char* cap;  // CELLCUT_MAX_OUTPUT; null: not set
    std::vector<std::string> options;
    int status;
    std::string err;
    std::vector<std::string> created;
};

void PrintTo(const BudgetCase& c, std::ostream* os) {
    *os << c.name;
}

std::string over_the_cap(const std::string& images, const std::string& bytes, const std::string& cap) {
    return "cellcut: hero.dc6: " + images + " of 4 x 5 pixels would take " + bytes + " bytes, more than the " + cap +
           " a run may write (CELLCUT_MAX_OUTPUT sets another cap)\n";
}

const std::string not_a_size = " not a size (a number of bytes, or of K, M, G or T)\n";

std::vector<BudgetCase> budget_cases() {
    return {
        {"no_cap_set", nullptr, {}, 0, "", out_files({0, 1})},
        {"cap_of_exactly_the_images", "196", {}, 0, "", out_files({0, 1})},
        {"cap_one_byte_short", "195", {}, 1, over_the_cap("2 images", "196", "195"), {}},
        {"range_of_one_image", "98", {"-from", "1"}, 0, "", out_files({1})},
        {"range_of_one_image_one_byte_short", "97", {"-to", "0"}, 1, over_the_cap("1 image", "98", "97"), {}},
        {"range_of_no_image", "0", {"-from", "2"}, 0,
         "cellcut: nothing is converted: -from 2 is past the last frame of hero.dc6 (frame 1)\n", {}},
        {"kibibytes", "1K", {}, 0, "", out_files({0, 1})},
        {"lower_case_suffix", "1k", {}, 0, "", out_files({0, 1})},
        {"zero", "0", {}, 1, over_the_cap("2 images", "196", "0"), {}},
        {"empty_is_not_set", "", {}, 0, "", out_files({0, 1})},
        {"not_a_size", "12X", {}, 1, "cellcut: CELLCUT_MAX_OUTPUT=12X:" + not_a_size, {}},
        {"a_fraction", "1.5G", {}, 1, "cellcut: CELLCUT_MAX_OUTPUT=1.5G:" + not_a_size, {}},
        {"past_64_bits", "9223372036854775808", {}, 1, "cellcut: CELLCUT_MAX_OUTPUT=9223372036854775808:" + not_a_size,
         {}},
    };
}

class Budget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(Budget, CountsTheImagesBeforeTheFirst) {
    const BudgetCase& c = GetParam();
    test::TempDir dir;
    test::write_file(dir.file("hero.dc6"), sound_file());
    test::RunSettings settings = test::without_display();
    if (c.cap) {
        settings.extra_env = {std::string("CELLCUT_MAX_OUTPUT=") + c.cap};
    }
    std::vector<std::string> args{"hero.dc6", "-nowindow"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    test::RunResult r = test::run_cellcut(dir, args, settings);
    expect_clean_end(r, c.err);
    EXPECT_EQ(r.status, c.status) << r.describe();
    EXPECT_EQ(r.out, c.status == 0 ? test::shutdown_lines : "");
    EXPECT_EQ(r.created, c.created);
}

INSTANTIATE_TEST_SUITE_P(Table, Budget, ::testing::ValuesIn(budget_cases()),
                         [](const ::testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.name); });

// With the cap raised, the 140 GB of the far-apart frames meet the free space of the
// folder's file system, which this machine does not have.
TEST(Budget, RaisedCapMeetsTheFreeSpace) {
    test::TempDir dir;
    test::write_file(dir.file("hero.dc6"), far_apart_frames());
    int64_t unit = 0;
    const int64_t free_space = test::free_bytes(dir.path, &unit);
    const int64_t each = 18 + int64_t{35001} * 4001 * 4;
    const int64_t needed = 250 * ((each + unit - 1) / unit * unit);
    if (free_space < 0 || free_space >= needed) {
        GTEST_SKIP() << "this file system has room for " << needed << " bytes";
    }
    test::RunSettings settings = test::without_display();
    settings.extra_env = {"CELLCUT_MAX_OUTPUT=1T"};
    test::RunResult r = test::run_cellcut(dir, {"hero.dc6", "-nowindow"}, settings);
    EXPECT_EQ(r.status, 1) << r.describe();
    EXPECT_EQ(r.out, "");
    std::smatch m;
    const std::regex line(
        R"(cellcut: hero\.dc6: 250 images of 35001 x 4001 pixels need (\d+) bytes of disk, more than the (\d+) free in the working folder's file system\n)");
    ASSERT_TRUE(std::regex_match(r.err, m, line)) << r.err;
    EXPECT_EQ(m[1].str(), std::to_string(needed));
    EXPECT_EQ(r.created, std::vector<std::string>{});
}

// Four frames in a box of 100 x 100: images of 40018 bytes, ten pages each.
Bytes four_large_frames() {
    test::Dc6Builder b;
    for (int k = 0; k < 4; ++k) {
        b.add(test::frame_of(std::vector<std::vector<int>>(99, std::vector<int>(99, k + 1)), 0, 99));
    }
    return b.build();
}

struct RerunCase {
    const char* name;
    int pages_left;  // after the first run
    int status;      // of the second
    std::string err;
};

void PrintTo(const RerunCase& c, std::ostream* os) {
    *os << c.name;
}

class BudgetOnASmallDisk : public ::testing::TestWithParam<RerunCase> {};

// A run over the images of an earlier one replaces them: each image is written beside the
// older one of its name, so it needs room for one image more than what it adds.
TEST_P(BudgetOnASmallDisk, CountsTheImagesItReplaces) {
    const RerunCase& c = GetParam();
    test::TempDir inputs;
    const std::string body = inputs.file("hero.dc6");
    test::write_file(body, four_large_frames());
    test::SmallDisk disk(128 * 4096);
    if (!disk.mounted) {
        GTEST_SKIP() << "no file system of its own can be mounted here (" << disk.why << ")";
    }
    ASSERT_TRUE(disk.fill_leaving((40 + c.pages_left) * 4096))
        << "the disk could not be filled to " << 40 + c.pages_left << " free pages";
    test::RunResult first = test::run_cellcut(disk.dir, {body, "-nowindow"}, test::without_display());
    ASSERT_EQ(first.status, 0) << first.describe() << first.err;
    ASSERT_EQ(test::free_bytes(disk.dir.path), int64_t{c.pages_left} * 4096);

    test::RunResult again = test::run_cellcut(disk.dir, {body, "-nowindow"}, test::without_display());
    expect_clean_end(again, c.err.empty() ? "" : "cellcut: " + body + c.err);
    EXPECT_EQ(again.status, c.status) << again.describe();
    EXPECT_EQ(test::names_in(disk.dir.path), (std::vector<std::string>{"filler", "out-000.tga", "out-001.tga",
                                                                       "out-002.tga", "out-003.tga"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BudgetOnASmallDisk,
    ::testing::Values(RerunCase{"room_for_one_image_more", 10, 0, ""},
                      RerunCase{"one_page_short", 9, 1,
                                ": 4 images of 100 x 100 pixels need 40960 bytes of disk, more than the 36864 free in "
                                "the working folder's file system\n"}),
    [](const ::testing::TestParamInfo<RerunCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Standard output that cannot be written: the run goes on, and ends with a line on
// standard error and status 1.

struct OutputCase {
    const char* name;
    const char* shell;  // how the shell starts the tool ("$0" is the tool, "$@" its arguments)
    bool closed_pipe;   // standard output a pipe that nobody reads
    std::vector<std::string> options;
    int status;
    std::string err;
};

void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

class StandardOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(StandardOutput, AWriteErrorIsReportedAtTheEnd) {
    const OutputCase& c = GetParam();
    test::TempDir dir;
    test::write_file(dir.file("hero.dc6"), sound_file());
    test::Pipe pipe = test::make_pipe();
    if (c.closed_pipe) {
        test::close_fd(pipe.read);
    }
    test::Process::Options options;
    options.env = test::child_environment("");
    options.cwd = dir.path;
    options.stdout_fd = c.closed_pipe ? pipe.write : -1;
    std::vector<std::string> args{"-c", c.shell, CELLCUT_BINARY, "hero.dc6", "-nowindow"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    test::Process run("/bin/sh", args, options);
    const auto deadline = test::Clock::now() + std::chrono::seconds(30);
    while (run.running(std::chrono::milliseconds(20)) && test::Clock::now() < deadline) {
    }
    ASSERT_TRUE(run.ended()) << "the run did not end";
    run.drain(test::Clock::now() + std::chrono::seconds(2));
    test::close_fd(pipe.read);
    test::close_fd(pipe.write);
    EXPECT_EQ(run.signal(), 0);
    EXPECT_EQ(run.status(), c.status);
    EXPECT_EQ(run.err(), c.err);
    EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{"hero.dc6", "out-000.tga", "out-001.tga"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StandardOutput,
    ::testing::Values(
        OutputCase{"readable", "exec \"$0\" \"$@\"", false, {"-v"}, 0, ""},
        OutputCase{"full_disk", "exec \"$0\" \"$@\" >/dev/full", false, {"-v"}, 1,
                   "cellcut: standard output: No space left on device\n"},
        // without -v the run prints its closing lines alone, and they are lost as well
        OutputCase{"full_disk_quiet_run", "exec \"$0\" \"$@\" >/dev/full", false, {}, 1,
                   "cellcut: standard output: No space left on device\n"},
        OutputCase{"closed", "exec \"$0\" \"$@\" >&-", false, {"-v"}, 1, "cellcut: standard output: Bad file descriptor\n"},
        OutputCase{"closed_pipe_with_sigpipe_ignored", "trap '' PIPE; exec \"$0\" \"$@\"", true, {"-v"}, 1,
                   "cellcut: standard output: Broken pipe\n"}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Descriptors 0, 1 and 2 closed when a window run starts: none of them becomes the
// connection to the display (the run would write its lines into it and hang after its
// key); the run converts every frame and answers its prompt.

struct ClosedCase {
    const char* name;
    const char* redirections;
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const ClosedCase& c, std::ostream* os) {
    *os << c.name;
}

class ClosedDescriptors : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedDescriptors, NeverBecomeTheDisplay) {
    const ClosedCase& c = GetParam();
    test::TempDir dir;
    test::write_file(dir.file("hero.dc6"), sound_file());
    test::RunSettings settings;
    settings.window_name = "cellcut";
    test::RunResult r = test::run_program(
        "/bin/sh", dir, {"-c", std::string("exec \"$0\" \"$@\" ") + c.redirections, CELLCUT_BINARY, "hero.dc6", "-v"},
        settings);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status) << r.describe();
    EXPECT_TRUE(r.prompt_seen);
    EXPECT_EQ(without_key_wait(r.err), c.err);
    if (c.out.empty()) {
        EXPECT_EQ(r.out, "");
    } else {
        EXPECT_TRUE(ends_with(r.out, c.out)) << r.out;
    }
    EXPECT_EQ(r.created, out_files({0, 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClosedDescriptors,
    ::testing::Values(ClosedCase{"input", "<&-", 0, test::shutdown_lines, ""},
                      ClosedCase{"input_and_output", "<&- >&-", 1, "", "cellcut: standard output: Bad file descriptor\n"},
                      ClosedCase{"output", ">&-", 1, "", "cellcut: standard output: Bad file descriptor\n"},
                      ClosedCase{"all_three", "<&- >&- 2>&-", 1, "", ""}),
    [](const ::testing::TestParamInfo<ClosedCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// An input changed while the run goes on: the run is stopped once its first image is
// there, the file is cut or written over, and the run goes on. A file read whole at the
// start gives the images of the file as it was; one read a part at a time (past 8 MiB)
// refuses to go on with a file that is no longer what it was, also when its modification
// time was set back after the write. Either way no image is wrong. A change of the
// file's status alone (a chmod, a hard link) changes no byte, and the run goes on.

constexpr int changed_frames = 800;

// Frames of 40 x 40 pixels in one box, every frame of colours of its own, `shift` added
// to every palette index; the same size whatever the shift.
Bytes many_colours(int shift) {
    test::Dc6Builder b;
    for (int k = 0; k < changed_frames; ++k) {
        std::vector<std::vector<int>> rows(40, std::vector<int>(40));
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 40; ++x) {
                rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = 1 + (k + x + y + shift) % 250;
            }
        }
        b.add(test::frame_of(rows, 0, 40));
    }
    return b.build();
}

enum class Change { cut, written_over, written_over_time_set_back, chmodded, chmodded_until_the_end, linked };

struct ChangeCase {
    const char* name;
    bool past_the_whole_read;  // the file is padded (sparse) past 8 MiB
    Change change;
    int status;
    std::string err;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class ChangedWhileRead : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedWhileRead, NeverGivesWrongImages) {
    const ChangeCase& c = GetParam();
    const Bytes sprite = many_colours(0);
    const Bytes other = many_colours(7);
    ASSERT_EQ(sprite.size(), other.size());
    const off_t padded = (off_t{8} << 20) + 1;

    test::TempDir clean;
    test::write_file(clean.file("hero.dc6"), sprite);
    test::RunResult reference = test::run_cellcut(clean, {"hero.dc6", "-nowindow"}, test::without_display());
    ASSERT_EQ(reference.status, 0) << reference.describe();

    test::TempDir dir;
    const std::string file = dir.file("hero.dc6");
    test::write_file(file, sprite);
    if (c.past_the_whole_read) {
        ASSERT_EQ(truncate(file.c_str(), padded), 0);
    }
    // an hour ago: a write of this very moment moves the file's time, however coarse
    const struct timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    test::TempDir elsewhere;  // for a second name of the file
    std::atomic<bool> run_over{false};
    std::thread chmods;  // one chmod after the other while the run goes on
    size_t images_when_stopped = 0;
    test::RunSettings settings = test::without_display();
    settings.watch = [&](int pid) {
        if (!std::filesystem::exists(dir.file("out-000.tga"))) {
            return false;
        }
        kill(pid, SIGSTOP);
        images_when_stopped = test::names_in(dir.path).size() - 1;
        // file times come from a coarse clock: a change of this very moment could leave the
        // status time as it is
        struct stat before;
        EXPECT_EQ(stat(file.c_str(), &before), 0);
        for (int k = 0; k < 1000; ++k) {
            struct timespec now{};
            EXPECT_EQ(clock_gettime(CLOCK_REALTIME_COARSE, &now), 0);
            if (now.tv_sec > before.st_ctim.tv_sec ||
                (now.tv_sec == before.st_ctim.tv_sec && now.tv_nsec > before.st_ctim.tv_nsec)) {
                break;
            }
            const struct timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
        if (c.change == Change::cut) {
            EXPECT_EQ(truncate(file.c_str(), static_cast<off_t>(sprite.size() / 2)), 0);
        } else if (c.change == Change::chmodded) {
            EXPECT_EQ(chmod(file.c_str(), 0400), 0);
        } else if (c.change == Change::chmodded_until_the_end) {
            chmods = std::thread([&] {
                for (mode_t mode = 0400; !run_over; mode = mode == 0400 ? 0600 : 0400) {
                    chmod(file.c_str(), mode);
                }
            });
        } else if (c.change == Change::linked) {
            EXPECT_EQ(link(file.c_str(), elsewhere.file("hero-again.dc6").c_str()), 0);
        } else {
            int fd = open(file.c_str(), O_WRONLY);
            EXPECT_GE(fd, 0);
            EXPECT_EQ(pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
            close(fd);
            if (c.change == Change::written_over_time_set_back) {
                const struct timespec back[2] = {before.st_atim, before.st_mtim};
                EXPECT_EQ(utimensat(AT_FDCWD, file.c_str(), back, 0), 0);
            }
        }
        kill(pid, SIGCONT);
        return true;
    };
    test::RunResult r = test::run_cellcut(dir, {"hero.dc6", "-nowindow"}, settings);
    run_over = true;
    if (chmods.joinable()) {
        chmods.join();
    }
    ASSERT_GT(images_when_stopped, 0u);
    ASSERT_LT(images_when_stopped, static_cast<size_t>(changed_frames) / 2) << "the run was nearly over when stopped";
    expect_clean_end(r, c.err);
    EXPECT_EQ(r.status, c.status) << r.describe();
    EXPECT_EQ(r.out, test::shutdown_lines);
    if (c.status == 0) {
        EXPECT_EQ(r.created, reference.created);
    } else {
        EXPECT_GE(r.created.size(), images_when_stopped);
        EXPECT_LT(r.created.size(), reference.created.size());
    }
    for (const std::string& name : r.created) {
        ASSERT_TRUE(test::read_file(dir.file(name)) == test::read_file(clean.file(name))) << name << " is wrong";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangedWhileRead,
    ::testing::Values(ChangeCase{"read_whole_then_cut", false, Change::cut, 0, ""},
                      ChangeCase{"read_whole_then_written_over", false, Change::written_over, 0, ""},
                      ChangeCase{"read_in_parts_then_cut", true, Change::cut, 1,
                                 "cellcut: hero.dc6: the file changed while it was read\n"},
                      ChangeCase{"read_in_parts_then_written_over", true, Change::written_over, 1,
                                 "cellcut: hero.dc6: the file changed while it was read\n"},
                      ChangeCase{"read_in_parts_then_written_over_time_set_back", true,
                                 Change::written_over_time_set_back, 1,
                                 "cellcut: hero.dc6: the file changed while it was read\n"},
                      ChangeCase{"read_whole_then_chmodded", false, Change::chmodded, 0, ""},
                      ChangeCase{"read_in_parts_then_chmodded", true, Change::chmodded, 0, ""},
                      ChangeCase{"read_in_parts_chmodded_until_the_end", true, Change::chmodded_until_the_end, 0, ""},
                      ChangeCase{"read_in_parts_then_linked", true, Change::linked, 0, ""}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Memory: files whose claims would take gigabytes, and runs under a limit of the address
// space. A run whose memory cannot be had says so in one line and ends with status 1;
// nothing ends it by an exception. The sanitizers' own reservations take more address
// space than any such limit leaves, so these rows need a plain build.

using test::sanitized_build;

constexpr uint64_t gib = uint64_t{1} << 30;

test::RunSettings limited(uint64_t address_space) {
    test::RunSettings settings = test::without_display();
    settings.limits = {{RLIMIT_AS, address_space}};
    return settings;
}

// The smallest address space (to a MiB) in which the tool converts the sound file with
// the sound file as its skill file.
uint64_t smallest_address_space(const test::TempDir& dir) {
    uint64_t low = 1;    // MiB: fails
    uint64_t high = 1024;  // succeeds
    while (high - low > 1) {
        const uint64_t mid = (low + high) / 2;
        test::RunResult r = test::run_cellcut(dir, {"hero.dc6", "-skill", "-nowindow"}, limited(mid << 20));
        (r.status == 0 ? high : low) = mid;
    }
    return high << 20;
}

// A frame of one pixel that claims 2,000,000,000 bytes of data, in a sparse file of
// 2.1 GB: the run reads its data up to the end of its last line, three bytes, under a
// limit of 1 GiB.
TEST(HostileMemory, LengthOfTwoBillionInASparseFileReadsWhatTheFrameDraws) {
    if (sanitized_build) {
        GTEST_SKIP() << "a limit of the address space needs a build without the sanitizers";
    }
    test::TempDir dir;
    test::Dc6Builder b;
    b.add(test::frame_of({{5}}, 0, 1));
    b.frames[0].length = 2000000000;
    test::write_file(dir.file("hero.dc6"), b.build());
    ASSERT_EQ(truncate(dir.file("hero.dc6").c_str(), off_t{2100000000}), 0);
    test::RunResult r = test::run_cellcut(dir, {"hero.dc6", "-nowindow"}, limited(gib));
    expect_clean_end(r);
    EXPECT_EQ(r.status, 0) << r.describe();
    EXPECT_EQ(r.out, test::shutdown_lines);
    ASSERT_EQ(r.created, out_files({0}));
    const test::Image image = test::read_image(dir.file("out-000.tga"));
    ASSERT_EQ(image.width, 2);
    EXPECT_EQ(image.at(0, 0).a, 255);
}

// The same length in a frame of two lines whose data never ends its last line: every
// one of the 2,000,000,000 bytes is read (zeros, runs of no pixels), a piece at a time,
// under the same limit, and the pixel before them is drawn.
TEST(HostileMemory, LengthOfTwoBillionReadToItsEndInPieces) {
    if (sanitized_build) {
        GTEST_SKIP() << "a limit of the address space needs a build without the sanitizers";
    }
    test::TempDir dir;
    test::Dc6Builder b;
    test::Dc6Frame f = test::frame_of({{T}, {5}}, 0, 2);
    f.data = Bytes{0x01, 5};
    f.length = 2000000000;
    b.add(f);
    test::write_file(dir.file("hero.dc6"), b.build());
    ASSERT_EQ(truncate(dir.file("hero.dc6").c_str(), off_t{2100000000}), 0);
    test::RunResult r = test::run_cellcut(dir, {"hero.dc6", "-nowindow"}, limited(gib));
    expect_clean_end(r);
    EXPECT_EQ(r.status, 0) << r.describe();
    ASSERT_EQ(r.created, out_files({0}));
    const test::Image image = test::read_image(dir.file("out-000.tga"));
    ASSERT_EQ(image.height, 3);
    int drawn = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            drawn += image.at(x, y).a == 255;
        }
    }
    EXPECT_EQ(drawn, 1);
}

// 500,000,000 pointers in a sparse file of 2 GB: tables of 18 GB, refused at the cap.
TEST(HostileMemory, HalfABillionFramesInASparseFileAreRefusedAtTheCap) {
    test::TempDir dir;
    test::Dc6Builder b;
    b.blockcount = 500000000;
    b.block_ptr = std::vector<int32_t>{};
    test::write_file(dir.file("hero.dc6"), b.build());
    ASSERT_EQ(truncate(dir.file("hero.dc6").c_str(), off_t{24} + off_t{4} * 500000000), 0);
    test::RunResult r =
        test::run_cellcut(dir, {"hero.dc6", "-nowindow"}, sanitized_build ? test::without_display() : limited(gib));
    expect_clean_end(r, "cellcut: hero.dc6: 500000000 frames are more than the 1048576 a file may have\n");
    EXPECT_EQ(r.status, 1) << r.describe();
    EXPECT_EQ(r.out, "not enough memory for 500000000 block pointers\n");
}

// A skill file of 1,048,576 frames (36 MiB of tables, a 4 MiB file) under a limit that
// leaves 16 MiB beyond what a run with a small skill file needs: its tables cannot be
// had, and the run, asked for the skill frames, ends.
TEST(HostileMemory, SkillTablesRefusedForWantOfMemoryEndTheRun) {
    if (sanitized_build) {
        GTEST_SKIP() << "a limit of the address space needs a build without the sanitizers";
    }
    test::TempDir dir;
    test::write_file(dir.file("hero.dc6"), sound_file());
    test::write_file(dir.file("heros.dc6"), sound_file());
    const uint64_t base = smallest_address_space(dir);
    test::write_file(dir.file("heros.dc6"), pointers_to(1048576, {test::frame_of({{1}}, 0, 1)}));
    test::RunResult r = test::run_cellcut(dir, {"hero.dc6", "-skill", "-nowindow"}, limited(base + (16 << 20)));
    expect_clean_end(r);
    EXPECT_EQ(r.status, 1) << r.describe();
    EXPECT_EQ(r.out, "not enough memory for 1048576 block headers\n");
    EXPECT_EQ(r.created, std::vector<std::string>{});
}

// The same run under limits from the least it needs up to enough for every table: each
// one ends by itself, with status 0 and the skill frames, or with status 1 and a line
// that says memory ran out.
TEST(HostileMemory, EveryLimitEndsWithALineOrAFullRun) {
    if (sanitized_build) {
        GTEST_SKIP() << "a limit of the address space needs a build without the sanitizers";
    }
    test::TempDir dir;
    test::write_file(dir.file("hero.dc6"), sound_file());
    test::write_file(dir.file("heros.dc6"), sound_file());
    const uint64_t base = smallest_address_space(dir);
    test::write_file(dir.file("heros.dc6"), pointers_to(1048576, {test::frame_of({{1}}, 0, 1)}));
    int full_runs = 0;
    int refusals = 0;
    for (uint64_t extra = 0; extra <= 64; extra += 4) {
        SCOPED_TRACE("limit " + std::to_string(extra) + " MiB above the least");
        test::TempDir run_dir;
        std::filesystem::copy_file(dir.file("hero.dc6"), run_dir.file("hero.dc6"));
        std::filesystem::copy_file(dir.file("heros.dc6"), run_dir.file("heros.dc6"));
        test::RunResult r = test::run_cellcut(run_dir, {"hero.dc6", "-skill", "-blur", "-nowindow"},
                                              limited(base + (extra << 20)));
        expect_clean_end_with_its_own_lines(r);
        if (r.status == 0) {
            ++full_runs;
            EXPECT_EQ(r.out, "BLUR\nBLUR\n" + std::string(test::shutdown_lines));
            EXPECT_EQ(r.created, out_files({0, 1}));
        } else {
            ++refusals;
            EXPECT_TRUE(r.out.find("not enough memory") != std::string::npos ||
                        r.err.find("memory") != std::string::npos)
                << r.out << r.err;
        }
    }
    EXPECT_GT(full_runs, 0);
    EXPECT_GT(refusals, 0);
}

}  // namespace
