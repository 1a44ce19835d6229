// What a conversion and its export leave and say: the result names an earlier run's
// folder is cleared of, the images counted, the tool's progress lines told from its
// messages, the export's report, and skill files checked with the tool's reader.
#include "batch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dc6_builder.h"
#include "folders.h"
#include "written.h"

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Words = std::vector<std::string>;

// Image numbers are padded to three digits and no further: out-007 and out-1000 match, while
// out-07 and out-0007 do not. The match is case-sensitive, and each kind of name keeps its own
// extensions, so out-000.gif and anim-1.png stay outside. A name accepted here is one that
// clearing may delete from a user's folder, so the false rows matter most.
TEST(BatchResults, TheNamesARunAndItsExportLeave) {
    const struct {
        const char* name;
        bool result;
    } rows[] = {
        {"out-000.tga", true},  {"out-1000.tga", true}, {"out-007.png", true},   {"sheet.png", true},
        {"sheet.txt", true},    {"sheet.json", true},   {"anim.gif", true},      {"anim-0.gif", true},
        {"anim-12.gif", true},  {"out-07.tga", false},  {"out-0007.tga", false}, {"OUT-000.TGA", false},
        {"out-000.gif", false}, {"anim-.gif", false},   {"anim-x.gif", false},   {"anim-1.png", false},
        {"sheet.PNG", false},   {"notes.txt", false},   {".out-000.tga.42", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(is_result_name(row.name), row.result) << row.name;
    }
}

// Results as the record of written files holds them go; one edited since, one never
// recorded, a folder of a result's name and the user's other files stay, unless forced
// (the user's other files and the folder stay then too).
TEST(BatchResults, ClearingTakesOnlyTheResultsAsWritten) {
    const Words recorded{"out-000.tga", "out-001.tga", "out-1000.tga", "out-000.png", "sheet.png", "sheet.txt",
                         "sheet.json", "anim.gif", "anim-3.gif"};
    for (bool force : {false, true}) {
        test::TempDir dir;
        written_record record;
        record.folder = dir.path;
        for (const std::string& name : recorded) {
            test::write_file(dir.file(name), {1});
            ASSERT_EQ(note_file_as_it_is(record, name), 0);
        }
        ASSERT_EQ(save_written(record), 0);
        test::write_file(dir.file("out-001.tga"), {2});  // edited since
        for (const char* name : {"out-002.tga", "notes.txt", "out-12.tga"}) {
            test::write_file(dir.file(name), {1});  // out-002.tga: never recorded
        }
        fs::create_directory(dir.file("anim-9.gif"));  // a folder of a result's name is the user's
        EXPECT_EQ(count_images(dir.path), 4);

        std::string failed;
        std::vector<kept_result> kept;
        EXPECT_EQ(clear_results(dir.path, force, kept, failed), 0);
        EXPECT_EQ(failed, "");
        Words kept_names;
        for (const kept_result& one : kept) {
            kept_names.push_back(one.name + (one.changed ? " changed" : " not ours"));
        }
        if (force) {
            EXPECT_EQ(kept_names, Words{});
            EXPECT_EQ(test::names_in(dir.path), (Words{"anim-9.gif", "notes.txt", "out-12.tga"}));
        } else {
            EXPECT_EQ(kept_names, (Words{"out-001.tga changed", "out-002.tga not ours"}));
            EXPECT_EQ(test::names_in(dir.path), (Words{".cellcut", "anim-9.gif", "notes.txt", "out-001.tga",
                                                      "out-002.tga", "out-12.tga"}));
        }
        EXPECT_EQ(clear_results(dir.file("missing"), force, kept, failed), 0);
    }
}

// A batch killed outright leaves its mark unlocked: the next clearing takes what its runs
// wrote (never recorded) and leaves what it had kept. A mark still held is a live run's.
TEST(BatchResults, ClearingTakesWhatAKilledBatchLeftButWhatItKept) {
    test::TempDir dir;
    for (const char* name : {"out-000.tga", "out-001.tga", "out-000.png"}) {
        test::write_file(dir.file(name), {1});
    }
    run_mark live;
    ASSERT_EQ(mark_run(dir.path, {"out-000.png"}, live), 0);
    std::string failed;
    std::vector<kept_result> kept;
    EXPECT_EQ(clear_results(dir.path, false, kept, failed), 0);
    EXPECT_EQ(kept.size(), 3u) << "a live mark's folder was cleared";

    // what a dead batch leaves: the file, unlocked
    close(live.fd);
    live.fd = -1;
    EXPECT_EQ(clear_results(dir.path, false, kept, failed), 0);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].name, "out-000.png");
    EXPECT_EQ(test::names_in(dir.path), Words{"out-000.png"});
}

// The images a file's conversion may write, from its header alone: what decides whether a
// kept image is in the way.
TEST(BatchResults, ImagesOfAFileFromItsHeader) {
    auto header = [](int32_t directions, int32_t frames, size_t size) {
        std::vector<uint8_t> bytes(24, 0);
        for (int k = 0; k < 4; ++k) {
            bytes[16 + k] = static_cast<uint8_t>(static_cast<uint32_t>(directions) >> (8 * k));
            bytes[20 + k] = static_cast<uint8_t>(static_cast<uint32_t>(frames) >> (8 * k));
        }
        bytes.resize(size);
        return bytes;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int64_t images;
    } rows[] = {
        {"one_direction", header(1, 5, 24), 5},
        {"no_direction_field", header(0, 5, 40), 5},
        {"eight_directions", header(8, 16, 24), 128},
        {"past_32_bits", header(0x7fffffff, 0x7fffffff, 24), int64_t{0x7fffffff} * 0x7fffffff},
        {"negative_frames", header(1, -1, 24), -1},
        {"cut_in_its_header", header(8, 16, 23), -1},
    };
    test::TempDir dir;
    for (const auto& row : rows) {
        test::write_file(dir.file(row.name), row.bytes);
        EXPECT_EQ(images_of_dc6(dir.file(row.name)), row.images) << row.name;
    }
    EXPECT_EQ(images_of_dc6(dir.file("missing")), -1);
}

