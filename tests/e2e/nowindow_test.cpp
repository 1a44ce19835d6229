// -nowindow seen from outside: the same runs made twice, once with the window under the
// virtual display (its closing prompt answered) and once with -nowindow and no DISPLAY
// at all, print the same bytes and write the same files, byte for byte.
#include <gtest/gtest.h>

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

}  // namespace
