// The render phase seen from outside: the real cellcut under a virtual display, its
// console output and exit status, and the preview window while the closing prompt waits.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "dc6_builder.h"
#include "cellcut.h"
#include "e2e.h"
#include "window_module.h"

namespace {

using Rows = std::vector<std::vector<int>>;
constexpr int T = test::transparent;

const test::Rgba window_background{50, 0, 50, 255};
const test::Rgba frame_background{255, 0, 255, 255};
const test::Rgba black{0, 0, 0, 255};
const test::Rgba white{255, 255, 255, 255};

// hero.dc6: a larger frame of solid ink, then a smaller one with holes. The window is not
// cleared between frames, so the edges of the first stay around the second.
const Rows body_first{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
const Rows body_last{{T, 0, T}, {0, T, 0}};
// heros.dc6 in the layout test: the same idea with other shapes.
const Rows skill_first{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
const Rows skill_last{{0, T}, {T, 0}};

void write_dc6(const test::TempDir& dir, const std::string& name, const std::vector<Rows>& frames) {
    test::Dc6Builder builder;
    int32_t x = -3;
    for (const Rows& rows : frames) {
        builder.add(test::frame_of(rows, x, 4));
        x += 2;
    }
    test::write_file(dir.file(name), builder.build());
}

// Without a palette every drawn pixel is black and the rest shows the frame background.
void expect_frame_at(const test::Screenshot& shot, int left, int top, const Rows& rows) {
    for (size_t y = 0; y < rows.size(); ++y) {
        for (size_t x = 0; x < rows[y].size(); ++x) {
            int wx = left + static_cast<int>(x);
            int wy = top + static_cast<int>(y);
            EXPECT_EQ(shot.window_pixel(wx, wy), rows[y][x] == T ? frame_background : black)
                << "at window (" << wx << ", " << wy << ")";
        }
    }
}

// Keeps the window of a failed test where a person can look at it.
void keep_on_failure(const test::Screenshot& shot) {
    if (!::testing::Test::HasFailure()) {
        return;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    std::string path = (std::filesystem::temp_directory_path() / ("cellcut-e2e-" + name + ".ppm")).string();
    test::write_ppm(shot.window(), path);
    std::cout << "the window is kept in " << path << "\n";
}

struct FullRunCase {
    const char* name;
    std::vector<std::string> args;
    bool skill_file;           // heros.dc6 (one frame, fewer than the body's two) is there
    std::string expected_out;  // everything on standard output
    bool body_frame_shown;     // false: no frame is visited and (10, 10) keeps the background
};

void PrintTo(const FullRunCase& c, std::ostream* out) {
    *out << c.name;
}

class FullRun : public ::testing::TestWithParam<FullRunCase> {};

TEST_P(FullRun, AnswersThePromptAndShutsDownWithItsProgressLines) {
    const FullRunCase& c = GetParam();
    test::TempDir dir;
    write_dc6(dir, "hero.dc6", {body_first, body_last});
    if (c.skill_file) {
        write_dc6(dir, "heros.dc6", {skill_last});
    }
    test::RunSettings settings;
    settings.screenshot = true;

    test::RunResult r = test::run_cellcut(dir, c.args, settings);

    ASSERT_TRUE(r.error.empty());
    EXPECT_EQ(r.status, 0) << r.describe() << "\n" << r.err;
    EXPECT_EQ(r.out, c.expected_out);
    ASSERT_TRUE(r.prompt_seen);
    ASSERT_TRUE(r.prompt_shot);
    if (c.body_frame_shown) {
        // the body's last frame, also when the skill file has no frame of that index
        expect_frame_at(*r.prompt_shot, 10, 10, body_last);
        if (c.skill_file) {
            expect_frame_at(*r.prompt_shot, 200, 10, skill_last);
        }
    } else {
        EXPECT_EQ(r.prompt_shot->window_pixel(10, 10), window_background);
        EXPECT_EQ(r.created, std::vector<std::string>{});
    }
    keep_on_failure(*r.prompt_shot);
}

const std::string shutdown = test::shutdown_lines;

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, FullRun,
    ::testing::Values(
        FullRunCase{"body_alone", {"hero.dc6"}, false, shutdown, true},
        FullRunCase{"skill_file_with_fewer_frames", {"hero.dc6", "-skill"}, true, shutdown, true},
        FullRunCase{"skill_file_missing", {"hero.dc6", "-skill"}, false, "heros.dc6 not found\n" + shutdown, true},
        FullRunCase{"from_just_past_the_last_frame", {"hero.dc6", "-from", "2"}, false, shutdown, false},
        FullRunCase{"from_far_past_the_last_frame", {"hero.dc6", "-from", "1000000"}, false, shutdown, false}),
    [](const ::testing::TestParamInfo<FullRunCase>& info) { return std::string(info.param.name); });

TEST(EndToEndPreview, ShowsTheLastFramesOnTheBackgroundWithThePromptBelow) {
    test::TempDir dir;
    write_dc6(dir, "hero.dc6", {body_first, body_last});
    write_dc6(dir, "heros.dc6", {skill_first, skill_last});
    test::RunSettings settings;
    settings.screenshot = true;

    test::RunResult r = test::run_cellcut(dir, {"hero.dc6", "-skill"}, settings);

    ASSERT_TRUE(r.error.empty());
    EXPECT_EQ(r.status, 0) << r.describe() << "\n" << r.err;
    ASSERT_TRUE(r.prompt_shot);
    const test::Screenshot& shot = *r.prompt_shot;
    ASSERT_EQ(shot.window_width, 640);
    ASSERT_EQ(shot.window_height, 480);

    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {9, 9}, {15, 10}, {10, 14}, {190, 12},
                                                        {320, 240}, {5, 400}, {639, 479}}) {
        EXPECT_EQ(shot.window_pixel(x, y), window_background) << "at window (" << x << ", " << y << ")";
    }

    expect_frame_at(shot, 10, 10, body_last);
    // what the larger first frame left around the last one
    EXPECT_EQ(shot.window_pixel(13, 10), black);
    EXPECT_EQ(shot.window_pixel(10, 12), black);
    EXPECT_EQ(shot.window_pixel(14, 10), window_background);

    expect_frame_at(shot, 200, 10, skill_last);
    EXPECT_EQ(shot.window_pixel(202, 10), black);
    EXPECT_EQ(shot.window_pixel(200, 12), black);
    EXPECT_EQ(shot.window_pixel(203, 10), window_background);

    // the prompt: one line of white 8-pixel glyphs from (10, 460), and no white elsewhere
    test::Image window = shot.window();
    int in_line = window.count(white, 10, 460, 630, 8);
    EXPECT_GE(in_line, 400);
    EXPECT_EQ(window.count(white, 0, 0, 640, 480), in_line);
    EXPECT_GT(window.count(white, 10, 460, 8, 8), 0) << "no glyph at the start of the line";
    EXPECT_EQ(window.count(white, 0, 460, 10, 8), 0);
    keep_on_failure(shot);
}

struct NoDisplayCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const NoDisplayCase& c, std::ostream* out) {
    *out << c.name;
}

class NoDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplay, SaysNoModeCanBeSelectedAndEndsWithStatusOne) {
    test::TempDir dir;
    write_dc6(dir, "hero.dc6", {body_first, body_last});
    write_dc6(dir, "heros.dc6", {skill_last});

    test::RunResult r = test::run_cellcut(dir, GetParam().args, test::without_display());

    ASSERT_TRUE(r.error.empty());
    EXPECT_EQ(r.status, 1) << r.describe() << "\n" << r.err;
    EXPECT_EQ(r.out, test::no_mode_lines);
    EXPECT_EQ(r.created, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, NoDisplay,
                         ::testing::Values(NoDisplayCase{"body_alone", {"hero.dc6"}},
                                           NoDisplayCase{"with_skill_file", {"hero.dc6", "-skill"}}),
                         [](const ::testing::TestParamInfo<NoDisplayCase>& info) {
                             return std::string(info.param.name);
                         });

// A window run whose window module cannot be found, beside the program or where it is
// installed, says so in one line and ends as a run that gets no window mode does: its
// lines, status 1 and no image.
TEST(EndToEndModule, MissingSaysSoAndEndsAsWithoutAWindowMode) {
    if (std::filesystem::exists(std::string(installed_window_module()) + "/" + CELLCUT_WINDOW_FILE)) {
        GTEST_SKIP() << "a window module is installed in " << installed_window_module();
    }
    test::TempDir bin;
    const std::string alone = bin.file("cellcut");
    std::filesystem::copy_file(CELLCUT_BINARY, alone);
    std::filesystem::permissions(alone, std::filesystem::perms::owner_all);
    test::TempDir dir;
    write_dc6(dir, "hero.dc6", {body_first, body_last});
    test::RunSettings settings;
    settings.answer_prompt = false;

    test::RunResult r = test::run_program(alone, dir, {"hero.dc6"}, settings);

    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.status, 1) << r.describe() << "\n" << r.err;
    EXPECT_EQ(r.out, test::no_mode_lines);
    EXPECT_EQ(r.err.rfind("cellcut: the window cannot be opened: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(CELLCUT_WINDOW_FILE), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.created, std::vector<std::string>{});
}

}  // namespace
