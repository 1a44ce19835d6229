// The support layer on Windows: whole files under UTF-8 names, in folders named with '\'
// and '/' and from a drive letter, put over older files; hidden files left by a killed
// writer swept and a live writer's kept; the folder lock against another process; reads
// and writes at offsets and through pipes; the worker count from the process's affinity;
// free space; the command line in UTF-8; names as the file system has them on disk.
// The program is its own second process: started with --child, it does one thing and
// ends (see child_main).
#include "cellcut.h"
#include "whole_file.h"
#include "windows_support.h"
#include "written.h"

#include "dc6_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<uint8_t>;

// The names in a folder, as the file system has them (UTF-8), sorted.
std::vector<std::string> names_in(const std::string& folder) {
    // An empty list stands both for a path that wide_path refuses and for a folder that cannot be
    // searched, so tests compare with the full list of names they expect.
    std::vector<std::string> out;
    std::wstring pattern;
    if (!wide_path(folder + "\\*", pattern)) {
        return out;
    }
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return out;
    }
    do {
        // Hidden files are listed like any others, which lets the tests see partial files; only
        // the folder's entries for itself and its parent are left out.
        const std::string name = narrow(found.cFileName, wcslen(found.cFileName));
        if (name != "." && name != "..") {
            out.push_back(name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // The order of a search depends on the file system. Sorting by bytes fixes it, and puts the
    // hidden names, which begin with a dot, before names that begin with a letter.
    std::sort(out.begin(), out.end());
    return out;
}

// INVALID_FILE_ATTRIBUTES comes back for a path that cannot be turned into a wide one as well as
// for a file that is not there. It has every bit set, so a caller testing a single bit should rule
// it out first.
DWORD attributes_of(const std::string& path) {
    std::wstring wide;
    return wide_path(path, wide) ? GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
}

// The working folder set to `to` while the value lives.
class working_folder {
public:
    // The old folder is stored by the initialiser before the body changes it. Tests declare this
    // object after their TempDir, so it is destroyed first: Windows does not remove a folder that
    // is some process's working folder.
    explicit working_folder(const std::string& to) : before_(fs::current_path()) {
        fs::current_path(fs::u8path(to));
    }
    ~working_folder() {
        // The error is taken and dropped, because a destructor must not throw while a failed test
        // unwinds.
        std::error_code error;
        fs::current_path(before_, error);
    }

private:
    fs::path before_;
};

std::wstring own_path() {
    wchar_t path[MAX_PATH * 4];
    // The count returned leaves out the closing NUL, so the string is built from exactly n
    // characters.
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    return std::wstring(path, n);
}

// This program again, with these arguments after --child (see child_main), its standard
// output the write end of a pipe whose read end goes to `output_read` when that is given.
// The child's process handle, or null when it could not be started.
HANDLE start_child(const std::vector<std::string>& args, HANDLE* output_read = nullptr) {
    // Each argument is only put between quotes, with nothing escaped, so callers must pass none
    // that holds a quote or ends in a backslash.
    std::wstring line = L"\"" + own_path() + L"\" --child";
    for (const std::string& a : args) {
        std::wstring w;
        widen(a, w);
        line += L" \"" + w + L"\"";
    }
    STARTUPINFOW start{};
    start.cb = sizeof start;
    HANDLE write_end = nullptr;
    if (output_read != nullptr) {
        // The child can use the pipe only if its handle is inheritable, which is what TRUE asks
        // for; it applies to both ends.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        if (!CreatePipe(output_read, &write_end, &inherit, 0)) {
            return nullptr;
        }
        // The read end is taken out of the inheritance again, so that the parent alone holds it.
        SetHandleInformation(*output_read, HANDLE_FLAG_INHERIT, 0);
        // With this flag the child takes all three handles from the structure, so standard error
        // and input are filled in too, from this process's own.
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdOutput = write_end;
        start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant. Handles are inherited only when there is a pipe to pass on. No folder is given, so
    // the child starts in this process's working folder, which lets tests pass it relative names.
    const BOOL started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, output_read != nullptr, 0, nullptr,
                                        nullptr, &start, &process);
    // The parent's copy of the write end must go once the child has its own. While it stayed open,
    // a read to the end of the pipe would never finish.
    if (write_end != nullptr) {
        CloseHandle(write_end);
    }
    if (!started) {
        return nullptr;
    }
    // Only the process handle is handed on; the caller waits on it and closes it.
    CloseHandle(process.hThread);
    return process.hProcess;
}

// The exit code of a child run to its end, or -1 when it could not be started.
int run_child(const std::vector<std::string>& args) {
    const HANDLE child = start_child(args);
    if (child == nullptr) {
        return -1;
    }
    // The wait ends after a minute, so a child that hangs cannot hang the tests.
    // GetExitCodeProcess then gives 259 (STILL_ACTIVE), which matches none of the codes the tests
    // expect.
    WaitForSingleObject(child, 60000);
    DWORD code = 0;
    GetExitCodeProcess(child, &code);
    CloseHandle(child);
    return static_cast<int>(code);
}

// ---- whole files under every kind of name ----

struct name_case {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* label;
    const char* folder;  // made first, under the test's folder ("" for none)
    const char* name;    // the name given to the writer, relative to the test's folder
    const char* stored;  // the name the file must have in that folder
};

// The names in bytes above ASCII are spelled as UTF-8 escapes, so they do not depend on the
// encoding the compiler assumes for the source. The "both" row makes its folder with one separator
// and writes through the other, so the two spellings must reach the same place.
const name_case name_cases[] = {
    {"plain", "", "frames.bin", "frames.bin"},
    {"utf8", "", "H\xc3\xa9ros-\xc3\x84\xc3\x96\xc3\x9c-\xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1-\xe6\x97\xa5\xe6\x9c\xac.dc6",
     "H\xc3\xa9ros-\xc3\x84\xc3\x96\xc3\x9c-\xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1-\xe6\x97\xa5\xe6\x9c\xac.dc6"},
    {"backslash", "sub", "sub\\inner.tga", "inner.tga"},
    {"slash", "sub", "sub/inner.tga", "inner.tga"},
    {"both", "sub\\deeper", "sub/deeper\\mixed.tga", "mixed.tga"},
    {"utf8_folder", "d\xc3\xa9j\xc3\xa0", "d\xc3\xa9j\xc3\xa0\\\xc3\xa9t\xc3\xa9.txt", "\xc3\xa9t\xc3\xa9.txt"},
};

// GoogleTest finds this by its argument's type and uses it in messages; without it a failing case
// would be shown as the raw bytes of its pointers.
void PrintTo(const name_case& c, std::ostream* out) {
    *out << c.label;
}

class WholeFileNames : public ::testing::TestWithParam<name_case> {};

TEST_P(WholeFileNames, MadeReplacedAndFoundAgainUnderTheirNames) {
    const name_case& c = GetParam();
    test::TempDir dir;
    working_folder inside(dir.path);
    // A case without a folder is listed as ".", because an empty name would make names_in search
    // "\*", the root of the drive.
    const std::string folder = *c.folder ? c.folder : ".";
    if (*c.folder) {
        fs::create_directories(fs::u8path(c.folder));
    }
    const bytes first = {1, 2, 3};
    const bytes second = {9, 8, 7, 6, 5};
    ASSERT_EQ(put_whole_file(c.name, first.data(), first.size()), 0);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{c.stored}) << "nothing but the file, under its own name";
    // The path is put together from the table and not from c.name, so the check does not lean on
    // the spelling the writer was given. For "both" it is sub\deeper\mixed.tga.
    const std::string stored = (folder == "." ? "" : folder + "\\") + c.stored;
    EXPECT_EQ(test::read_file(stored), first);

    ASSERT_EQ(put_whole_file(c.name, second.data(), second.size()), 0) << "the older file is replaced";
    EXPECT_EQ(names_in(folder), std::vector<std::string>{c.stored});
    EXPECT_EQ(test::read_file(stored), second);
    // Checked after the replacement, since the file now under this name began as a hidden partial.
    const DWORD attributes = attributes_of(stored);
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, 0u) << "the final file is not hidden as its partial was";
}

