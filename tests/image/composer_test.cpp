// The composer and writer on memory bitmaps, with no window: frames decoded from built
// DC6 files are composed into the box and written as out-NNN.tga in a folder of the
// test's own, and every written file is read back pixel by pixel (colour and alpha)
// three ways: by the test support's own TGA reader, by Python's PIL and by ImageMagick.
// The composition table runs four ways: the frames decoded straight into the box (every
// run without a window), decoded into bitmaps of their own and drawn through the
// composer's direct 32-bit lines (a window of 32 bits), through the library's own drawing
// calls at 32 bits, and at 24 bits (what a 24-bit window gives, where the library's calls
// are the only way). The last three must leave the very box pixels of the first, but for
// a drawn magenta at 24 bits, which a frame without alpha cannot tell from its
// background. The loop over a range, which writes each image while the next frame is
// decoded, must print and write what the turns one by one do.
#include "cellcut.h"

#include "dc6_builder.h"
#include "folders.h"
#include "in_process.h"
#include "memory_bitmaps.h"
#include "picture_checks.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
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
void set_case_palette(run_context& run) {
    run.palette[0] = {0, 0, 0, 0};
    run.palette[1] = {100, 10, 20, 0};
    run.palette[2] = {30, 60, 90, 0};
    run.palette[3] = {200, 100, 250, 0};
    run.palette[4] = {255, 0, 255, 0};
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

// The same legend as a 24-bit file shows it: no alpha, every pixel opaque.
Legend opaque(Legend legend) {
    for (auto& entry : legend) {
        entry.second.a = 255;
    }
    return legend;
}

// How the frames reach the box: the depth of the box and the frames, whether the frames
// go through bitmaps of their own where they could be decoded straight into the box, and
// whether the composer is told to take the library's own calls where it could write the
// lines itself.
struct ComposePath {
    const char* name;
    int depth;
    bool frame_bitmaps;
    bool reference;
};

void PrintTo(const ComposePath& p, std::ostream* out) { *out << p.name; }

const ComposePath into_box = {"into_box", 32, false, false};
const ComposePath frame_bitmaps_32 = {"frame_bitmaps_32", 32, true, false};
const ComposePath reference_32 = {"reference_32", 32, true, true};
const ComposePath depth_24 = {"depth_24", 24, true, false};

// A run of the tool's input and frame loop without the window: in a fresh folder that is
// the working folder while it lives, with the records, the files and the box set up as
// the input phase and the render phase leave them, at the path's depth.
class ComposeRun : public run_context {
public:
    explicit ComposeRun(const ComposePath& path = into_box) : in_dir_(dir_.path) {
        test::with_module(run);
        set_case_palette(run);
        set_color_depth(path.depth);
        run.frame_bitmaps = path.frame_bitmaps;
        run.reference_paths = path.reference;
    }

    ~ComposeRun() {
        destroy_frames();
        destroy_box(run);
        release_inputs(run);
        set_color_depth(32);
    }

    ComposeRun(const ComposeRun&) = delete;
    ComposeRun& operator=(const ComposeRun&) = delete;

    // Writes and reads hero.dc6 and, when skill frames are given, heros.dc6 in skill mode;
    // computes the box and creates the box bitmap, smaller than the box by `cut` (columns
    // on the left, lines at the top, columns on the right, lines at the bottom), so that
    // frames hang out of it.
    void prepare(const std::vector<test::Dc6Frame>& body_frames,
                 const std::optional<std::vector<test::Dc6Frame>>& skill_frames = std::nullopt, bool blur = false,
                 const std::array<int, 4>& cut = {}) {
        ASSERT_NO_FATAL_FAILURE(open_and_read("hero.dc6", body_frames, run.body, run.body_f));
        if (skill_frames) {
            run.options.use_skill = -1;
            ASSERT_NO_FATAL_FAILURE(open_and_read("heros.dc6", *skill_frames, run.skill, run.skill_f));
        }
        run.options.blur = blur ? -1 : 0;
        ASSERT_EQ(compute_box(run), 0);
        run.frame_box.min_x += cut[0];
        run.frame_box.min_y += cut[1];
        run.frame_box.width -= cut[0] + cut[2];
        run.frame_box.height -= cut[1] + cut[3];
        ASSERT_TRUE(create_box(run));
    }

    // One turn of the frame loop for index i, as the tool takes it. Returns its result;
    // `out` gets what it printed.
    int frame(int32_t i, std::string& out) {
        test::Printed turn = test::capture_stdout([&] { return convert_frame(run, i); });
        out = turn.out;
        EXPECT_FALSE(run.window->holds_frame(cellcut_body_slot)) << "the body frame's bitmap is left after the turn";
        EXPECT_FALSE(run.window->holds_frame(cellcut_skill_slot)) << "the skill frame's bitmap is left after the turn";
        return turn.status;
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

    // The box as it is now, read with the library's getpixel at its depth; a 24-bit box
    // has no alpha and shows as opaque.
    test::Image box_picture() const {
        test::Image picture;
        const test::OwnBitmap copy = test::run_box_copy(run);
        BITMAP* box = copy.get();
        if (!box) {
            ADD_FAILURE() << "no box";
            return picture;
        }
        picture.width = box->w;
        picture.height = box->h;
        const int depth = bitmap_color_depth(box);
        for (int y = 0; y < box->h; ++y) {
            for (int x = 0; x < box->w; ++x) {
                const int c = getpixel(box, x, y);
                const int alpha = depth == 32 ? geta32(c) : 255;
                for (int channel : {getr_depth(depth, c), getg_depth(depth, c), getb_depth(depth, c), alpha}) {
                    picture.rgba.push_back(static_cast<uint8_t>(channel));
                }
            }
        }
        return picture;
    }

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
        test::Printed r = test::capture_stdout([&] { return test::read_and_say(file, record); });
        ASSERT_EQ(r.status, 0) << r.out;
    }

    void destroy_frames() {
        run.window->release_frame(cellcut_body_slot);
        run.window->release_frame(cellcut_skill_slot);
    }

    run_context& run = *this;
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
    // The pictures of a 24-bit box where they differ: a 24-bit frame cannot tell a drawn
    // magenta from its background, so such pixels are not drawn, nor added.
    std::optional<std::vector<std::pair<std::string, Rows>>> files_24 = std::nullopt;
    // The box bitmap made smaller than the box (columns on the left, lines at the top,
    // columns on the right, lines at the bottom), so that frames hang out of it.
    std::array<int, 4> cut = {};
};

// A frame of hand-written data: width x height at offset (x, y).
test::Dc6Frame raw_frame(int32_t width, int32_t height, int32_t x, int32_t y, bytes data) {
    test::Dc6Frame f;
    f.width = width;
    f.height = height;
    f.offset_x = x;
    f.offset_y = y;
    f.data = std::move(data);
    return f;
}

// Frames that hang out of a box cut by one column and line on the left and top and two
// on the right and bottom: the body at sprite (0..2, 0..2), the skill frame at sprite
// (2..4, 2..4), the box bitmap over sprite (1..3, 1..3). Drawing past any edge shows as
// a wrong pixel or a write outside the box.
const std::vector<test::Dc6Frame> hanging_body = {test::frame_of({{1, 2, 1}, {2, 1, 2}, {1, 2, 1}}, 0, 3)};
const std::vector<test::Dc6Frame> hanging_skill = {test::frame_of({{3, T, 3}, {T, 3, T}, {3, T, 0}}, 2, 5)};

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
         {{"out-000.tga", {"asas.", "bbmm.", ".k...", "....."}}},
         {{{"out-000.tga", {"asas.", "bbb..", ".k...", "....."}}}}},
        // The same with "-blur": sums over the body, the skill colour itself over the
        // cleared black, and magenta added like any other colour.
        {"blur_adds_and_saturates",
         {test::frame_of({{1, 1, 1}, {2, 2, 2}}, 0, 2)},
         std::vector<test::Dc6Frame>{test::frame_of({{3, T, 3}, {T, 4, 4}, {0, T, T}}, 1, 3)}, true, 0, -1,
         "BLUR\n",
         {{"out-000.tga", {"a+as.", "bb*m.", ".k...", "....."}}},
         {{{"out-000.tga", {"a+as.", "bbb..", ".k...", "....."}}}}},
        // Frames wider than four pixels, the skill frame one column further right: the
        // lines are composed four pixels at a time and the rest one by one, and every
        // pixel comes out as for the narrow frames above.
        {"wide_plain_overlay",
         {test::frame_of({{1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2}}, 0, 2)},
         std::vector<test::Dc6Frame>{test::frame_of({{3, T, 3, 3, T, 4}, {4, 4, T, 0, 3, 3}}, 1, 2)}, false, 0, -1,
         "",
         {{"out-000.tga", {"asassam.", "bmmbkss.", "........"}}},
         {{{"out-000.tga", {"asassa..", "bbbbkss.", "........"}}}}},
        {"wide_blur",
         {test::frame_of({{1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2}}, 0, 2)},
         std::vector<test::Dc6Frame>{test::frame_of({{3, T, 3, 3, T, 4}, {4, 4, T, 0, 3, 3}}, 1, 2)}, true, 0, -1,
         "BLUR\n",
         {{"out-000.tga", {"a+a++am.", "b**bb#s.", "........"}}},
         {{{"out-000.tga", {"a+a++a..", "bbbbb#s.", "........"}}}}},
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
         {{"out-003.tga", {"m..", "..."}}, {"out-004.tga", {"ab.", "..."}}},
         {{{"out-003.tga", {"...", "..."}}, {"out-004.tga", {"ab.", "..."}}}}},
        // Literal runs past the right edge of their frame (2 x 2, and the skill frame 1 x 1
        // at box (1, 1)) draw only the pixels inside it, not into the box column beside it.
        {"runs_past_the_right_edge",
         {raw_frame(2, 2, 0, 2, {0x04, 1, 2, 1, 2, 0x80, 0x81, 0x03, 2, 2, 2, 0x80})},
         std::vector<test::Dc6Frame>{raw_frame(1, 1, 1, 2, {0x03, 3, 3, 3})}, false, 0, -1, "",
         {{"out-000.tga", {".b.", "as.", "..."}}}},
        {"runs_past_the_right_edge_blur",
         {raw_frame(2, 2, 0, 2, {0x04, 1, 2, 1, 2, 0x80, 0x81, 0x03, 2, 2, 2, 0x80})},
         std::vector<test::Dc6Frame>{raw_frame(1, 1, 1, 2, {0x03, 3, 3, 3})}, true, 0, -1, "BLUR\n",
         {{"out-000.tga", {".b.", "a#.", "..."}}}},
        // Data that ends inside a literal run: the pixels that are there are drawn.
        {"data_ends_inside_a_run", {raw_frame(4, 2, 0, 2, {0x80, 0x05, 1, 2})},
         std::vector<test::Dc6Frame>{raw_frame(3, 1, 0, 1, {0x81, 0x04, 3})}, false, 0, -1, "",
         {{"out-000.tga", {"as...", ".....", "....."}}}},
        {"data_ends_inside_a_run_blur", {raw_frame(4, 2, 0, 2, {0x80, 0x05, 1, 2})},
         std::vector<test::Dc6Frame>{raw_frame(3, 1, 0, 1, {0x81, 0x04, 3})}, true, 0, -1, "BLUR\n",
         {{"out-000.tga", {"a#...", ".....", "....."}}}},
        // The body frame is drawn into the box as it was left by the frame before: what
        // the data never reaches (the rest of a line, the lines above) is cleared all
        // the same.
        {"data_ends_early_over_an_earlier_frame",
         {test::frame_of({{1, 1, 1}, {1, 1, 1}}, 0, 2), raw_frame(3, 2, 0, 2, {0x02, 2, 2}),
          raw_frame(3, 2, 0, 2, {0x81, 0x01, 2, 0x80})},
         std::nullopt, false, 0, -1, "",
         {{"out-000.tga", {"aaa.", "aaa.", "...."}},
          {"out-001.tga", {"....", "bb..", "...."}},
          {"out-002.tga", {"....", ".b..", "...."}}}},
        {"frames_partly_outside_the_box", hanging_body, hanging_skill, false, 0, -1, "",
         {{"out-000.tga", {"ab.", "bs.", "..s"}}}, std::nullopt, {1, 1, 2, 2}},
        {"frames_partly_outside_the_box_blur", hanging_body, hanging_skill, true, 0, -1, "BLUR\n",
         {{"out-000.tga", {"ab.", "b+.", "..s"}}}, std::nullopt, {1, 1, 2, 2}},
    };
}

