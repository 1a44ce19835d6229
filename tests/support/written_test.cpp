// The record of written files: what each state means for a file as written, edited, put
// back, replaced by a symlink or someone else's; the record read back after a save, its
// damaged lines dropped; removals that keep every file not as written; the folder lock
// between processes.
#include "written.h"

#include "dc6_builder.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<uint8_t>;

// The edits in the table are measured against these eight bytes: turning the last 8 into 9 keeps
// the size, so only the content gives it away, while a ninth byte changes the size as well.
const bytes written_bytes = {1, 2, 3, 4, 5, 6, 7, 8};

struct state_case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // What happens to the file "f" after it was written and noted.
    void (*after)(const test::TempDir& dir);
    written_state expected;
};

// The lambdas capture nothing, which lets them convert to the plain function pointer in the
// struct; what they need comes in through the folder argument.
const state_case state_cases[] = {
    {"untouched", [](const test::TempDir&) {}, written_state::as_written},
    {"edited_same_size",
     [](const test::TempDir& d) { test::write_file(d.file("f"), {1, 2, 3, 4, 5, 6, 7, 9}); },
     written_state::changed},
    {"edited_longer",
     [](const test::TempDir& d) { test::write_file(d.file("f"), {1, 2, 3, 4, 5, 6, 7, 8, 9}); },
     written_state::changed},
    {"edited_and_put_back", [](const test::TempDir& d) { test::write_file(d.file("f"), written_bytes); },
     written_state::as_written},
    {"removed", [](const test::TempDir& d) { fs::remove(d.file("f")); }, written_state::missing},
#ifndef _WIN32  // under Wine no symlink can be made (its CreateSymbolicLinkW makes none)
    {"a_symlink_to_the_same_bytes",
     [](const test::TempDir& d) {
         // The link's target holds the very bytes that were noted, so a check that followed the
         // link would find nothing changed. The case expects the link itself to count as a change.
         test::write_file(d.file("elsewhere"), written_bytes);
         fs::remove(d.file("f"));
         fs::create_symlink(d.file("elsewhere"), d.file("f"));
     },
     written_state::changed},
#endif
    {"a_folder_in_its_place",
     [](const test::TempDir& d) {
         // The file has to go first, since a directory cannot be created under a name that a
         // regular file still holds.
         fs::remove(d.file("f"));
         fs::create_directory(d.file("f"));
     },
     written_state::changed},
};

class WrittenStates : public ::testing::TestWithParam<state_case> {};