INSTANTIATE_TEST_SUITE_P(Names, WholeFileNames, ::testing::ValuesIn(name_cases),
                         [](const ::testing::TestParamInfo<name_case>& info) { return std::string(info.param.label); });

TEST(WholeFile, AnAbsolutePathFromItsDriveLetter) {
    test::TempDir dir;
    std::wstring full;
    ASSERT_TRUE(wide_path(dir.path, full));
    const std::string absolute = narrow(full) + "\\abs\xc3\xb6lut.bin";
    ASSERT_GE(absolute.size(), 3u);
    // Makes sure that the case is really about a drive letter: a relative path, or one already in
    // the long form, would not have the colon in second place.
    ASSERT_EQ(absolute[1], ':') << absolute;
    const bytes b = {42};
    ASSERT_EQ(put_whole_file(absolute.c_str(), b.data(), b.size()), 0);
    EXPECT_EQ(test::read_file(absolute), b);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"abs\xc3\xb6lut.bin"});
}

TEST(WidePaths, SeparatorsTurnedAndLongNamesInTheirLongForm) {
    std::wstring wide;
    ASSERT_TRUE(wide_path("a/b\\c.tga", wide));
    EXPECT_EQ(wide, L"a\\b\\c.tga");
    ASSERT_TRUE(wide_path("C:/x/\xc3\xa9.tga", wide));
    EXPECT_EQ(wide, L"C:\\x\\\u00e9.tga");
    // Windows does not resolve ".." in a path that begins with \\?\, so it has to be resolved
    // before the prefix is added. The long folder then drops out, and the short result keeps the
    // prefix.
    const std::string long_name = "C:\\" + std::string(300, 'q') + "\\..\\f.bin";
    ASSERT_TRUE(wide_path(long_name, wide));
    EXPECT_EQ(wide, L"\\\\?\\C:\\f.bin") << "the full name, its \"..\" resolved, in the long form";
    ASSERT_TRUE(wide_path("//server/share/" + std::string(300, 'q'), wide));
    EXPECT_EQ(wide, L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'q'));
    // The length is given explicitly; built from the literal alone, the string would end at the
    // NUL and be a valid "a".
    EXPECT_FALSE(wide_path(std::string("a\0b", 3), wide)) << "a NUL inside";
    // The byte C3 opens a sequence of two bytes, and "(" cannot be its second.
    EXPECT_FALSE(wide_path("\xc3(", wide)) << "no UTF-8";
}

