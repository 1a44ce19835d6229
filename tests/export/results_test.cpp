// The export's results in their folder: which files a result may replace and the reason
// given for one that is kept, a result written and recorded or kept as it was, the PNG
// frames staged and named together or not at all, and the hidden files and staging
// folders that writers which are gone left behind, swept while a live writer's stay.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dc6_builder.h"
#include "export.h"
#include "folders.h"
#include "written.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A folder where "ours" was written and recorded, "edited" was written, recorded and
// then changed, and "theirs" was never recorded.
void prepare(const test::TempDir& dir) {
    written_record record;
    ASSERT_EQ(load_written(dir.path, record), 0);
    for (const char* name : {"ours", "edited"}) {
        test::write_file(dir.file(name), {1, 2, 3});
        ASSERT_EQ(note_file_as_it_is(record, name), 0);
    }
    ASSERT_EQ(save_written(record), 0);
    test::write_file(dir.file("edited"), {1, 2, 4});
    test::write_file(dir.file("theirs"), {9});
}

struct KeptCase {
    const char* name;
    bool force;
    std::string reason;
};

void PrintTo(const KeptCase& c, std::ostream* out) {
    *out << c.name << (c.force ? " --force" : "");
}

const std::string changed = "was changed since it was written";
const std::string not_ours = "was not written by cellcut (or by a version that kept no record)";

class KeptResult : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptResult, IsOneChangedSinceOrNotOursUnlessForced) {
    const KeptCase& c = GetParam();
    test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(prepare(dir));
    result_folder folder;
    ASSERT_EQ(open_export_folder(dir.path, "shown", c.force, folder), 0);
    EXPECT_EQ(kept_reason(folder, c.name), c.reason);

    // a result of that name is written and recorded, or the file stays as it was
    const Bytes before = fs::exists(dir.file(c.name)) ? test::read_file(dir.file(c.name)) : Bytes{};
    const Bytes result{7, 7, 7, 7};
    const int put = put_export_file(folder, c.name, result.data(), result.size());
    if (c.reason.empty()) {
        EXPECT_EQ(put, 0);
        EXPECT_EQ(test::read_file(dir.file(c.name)), result);
        written_record record;
        ASSERT_EQ(load_written(dir.path, record), 0);
        EXPECT_EQ(state_of(record, c.name), written_state::as_written);
    } else {
        EXPECT_EQ(put, export_file_kept);
        EXPECT_EQ(test::read_file(dir.file(c.name)), before);
    }
}

INSTANTIATE_TEST_SUITE_P(States, KeptResult,
                         ::testing::Values(KeptCase{"missing", false, ""}, KeptCase{"ours", false, ""},
                                           KeptCase{"edited", false, changed}, KeptCase{"theirs", false, not_ours},
                                           KeptCase{"edited", true, ""}, KeptCase{"theirs", true, ""}),
                         [](const ::testing::TestParamInfo<KeptCase>& info) {
                             return std::string(info.param.name) + (info.param.force ? "_forced" : "");
                         });

// The staged frames get their names together once all are written, and are recorded.
TEST(StagedSet, NamesEveryResultAtTheEndAndRecordsThem) {
    test::TempDir dir;
    result_folder folder;
    ASSERT_EQ(open_export_folder(dir.path, dir.path, false, folder), 0);
    staged_set set;
    ASSERT_EQ(begin_staged_set(folder, {"out-000.png", "out-001.png"}, set), 0);
    const std::string stage = set.stage;
    ASSERT_TRUE(fs::is_directory(stage));
    const Bytes a{1}, b{2, 2};
    ASSERT_EQ(stage_file(set, 0, a.data(), a.size()), 0);
    ASSERT_EQ(stage_file(set, 1, b.data(), b.size()), 0);
    EXPECT_FALSE(fs::exists(dir.file("out-000.png"))) << "named before the set is whole";
    ASSERT_EQ(finish_staged_set(folder, set), 0);
    EXPECT_FALSE(fs::exists(stage));
    EXPECT_EQ(test::read_file(dir.file("out-000.png")), a);
    EXPECT_EQ(test::read_file(dir.file("out-001.png")), b);
    written_record record;
    ASSERT_EQ(load_written(dir.path, record), 0);
    EXPECT_EQ(state_of(record, "out-000.png"), written_state::as_written);
    EXPECT_EQ(state_of(record, "out-001.png"), written_state::as_written);
    EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{".cellcut", "out-000.png", "out-001.png"}));
}

// A set abandoned half-way leaves the older frames as they were, and nothing else.
TEST(StagedSet, AbandonedLeavesTheOlderResults) {
    test::TempDir dir;
    test::write_file(dir.file("out-000.png"), {5});
    result_folder folder;
    ASSERT_EQ(open_export_folder(dir.path, dir.path, true, folder), 0);
    staged_set set;
    ASSERT_EQ(begin_staged_set(folder, {"out-000.png", "out-001.png"}, set), 0);
    const Bytes a{1};
    ASSERT_EQ(stage_file(set, 0, a.data(), a.size()), 0);
    abandon_staged_set(set);
    EXPECT_EQ(test::read_file(dir.file("out-000.png")), Bytes{5});
    EXPECT_EQ(test::names_in(dir.path), std::vector<std::string>{"out-000.png"});
}

// What a writer killed outright left (a hidden result, a staging folder with a frame in
// it) is removed when the folder is opened; a live writer's staging folder, whose lock
// is held, stays.
TEST(ExportFolder, SweepsWhatDeadWritersLeftAndKeepsALiveOne) {
    test::TempDir dir;
    test::write_file(dir.file(".out-000.png.999999"), {1});
    test::write_file(dir.file(".sheet.json.999999"), {1});
    test::write_file(dir.file(".notes.txt.999999"), {1});  // not a result: left
    fs::create_directory(dir.file(".cellcut-export.999998"));
    test::write_file(dir.file(".cellcut-export.999998/out-003.png"), {1});
    fs::create_directory(dir.file(".cellcut-export.999997"));
    const int live = open(dir.file(".cellcut-export.999997").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX | LOCK_NB), 0);
    result_folder folder;
    ASSERT_EQ(open_export_folder(dir.path, dir.path, false, folder), 0);
    EXPECT_EQ(test::names_in(dir.path), (std::vector<std::string>{".cellcut-export.999997", ".notes.txt.999999"}));
    close(live);
}

}  // namespace
