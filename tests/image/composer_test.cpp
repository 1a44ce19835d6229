// The composer and writer on memory bitmaps, with no window: frames decoded from built
// DC6 files are composed into the box and written as out-NNN.tga in a folder of the
// test's own, and every written file is read back pixel by pixel (colour and alpha)
// three ways: by the test support's own TGA reader, by Python's PIL and by ImageMagick.
#include "cellcut.h"

#include "dc6_builder.h"
#include "folders.h"
#include "in_process.h"
#include "memory_bitmaps.h"
#include "picture_checks.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;
using test::Legend;
using test::Rgba;
constexpr int T = test::transparent;

// Reads a written image three ways and compares each with the rows: by the TGA reader of
// the test support, which also sees the header, and by ImageMagick and PIL. A file with a
// drawn (opaque) pixel must declare its 8 alpha bits, or readers that go by the header
// would see no transparency at all.
void expect_read_three_ways(const std::string& path, const test::Grid& rows, const Legend& legend) {
    SCOPED_TRACE(path);
    bool any_opaque = false;
    for (const std::string& row : rows) {
        for (char c : row) {
            auto colour = legend.find(c);
            any_opaque = any_opaque || (colour != legend.end() && colour->second.a == 255);
        }
    }
    try {
        test::TgaFile tga = test::read_tga(test::read_file(path));
        if (any_opaque) {
            EXPECT_EQ(tga.alpha_bits, 8) << "alpha bits in the descriptor";
        }
        test::expect_picture(tga.picture, rows, legend, "TGA reader");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "TGA reader: " << e.what();
    }
    test::expect_image_file(path, rows, legend);
}

// ---- composing, as the frame loop does it ----

// The palette of the composition cases, and what each legend character stands for.
//   a = entry 1, b = entry 2, s = entry 3 (the skill colour), m = entry 4 (magenta,
//   the colour of the frame background but opaque), k = entry 0 (black, opaque);
//   . = no frame drew here: black with alpha 0.
// With "-blur" a skill pixel adds its channels to the box pixel, each sum saturated:
//   + = a + s = (100 + 200 -> 255, 10 + 100, 20 + 250 -> 255)
//   * = b + m = (30 + 255 -> 255, 60 + 0, 90 + 255 -> 255)
//   # = b + s = (30 + 200, 60 + 100, 90 + 250 -> 255)
void set_case_palette() {
    palette[0] = {0, 0, 0, 0};
    palette[1] = {100, 10, 20, 0};
    palette[2] = {30, 60, 90, 0};
    palette[3] = {200, 100, 250, 0};
    palette[4] = {255, 0, 255, 0};
}

const Legend case_legend = {
    {'.', {0, 0, 0, 0}},
    {'a', {100, 10, 20, 255}},
    {'b', {30, 60, 90, 255}},
    {'s', {200, 100, 250, 255}},
    {'m', {255, 0, 255, 255}},
    {'k', {0, 0, 0, 255}},
    {'+', {255, 110, 255, 255}},
    {'*', {255, 60, 255, 255}},
    {'#', {230, 160, 255, 255}},
};

// A run of the tool's input and frame loop without the window: in a fresh folder that is
// the working folder while it lives, with the records, the files and the box set up as
// the input phase and the render phase leave them.
class ComposeRun {
public:
    ComposeRun() : in_dir_(dir_.path) {
        reset_run();
        set_case_palette();
    }

    ~ComposeRun() {
        destroy_frames();
        if (box) {
            destroy_bitmap(box);
            box = nullptr;
        }
        release_inputs();
    }

    ComposeRun(const ComposeRun&) = delete;
    ComposeRun& operator=(const ComposeRun&) = delete;

    // Writes and reads hero.dc6 and, when skill frames are given, heros.dc6 in skill mode;
    // computes the box and creates the box bitmap.
    void prepare(const std::vector<test::Dc6Frame>& body_frames,
                 const std::optional<std::vector<test::Dc6Frame>>& skill_frames = std::nullopt, bool blur = false) {
        ASSERT_NO_FATAL_FAILURE(open_and_read("hero.dc6", body_frames, body, body_f));
        if (skill_frames) {
            run_options.use_skill = -1;
            ASSERT_NO_FATAL_FAILURE(open_and_read("heros.dc6", *skill_frames, skill, skill_f));
        }
        run_options.blur = blur ? -1 : 0;
        ASSERT_EQ(compute_box(), 0);
        box = create_bitmap(static_cast<int>(frame_box.width), static_cast<int>(frame_box.height));
        ASSERT_NE(box, nullptr);
    }