// What one pass of the frame loop over a case leaves: what it printed, the box after
// each frame and every file it wrote.
struct LoopResult {
    std::string printed;
    std::vector<test::Image> boxes;
    std::map<std::string, bytes> files;
};

LoopResult run_loop(const ComposeCase& c, ComposeRun& run) {
    LoopResult result;
    frame_range range = compute_frame_range(c.from, c.to, run.body.blockcount);
    for (int64_t k = range.start; k < range.end; ++k) {
        std::string out;
        EXPECT_EQ(run.frame(static_cast<int32_t>(k), out), 0) << "frame " << k << ": " << out;
        result.printed += out;
        result.boxes.push_back(run.box_picture());
    }
    for (const std::string& name : run.outputs()) {
        result.files[name] = test::read_file(run.path(name));
    }
    return result;
}

// The box a path left, pixel by pixel against the one the frames decoded into the box
// left; without alpha in the box, colour only.
void expect_same_box(const test::Image& got, const test::Image& want, bool alpha, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    int differ = 0;
    for (int y = 0; y < want.height; ++y) {
        for (int x = 0; x < want.width; ++x) {
            test::Rgba g = got.at(x, y);
            test::Rgba w = want.at(x, y);
            if (!alpha) {
                g.a = w.a = 255;
            }
            if (g != w && ++differ <= 8) {
                ADD_FAILURE() << "box pixel (" << x << ", " << y << "): " << g << ", decoded into the box " << w;
            }
        }
    }
    EXPECT_EQ(differ, 0) << "box pixels that differ";
}

