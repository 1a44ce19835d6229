// -nowindow seen from outside: the same runs made twice, once with the window under the
// virtual display (its closing prompt answered) and once with -nowindow and no DISPLAY
// at all, print the same bytes and write the same files, byte for byte. Without a window
// the frames are decoded straight into the box, and in a box as large as a real
// sprite's each image is written while the next frame is decoded; with failed images
// among the others, each failure's lines come where the window run prints them.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "dc6_builder.h"
#include "e2e.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int T = test::transparent;

// hero.dc6: three frames of different sizes and placements, holes included.
Bytes body_file() {
    test::Dc6Builder b;
    b.add(test::frame_of({{1, 2, 3, 4}, {5, T, T, 6}, {7, 8, 9, 10}}, -2, 3));
    b.add(test::frame_of({{11, T}, {T, 12}}, 1, 1));
    b.add(test::frame_of({{13, 14, 15}}, -4, 0));
    return b.build();
}

// heros.dc6: two frames, bright colours, placed partly outside the body frames.
Bytes skill_file() {
    test::Dc6Builder b;
    b.add(test::frame_of({{200, T, 201}, {T, 202, T}}, 0, 2));
    b.add(test::frame_of({{203, 203}}, 3, -1));
    return b.build();
}

// Entry k is (k, 255 - k, 3k) as red, green, blue; the file holds blue, green, red.
Bytes palette_file(size_t length) {
    return test::cut(test::palette_file([](int k) {
                         return test::Rgba{static_cast<uint8_t>(k), static_cast<uint8_t>(255 - k),
                                           static_cast<uint8_t>(3 * k)};
                     }),
                     length);
}

struct BothWaysCase {
    const char* name;
    std::vector<std::string> args;  // after the body file name
    bool skill = true;              // heros.dc6 lies beside it
    bool damaged_skill = false;     // ... cut inside its block pointer table
};

void PrintTo(const BothWaysCase& c, std::ostream* out) {
    *out << c.name;
}

void write_inputs(const test::TempDir& dir, const BothWaysCase& c) {
    test::write_file(dir.file("hero.dc6"), body_file());
    if (c.skill) {
        Bytes skill = skill_file();
        if (c.damaged_skill) {
            skill.resize(26);
        }
        test::write_file(dir.file("heros.dc6"), skill);
    }
    test::write_file(dir.file("p.pal"), palette_file(768));
    test::write_file(dir.file("short.pal"), palette_file(400));
}

class BothWays : public ::testing::TestWithParam<BothWaysCase> {};

TEST_P(BothWays, PrintTheSameAndWriteTheSameBytes) {
    const BothWaysCase& c = GetParam();
    std::vector<std::string> args{"hero.dc6"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    test::TempDir with_window;
    write_inputs(with_window, c);
    test::RunResult window = test::run_cellcut(with_window, args);
    ASSERT_EQ(window.error, "");
    ASSERT_TRUE(window.prompt_seen) << window.out;

    test::TempDir without;
    write_inputs(without, c);
    args.push_back("-nowindow");
    test::RunResult headless = test::run_cellcut(without, args, test::without_display());
    ASSERT_EQ(headless.error, "");

    EXPECT_EQ(headless.describe(), window.describe());
    EXPECT_EQ(headless.out, window.out);
    EXPECT_EQ(headless.err, "");
    ASSERT_EQ(headless.created, window.created);
    EXPECT_FALSE(window.created.empty());
    for (const std::string& name : window.created) {
        EXPECT_EQ(test::read_file(without.file(name)), test::read_file(with_window.file(name))) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BothWays,
    ::testing::Values(BothWaysCase{"plain", {}, false}, BothWaysCase{"skill", {"-skill"}},
                      BothWaysCase{"skill_blur_palette", {"-skill", "-blur", "-pal", "p.pal"}},
                      BothWaysCase{"palette", {"-pal", "p.pal"}},
                      BothWaysCase{"short_palette_blur", {"-s", "-blur", "-pal", "short.pal"}},
                      BothWaysCase{"missing_palette", {"-pal", "none.pal"}},
                      BothWaysCase{"from_to", {"-skill", "-from", "1", "-to", "1"}},
                      BothWaysCase{"verbose_skill", {"-v", "-skill", "-pal", "p.pal"}},
                      BothWaysCase{"damaged_skill_file", {"-skill", "-v"}, true, true},
                      BothWaysCase{"missing_skill_file", {"-skill"}, false}),
    [](const ::testing::TestParamInfo<BothWaysCase>& info) { return std::string(info.param.name); });

// hero.dc6 and heros.dc6 of `frames` frames in a box of 201 x 201 pixels: each body frame
// a disc of shaded colours with a gap that moves, each skill frame a ring over it.
void write_large_sprites(const test::TempDir& dir, int frames) {
    test::Dc6Builder body;
    test::Dc6Builder skill;
    for (int k = 0; k < frames; ++k) {
        std::vector<std::vector<int>> disc(200, std::vector<int>(200, T));
        std::vector<std::vector<int>> ring(200, std::vector<int>(200, T));
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 200; ++x) {
                const int d2 = (x - 100) * (x - 100) + (y - 100) * (y - 100);
                if (d2 < 95 * 95 && (x + y + 7 * k) % 41 > 3) {
                    disc[y][x] = 1 + (x + 2 * y + k) % 250;
                }
                if (d2 > 60 * 60 && d2 < 70 * 70) {
                    ring[y][x] = 150 + (x + k) % 100;
                }
            }
        }
        body.add(test::frame_of(disc, -100, 100));
        skill.add(test::frame_of(ring, -99, 101));
    }
    test::write_file(dir.file("hero.dc6"), body.build());
    test::write_file(dir.file("heros.dc6"), skill.build());
    test::write_file(dir.file("p.pal"), palette_file(768));
}

