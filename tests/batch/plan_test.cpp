// What a batch converts, on small trees made on disk: the files found under SRC, the
// pairs the tool's own skill lookup gives, and an output folder of its own for each file.
#include "batch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dc6_builder.h"

namespace fs = std::filesystem;

namespace {

using Words = std::vector<std::string>;

// Makes each path under `root`: a folder when it ends in '/', else a file of a few bytes.
void make_tree(const fs::path& root, const Words& paths) {
    for (const std::string& path : paths) {
        if (!path.empty() && path.back() == '/') {
            fs::create_directories(root / path);
            continue;
        }
        fs::create_directories((root / path).parent_path());
        test::write_file((root / path).string(), {1, 2, 3});
    }
}

TEST(BatchFiles, EveryRegularDc6FileAtAnyDepthInByteOrder) {
    test::TempDir dir;
    const fs::path root = dir.path;
    make_tree(root, {"b.dc6", "A.DC6", "c.Dc6", "notes.txt", "dc6", "sub/deep/x.dc6", "folder.dc6/y.dc6",
                     "empty/"});
    // links are not followed, and a FIFO is no file to convert
    fs::create_symlink(root / "b.dc6", root / "link.dc6");
    fs::create_directory_symlink(root / "sub", root / "linked");
    ASSERT_EQ(mkfifo((root / "fifo.dc6").c_str(), 0600), 0);

    Words unreadable;
    EXPECT_EQ(list_dc6_files(root.string(), unreadable),
              (Words{"A.DC6", "b.dc6", "c.Dc6", "folder.dc6/y.dc6", "sub/deep/x.dc6"}));
    EXPECT_EQ(unreadable, Words{});
}

TEST(BatchFiles, AFolderThatCannotBeReadIsSaid) {
    test::TempDir dir;
    Words unreadable;
    EXPECT_EQ(list_dc6_files(dir.file("missing"), unreadable), Words{});
    EXPECT_EQ(unreadable, Words{dir.file("missing") + ": No such file or directory"});
}

struct PlanCase {
    const char* name;
    Words tree;
    bool skill_mode;
    std::vector<batch_item> items;  // body, skill, folder, shares_with
};

void PrintTo(const PlanCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<PlanCase> plan_cases() {
    return {
        {"without_skill_mode_every_file_alone",
         {"hero.dc6", "heros.dc6"},
         false,
         {{"hero.dc6", "", "hero", ""}, {"heros.dc6", "", "heros", ""}}},
        {"a_pair", {"units/hero.dc6", "units/heros.dc6"}, true, {{"units/hero.dc6", "units/heros.dc6", "units/hero", ""}}},
        {"an_upper_case_pair", {"HERO.DC6", "HEROS.DC6"}, true, {{"HERO.DC6", "HEROS.DC6", "HERO", ""}}},
        // HEROS.DC6 sorts before hero.dc6, and is still no body of its own
        {"a_skill_file_sorting_before_its_body",
         {"HEROS.DC6", "hero.dc6"},
         true,
         {{"hero.dc6", "HEROS.DC6", "hero", ""}}},
        {"a_chain_pairs_in_byte_order",
         {"a.dc6", "as.dc6", "ass.dc6"},
         true,
         {{"a.dc6", "as.dc6", "a", ""}, {"ass.dc6", "", "ass", ""}}},
        // AS.DC6 has a skill file of its own: it is no one's skill file then
        {"a_body_with_its_own_skill_file_is_no_skill_file",
         {"AS.DC6", "ASS.DC6", "a.dc6"},
         true,
         {{"AS.DC6", "ASS.DC6", "AS", ""}, {"a.dc6", "", "a", ""}}},
        {"a_skill_file_in_another_folder_is_not_taken",
         {"heros.dc6", "units/hero.dc6"},
         true,
         {{"heros.dc6", "", "heros", ""}, {"units/hero.dc6", "", "units/hero", ""}}},
        {"a_folder_of_the_skill_file_s_name_is_not_taken",
         {"hero.dc6", "heros.dc6/x.dc6"},
         true,
         {{"hero.dc6", "", "hero", ""}, {"heros.dc6/x.dc6", "", "heros.dc6/x", ""}}},
        {"two_files_one_folder_name",
         {"units/a.dc6", "units/a.DC6"},
         false,
         {{"units/a.DC6", "", "units/a", ""}, {"units/a.dc6", "", "units/a.dc6", "units/a.DC6"}}},
        {"three_files_one_folder_name",
         {"a.dc6", "a.DC6", "a.Dc6"},
         false,
         {{"a.DC6", "", "a", ""}, {"a.Dc6", "", "a.Dc6", "a.DC6"}, {"a.dc6", "", "a.dc6", "a.DC6"}}},
        // the name with its extension is another file's folder already
        {"a_kept_extension_taken_too",
         {"a.DC6", "a.dc6", "a.dc6.dc6"},
         false,
         {{"a.DC6", "", "a", ""}, {"a.dc6", "", "a.dc6-2", "a.DC6"}, {"a.dc6.dc6", "", "a.dc6", ""}}},
        {"a_file_named_only_by_its_extension", {"sub/.dc6"}, false, {{"sub/.dc6", "", "sub/.dc6", ""}}},
    };
}

class BatchPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(BatchPlan, PairsAndFoldersAsTheRunsWillFindThem) {
    const PlanCase& c = GetParam();
    test::TempDir dir;
    make_tree(dir.path, c.tree);
    Words unreadable;
    std::vector<batch_item> items = plan_batch(dir.path, list_dc6_files(dir.path, unreadable), c.skill_mode);
    ASSERT_EQ(items.size(), c.items.size());
    for (size_t k = 0; k < items.size(); ++k) {
        EXPECT_EQ(items[k].body, c.items[k].body) << k;
        EXPECT_EQ(items[k].skill, c.items[k].skill) << k;
        EXPECT_EQ(items[k].folder, c.items[k].folder) << k;
        EXPECT_EQ(items[k].shares_with, c.items[k].shares_with) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchPlan, ::testing::ValuesIn(plan_cases()),
                         [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

}  // namespace