class Compose : public testing::TestWithParam<std::tuple<ComposeCase, ComposePath>> {};

TEST_P(Compose, WritesEachFramePixelByPixel) {
    const ComposeCase& c = std::get<0>(GetParam());
    const ComposePath& path = std::get<1>(GetParam());
    // Every other path is compared with the frames decoded into the box, run first on the
    // same case.
    std::optional<LoopResult> fast;
    if (path.frame_bitmaps) {
        ComposeRun run(into_box);
        ASSERT_NO_FATAL_FAILURE(run.prepare(c.body, c.skill, c.blur, c.cut));
        fast = run_loop(c, run);
    }

    ComposeRun run(path);
    ASSERT_NO_FATAL_FAILURE(run.prepare(c.body, c.skill, c.blur, c.cut));
    ASSERT_EQ(test::run_box_lines(run).depth, path.depth);
    const LoopResult result = run_loop(c, run);
    EXPECT_EQ(result.printed, c.out);
    const bool own_pictures = path.depth == 24 && c.files_24;
    const auto& files = own_pictures ? *c.files_24 : c.files;
    std::vector<std::string> names;
    for (const auto& file : files) {
        names.push_back(file.first);
    }
    EXPECT_EQ(run.outputs(), names);
    for (const auto& file : files) {
        if (path.depth == 32) {
            expect_read_three_ways(run.path(file.first), file.second, case_legend);
        } else {
            test::expect_image_file(run.path(file.first), file.second, opaque(case_legend));
        }
    }

    if (fast && !own_pictures) {
        ASSERT_EQ(result.boxes.size(), fast->boxes.size());
        for (std::size_t k = 0; k < fast->boxes.size(); ++k) {
            expect_same_box(result.boxes[k], fast->boxes[k], path.depth == 32, "box after frame " + std::to_string(k));
        }
        if (path.depth == 32) {
            EXPECT_TRUE(result.files == fast->files) << "the files differ from those of the frames decoded into the box";
        }
    }
}

