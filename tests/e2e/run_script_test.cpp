// scripts/run seen from outside: the bundled sample converted with no arguments and no
// display (without a window, and without starting a display of its own), arguments
// handed to the tool untouched in the current folder, the tool's exit status passed on,
// and on a desktop a window that waits for the user's key. The script runs the binary of
// this build (CELLCUT_BIN), so nothing is rebuilt.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "command_line.h"
#include "dc6_builder.h"
#include "e2e.h"
#include "script_checks.h"

namespace fs = std::filesystem;

namespace {

const std::string run_script_path = (test::source_dir / "scripts" / "run").string();
const std::string sample = (test::source_dir / "examples" / "hero.dc6").string();
const std::string sample_skill = (test::source_dir / "examples" / "heros.dc6").string();
const std::string sample_palette = (test::source_dir / "examples" / "hero.pal").string();

int32_t i32_at(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) {
        v = (v << 8) | bytes.at(at + static_cast<size_t>(k));
    }
    return static_cast<int32_t>(v);
}

// The frames of a DC6 file and the box they span: every frame covers the columns
// offset_x to offset_x + width and the lines offset_y - height to offset_y, ends included.
struct Span {
    int32_t frames = 0;
    int64_t min_x = INT64_MAX, max_x = INT64_MIN, min_y = INT64_MAX, max_y = INT64_MIN;

    void add_file(const std::string& path) {
        std::vector<uint8_t> bytes = test::read_file(path);
        int32_t count = i32_at(bytes, 20);
        frames = std::max(frames, count);
        for (int32_t i = 0; i < count; ++i) {
            size_t block = static_cast<size_t>(i32_at(bytes, 24 + 4 * static_cast<size_t>(i)));
            int64_t width = i32_at(bytes, block + 4), height = i32_at(bytes, block + 8);
            int64_t x = i32_at(bytes, block + 12), y = i32_at(bytes, block + 16);
            min_x = std::min({min_x, x, x + width});
            max_x = std::max({max_x, x, x + width});
            min_y = std::min({min_y, y, y - height});
            max_y = std::max({max_y, y, y - height});
        }
    }
    int64_t width() const { return max_x - min_x + 1; }
    int64_t height() const { return max_y - min_y + 1; }
};

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

// scripts/run with `args`, in `dir`, without a display, on the binary of this build;
// the script's own temporary files go to `tmp`.
test::RunResult run_script(const test::TempDir& dir, const test::TempDir& tmp, std::vector<std::string> args) {
    std::vector<std::string> full{"CELLCUT_BIN=" + std::string(CELLCUT_BINARY), "TMPDIR=" + tmp.path, run_script_path};
    full.insert(full.end(), args.begin(), args.end());
    test::RunSettings settings = test::without_display();
    settings.timeout_seconds = 90;
    return test::run_program("/usr/bin/env", dir, full, settings);
}

void expect_display_gone(const test::TempDir& tmp) {
    EXPECT_EQ(test::processes_mentioning(tmp.path), std::vector<std::string>{}) << "left running after the script";
    EXPECT_EQ(test::names_in(tmp.path), std::vector<std::string>{}) << "left in the temporary folder";
}