    // One turn of the frame loop for index i: decodes the frames, composes and writes the
    // image, destroys the frames. Returns compose_frame's result; `out` gets what it printed.
    int frame(int32_t i, std::string& out) {
        decode_frame(body_f, i, body);
        if (run_options.use_skill && i < skill.blockcount) {
            decode_frame(skill_f, i, skill);
        }
        test::Printed composed = test::capture_stdout([&] { return compose_frame(i); });
        out = composed.out;
        destroy_frames();
        return composed.status;
    }

    // The out-*.tga names in the folder, sorted.
    std::vector<std::string> outputs() const {
        std::vector<std::string> names;
        for (const std::string& name : test::names_in(dir_.path)) {
            if (name.rfind("out-", 0) == 0) {
                names.push_back(name);
            }
        }
        return names;
    }

    std::string path(const std::string& name) const { return dir_.file(name); }

private:
    void open_and_read(const std::string& name, const std::vector<test::Dc6Frame>& frames, dc6_file& record,
                       std::FILE*& file) {
        test::Dc6Builder built;
        for (const test::Dc6Frame& f : frames) {
            built.add(f);
        }
        test::write_file(dir_.file(name), built.build());
        file = std::fopen(dir_.file(name).c_str(), "rb");
        ASSERT_NE(file, nullptr);
        record.name = name;
        test::Printed r = test::capture_stdout([&] { return read_dc6_file(file, record); });
        ASSERT_EQ(r.status, 0) << r.out;
    }

    void destroy_frames() {
        for (dc6_file* record : {&body, &skill}) {
            if (record->frame_bmp) {
                destroy_bitmap(record->frame_bmp);
                record->frame_bmp = nullptr;
            }
        }
    }

    test::TempDir dir_;
    test::InFolder in_dir_;
};

using Rows = test::Grid;

struct ComposeCase {
    const char* name;
    std::vector<test::Dc6Frame> body;
    std::optional<std::vector<test::Dc6Frame>> skill;
    bool blur;
    int32_t from;
    int32_t to;
    // Everything the composer prints over the whole loop.
    std::string out;
    // Every out-*.tga the loop writes, with its picture.
    std::vector<std::pair<std::string, Rows>> files;
};

void PrintTo(const ComposeCase& c, std::ostream* out) { *out << c.name; }

test::Dc6Frame empty_frame(int32_t offset_x, int32_t offset_y) { return test::frame_of({}, offset_x, offset_y); }