// The loop over the case's range, which writes each image on a second thread while it
// decodes the next frame into a second box (asked of it for every box, also these small
// ones): the lines and the files of the turns one by one.
class ComposeLoop : public testing::TestWithParam<ComposeCase> {};

TEST_P(ComposeLoop, WritesWhatTheTurnsWrite) {
    const ComposeCase& c = GetParam();
    LoopResult turns;
    {
        ComposeRun run(into_box);
        ASSERT_NO_FATAL_FAILURE(run.prepare(c.body, c.skill, c.blur, c.cut));
        turns = run_loop(c, run);
    }
    ComposeRun run(into_box);
    ASSERT_NO_FATAL_FAILURE(run.prepare(c.body, c.skill, c.blur, c.cut));
    const uint32_t* const made = run.box.pixels();
    const frame_range range = compute_frame_range(c.from, c.to, run.body.blockcount);
    test::Printed loop = test::capture_stdout([&] { return convert_frames(run, range, 0); });
    EXPECT_EQ(loop.status, 0);
    EXPECT_EQ(loop.out, turns.printed);
    EXPECT_EQ(run.box.pixels(), made) << "the box the run made is the one it has after the loop";
    std::map<std::string, bytes> files;
    for (const std::string& name : run.outputs()) {
        files[name] = test::read_file(run.path(name));
    }
    EXPECT_TRUE(files == turns.files) << "the loop wrote other files than the turns one by one";
}