TEST(RunScript, NoArgumentsConvertsTheSampleWithItsSkillFileIntoDemoOut) {
    test::TempDir dir;
    test::TempDir tmp;
    test::RunResult r = run_script(dir, tmp, {});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;

    // every frame of the sample, in a box that spans the body and the skill frames
    Span both;
    both.add_file(sample);
    both.add_file(sample_skill);
    Span body_alone;
    body_alone.add_file(sample);
    ASSERT_GT(both.frames, 0);
    ASSERT_NE(both.width() * both.height(), body_alone.width() * body_alone.height())
        << "the sample's skill frames should widen the box";

    fs::path out = fs::canonical(dir.path) / "demo-out";
    ASSERT_TRUE(fs::is_directory(out)) << r.out;
    EXPECT_EQ(test::names_in(dir.path), std::vector<std::string>{"demo-out"});
    EXPECT_EQ(test::names_in(out), test::image_names(both.frames));
    for (int i = 0; i < both.frames; ++i) {
        test::Image image = test::read_image((out / test::image_name(i)).string());
        EXPECT_EQ(image.width, both.width()) << test::image_name(i);
        EXPECT_EQ(image.height, both.height()) << test::image_name(i);
        // drawn pixels are opaque: some, not all (the box is larger than any frame)
        int clear = image.count(test::Rgba{0, 0, 0, 0}, 0, 0, image.width, image.height);
        EXPECT_GT(clear, 0) << test::image_name(i);
        EXPECT_LT(clear, image.width * image.height) << test::image_name(i);
    }

    // the palette was handed over, the prompt answered, and the images are announced
    EXPECT_NE(r.out.find("opening palette : " + sample_palette + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(test::shutdown_lines), std::string::npos) << r.out;
    std::string last = test::image_name(both.frames - 1);
    EXPECT_NE(r.out.find("the images are in " + out.string() + "/ (out-000.tga to " + last + ", " +
                         std::to_string(both.frames) + " images)\n"),
              std::string::npos)
        << r.out;
    expect_display_gone(tmp);
}

TEST(RunScript, ArgumentsReachTheToolAsGivenAndItWritesInTheCurrentFolder) {
    test::TempDir dir;
    test::TempDir tmp;
    // a name with a blank and shell syntax in it, and its skill file beside it
    const std::string body = "my $(touch pwned) hero.dc6";
    const std::string skill = "my $(touch pwned) heros.dc6";
    fs::copy_file(sample, dir.file(body));
    fs::copy_file(sample_skill, dir.file(skill));
    test::RunResult r = run_script(dir, tmp, {body, "-s", "-blur"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status 0") << r.out << r.err;

    Span both;
    both.add_file(sample);
    both.add_file(sample_skill);
    std::vector<std::string> expected = test::image_names(both.frames);
    expected.push_back(body);
    expected.push_back(skill);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::names_in(dir.path), expected) << "no demo-out/, nothing made by the name";
    test::Image first = test::read_image(dir.file("out-000.tga"));
    EXPECT_EQ(first.width, both.width());
    EXPECT_EQ(first.height, both.height());
    // -blur reached the tool: one line per frame composed additively
    EXPECT_EQ(count_of(r.out, "BLUR\n"), both.frames) << r.out;
    expect_display_gone(tmp);
}

struct StatusCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string expected_out;  // all the tool prints
};

// Test names in failure messages instead of the bytes of the case.
void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.name;
}

class RunScriptStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RunScriptStatus, IsTheTools) {
    const StatusCase& c = GetParam();
    test::TempDir dir;
    test::TempDir tmp;
    test::RunResult r = run_script(dir, tmp, c.args);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.describe(), "exit status " + std::to_string(c.status)) << r.out << r.err;
    EXPECT_EQ(r.out, c.expected_out);
    EXPECT_EQ(test::names_in(dir.path), std::vector<std::string>{});
    expect_display_gone(tmp);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunScriptStatus,
    ::testing::Values(
        // a missing body file: status 1 before any window; the name arrives whole
        StatusCase{"missing_file", {"no such $(touch pwned).dc6"}, 1, "no such $(touch pwned).dc6 not found\n"},
        StatusCase{"help", {"-h"}, 1, test::usage_text},
        StatusCase{"help_after_the_file", {"hero.dc6", "-H"}, 1, test::usage_text}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// --- on a desktop: DISPLAY is set, and the window waits for the user ---

TEST(RunScript, OnADesktopTheWindowWaitsForTheUsersKey) {
    const std::string display = test::shared_display().name();
    test::TempDir dir;
    test::TempDir tmp;
    test::Process::Options options;
    options.env = test::child_environment(
        display, {"CELLCUT_BIN=" + std::string(CELLCUT_BINARY), "TMPDIR=" + tmp.path});
    options.cwd = dir.path;
    test::Process script(run_script_path, {}, options);
    auto output = [&] { return script.out() + script.err(); };

    // the window opens on the desktop's display and the prompt shows
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string window;
    bool prompt = false;
    while (!prompt && script.running(std::chrono::milliseconds(100)) && std::chrono::steady_clock::now() < deadline) {
        if (window.empty()) {
            window = test::find_window(display, "cellcut");
        } else {
            prompt = test::prompt_visible(test::take_screenshot(display, window));
        }
    }
    ASSERT_TRUE(prompt) << "window " << (window.empty() ? "not found" : window) << "; " << output();

    // nobody presses a key for the user: the tool is still waiting a while later
    auto later = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (script.running(std::chrono::milliseconds(100)) && std::chrono::steady_clock::now() < later) {
    }
    ASSERT_FALSE(script.ended()) << output();
    EXPECT_EQ(test::processes_mentioning(tmp.path), std::vector<std::string>{}) << "no virtual display of its own";

    // the user's key ends it, with the sample converted
    for (int presses = 0; script.running() && std::chrono::steady_clock::now() < deadline; ++presses) {
        test::press_key(display, window, presses);
        script.running(std::chrono::milliseconds(300));
    }
    script.drain(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    ASSERT_EQ(script.status(), 0) << output();
    Span both;
    both.add_file(sample);
    both.add_file(sample_skill);
    EXPECT_EQ(test::names_in(fs::path(dir.path) / "demo-out"), test::image_names(both.frames));
    EXPECT_NE(script.out().find(test::shutdown_lines), std::string::npos) << output();
}

}  // namespace