// Wine has no MAX_PATH limit of its own, so this shows that the long form is right, not
// that it is needed; WidePaths shows that it is taken.
TEST(WholeFile, APathPastMaxPath) {
    test::TempDir dir;
    working_folder inside(dir.path);
    // six folders of 50 letters each: the name is well past MAX_PATH from the drive on
    const std::wstring top = L"\\\\?\\" + fs::absolute(fs::u8path(dir.path)).make_preferred().wstring();
    std::string folder;
    std::wstring made = top;
    // The folders are made one at a time, since CreateDirectoryW makes only the last part of a
    // path. `made` is the absolute long form used for that, while `folder` is the same path
    // relative to the test's folder, as the functions under test get it.
    for (int k = 0; k < 6; ++k) {
        const std::string part(50, static_cast<char>('a' + k));
        folder += (k ? "\\" : "") + part;
        made += L"\\" + std::wstring(part.begin(), part.end());
        ASSERT_TRUE(CreateDirectoryW(made.c_str(), nullptr));
    }
    const std::string base = std::string(40, 'z') + ".bin";
    const std::string name = folder + "\\" + base;
    // The relative name alone is already enough: six parts of 50 and five separators make 305, and
    // one more separator and the 44 characters of base make 350, against a MAX_PATH of 260.
    ASSERT_GT(top.size() + name.size(), static_cast<std::size_t>(MAX_PATH));
    const bytes b = {1, 2};
    ASSERT_EQ(put_whole_file(name.c_str(), b.data(), b.size()), 0);
    // Only the first byte is written this time, and the record below notes that same single byte,
    // so the state can match only if the replacement took place.
    ASSERT_EQ(put_whole_file(name.c_str(), b.data(), 1), 0) << "and replaced";
    EXPECT_EQ(names_in(folder), std::vector<std::string>{base});
    EXPECT_GT(free_space_of(folder), 0);
    written_record record;
    record.folder = folder + "\\";
    note_written(record, base, b.data(), 1);
    EXPECT_EQ(state_of(record, base), written_state::as_written) << "in a folder given with its '\\'";
    ASSERT_EQ(save_written(record), 0);
    written_record back;
    // The record was saved with the folder's trailing backslash and is loaded without it; both
    // must lead to the same place.
    ASSERT_EQ(load_written(folder, back), 0);
    EXPECT_EQ(back.files.size(), 1u);
    std::error_code ignored;
    // The tree is removed here through its long form, so that TempDir's destructor, which uses the
    // plain path, has no overlong names left to reach.
    fs::remove_all(fs::path(top + L"\\" + std::wstring(50, L'a')), ignored);
}