// The results an export writes, by its flags: the names a kept result stops it for.
TEST(BatchResults, WhatAnExportWouldWrite) {
    const struct {
        const char* name;
        Words flags;
        bool written;
    } rows[] = {
        {"out-002.png", {"--png"}, true},       {"out-002.png", {"--gif"}, false},
        {"sheet.png", {"--sheet", "3"}, true},  {"sheet.json", {"--sheet"}, true},
        {"sheet.txt", {"--png"}, false},        {"anim.gif", {"--gif", "20"}, true},
        {"anim-3.gif", {"--gif"}, true},        {"anim.gif", {"--png", "--sheet"}, false},
        {"out-002.tga", {"--png", "--sheet", "--gif"}, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(export_would_write(row.name, row.flags), row.written) << row.name << " " << row.flags.size();
    }
}

TEST(BatchResults, ControlCharactersInNamesAreShownEscaped) {
    const struct {
        std::string name;
        const char* shown;
    } rows[] = {
        {"units/hero.dc6", "units/hero.dc6"},
        {"a\nb.dc6", "a\\nb.dc6"},
        {"tab\there\r.dc6", "tab\\there\\r.dc6"},
        {std::string("e\x1b[31m\x7f") + ".dc6", "e\\x1b[31m\\x7f.dc6"},
        {"caf\xc3\xa9 it's [1].DC6", "caf\xc3\xa9 it's [1].DC6"},  // UTF-8 and the shell's characters as they are
    };
    for (const auto& row : rows) {
        EXPECT_EQ(shown_text(row.name), row.shown) << row.name;
    }
}

// The whole line has to match, not only its start: "BLUR BLUR" is a message. The release steps
// print their text first and "ok" only once the release has returned, so "close body_f ..."
// without its "ok" marks a release that did not finish and must not be hidden as progress.
TEST(BatchResults, ProgressLinesAreToldFromMessages) {
    const struct {
        const char* line;
        bool progress;
    } rows[] = {
        {"BLUR", true},
        {"opening palette : /mod/pal.dat", true},
        {"close body_f ...ok", true},
        {"free skill.dc6blockheader ...ok", true},
        {"", true},
        {"   ", true},
        {"can't write image : out-003.tga", false},
        {"/mod/hero.dc6 : damaged file, block 3 lies past the end", false},
        {"can't open palette : pal.dat", false},
        {"BLUR BLUR", false},
        {"close body_f ...", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(is_progress_line(row.line), row.progress) << row.line;
    }
}

// The name is what stands between "written ./" and the colon, so a range such as "out-000.png ...
// out-007.png" stays one entry; entries are joined with ", " in the order of the lines.
TEST(BatchResults, WhatAnExportMade) {
    const struct {
        const char* name;
        Words lines;
        const char* names;
    } rows[] = {
        {"all_three",
         {"written ./out-000.png ... out-007.png: 8 frames of 54 x 80", "written ./sheet.png: 8 frames in 3 columns",
          "written ./anim.gif: 8 frames, 10/100 s each, looping"},
         "out-000.png ... out-007.png, sheet.png, anim.gif"},
        {"one_frame", {"written ./out-003.png: 1 frame of 2 x 2"}, "out-003.png"},
        {"other_lines_are_not_results", {"cellcut-export: a warning", "written ./anim-0.gif: 4 frames"}, "anim-0.gif"},
        {"nothing", {}, ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(exported_names(row.lines), row.names) << row.name;
    }
}

TEST(BatchResults, SkillFilesCheckedWithTheToolsReader) {
    test::TempDir dir;
    test::Dc6Builder builder;
    builder.add(test::frame_of({{1, 1}, {1, 1}}, 0, 2));
    builder.add(test::frame_of({{1}}, 0, 1));
    std::vector<uint8_t> bytes = builder.build();
    test::write_file(dir.file("goods.dc6"), bytes);
    // cut inside the block pointers
    test::write_file(dir.file("cuts.dc6"), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 26));
    fs::create_directory(dir.file("folders.dc6"));

    EXPECT_EQ(check_skill_file(dir.file("goods.dc6")), "");
    // Only the start of the line is compared, which leaves the reader free to word the kind of
    // damage.
    const std::string damaged = dir.file("cuts.dc6") + " : damaged file, ";
    EXPECT_EQ(check_skill_file(dir.file("cuts.dc6")).substr(0, damaged.size()), damaged);
    // A folder passes a plain existence check, so it needs a refusal of its own, distinct from the
    // missing file below.
    EXPECT_EQ(check_skill_file(dir.file("folders.dc6")), dir.file("folders.dc6") + " : not a regular file");
    EXPECT_EQ(check_skill_file(dir.file("missing.dc6")), dir.file("missing.dc6") + " not found");
}

// The check's line goes to the batch, not to its standard output.
TEST(BatchResults, TheSkillChecksLineIsNotPrinted) {
    test::TempDir dir;
    test::write_file(dir.file("cuts.dc6"), {6, 0, 0, 0});
    testing::internal::CaptureStdout();
    std::string line = check_skill_file(dir.file("cuts.dc6"));
    // The capture works on the descriptor, so text still held in the stream's buffer is pushed out
    // before it is read back.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Shows that the file was refused, so the empty output above does not come from a check with
    // nothing to say.
    EXPECT_NE(line, "");
}

}  // namespace
