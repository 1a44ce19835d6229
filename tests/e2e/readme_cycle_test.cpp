// The README's editing cycle, run as someone new to the project runs it: a fresh clone of
// the repository's committed files, the set-up command of "Two commands" (scripts/run,
// which builds every program in the clone), an install of what it built, then the
// cycle's block of commands as the README writes it, one after the other by a shell, with
// PIL as the image editor where the README says to edit a frame. The edited frame must
// come back as edited and every other frame byte for byte, as images and as the blocks
// of the packed file. The commands are read from
// the clone's README, so that what it says and what is run cannot drift apart.
//
// One test: the clone is built once, on CMAKE_BUILD_PARALLEL_LEVEL processors.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dc6_builder.h"
#include "e2e.h"
#include "pictures.h"
#include "process.h"
#include "script_checks.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* build_jobs = "CMAKE_BUILD_PARALLEL_LEVEL=4";
// the palette entry the editor paints with
constexpr int paint_index = 200;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool starts_with(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// The lines of the first fenced block that opens at or after line `from` (the fences
// left out); empty when there is none. With `right_after`, the block must open on line
// `from` itself.
std::vector<std::string> fenced_block(const std::vector<std::string>& lines, size_t from, bool right_after) {
    std::vector<std::string> block;
    size_t open = from;
    while (open < lines.size() && !starts_with(lines[open], "```")) {
        if (right_after) {
            return block;
        }
        ++open;
    }
    for (size_t i = open + 1; i < lines.size(); ++i) {
        if (starts_with(lines[i], "```")) {
            return block;
        }
        block.push_back(lines[i]);
    }
    return {};  // never closed
}

// The first line equal to `heading`, or containing `part` when `heading` is empty.
size_t line_index(const std::vector<std::string>& lines, const std::string& heading, const std::string& part = "") {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (heading.empty() ? lines[i].find(part) != std::string::npos : lines[i] == heading) {
            return i;
        }
    }
    return lines.size();
}

// The command of a line of shell, its comment ('#' at the start or after a blank) and
// the blanks before it taken off.
std::string command_of(const std::string& line) {
    size_t hash = 0;
    while ((hash = line.find('#', hash)) != std::string::npos && hash > 0 && line[hash - 1] != ' ') {
        ++hash;
    }
    std::string command = hash == std::string::npos ? line : line.substr(0, hash);
    command.erase(command.find_last_not_of(' ') + 1);
    return command;
}

std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The editor: every drawn pixel of the top half of the frame painted in one colour, the
// picture saved back as an RGBA PNG (not the indexed PNG the export wrote). Prints how
// many pixels it changed.
constexpr const char* editor_script = R"(import sys
from PIL import Image
name = sys.argv[1]
colour = tuple(int(v) for v in sys.argv[2:5])
image = Image.open(name).convert("RGBA")
pixels = image.load()
changed = 0
for y in range(image.height // 2):
    for x in range(image.width):
        if pixels[x, y][3] == 255 and pixels[x, y][:3] != colour:
            pixels[x, y] = colour + (255,)
            changed += 1
image.save(name)
print("changed", changed)
)";

uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes.at(at)) | static_cast<uint32_t>(bytes.at(at + 1)) << 8 |
           static_cast<uint32_t>(bytes.at(at + 2)) << 16 | static_cast<uint32_t>(bytes.at(at + 3)) << 24;
}