TEST(WholeFile, WhileWrittenOnlyTheHiddenNameExistsAndAnAbandonedOneLeavesNothing) {
    test::TempDir dir;
    working_folder inside(dir.path);
    test::write_file("kept.bin", {5, 5});
    whole_file f;
    ASSERT_EQ(begin_whole_file("kept.bin", f), 0);
    // The partial's name is a dot, the final name, another dot and the writer's process number.
    // The number is what ties the file to a process.
    const std::string hidden = ".kept.bin." + std::to_string(GetCurrentProcessId());
    EXPECT_EQ(f.partial, hidden);
    EXPECT_EQ(f.folder, ".");
    const bytes b = {1, 2, 3, 4};
    ASSERT_EQ(write_whole_file(f, b.data(), b.size()), 0);
    // Both names exist at this point: the new bytes are in the partial only, and "kept.bin" has
    // not been touched.
    EXPECT_EQ(names_in("."), (std::vector<std::string>{hidden, "kept.bin"}));
    EXPECT_NE(attributes_of(hidden) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(test::read_file("kept.bin"), (bytes{5, 5})) << "the older file stays until the new one is whole";
    abandon_whole_file(f);
    EXPECT_EQ(names_in("."), std::vector<std::string>{"kept.bin"});
    EXPECT_EQ(test::read_file("kept.bin"), (bytes{5, 5}));
}

TEST(WholeFile, TwoWritesOfOneNameAtOnceTakeTwoHiddenNames) {
    test::TempDir dir;
    working_folder inside(dir.path);
    whole_file first;
    whole_file second;
    ASSERT_EQ(begin_whole_file("twice.bin", first), 0);
    // The second writer starts while the first still has its partial open. It must take another
    // tag and not share or cut short the first one's file.
    ASSERT_EQ(begin_whole_file("twice.bin", second), 0);
    const std::string pid = std::to_string(GetCurrentProcessId());
    EXPECT_EQ(first.partial, ".twice.bin." + pid);
    EXPECT_EQ(second.partial, ".twice.bin." + pid + "-1") << "the first one's name is held by a live writer";
    ASSERT_EQ(write_whole_file(first, "1", 1), 0);
    ASSERT_EQ(write_whole_file(second, "22", 2), 0);
    // The order of these two calls decides the result: each puts its partial over the final name,
    // so the one finished last leaves its two bytes there.
    ASSERT_EQ(finish_whole_file(first), 0);
    ASSERT_EQ(finish_whole_file(second), 0);
    EXPECT_EQ(names_in("."), std::vector<std::string>{"twice.bin"});
    EXPECT_EQ(test::read_file("twice.bin"), (bytes{'2', '2'})) << "the last one named is the file";
}

TEST(WholeFile, AFileHeldOpenByAnotherProgramIsKeptAsItWas) {
    test::TempDir dir;
    working_folder inside(dir.path);
    test::write_file("viewed.png", {1, 1});
    // a viewer that has the file open and lets nobody delete or rename it meanwhile
    const HANDLE viewer = CreateFileW(L"viewed.png", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    const bytes b = {2, 2, 2};
    const int reason = put_whole_file("viewed.png", b.data(), b.size());
    CloseHandle(viewer);
    // Windows reports the refused replacement either as a sharing violation or as access denied,
    // so both errno values count.
    EXPECT_TRUE(reason == EBUSY || reason == EACCES) << reason;
    EXPECT_EQ(names_in("."), std::vector<std::string>{"viewed.png"}) << "no hidden file is left";
    EXPECT_EQ(test::read_file("viewed.png"), (bytes{1, 1}));
    ASSERT_EQ(put_whole_file("viewed.png", b.data(), b.size()), 0) << "once the viewer is gone";
    EXPECT_EQ(test::read_file("viewed.png"), b);
}

TEST(WholeFile, RefusalsLeaveNothing) {
    test::TempDir dir;
    working_folder inside(dir.path);
    fs::create_directory("taken");
    // The file inside shows that a folder in the way is left with its contents, and not emptied or
    // replaced.
    test::write_file("taken\\inside", {1});
    const bytes b = {1, 2};
    EXPECT_EQ(put_whole_file("taken", b.data(), b.size()), EISDIR) << "a folder in the way";
    EXPECT_EQ(put_whole_file("no-such\\file", b.data(), b.size()), ENOENT);
    EXPECT_EQ(put_whole_file("sub\\", b.data(), b.size()), EISDIR) << "no name after the folder";
    EXPECT_EQ(put_whole_file("bad\xff.bin", b.data(), b.size()), EINVAL) << "a name that is no UTF-8";
    EXPECT_EQ(names_in("."), std::vector<std::string>{"taken"});
    EXPECT_EQ(names_in("taken"), std::vector<std::string>{"inside"});
}

TEST(WholeFile, FolderOfEveryKindOfName) {
    // A root keeps its separator, because "C:\" and "C:" differ: the first is the top of the
    // drive, the second the drive's current folder. Elsewhere the last separator is dropped,
    // whichever kind it is, and a bare name gives ".".
    const std::pair<const char*, const char*> cases[] = {
        {"a.bin", "."},         {"sub/a.bin", "sub"},   {"sub\\a.bin", "sub"}, {"C:\\a.bin", "C:\\"},
        {"C:a.bin", "C:"},      {"\\a.bin", "\\"},      {"/a.bin", "/"},       {"C:\\x\\y/a.bin", "C:\\x\\y"},
        {"\\\\srv\\share\\a", "\\\\srv\\share"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folder_of(c.first), c.second) << c.first;
    }
}

// ---- the sweep ----

TEST(WholeFileSweep, RemovesWhatAKilledWriterLeftAndKeepsALiveWritersFile) {
    test::TempDir dir;
    working_folder inside(dir.path);
    // a writer killed outright in the middle of its file
    HANDLE output = nullptr;
    // The child inherits the working folder, so its relative name lands in this test's folder.
    const HANDLE child = start_child({"write-and-wait", "killed.tga"}, &output);
    ASSERT_NE(child, nullptr);
    char ready = 0;
    DWORD got = 0;
    // Waiting for the byte puts the steps in order: without it the sweep could run before the
    // child had made its file, and finding nothing would prove nothing.
    ASSERT_TRUE(ReadFile(output, &ready, 1, &got, nullptr) && got == 1) << "the child says when its file is begun";
    CloseHandle(output);
    EXPECT_EQ(sweep_dead_partials(".", [](const std::string&) { return true; }), 0) << "its writer is alive";
    ASSERT_EQ(names_in(".").size(), 1u);
    // TerminateProcess lets the child run no more of its own code, so nothing in it can remove the
    // partial.
    ASSERT_TRUE(TerminateProcess(child, 9));
    // Termination only starts with the call above. Once the wait returns the process has ended and
    // its handles are closed, so the file counts as a dead writer's.
    WaitForSingleObject(child, 60000);
    CloseHandle(child);
    std::vector<std::string> left = names_in(".");
    ASSERT_EQ(left.size(), 1u);
    // rfind from position 0 tests for a prefix. What follows it is the child's process number,
    // which the test does not look up.
    EXPECT_EQ(left[0].rfind(".killed.tga.", 0), 0u) << left[0];

    // a live writer of this process, another name not asked for, and a name of no writer
    whole_file live;
    ASSERT_EQ(begin_whole_file("live.tga", live), 0);
    // The callback gets the final name, here "other.tga", and turns it down, so this file stays
    // whatever its number says. The one below ends in "x" and not in a number, so it is not taken
    // for a partial at all.
    test::write_file(".other.tga.77", {1});
    test::write_file(".notours.tga.x", {1});
    const int removed = sweep_dead_partials(".", [](const std::string& final_name) { return final_name != "other.tga"; });
    // The one file removed is the killed child's, the only one asked for whose writer is gone.
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(names_in("."), (std::vector<std::string>{".live.tga." + std::to_string(GetCurrentProcessId()),
                                                        ".notours.tga.x", ".other.tga.77"}));
    const bytes b = {3};
    // The live writer can still write and finish, which shows that the sweep did not disturb its
    // open file.
    ASSERT_EQ(write_whole_file(live, b.data(), b.size()), 0);
    ASSERT_EQ(finish_whole_file(live), 0);
    EXPECT_EQ(test::read_file("live.tga"), b);
    EXPECT_EQ(sweep_dead_partials("no-such-folder", [](const std::string&) { return true; }), -1);
}

TEST(WholeFileSweep, AFolderUnderTheHiddenNameIsPassedOver) {
    test::TempDir dir;
    working_folder inside(dir.path);
    // This is the first name a writer in this process would try for odd.bin; a folder there cannot
    // be opened as a file, so the writer has to move on.
    const std::string hidden = ".odd.bin." + std::to_string(GetCurrentProcessId());
    fs::create_directory(hidden);
    const bytes b = {4};
    ASSERT_EQ(put_whole_file("odd.bin", b.data(), b.size()), 0) << "the next tag is taken";
    EXPECT_EQ(names_in("."), (std::vector<std::string>{hidden, "odd.bin"}));
    EXPECT_EQ(sweep_dead_partials(".", [](const std::string&) { return true; }), 0) << "a folder is never removed";
    EXPECT_TRUE(fs::is_directory(hidden));
}

TEST(WholeFileSweep, AWriterTakesOverItsOwnNameLeftByADeadOne) {
    test::TempDir dir;
    working_folder inside(dir.path);
    const std::string hidden = ".same.bin." + std::to_string(GetCurrentProcessId());
    // The name carries this process's number but nobody holds the file, so the writer may reuse
    // it. In the test with two writers the same name is held open, and there the second one takes
    // the tag "-1".
    test::write_file(hidden, {7, 7, 7});  // as a dead process of the same number left it
    const bytes b = {1};
    ASSERT_EQ(put_whole_file("same.bin", b.data(), b.size()), 0);
    EXPECT_EQ(names_in("."), std::vector<std::string>{"same.bin"});
    // The old partial had three bytes, so a single byte here shows that its contents were dropped
    // and not just written over from the start.
    EXPECT_EQ(test::read_file("same.bin"), b);
}

// ---- the folder lock ----

TEST(FolderLock, IsHeldAgainstAnotherProcessUntilReleased) {
    test::TempDir dir;
    // The literal is split after \xbc because a hex escape takes in every hex digit that follows,
    // and "b" and "e" of "ber" would be read as part of it.
    fs::create_directory(fs::u8path(dir.file("\xc3\xbc" "ber")));
    const std::string folder = dir.file("\xc3\xbc" "ber");
    folder_lock lock;
    ASSERT_EQ(lock_folder(folder, false, lock), 0);
    // The child exits 1 when it is refused the lock. A child that could not be started gives -1,
    // so that failure is not mistaken for a held lock.
    EXPECT_EQ(run_child({"lock", folder}), 1) << "another process cannot have it";
    folder_lock second;
    EXPECT_EQ(lock_folder(folder, false, second), EWOULDBLOCK) << "a second open in this process waits too";
    // The same folder is spelled with other separators and a trailing "\.", so a lock that went by
    // the text of the path would let this through.
    std::string other_spelling = folder;
    std::replace(other_spelling.begin(), other_spelling.end(), '/', '\\');
    EXPECT_EQ(lock_folder(other_spelling + "\\.", false, second), EWOULDBLOCK) << "the same folder by another path";
    release_folder(lock);
    EXPECT_EQ(run_child({"lock", folder}), 0);
    EXPECT_TRUE(fs::is_empty(fs::u8path(folder))) << "the lock adds nothing to the folder";
    EXPECT_EQ(lock_folder(dir.file("no-such-folder"), false, second), ENOENT);
    test::write_file(dir.file("a-file"), {1});
    EXPECT_EQ(lock_folder(dir.file("a-file"), false, second), ENOTDIR);
}

TEST(WrittenRecord, KeepsUtf8NamesAndRefusesNamesOfPaths) {
    test::TempDir dir;
    const std::string name = "f\xc3\xbcnf-\xe5\xa4\xa7.png";
    test::write_file(dir.file(name), {1, 2, 3});
    written_record record;
    record.folder = dir.path;
    ASSERT_EQ(note_file_as_it_is(record, name), 0);
    // These two names would lead out of the record's folder, one through a subfolder and one
    // through a drive. After saving and loading, only the plain name is left.
    note_written(record, "sub\\x.png", "a", 1);
    note_written(record, "C:x.png", "a", 1);
    ASSERT_EQ(save_written(record), 0);
    written_record back;
    ASSERT_EQ(load_written(dir.path, back), 0);
    ASSERT_EQ(back.files.size(), 1u);
    EXPECT_EQ(back.files[0].name, name);
    EXPECT_EQ(state_of(back, name), written_state::as_written);
    // On success the state returned is the one after the removal, which is why "missing" is
    // expected and not "as_written".
    EXPECT_EQ(remove_if_as_written(back, name), written_state::missing);
    EXPECT_FALSE(fs::exists(fs::u8path(dir.file(name))));
}

// ---- descriptors ----

TEST(Descriptors, OffsetsLeaveThePositionAndPipesCarryEveryByte) {
    test::TempDir dir;
    const std::string path = dir.file("data.bin");
    std::wstring wide;
    ASSERT_TRUE(wide_path(path, wide));
    // In binary mode the C runtime leaves line ends alone, so offsets and byte counts are those of
    // the file.
    const int fd = _wopen(wide.c_str(), _O_RDWR | _O_CREAT | _O_BINARY, 0666);
    ASSERT_GE(fd, 0);
    const char text[] = "abcdef";
    ASSERT_EQ(write_all(fd, text, 6), 0);
    // The offset 1 puts XY over "bc", turning abcdef into aXYdef. The length stays 6, and so does
    // the position left by the first write.
    ASSERT_EQ(write_all(fd, "XY", 2, 1), 0);
    EXPECT_EQ(_lseeki64(fd, 0, SEEK_CUR), 6) << "a write at an offset leaves the position";
    char back[16] = {};
    EXPECT_EQ(read_all(fd, back, 16, 0), 6) << "fewer at the end of the file";
    EXPECT_EQ(std::string(back, 6), "aXYdef");
    EXPECT_EQ(_lseeki64(fd, 0, SEEK_CUR), 6);
    EXPECT_EQ(read_all(fd, back, 4, 100), 0) << "nothing past the end";
    _close(fd);
    EXPECT_EQ(write_all(fd, text, 1), EBADF);
    EXPECT_EQ(read_all(fd, back, 1), -1);

    int ends[2];
    // The pipe holds about 65536 bytes and 200000 are sent, so the writing has to run in a thread
    // of its own: writing it all before reading would block for good.
    ASSERT_EQ(_pipe(ends, 1 << 16, _O_BINARY), 0);
    std::vector<unsigned char> big(200000);
    for (std::size_t k = 0; k < big.size(); ++k) {
        // The pattern repeats every 256 bytes, and 100000 is no multiple of that: big[0] is 0 and
        // big[100000] is 96. Pieces sent in the wrong order would therefore show.
        big[k] = static_cast<unsigned char>(k * 7);
    }
    const HANDLE writer = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* args = static_cast<std::pair<int, std::vector<unsigned char>*>*>(p);
            // The data goes out as two pieces of 100000 bytes, each larger than the pipe, so the
            // writer must carry on correctly after partial writes inside a piece.
            iovec pieces[2] = {{args->second->data(), 100000}, {args->second->data() + 100000, 100000}};
            const int reason = write_all_vectors(args->first, pieces, 2);
            // Closing the write end is what ends the read in the other thread, which asks for more
            // bytes than will come.
            _close(args->first);
            return static_cast<DWORD>(reason);
        },
        new std::pair<int, std::vector<unsigned char>*>(ends[1], &big), 0, nullptr);
    ASSERT_NE(writer, nullptr);
    // Ten bytes of room more than is sent, so that read_all stops at the end of the pipe and not
    // because its buffer is full.
    std::vector<unsigned char> got(big.size() + 10);
    EXPECT_EQ(read_all(ends[0], got.data(), got.size()), static_cast<int64_t>(big.size())) << "to the writer's end";
    got.resize(big.size());
    EXPECT_EQ(got, big);
    WaitForSingleObject(writer, 60000);
    // Starts at 1 so that a failed query cannot pass for the writer's success, which is 0.
    DWORD code = 1;
    GetExitCodeThread(writer, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(writer);
    EXPECT_EQ(write_all(ends[0], "x", 1, 0), ESPIPE) << "a pipe has no offsets";
    _close(ends[0]);
}

// ---- workers, free space, the command line, names on disk ----

TEST(Workers, FollowCellcutJobsElseTheAffinity) {
    // Each value is tried with 8 pieces of work. Leading zeros do not matter, 0 and text that is
    // no number give one worker, and 64 or a number too big for an int is cut down to the 8
    // pieces.
    const std::pair<const char*, int> jobs[] = {{"3", 3}, {"0003", 3}, {"0", 1}, {"x", 1}, {"99999999999999", 8}, {"64", 8}};
    for (const auto& j : jobs) {
        _putenv_s("CELLCUT_JOBS", j.first);
        EXPECT_EQ(worker_count(8), j.second) << j.first;
    }
    // An empty value removes the variable from the environment, so the calls below go by the
    // affinity.
    _putenv_s("CELLCUT_JOBS", "");
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    int cores = 0;
    // m & (m - 1) clears the lowest set bit, so the loop runs once per processor allowed: 1011
    // becomes 1010, then 1000, then 0, which counts 3.
    for (DWORD_PTR m = process; m != 0; m &= m - 1) {
        ++cores;
    }
    // 1000 is meant to be above the number of processors, so that the affinity sets the limit;
    // with a single piece of work the work does.
    EXPECT_EQ(worker_count(1000), cores);
    EXPECT_EQ(worker_count(1), 1);
    // The mask 1 allows only the first processor. Where the system refuses it, this part is passed
    // over. The old mask is put back afterwards, since the other tests run in the same process.
    if (SetProcessAffinityMask(GetCurrentProcess(), 1)) {
        EXPECT_EQ(worker_count(1000), 1) << "one processor allowed, one worker";
        SetProcessAffinityMask(GetCurrentProcess(), process);
    }
}

TEST(FreeSpace, OfAFolderAndOfNone) {
    test::TempDir dir;
    EXPECT_GT(free_space_of(dir.path), 0);
    EXPECT_GT(free_space_of(""), 0) << "the working folder";
    // Cleared first, so that a value found afterwards comes from the call below.
    errno = 0;
    EXPECT_EQ(free_space_of(dir.file("no-such-folder\\deeper")), -1);
    EXPECT_NE(errno, 0);
}

TEST(CommandLine, SplitAsWindowsDoesAndTurnedIntoUtf8) {
    const std::vector<std::string> got =
        arguments_of(L"cellcut.exe \"C:\\Spiele\\H\u00e9ros \u65e5\u672c.dc6\" -pal C:/pal\\act1.dat \"\" a\\\\\"b");
    const std::vector<std::string> expected = {"cellcut.exe", "C:\\Spiele\\H\xc3\xa9ros \xe6\x97\xa5\xe6\x9c\xac.dc6",
                                               "-pal", "C:/pal\\act1.dat", "", "a\\b"};
    EXPECT_EQ(got, expected);

    int argc = 0;
    char** argv = nullptr;
    ASSERT_TRUE(utf8_command_line(argc, argv));
    ASSERT_GE(argc, 1);
    // The list ends in a null pointer, as the one given to main does.
    EXPECT_EQ(argv[argc], nullptr);
    // This holds only while the test program's file name contains support_windows_test.
    EXPECT_NE(std::string(argv[0]).find("support_windows_test"), std::string::npos) << argv[0];
}

// What a child printed on standard output, to its end.
std::string output_of(const std::vector<std::string>& args) {
    HANDLE output = nullptr;
    const HANDLE child = start_child(args, &output);
    if (child == nullptr) {
        // The text matches no expected output, so a comparison that fails this way says why.
        return "(not started)";
    }
    std::string got;
    char buffer[256];
    DWORD n = 0;
    // ReadFile fails once the child has closed its end and the pipe is empty, which ends the loop.
    // Reading comes before waiting, because a child that filled the pipe would otherwise never
    // finish.
    while (ReadFile(output, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        got.append(buffer, n);
    }
    CloseHandle(output);
    WaitForSingleObject(child, 60000);
    CloseHandle(child);
    return got;
}

TEST(StandardStreams, InBinaryModeLinesEndAsOnLinux) {
    // In text mode the runtime turns each \n into \r\n on its way out. The same two lines are
    // printed in both runs, so the difference comes from the mode alone.
    EXPECT_EQ(output_of({"print"}), "one\r\ntwo\r\n") << "the C runtime's text mode, which the programs leave";
    EXPECT_EQ(output_of({"print", "binary"}), "one\ntwo\n");
}

TEST(NamesOnDisk, AreFoundAsTheFileSystemHasThem) {
    test::TempDir dir;
    working_folder inside(dir.path);
    fs::create_directory("Sub");
    // The names are stored in mixed case and asked for in other cases. The file system finds them
    // either way, so only the spelling that comes back can tell whether the disk was consulted.
    test::write_file("Sub\\Hero.dc6", {1});
    test::write_file("\xc3\x89t\xc3\xa9.dc6", {1});
    EXPECT_EQ(name_as_on_disk("sub\\HERO.DC6"), "sub\\Hero.dc6") << "the folder as given, the name as on disk";
    EXPECT_EQ(name_as_on_disk("Sub/hero.dc6"), "Sub/Hero.dc6");
    EXPECT_EQ(name_as_on_disk("\xc3\x89T\xc3\x89.DC6"), "\xc3\x89t\xc3\xa9.dc6") << "letters past ASCII too";
    // A name that is not there comes back as it was given, not empty.
    EXPECT_EQ(name_as_on_disk("missing.dc6"), "missing.dc6");
    EXPECT_EQ(name_as_on_disk("H*.dc6"), "H*.dc6") << "no pattern is searched for";
}

// ---- the child ----

// What this program does when started with --child: "lock FOLDER" exits 0 when it could
// take the folder's lock, 1 when not; "write-and-wait NAME" begins NAME, writes to it,
// says so with one byte on standard output and waits to be killed; "put NAME SIZE" puts a
// whole file of SIZE zeros under NAME and exits with what put_whole_file returned; "print
// [binary]" prints two lines on standard output, in binary mode when asked.
int child_main(int argc, char** argv) {
    // The arguments start at argv[2], after the program's name and --child.
    if (argc >= 4 && std::strcmp(argv[2], "lock") == 0) {
        folder_lock lock;
        return lock_folder(argv[3], false, lock) == 0 ? 0 : 1;
    }
    if (argc >= 4 && std::strcmp(argv[2], "write-and-wait") == 0) {
        whole_file f;
        if (begin_whole_file(argv[3], f) != 0 || write_whole_file(f, "partial", 7) != 0) {
            return 2;
        }
        // The byte goes straight to the descriptor, past stdio's buffer, so it reaches the parent
        // at once. It is sent after the write, so the partial exists when the parent reads it.
        write_all(1, "r", 1);
        // The parent kills this process during the sleep. The limit makes it end by itself if the
        // parent is gone.
        Sleep(60000);
        return 3;
    }
    if (argc >= 3 && std::strcmp(argv[2], "print") == 0) {
        if (argc >= 4) {
            // The mode has to be set before anything is printed, because the line ends are
            // translated as the text is written out.
            binary_standard_streams();
        }
        std::printf("one\ntwo\n");
        std::fflush(stdout);
        return 0;
    }
    if (argc >= 5 && std::strcmp(argv[2], "put") == 0) {
        const std::vector<unsigned char> zeros(static_cast<std::size_t>(std::strtoul(argv[4], nullptr, 10)), 0);
        return put_whole_file(argv[3], zeros.data(), zeros.size());
    }
    // Unknown or incomplete arguments get a code of their own, so a mistyped command is not taken
    // for a lock that was taken (0) or refused (1).
    return 4;
}

}  // namespace

int main(int argc, char** argv) {
    int utf8_argc = argc;
    char** utf8_argv = argv;
    // The child needs its arguments in UTF-8, because tests pass it folder names beyond ASCII and
    // the functions it calls expect that encoding.
    utf8_command_line(utf8_argc, utf8_argv);
    // This comes before GoogleTest is set up: a child must run no tests, and its standard output
    // must carry only what the parent compares.
    if (utf8_argc >= 2 && std::strcmp(utf8_argv[1], "--child") == 0) {
        return child_main(utf8_argc, utf8_argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