// Placement of a frame in the box: (offset_x - min_x, offset_y - height - min_y).
std::vector<ComposeCase> compose_cases() {
    return {
        // Frames at sprite x 0 / -1..0 / -2..0, every one with entry 1 on the sprite's
        // origin (0, 0); box x -2..1, y 0..2 (one column and one line more than the
        // frames span), so the origin is box pixel (2, 0) in every file. Frame 1 fills
        // more than frame 2: nothing of it may stay in out-002.
        {"body_alone_each_frame_at_its_placement",
         {test::frame_of({{1}}, 0, 1), test::frame_of({{2, 1}, {2, 2}}, -1, 2), test::frame_of({{2, 2, 1}}, -2, 1)},
         std::nullopt, false, 0, -1, "",
         {{"out-000.tga", {"..a.", "....", "...."}},
          {"out-001.tga", {".ba.", ".bb.", "...."}},
          {"out-002.tga", {"bba.", "....", "...."}}}},
        // Palette black is drawn (opaque), a transparent pixel is not.
        {"drawn_black_is_opaque", {test::frame_of({{0, T, 1}}, 0, 1)}, std::nullopt, false, 0, -1, "",
         {{"out-000.tga", {"k.a.", "...."}}}},
        // Body x 0..2, y 0..1; skill x 1..3, y 0..2, with undrawn pixels over the body, a
        // magenta pixel over the body and beside it, and a black one below it. Box 5 x 4.
        {"plain_overlay_replaces_body_colours",
         {test::frame_of({{1, 1, 1}, {2, 2, 2}}, 0, 2)},
         std::vector<test::Dc6Frame>{test::frame_of({{3, T, 3}, {T, 4, 4}, {0, T, T}}, 1, 3)}, false, 0, -1, "",
         {{"out-000.tga", {"asas.", "bbmm.", ".k...", "....."}}}},
        // The same with "-blur": sums over the body, the skill colour itself over the
        // cleared black, and magenta added like any other colour.
        {"blur_adds_and_saturates",
         {test::frame_of({{1, 1, 1}, {2, 2, 2}}, 0, 2)},
         std::vector<test::Dc6Frame>{test::frame_of({{3, T, 3}, {T, 4, 4}, {0, T, T}}, 1, 3)}, true, 0, -1,
         "BLUR\n",
         {{"out-000.tga", {"a+as.", "bb*m.", ".k...", "....."}}}},
        // Frames wider than four pixels, the skill frame one column further right: the
        // lines are composed four pixels at a time and the rest one by one, and every
        // pixel comes out as for the narrow frames above.
        {"wide_plain_overlay",
         {test::frame_of({{1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2}}, 0, 2)},
         std::vector<test::Dc6Frame>{test::frame_of({{3, T, 3, 3, T, 4}, {4, 4, T, 0, 3, 3}}, 1, 2)}, false, 0, -1,
         "",
         {{"out-000.tga", {"asassam.", "bmmbkss.", "........"}}}},
        {"wide_blur",
         {test::frame_of({{1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2}}, 0, 2)},
         std::vector<test::Dc6Frame>{test::frame_of({{3, T, 3, 3, T, 4}, {4, 4, T, 0, 3, 3}}, 1, 2)}, true, 0, -1,
         "BLUR\n",
         {{"out-000.tga", {"a+a++am.", "b**bb#s.", "........"}}}},
        // Frames past the end of the skill file: the body alone, and no BLUR line; one
        // BLUR line for each frame that has a skill frame.
        {"skill_file_with_fewer_frames",
         {test::frame_of({{1, 1}}, 0, 1), test::frame_of({{2, 2}}, 0, 1), test::frame_of({{1, 2}}, 0, 1)},
         std::vector<test::Dc6Frame>{test::frame_of({{3}}, 1, 1), test::frame_of({{3}}, 0, 1)}, false, 0, -1, "",
         {{"out-000.tga", {"as.", "..."}}, {"out-001.tga", {"sb.", "..."}}, {"out-002.tga", {"ab.", "..."}}}},
        {"skill_file_with_fewer_frames_blur",
         {test::frame_of({{1, 1}}, 0, 1), test::frame_of({{2, 2}}, 0, 1), test::frame_of({{1, 2}}, 0, 1)},
         std::vector<test::Dc6Frame>{test::frame_of({{3}}, 1, 1), test::frame_of({{3}}, 0, 1)}, true, 0, -1,
         "BLUR\nBLUR\n",
         {{"out-000.tga", {"a+.", "..."}}, {"out-001.tga", {"#b.", "..."}}, {"out-002.tga", {"ab.", "..."}}}},
        // A skill frame without pixels is still a skill frame of that index.
        {"empty_skill_frame_with_blur", {test::frame_of({{1}}, 0, 1)},
         std::vector<test::Dc6Frame>{empty_frame(0, 1)}, true, 0, -1, "BLUR\n", {{"out-000.tga", {"a.", ".."}}}},
        {"empty_body_frame_under_a_skill_frame", {empty_frame(0, 1)},
         std::vector<test::Dc6Frame>{test::frame_of({{3, T}, {T, 3}}, 0, 2)}, false, 0, -1, "",
         {{"out-000.tga", {"s..", ".s.", "..."}}}},
        // An image nothing is drawn into is black with alpha 0 throughout.
        {"frame_without_pixels_gives_a_clear_image", {empty_frame(0, 0), test::frame_of({{1}}, 1, 1)}, std::nullopt,
         false, 0, -1, "",
         {{"out-000.tga", {"...", "..."}}, {"out-001.tga", {".a.", "..."}}}},
        // Files are named by frame index: from frame 3 on, the first is out-003.tga. The
        // magenta body pixel is a drawn pixel like any other.
        {"from_3_writes_out_003_first",
         {test::frame_of({{1}}, 0, 1), test::frame_of({{2}}, 0, 1), test::frame_of({{3}}, 0, 1),
          test::frame_of({{4}}, 0, 1), test::frame_of({{1, 2}}, 0, 1)},
         std::nullopt, false, 3, -1, "",
         {{"out-003.tga", {"m..", "..."}}, {"out-004.tga", {"ab.", "..."}}}},
    };
}