// A DC6 file's 24-byte header, then each frame's block as the file stores it: its 32-byte
// header and its data (as long as the header's last field says; what a writer puts
// between blocks is left out). Throws std::out_of_range for a file that does not hold
// them.
std::vector<std::vector<uint8_t>> parts_of_dc6(const std::vector<uint8_t>& bytes) {
    uint64_t frames = uint64_t{u32_at(bytes, 16)} * u32_at(bytes, 20);
    std::vector<std::vector<uint8_t>> parts{std::vector<uint8_t>(bytes.begin(), bytes.begin() + 24)};
    for (uint64_t i = 0; i < frames; ++i) {
        size_t block = u32_at(bytes, 24 + 4 * i);
        size_t end = block + 32 + u32_at(bytes, block + 28);
        if (end > bytes.size()) {
            throw std::out_of_range("a block past the end of the file");
        }
        parts.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(block),
                           bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return parts;
}

struct Step {
    std::string line;  // as the README writes it
    std::string run;   // what the shell runs for it
};

std::string describe(const test::ProcessResult& r) {
    std::string what = r.timed_out ? "timed out" : "exit status " + std::to_string(r.status);
    return what + "\n--- stdout\n" + r.out + "\n--- stderr\n" + r.err;
}

TEST(ReadmeCycle, RunsAsWrittenInAFreshCloneAfterTheSetUpCommand) {
    if (test::sanitized_build) {
        GTEST_SKIP() << "the clone is built and run without the sanitizers, as scripts/run builds it: the same run "
                        "as in the normal build's tests, with nothing sanitized";
    }
    const std::string git = test::find_executable("git");
    const std::string bash = test::find_executable("bash");
    const std::string python = test::find_executable("python3");
    const auto deadline = [](int seconds) { return test::Clock::now() + std::chrono::seconds(seconds); };
    const std::vector<std::string> env = test::child_environment("", {build_jobs});
    // the repository's own: a checkout owned by another user than the one the tests run as
    // (root in CI) is trusted for this one command
    const std::vector<std::string> trusted{"-c", "safe.directory=*", "-c", "advice.detachedHead=false"};

    auto with = [](std::vector<std::string> words, const std::vector<std::string>& more) {
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    test::ProcessResult head =
        test::run_process(git, with(trusted, {"-C", test::source_dir.string(), "rev-parse", "HEAD"}), env, deadline(30));
    if (head.status != 0) {
        GTEST_SKIP() << test::source_dir << " is no git checkout, so there is nothing to clone: " << head.err;
    }

    test::TempDir dir;
    const fs::path clone = fs::path(dir.path) / "clone";
    const fs::path tmp = fs::path(dir.path) / "tmp";
    fs::create_directory(tmp);
    const std::vector<std::string> script_env = test::child_environment("", {build_jobs, "TMPDIR=" + tmp.string()});
    test::ProcessResult cloned = test::run_process(
        git, with(trusted, {"clone", "--quiet", test::source_dir.string(), clone.string()}), env, deadline(120));
    ASSERT_EQ(cloned.status, 0) << describe(cloned);
    test::ProcessResult clone_head = test::run_process(git, {"-C", clone.string(), "rev-parse", "HEAD"}, env, deadline(30));
    ASSERT_EQ(clone_head.out, head.out) << "the clone is not of the checkout's commit";

    // the clone's README: what a fresh checkout says, committed
    std::ifstream readme_file(clone / "README.md");
    ASSERT_TRUE(readme_file) << "no README.md in the clone";
    const std::vector<std::string> readme =
        lines_of(std::string(std::istreambuf_iterator<char>(readme_file), std::istreambuf_iterator<char>()));

    // --- the set-up: scripts/run, as "Two commands" gives it, in the top folder ---
    std::vector<std::string> two = fenced_block(readme, line_index(readme, "## Two commands"), false);
    std::string setup;
    for (const std::string& line : two) {
        if (starts_with(command_of(line), "scripts/run")) {
            setup = command_of(line);
        }
    }
    ASSERT_NE(setup, "") << "no scripts/run among the README's two commands";
    test::ProcessResult set_up = test::run_process(bash, {"-c", setup}, script_env, deadline(600), clone.string());
    ASSERT_EQ(set_up.status, 0) << setup << ": " << describe(set_up);
    const std::vector<std::string> programs{"cellcut", "cellcut-export", "cellcut-pack", "cellcut-batch"};
    for (const std::string& program : programs) {
        EXPECT_TRUE(fs::is_regular_file(clone / "build" / program)) << setup << " did not build " << program;
    }
    EXPECT_TRUE(fs::is_directory(clone / "demo-out")) << setup << " did not convert the sample";

    // --- an install of what it built, as "Install" writes it, into a folder of the test's ---
    std::vector<std::string> install_block = fenced_block(readme, line_index(readme, "## Install"), false);
    std::string install;
    for (const std::string& line : install_block) {
        std::string command = command_of(line);
        if (starts_with(command, "cmake --install build --prefix ")) {
            install = command.substr(0, command.rfind(' ') + 1);
        }
    }
    ASSERT_NE(install, "") << "no cmake --install build --prefix in the README's Install";
    const fs::path prefix = fs::path(dir.path) / "prefix";
    test::ProcessResult installed =
        test::run_process(bash, {"-c", install + quoted(prefix.string())}, env, deadline(120), clone.string());
    EXPECT_EQ(installed.status, 0) << install << ": " << describe(installed);
    for (const std::string& program : programs) {
        EXPECT_TRUE(fs::is_regular_file(prefix / "bin" / program)) << program << " not installed";
        EXPECT_TRUE(fs::is_regular_file(prefix / "share" / "man" / "man1" / (program + ".1")))
            << program << ".1 not installed";
    }

    // --- the cycle, from the block the README marks for this test ---
    size_t marker = line_index(readme, "", "readme_cycle_test.cpp runs this block");
    ASSERT_LT(marker, readme.size()) << "the README's cycle is no longer marked for this test";
    std::vector<std::string> cycle = fenced_block(readme, marker + 1, true);
    ASSERT_FALSE(cycle.empty()) << "no block of commands right after the README's mark";

    const std::vector<uint8_t> palette = test::read_file((clone / "examples" / "hero.pal").string());
    ASSERT_EQ(palette.size(), 768u);
    const test::Rgba paint{palette[3 * paint_index + 2], palette[3 * paint_index + 1], palette[3 * paint_index], 255};
    const fs::path editor = fs::path(dir.path) / "edit.py";
    {
        std::ofstream out(editor);
        out << editor_script;
    }

    const std::regex edit_line(R"(^#.*\bedit (out-[0-9]+\.png)\b)");
    std::vector<Step> steps;
    std::string edited;  // the frame the README has edited
    for (const std::string& line : cycle) {
        std::smatch match;
        if (std::regex_search(line, match, edit_line)) {
            edited = match[1];
            steps.push_back({line, quoted(python) + " " + quoted(editor.string()) + " " + edited + " " +
                                       std::to_string(paint.r) + " " + std::to_string(paint.g) + " " +
                                       std::to_string(paint.b)});
        } else if (!command_of(line).empty()) {
            steps.push_back({line, command_of(line)});
        }
    }
    ASSERT_NE(edited, "") << "the README's cycle does not say which frame to edit";
    std::string script;
    for (size_t i = 0; i < steps.size(); ++i) {
        // a step that fails ends the cycle, and says which it was
        script += steps[i].run + " || { echo \"step " + std::to_string(i) + " failed with status $?\" >&2; exit 1; }\n";
    }
    std::string listing;
    for (size_t i = 0; i < steps.size(); ++i) {
        listing += "step " + std::to_string(i) + ": " + steps[i].line + "\n";
    }
    test::ProcessResult run = test::run_process(bash, {"-c", script}, script_env, deadline(300), clone.string());
    ASSERT_EQ(run.status, 0) << listing << describe(run);
    EXPECT_NE(run.out.find("changed "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("changed 0\n"), std::string::npos) << "the edit changed nothing: " << run.out;

    // --- what it made: the first frames, the packed file and its frames ---
    const fs::path first = clone / "hero";
    const fs::path again = clone / "check";
    ASSERT_TRUE(fs::is_regular_file(clone / "hero-new.dc6")) << listing << run.err;
    std::vector<std::string> frames;
    for (const std::string& name : test::names_in(first)) {
        if (test::is_image_name(name)) {
            frames.push_back(name);
        }
    }
    const std::string edited_tga = edited.substr(0, edited.size() - 4) + ".tga";
    ASSERT_GT(frames.size(), 1u);
    ASSERT_NE(std::find(frames.begin(), frames.end(), edited_tga), frames.end()) << edited_tga;
    EXPECT_EQ(test::names_in(again), frames) << "the packed file's frames are not the sample's";

    // in the packed file, the original's header and the blocks of the frames not edited
    std::vector<std::vector<uint8_t>> original_parts =
        parts_of_dc6(test::read_file((clone / "examples" / "hero.dc6").string()));
    std::vector<std::vector<uint8_t>> packed_parts = parts_of_dc6(test::read_file((clone / "hero-new.dc6").string()));
    ASSERT_EQ(packed_parts.size(), original_parts.size()) << "not the sample's frames";
    ASSERT_EQ(original_parts.size(), frames.size() + 1);
    EXPECT_TRUE(packed_parts[0] == original_parts[0]) << "the header is not the sample's";
    for (size_t i = 1; i < packed_parts.size(); ++i) {
        bool is_edited = frames[i - 1] == edited_tga;
        EXPECT_EQ(packed_parts[i] == original_parts[i], !is_edited)
            << "the block of frame " << (i - 1) << (is_edited ? " is as it was" : " is not as it was");
    }

    const test::Image as_edited = test::read_with_pil((first / edited).string());
    for (const std::string& name : frames) {
        if (!fs::is_regular_file(again / name)) {
            continue;
        }
        std::vector<uint8_t> before = test::read_file((first / name).string());
        std::vector<uint8_t> after = test::read_file((again / name).string());
        if (name != edited_tga) {
            EXPECT_TRUE(before == after) << name << " did not come back byte for byte";
            continue;
        }
        test::Image original = test::read_tga(before).picture;
        test::Image packed = test::read_tga(after).picture;
        EXPECT_FALSE(original.rgba == as_edited.rgba) << "the editor changed nothing";
        ASSERT_EQ(packed.width, as_edited.width);
        ASSERT_EQ(packed.height, as_edited.height);
        // painted in a palette colour: the edit comes back exactly (a transparent pixel is
        // one whatever colour the editor keeps under it)
        int differ = 0;
        for (int y = 0; y < packed.height; ++y) {
            for (int x = 0; x < packed.width; ++x) {
                test::Rgba want = as_edited.at(x, y);
                test::Rgba got = packed.at(x, y);
                differ += want.a == 0 ? got.a != 0 : got != want;
            }
        }
        EXPECT_EQ(differ, 0) << name << ": pixels that are not as edited";
    }
}

}  // namespace