INSTANTIATE_TEST_SUITE_P(Frames, Compose,
                         testing::Combine(testing::ValuesIn(compose_cases()),
                                          testing::Values(into_box, frame_bitmaps_32, reference_32, depth_24)),
                         [](const testing::TestParamInfo<std::tuple<ComposeCase, ComposePath>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

INSTANTIATE_TEST_SUITE_P(Frames, ComposeLoop, testing::ValuesIn(compose_cases()),
                         [](const testing::TestParamInfo<ComposeCase>& info) { return std::string(info.param.name); });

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
        run.palette[k] = palette_entry{static_cast<unsigned char>(k), static_cast<unsigned char>(255 - k), 77, 0};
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

// The loop over a range with images that cannot be written (folders in their way) among
// images that can: each failure's two lines come right after its frame's BLUR line and
// before the next frame's, on their streams, as the turns one by one print them, although
// each image is written while the next frame is decoded.
TEST(ComposeFailure, LoopReportsEachImageInFrameOrder) {
    ComposeRun run;
    const std::vector<test::Dc6Frame> frames = {test::frame_of({{1}}, 0, 1), test::frame_of({{2}}, 0, 1),
                                                test::frame_of({{1, 2}}, 0, 1), test::frame_of({{2, 1}}, 0, 1)};
    ASSERT_NO_FATAL_FAILURE(run.prepare(frames, frames, true));
    for (const char* name : {"out-001.tga", "out-002.tga"}) {
        std::filesystem::create_directory(run.path(name));
    }
    testing::internal::CaptureStderr();
    test::Printed loop = test::capture_stdout([&] { return convert_frames(run, frame_range{0, 4}, 0); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loop.status, 1);
    EXPECT_EQ(loop.out, "BLUR\nBLUR\ncan't write image : out-001.tga\nBLUR\ncan't write image : out-002.tga\nBLUR\n");
    EXPECT_EQ(err, "cellcut: can't write out-001.tga: Is a directory\ncellcut: can't write out-002.tga: Is a directory\n");
    EXPECT_EQ(run.outputs(), (std::vector<std::string>{"out-000.tga", "out-001.tga", "out-002.tga", "out-003.tga"}));
    for (const char* name : {"out-001.tga", "out-002.tga"}) {
        EXPECT_TRUE(std::filesystem::is_directory(run.path(name))) << name;
    }
    // every frame added to itself: a + a and b + b
    const Legend doubled = {{'.', {0, 0, 0, 0}}, {'A', {200, 20, 40, 255}}, {'B', {60, 120, 180, 255}}};
    expect_read_three_ways(run.path("out-000.tga"), {"A..", "..."}, doubled);
    expect_read_three_ways(run.path("out-003.tga"), {"BA.", "..."}, doubled);
}

// What reading a frame says while the image before it is still being written waits for
// that image's lines: the skill file, too large to be read whole, changes after it was
// read; frame 0's skill frame has no data to read, frame 1's finds the change, while
// out-000.tga (a folder is in its way) is written. The reason out-000.tga failed comes
// first on standard error, then the change, as the turns one by one print them.
TEST(ComposeFailure, LoopHoldsWhatReadingSaysUntilTheImageBeforeIsReported) {
    ComposeRun run;
    test::Dc6Frame padded = test::frame_of({{3}}, 0, 1);
    padded.after = bytes(static_cast<std::size_t>(max_whole_input) + 4096, 0);
    const std::vector<test::Dc6Frame> frames = {test::frame_of({{1}}, 0, 1), test::frame_of({{2}}, 0, 1),
                                                test::frame_of({{1}}, 0, 1)};
    ASSERT_NO_FATAL_FAILURE(run.prepare(frames, std::vector<test::Dc6Frame>{raw_frame(1, 1, 0, 1, {}), padded, padded}, true));
    ASSERT_FALSE(run.skill.whole) << "the skill file is read where it is needed";
    std::filesystem::create_directory(run.path("out-000.tga"));
    {
        std::FILE* more = std::fopen(run.path("heros.dc6").c_str(), "ab");
        ASSERT_NE(more, nullptr);
        std::fputc(0, more);
        std::fclose(more);
    }
    testing::internal::CaptureStderr();
    test::Printed loop = test::capture_stdout([&] { return convert_frames(run, frame_range{0, 3}, 0); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loop.status, 1);
    EXPECT_EQ(loop.out, "BLUR\ncan't write image : out-000.tga\n");
    EXPECT_EQ(err, "cellcut: can't write out-000.tga: Is a directory\n"
                   "cellcut: heros.dc6: the file changed while it was read\n");
    EXPECT_EQ(run.outputs(), (std::vector<std::string>{"out-000.tga"}));
}

}  // namespace