class Compose : public testing::TestWithParam<ComposeCase> {};

TEST_P(Compose, WritesEachFramePixelByPixel) {
    const ComposeCase& c = GetParam();
    ComposeRun run;
    ASSERT_NO_FATAL_FAILURE(run.prepare(c.body, c.skill, c.blur));
    frame_range range = compute_frame_range(c.from, c.to, body.blockcount);
    std::string printed;
    for (int64_t k = range.start; k < range.end; ++k) {
        std::string out;
        EXPECT_EQ(run.frame(static_cast<int32_t>(k), out), 0) << "frame " << k << ": " << out;
        printed += out;
    }
    EXPECT_EQ(printed, c.out);
    std::vector<std::string> names;
    for (const auto& file : c.files) {
        names.push_back(file.first);
    }
    EXPECT_EQ(run.outputs(), names);
    for (const auto& file : c.files) {
        expect_read_three_ways(run.path(file.first), file.second, case_legend);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, Compose, testing::ValuesIn(compose_cases()),
                         [](const testing::TestParamInfo<ComposeCase>& info) { return info.param.name; });

// Indices of three and four digits in a file of 1235 frames, each frame of a colour of
// its own: every file is named by its frame's index and holds that frame; an old file
// of the same name is replaced whole.
TEST(ComposeNames, FollowTheFrameIndex) {
    ComposeRun run;
    std::vector<test::Dc6Frame> frames;
    for (int k = 0; k < 1235; ++k) {
        frames.push_back(test::frame_of({{10 + k % 200}}, 0, 1));
    }
    for (int k = 10; k < 210; ++k) {
        palette[k] = palette_entry{static_cast<unsigned char>(k), static_cast<unsigned char>(255 - k), 77, 0};
    }
    ASSERT_NO_FATAL_FAILURE(run.prepare(frames));
    test::write_file(run.path("out-003.tga"), bytes(1000, 0xAB));
    const std::vector<std::pair<int32_t, std::string>> written = {
        {3, "out-003.tga"}, {42, "out-042.tga"}, {999, "out-999.tga"}, {1000, "out-1000.tga"}, {1234, "out-1234.tga"}};
    for (const auto& w : written) {
        std::string out;
        EXPECT_EQ(run.frame(w.first, out), 0);
        EXPECT_EQ(out, "");
    }
    std::vector<std::string> names;
    for (const auto& w : written) {
        names.push_back(w.second);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(run.outputs(), names);
    for (const auto& w : written) {
        int k = 10 + w.first % 200;
        Legend legend = {{'.', {0, 0, 0, 0}}, {'c', {static_cast<uint8_t>(k), static_cast<uint8_t>(255 - k), 77, 255}}};
        expect_read_three_ways(run.path(w.second), {"c.", ".."}, legend);
    }
}

// A folder in the way of out-000.tga: one line naming the file and status 1; the next
// frame is written as usual.
TEST(ComposeFailure, ImageThatCannotBeWrittenIsReported) {
    ComposeRun run;
    ASSERT_NO_FATAL_FAILURE(run.prepare({test::frame_of({{1}}, 0, 1), test::frame_of({{2}}, 0, 1)}));
    std::filesystem::create_directory(run.path("out-000.tga"));
    std::string out;
    EXPECT_EQ(run.frame(0, out), 1);
    EXPECT_EQ(out, "can't write image : out-000.tga\n");
    EXPECT_TRUE(std::filesystem::is_directory(run.path("out-000.tga")));
    EXPECT_EQ(run.frame(1, out), 0);
    EXPECT_EQ(out, "");
    expect_read_three_ways(run.path("out-001.tga"), {"b.", ".."}, case_legend);
}

}  // namespace