// Writes and notes "f", saves the record, lets the case alter the folder, then judges the file by
// a second record loaded from disk. The verdict therefore rests on what was saved and not on
// anything left in the first record.
TEST_P(WrittenStates, SayWhetherTheFileIsStillAsWritten) {
    test::TempDir dir;
    test::write_file(dir.file("f"), written_bytes);
    written_record record;
    ASSERT_EQ(load_written(dir.path, record), 0);
    note_written(record, "f", written_bytes.data(), written_bytes.size());
    ASSERT_EQ(save_written(record), 0);
    GetParam().after(dir);

    written_record again;
    ASSERT_EQ(load_written(dir.path, again), 0);
    EXPECT_EQ(state_of(again, "f"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, WrittenStates, ::testing::ValuesIn(state_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// An entry in the record, not equal content, makes a file ours: both files hold the same bytes. A
// name with neither a file nor an entry is missing, not someone else's.
TEST(WrittenRecord, AFileNeverNotedIsSomeoneElses) {
    test::TempDir dir;
    test::write_file(dir.file("mine"), written_bytes);
    test::write_file(dir.file("theirs"), written_bytes);
    written_record record;
    ASSERT_EQ(load_written(dir.path, record), 0);
    ASSERT_EQ(note_file_as_it_is(record, "mine"), 0);
    EXPECT_EQ(state_of(record, "mine"), written_state::as_written);
    EXPECT_EQ(state_of(record, "theirs"), written_state::not_ours);
    EXPECT_EQ(state_of(record, "nothing"), written_state::missing);
#ifndef _WIN32  // no symlink under Wine
    fs::create_symlink(dir.file("theirs"), dir.file("link"));
    EXPECT_EQ(note_file_as_it_is(record, "link"), ELOOP) << "a symlink is never noted as written";
    EXPECT_EQ(state_of(record, "link"), written_state::not_ours);
#endif
}

TEST(WrittenRecord, ReadsBackWhatWasSavedAndDropsDamagedLines) {
    test::TempDir dir;
    written_record record;
    // The folder is set by hand here, without a load, and that is enough for save_written to know
    // where to write.
    record.folder = dir.path;
    note_written_hash(record, "out-000.png", 10, 0x0123456789abcdefULL);
    note_written_hash(record, "name with spaces.png", 0, 0);
    note_written_hash(record, "out-000.png", 11, 0xfedcba9876543210ULL);  // replaces the first entry
    note_written_hash(record, "two\nlines", 1, 1);                          // never taken: kept as someone else's
    ASSERT_EQ(save_written(record), 0);

    written_record back;
    ASSERT_EQ(load_written(dir.path, back), 0);
    // Four notes leave two entries: the second "out-000.png" overwrote the first in its place, so
    // it still comes before the other name, and the name with a line break was refused.
    ASSERT_EQ(back.files.size(), 2u);
    EXPECT_EQ(back.files[0].name, "out-000.png");
    EXPECT_EQ(back.files[0].size, 11u);
    EXPECT_EQ(back.files[0].hash, 0xfedcba9876543210ULL);
    EXPECT_EQ(back.files[1].name, "name with spaces.png");

    // After the title, a line holds a size, sixteen hex digits and a name. Only "good" survives:
    // the others have a negative size, an x among the digits, a slash in the name, or no line
    // break at the end.
    std::string text = "cellcut written files 1\n"
                       "12 00000000000000ff good\n"
                       "-1 00000000000000ff negative\n"
                       "12 0000000000000xff bad-hash\n"
                       "12 00000000000000ff a/b\n"
                       "12 00000000000000ff cut-short";
    test::write_file(dir.file(".cellcut"), bytes(text.begin(), text.end()));
    // The record still holds the two entries of the earlier load, so a count of one also shows
    // that loading replaces the contents and does not add to them.
    ASSERT_EQ(load_written(dir.path, back), 0);
    ASSERT_EQ(back.files.size(), 1u);
    EXPECT_EQ(back.files[0].name, "good");

    text = "12 00000000000000ff good\n";  // no title: not a record of ours
    test::write_file(dir.file(".cellcut"), bytes(text.begin(), text.end()));
    ASSERT_EQ(load_written(dir.path, back), 0);
    EXPECT_TRUE(back.files.empty());
}

TEST(WrittenRecord, AnEmptyRecordLeavesNoFileBehind) {
    test::TempDir dir;
    written_record record;
    record.folder = dir.path;
    note_written(record, "a", written_bytes.data(), written_bytes.size());
    ASSERT_EQ(save_written(record), 0);
    ASSERT_TRUE(fs::exists(dir.file(".cellcut")));
    forget_written(record, "a");
    ASSERT_EQ(save_written(record), 0);
    EXPECT_FALSE(fs::exists(dir.file(".cellcut")));
    // An empty folder also rules out any helper file left over from the two saves.
    EXPECT_TRUE(fs::is_empty(dir.path));
}

// The result is the state after the call, so a file just removed and one that was already gone
// both give missing.
TEST(WrittenRecord, RemovesOnlyWhatIsStillAsWritten) {
    test::TempDir dir;
    written_record record;
    record.folder = dir.path;
    for (const char* name : {"kept-as-written", "edited", "gone"}) {
        test::write_file(dir.file(name), written_bytes);
        ASSERT_EQ(note_file_as_it_is(record, name), 0);
    }
    test::write_file(dir.file("edited"), {9});
    // Same bytes as a noted file but no entry, so the missing entry alone keeps it from being
    // removed.
    test::write_file(dir.file("theirs"), written_bytes);
    fs::remove(dir.file("gone"));

    EXPECT_EQ(remove_if_as_written(record, "kept-as-written"), written_state::missing);
    EXPECT_EQ(remove_if_as_written(record, "edited"), written_state::changed);
    EXPECT_EQ(remove_if_as_written(record, "theirs"), written_state::not_ours);
    EXPECT_EQ(remove_if_as_written(record, "gone"), written_state::missing);

    EXPECT_FALSE(fs::exists(dir.file("kept-as-written")));
    EXPECT_EQ(test::read_file(dir.file("edited")), bytes{9});
    EXPECT_EQ(test::read_file(dir.file("theirs")), written_bytes);
    ASSERT_EQ(record.files.size(), 1u) << "what is gone is forgotten; an edited file's entry stays";
    EXPECT_EQ(record.files[0].name, "edited");
}

#ifndef _WIN32  // Windows forks no process: its own test starts one (tests/support/windows)
TEST(FolderLock, IsHeldAgainstAnotherProcessUntilReleased) {
    test::TempDir dir;
    folder_lock lock;
    ASSERT_EQ(lock_folder(dir.path, false, lock), 0);

    // Forks a child that tries the lock and reports through its exit code, 0 for success. It
    // leaves by _exit so that it runs none of the exit handlers and stream flushes inherited from
    // the test program.
    auto other_can_lock = [&dir]() {
        const pid_t child = fork();
        if (child == 0) {
            folder_lock theirs;
            _exit(lock_folder(dir.path, false, theirs) == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // The exit code means something only after a normal exit, so a child killed by a signal
        // counts as not getting the lock.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_FALSE(other_can_lock());
    folder_lock second;
    EXPECT_EQ(lock_folder(dir.path, false, second), EWOULDBLOCK) << "a second open in this process waits too";
    release_folder(lock);
    EXPECT_TRUE(other_can_lock());
    EXPECT_TRUE(fs::is_empty(dir.path)) << "the lock adds nothing to the folder";
    EXPECT_EQ(lock_folder(dir.file("no-such-folder"), false, second), ENOENT);
}
#endif

}  // namespace