TEST(NoWindow, LargeBoxWithImagesThatCannotBeWrittenPrintsAndWritesAsTheWindowRun) {
    const std::vector<std::string> args{"hero.dc6", "-skill", "-blur", "-pal", "p.pal"};
    const std::vector<std::string> in_the_way{"out-001.tga", "out-002.tga", "out-005.tga"};
    test::TempDir with_window;
    write_large_sprites(with_window, 7);
    test::TempDir without;
    write_large_sprites(without, 7);
    for (const std::string& name : in_the_way) {
        std::filesystem::create_directory(with_window.file(name));
        std::filesystem::create_directory(without.file(name));
    }
    test::RunResult window = test::run_cellcut(with_window, args);
    ASSERT_EQ(window.error, "");
    ASSERT_TRUE(window.prompt_seen) << window.out;
    std::vector<std::string> headless_args = args;
    headless_args.push_back("-nowindow");
    test::RunResult headless = test::run_cellcut(without, headless_args, test::without_display());
    ASSERT_EQ(headless.error, "");

    EXPECT_EQ(headless.describe(), "exit status 1");
    EXPECT_EQ(window.describe(), "exit status 1");
    EXPECT_EQ(headless.out, window.out);
    const std::string reasons = "cellcut: can't write out-001.tga: Is a directory\n"
                                "cellcut: can't write out-002.tga: Is a directory\n"
                                "cellcut: can't write out-005.tga: Is a directory\n";
    EXPECT_EQ(headless.err, reasons);
    EXPECT_EQ(window.err, reasons + "cellcut: the last frame is done: press a key in the cellcut window to quit (with "
                                    "-nowindow it converts without a window and without a key)\n");
    EXPECT_NE(headless.out.find("BLUR\n"
                                "BLUR\ncan't write image : out-001.tga\n"
                                "BLUR\ncan't write image : out-002.tga\n"
                                "BLUR\n"
                                "BLUR\n"
                                "BLUR\ncan't write image : out-005.tga\n"
                                "BLUR\n"),
              std::string::npos)
        << headless.out;
    ASSERT_EQ(headless.created, window.created);
    EXPECT_EQ(headless.created.size(), 4u);
    for (const std::string& name : window.created) {
        EXPECT_EQ(test::read_file(without.file(name)), test::read_file(with_window.file(name))) << name;
    }
}

// Without a display and without -nowindow the run still fails as it always has, with a
// line that tells the user what to do.
TEST(NoWindow, IsWhatTheNoDisplayFailureSuggests) {
    test::TempDir dir;
    test::write_file(dir.file("hero.dc6"), body_file());

    test::RunResult failed = test::run_cellcut(dir, {"hero.dc6"}, test::without_display());
    ASSERT_EQ(failed.error, "");
    EXPECT_EQ(failed.describe(), "exit status 1");
    EXPECT_EQ(failed.out, test::no_mode_lines);
    EXPECT_EQ(failed.created, std::vector<std::string>{});

    test::RunResult done = test::run_cellcut(dir, {"hero.dc6", "-NoWindow"}, test::without_display());
    ASSERT_EQ(done.error, "");
    EXPECT_EQ(done.describe(), "exit status 0");
    EXPECT_EQ(done.out, test::shutdown_lines);
    EXPECT_EQ(done.created, test::image_names(3));
}

