// Whole runs of the real cellcut under valgrind's memcheck: a skill run with "-blur", a
// palette and the verbose dump, one over damaged files, and one over a body file large
// enough to be read a part at a time. No invalid read or write, no
// use of a value never written, and no block of the tool's own definitely lost; blocks
// the libraries keep until the process ends are theirs and are not counted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dc6_builder.h"
#include "e2e.h"

namespace {

using test::sanitized_build;

using Bytes = std::vector<uint8_t>;
constexpr int T = test::transparent;

const char* const valgrind = "/usr/bin/valgrind";

Bytes body_file() {
    test::Dc6Builder b;
    b.add(test::frame_of({{1, 2, 3, 4}, {5, T, T, 6}, {7, 8, 9, 10}}, -2, 1));
    b.add(test::frame_of({{11, 12}, {T, 13}}, 0, 3));
    b.frames[0].after = {0xEE, 0xEE};  // a hole for the verbose dump to show
    return b.build();
}

Bytes skill_file() {
    test::Dc6Builder b;
    b.add(test::frame_of({{200, T, 201}, {T, 202, T}}, -1, 0));
    b.add(test::frame_of({{203, 204, 205, 206, 207}}, -4, 2));
    return b.build();
}

Bytes to_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes palette_file() {
    return test::palette_file([](int k) {
        return test::Rgba{static_cast<uint8_t>(k * 7), static_cast<uint8_t>(255 - k), static_cast<uint8_t>(k)};
    });
}

struct MemcheckCase {
    const char* name;
    Bytes body;
    Bytes skill;
    std::vector<std::string> options;
    std::vector<std::string> created;
};

void PrintTo(const MemcheckCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<MemcheckCase> memcheck_cases() {
    Bytes cut_body = body_file();
    cut_body.resize(cut_body.size() - 3);  // the last frame's data ends inside a line
    test::Dc6Builder long_length;
    long_length.add(test::frame_of({{1, 2}, {3, 4}}, 0, 0));
    long_length.frames[0].data = Bytes{0x7F, 1, 2};  // a run of 127 with two pixels
    long_length.frames[0].length = 1000000;
    // past 8 MiB a file is read a part at a time instead of whole
    Bytes large_body = body_file();
    large_body.resize((size_t{8} << 20) + 1, 0);
    return {
        {"large_files_read_in_parts", large_body, skill_file(), {"-skill", "-blur", "-pal", "pal.dat"},
         {"out-000.tga", "out-001.tga"}},
        {"skill_blur_palette_verbose", body_file(), skill_file(),
         {"-skill", "-blur", "-pal", "pal.dat", "-v"}, {"out-000.tga", "out-001.tga"}},
        {"damaged_body_and_skill", cut_body, long_length.build(), {"-skill", "-blur"}, {"out-000.tga", "out-001.tga"}},
    };
}

class Memcheck : public ::testing::TestWithParam<MemcheckCase> {};

TEST_P(Memcheck, FindsNoInvalidAccessAndNoLeakOfTheTool) {
    if (sanitized_build) {
        GTEST_SKIP() << "the sanitizers check this build's binary; valgrind cannot run it";
    }
    ASSERT_EQ(access(valgrind, X_OK), 0) << valgrind << " is not installed";
    const MemcheckCase& c = GetParam();

    test::TempDir dir;
    test::write_file(dir.file("hero.dc6"), c.body);
    test::write_file(dir.file("heros.dc6"), c.skill);
    test::write_file(dir.file("pal.dat"), palette_file());
    // The prompt is answered in the window named after the program that is started, so
    // valgrind is started by a script that bears the tool's own name.
    test::TempDir bin;
    const std::string script = bin.file("cellcut");
    test::write_file(script, to_bytes(std::string("#!/bin/sh\nexec ") + valgrind + " \"$@\"\n"));
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);

    std::vector<std::string> args{"--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite",
                                  "--track-origins=yes", "--suppressions=" + std::string(CELLCUT_MEMCHECK_SUPPRESSIONS),
                                  CELLCUT_BINARY, "hero.dc6"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    test::RunSettings settings;
    settings.timeout_seconds = 240;
    test::RunResult r = test::run_program(bin.file("cellcut"), dir, args, settings);

    EXPECT_EQ(r.status, 0) << r.describe() << "\n" << r.err;
    EXPECT_NE(r.err.find("ERROR SUMMARY: 0 errors"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(test::shutdown_lines), std::string::npos) << r.out;
    EXPECT_EQ(r.created, c.created);
}

INSTANTIATE_TEST_SUITE_P(Runs, Memcheck, ::testing::ValuesIn(memcheck_cases()),
                         [](const ::testing::TestParamInfo<MemcheckCase>& info) { return std::string(info.param.name); });

}  // namespace