// The libraries an ELF file of 64 bits names as needed (its DT_NEEDED entries), in their
// order; empty for a file that is none.
std::vector<std::string> needed_libraries(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    Elf64_Ehdr header;
    if (file.size() < sizeof header) {
        return names;
    }
    std::memcpy(&header, file.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff + uint64_t{header.e_shnum} * sizeof(Elf64_Shdr) > file.size()) {
        return names;
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNAMIC || section.sh_link >= sections.size() ||
            section.sh_offset + section.sh_size > file.size()) {
            continue;
        }
        const Elf64_Shdr& strings = sections[section.sh_link];
        for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, file.data() + section.sh_offset + at, sizeof entry);
            if (entry.d_tag == DT_NEEDED && entry.d_un.d_val < strings.sh_size &&
                strings.sh_offset + strings.sh_size <= file.size()) {
                names.emplace_back(file.c_str() + strings.sh_offset + entry.d_un.d_val);
            }
        }
    }
    return names;
}

bool names_the_library(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (name.rfind("liballeg", 0) == 0) {
            return true;
        }
    }
    return false;
}

// Only the window module needs the library; the four programs, the tool among them, do
// not name it.
TEST(NoWindow, NoProgramOfTheFamilyNeedsTheLibrary) {
    const std::string folder = std::filesystem::path(CELLCUT_BINARY).parent_path().string();
    const std::vector<std::string> module = needed_libraries(folder + "/cellcut-window.so");
    EXPECT_TRUE(names_the_library(module)) << "the window module does not need the library: this check sees nothing";
    for (const char* program : {"cellcut", "cellcut-export", "cellcut-pack", "cellcut-batch"}) {
        const std::string path = folder + "/" + program;
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        const std::vector<std::string> needed = needed_libraries(path);
        EXPECT_FALSE(needed.empty()) << program << ": no dynamic section read";
        EXPECT_FALSE(names_the_library(needed)) << program << " needs the library";
    }
}

// What the dynamic loader loaded for a run of cellcut, as LD_DEBUG=files tells it (into
// files of `log`, one per process).
std::string loaded_by_run(const test::TempDir& dir, const std::vector<std::string>& args, test::RunSettings settings,
                          test::RunResult& result) {
    test::TempDir log;
    settings.extra_env.push_back("LD_DEBUG=files");
    settings.extra_env.push_back("LD_DEBUG_OUTPUT=" + log.file("loader"));
    result = test::run_cellcut(dir, args, settings);
    std::string said;
    for (const auto& entry : std::filesystem::directory_iterator(log.path)) {
        std::ifstream in(entry.path(), std::ios::binary);
        said.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return said;
}

// A run without a window never loads the library or the window module; a window run
// loads both, once its window opens.
TEST(NoWindow, LoadsNothingOfTheLibraryWhereAWindowRunLoadsIt) {
    test::TempDir without;
    test::write_file(without.file("hero.dc6"), body_file());
    test::RunResult plain;
    const std::string plain_loads = loaded_by_run(without, {"hero.dc6", "-nowindow"}, test::without_display(), plain);
    ASSERT_EQ(plain.error, "");
    EXPECT_EQ(plain.describe(), "exit status 0");
    EXPECT_NE(plain_loads.find("file="), std::string::npos) << "the loader said nothing: this check sees nothing";
    EXPECT_EQ(plain_loads.find("liballeg"), std::string::npos) << plain_loads;
    EXPECT_EQ(plain_loads.find("cellcut-window"), std::string::npos) << plain_loads;

    test::TempDir with_window;
    test::write_file(with_window.file("hero.dc6"), body_file());
    test::RunResult window;
    const std::string window_loads = loaded_by_run(with_window, {"hero.dc6"}, {}, window);
    ASSERT_EQ(window.error, "");
    EXPECT_EQ(window.describe(), "exit status 0");
    EXPECT_NE(window_loads.find("cellcut-window.so"), std::string::npos) << window_loads;
    EXPECT_NE(window_loads.find("liballeg"), std::string::npos) << window_loads;
    EXPECT_EQ(window.created, plain.created);
    for (const std::string& name : plain.created) {
        EXPECT_EQ(test::read_file(without.file(name)), test::read_file(with_window.file(name))) << name;
    }
}

}  // namespace
