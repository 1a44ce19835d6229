// The whole-file writer on its own, in this process: files put in place over whatever
// lies under their names (a hidden name of this process number held by a live writer
// of another PID namespace, or left by a dead one), the sweep of abandoned hidden files,
// writes racing a sweeper in another process, and interrupts that arrive while a file is
// written. The program runs twice: as it is, and with CELLCUT_TEST_NO_TMPFILE set, so
// that every file goes through its hidden name.
#include "whole_file.h"

#include "dc6_builder.h"
#include "folders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<uint8_t>;

bool hidden_names_forced() {
    const char* value = std::getenv("CELLCUT_TEST_NO_TMPFILE");
    return value && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// The hidden name this process gives `name` first.
std::string hidden_of(const std::string& name) {
    return "." + name + "." + std::to_string(getpid());
}

// What the interrupts of this program do before the writer's handlers go in: SIGHUP and
// SIGPIPE are counted by a handler of the program's, SIGQUIT is ignored.
volatile sig_atomic_t program_handler_calls = 0;
volatile sig_atomic_t library_handler_calls = 0;

void program_handler(int) {
    program_handler_calls = program_handler_calls + 1;
}
void library_handler(int) {
    library_handler_calls = library_handler_calls + 1;
}

class ProgramSignals : public testing::Environment {
public:
    void SetUp() override {
        std::signal(SIGHUP, program_handler);
        std::signal(SIGPIPE, program_handler);
        std::signal(SIGQUIT, SIG_IGN);
        prepare_whole_file_signals();
    }
};

const testing::Environment* const program_signals = testing::AddGlobalTestEnvironment(new ProgramSignals);

// A process that holds an open-file-description lock on `path` (created when missing)
// until it is destroyed, as a live writer of another PID namespace holds its hidden
// file; or, with `live` false, one that took the lock and has ended.
class OtherWriter {
public:
    OtherWriter(const std::string& path, bool live) {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            struct flock lock;
            std::memset(&lock, 0, sizeof lock);
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            char done = fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &done, 1);
            if (live) {
                (void)!read(release[0], &done, 1);
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char done = 'n';
        EXPECT_EQ(read(ready[0], &done, 1), 1);
        EXPECT_EQ(done, 'y') << "the other writer could not lock " << path;
        close(ready[0]);
        if (!live) {
            finish();
        }
    }
    ~OtherWriter() { finish(); }
    OtherWriter(const OtherWriter&) = delete;
    OtherWriter& operator=(const OtherWriter&) = delete;

    void finish() {
        if (release_ >= 0) {
            close(release_);
            release_ = -1;
        }
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
};

// ---- which way files are written ----

TEST(WholeFileWay, UnnamedUnlessTheTestSwitchForbidsIt) {
    test::TempDir dir;
    const int probe = open(dir.path.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    const bool tmpfile_works = probe >= 0;
    if (probe >= 0) {
        close(probe);
    }
    whole_file f;
    ASSERT_EQ(begin_whole_file(dir.file("out-000.tga").c_str(), f), 0);
    EXPECT_EQ(f.unnamed, tmpfile_works && !hidden_names_forced());
    const bytes data(100, 7);
    ASSERT_EQ(write_whole_file(f, data.data(), data.size()), 0);
    if (f.unnamed) {
        EXPECT_TRUE(test::names_in(dir.path).empty()) << "the file has no name while it is written";
    } else {
        EXPECT_EQ(test::names_in(dir.path), std::vector<std::string>{hidden_of("out-000.tga")});
        // the writer holds its file: a sweep leaves it
        EXPECT_EQ(sweep_dead_partials(dir.path.c_str(), [](const std::string&) { return true; }), 0);
    }
    ASSERT_EQ(finish_whole_file(f), 0);
    EXPECT_EQ(test::names_in(dir.path), std::vector<std::string>{"out-000.tga"});
    EXPECT_TRUE(test::read_file(dir.file("out-000.tga")) == data);
}

// ---- what lies under the names ----

struct PlaceCase {
    const char* name;
    // prepares the folder; what it returns lives until the file is put in place
    std::function<std::shared_ptr<OtherWriter>(const test::TempDir&)> before;
    const char* file;  // the name written, in the folder
    int status;        // 0, or the reason
    // every name in the folder then, with what each holds ("" for the new bytes, "-"
    // for a name that is not a file)
    std::vector<std::pair<std::string, std::string>> after;
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string new_text = "the whole new file";

class WholeFilePlace : public testing::TestWithParam<PlaceCase> {};

TEST_P(WholeFilePlace, PutsTheFileInPlaceAndLeavesOthersAlone) {
    const PlaceCase& c = GetParam();
    test::TempDir dir;
    std::shared_ptr<OtherWriter> holder = c.before(dir);
    const int status = put_whole_file(dir.file(c.file).c_str(), new_text.data(), new_text.size());
    EXPECT_EQ(status, c.status) << std::strerror(status);
    holder.reset();

    std::vector<std::pair<std::string, std::string>> found;
    for (const std::string& name : test::names_in(dir.path)) {
        struct stat info;
        ASSERT_EQ(lstat(dir.file(name).c_str(), &info), 0);
        std::string text = "-";
        if (S_ISREG(info.st_mode)) {
            const bytes held = test::read_file(dir.file(name));
            text.assign(held.begin(), held.end());
            if (text == new_text) {
                text = "";
            }
        }
        found.push_back({name, text});
    }
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [name, text] : c.after) {
        // "@" stands for this process number in a name
        std::string real = name;
        const std::size_t at = real.find('@');
        if (at != std::string::npos) {
            real.replace(at, 1, std::to_string(getpid()));
        }
        expected.push_back({real, text});
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

std::shared_ptr<OtherWriter> nothing(const test::TempDir&) {
    return nullptr;
}

void put_text(const std::string& path, const std::string& text) {
    test::write_file(path, bytes(text.begin(), text.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Names, WholeFilePlace,
    testing::Values(
        PlaceCase{"fresh_folder", nothing, "out-000.tga", 0, {{"out-000.tga", ""}}},
        PlaceCase{"older_file",
                  [](const test::TempDir& d) {
                      put_text(d.file("out-000.tga"), std::string(5000, 'o'));
                      return nullptr;
                  },
                  "out-000.tga", 0, {{"out-000.tga", ""}}},
        // a hidden file of this process number whose writer is gone: taken over
        PlaceCase{"hidden_name_of_a_dead_writer",
                  [](const test::TempDir& d) {
                      put_text(d.file("out-000.tga"), "older");
                      auto gone = std::make_shared<OtherWriter>(d.file(hidden_of("out-000.tga")), false);
                      put_text(d.file(hidden_of("out-000.tga")), "half");
                      return gone;
                  },
                  "out-000.tga", 0, {{"out-000.tga", ""}}},
        // the same name held by a live writer (the same number in another PID
        // namespace): its file is left as it is, and the next hidden name is used
        PlaceCase{"hidden_name_of_a_live_writer",
                  [](const test::TempDir& d) {
                      put_text(d.file("out-000.tga"), "older");
                      auto live = std::make_shared<OtherWriter>(d.file(hidden_of("out-000.tga")), true);
                      put_text(d.file(hidden_of("out-000.tga")), "theirs");
                      return live;
                  },
                  "out-000.tga", 0, {{"out-000.tga", ""}, {".out-000.tga.@", "theirs"}}},
        // a link or a folder under the hidden name is not a writer's file: left alone
        PlaceCase{"link_under_the_hidden_name",
                  [](const test::TempDir& d) {
                      put_text(d.file("out-000.tga"), "older");
                      put_text(d.file("kept.bin"), "kept");
                      fs::create_symlink("kept.bin", d.file(hidden_of("out-000.tga")));
                      return nullptr;
                  },
                  "out-000.tga", 0, {{"out-000.tga", ""}, {".out-000.tga.@", "-"}, {"kept.bin", "kept"}}},
        PlaceCase{"folder_under_the_hidden_name",
                  [](const test::TempDir& d) {
                      put_text(d.file("out-000.tga"), "older");
                      fs::create_directory(d.file(hidden_of("out-000.tga")));
                      return nullptr;
                  },
                  "out-000.tga", 0, {{"out-000.tga", ""}, {".out-000.tga.@", "-"}}},
        // failures: nothing is left, what was there stays
        PlaceCase{"folder_under_the_name",
                  [](const test::TempDir& d) {
                      fs::create_directory(d.file("out-000.tga"));
                      return nullptr;
                  },
                  "out-000.tga", EISDIR, {{"out-000.tga", "-"}}},
        PlaceCase{"missing_folder", nothing, "none/out-000.tga", ENOENT, {}}),
    [](const testing::TestParamInfo<PlaceCase>& info) { return info.param.name; });

// ---- the sweep ----

enum class Entry { dead_writers_file, live_writers_file, folder, link, fifo };

struct SweepCase {
    const char* name;  // the name in the folder
    Entry entry;
    bool removed;
};

TEST(WholeFileSweep, RemovesOnlyAbandonedHiddenFilesOfTheNamesAsked) {
    const SweepCase cases[] = {
        {".out-000.tga.4242", Entry::dead_writers_file, true},
        {".out-001.tga.4242-3", Entry::dead_writers_file, true},
        {".out-002.tga.1", Entry::dead_writers_file, true},
        {".out-003.tga.4242", Entry::live_writers_file, false},
        {".out-004.tga.4242", Entry::folder, false},
        {".out-005.tga.4242", Entry::link, false},
        {".out-006.tga.4242", Entry::fifo, false},
        // names the sweep is not asked about, or that no writer gives
        {".notes.txt.4242", Entry::dead_writers_file, false},
        {".out-007.tga", Entry::dead_writers_file, false},
        {".out-008.tga.42a", Entry::dead_writers_file, false},
        {".out-009.tga.4242-", Entry::dead_writers_file, false},
        {"out-010.tga.4242", Entry::dead_writers_file, false},
        {"..4242", Entry::dead_writers_file, false},
        {"out-000.tga", Entry::dead_writers_file, false},
    };
    test::TempDir dir;
    std::vector<std::shared_ptr<OtherWriter>> writers;
    int expected_removed = 0;
    for (const SweepCase& c : cases) {
        const std::string path = dir.file(c.name);
        switch (c.entry) {
        case Entry::dead_writers_file:
            writers.push_back(std::make_shared<OtherWriter>(path, false));
            break;
        case Entry::live_writers_file:
            writers.push_back(std::make_shared<OtherWriter>(path, true));
            break;
        case Entry::folder:
            fs::create_directory(path);
            break;
        case Entry::link:
            put_text(dir.file("target"), "t");
            fs::create_symlink("target", path);
            break;
        case Entry::fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            break;
        }
        expected_removed += c.removed ? 1 : 0;
    }
    auto images = [](const std::string& final_name) {
        return final_name.rfind("out-", 0) == 0 && final_name.size() == 11;
    };
    EXPECT_EQ(sweep_dead_partials(dir.path.c_str(), images), expected_removed);
    for (const SweepCase& c : cases) {
        struct stat info;
        EXPECT_EQ(lstat(dir.file(c.name).c_str(), &info) != 0, c.removed) << c.name;
    }
    writers.clear();
    // once its writer has ended, the live writer's file is abandoned too
    EXPECT_EQ(sweep_dead_partials(dir.path.c_str(), images), 1);
    EXPECT_EQ(sweep_dead_partials((dir.path + "/none").c_str(), images), -1);
}

// A sweeper in another process, sweeping every hidden name over and over, never takes a
// file that is being written: every file gets its name, whole, and nothing else is left.
TEST(WholeFileSweep, NeverTakesAFileBeingWritten) {
    test::TempDir dir;
    constexpr int files = 300;
    for (int k = 0; k < files; ++k) {
        // older files make the writer go through hidden names either way
        put_text(dir.file(test::image_name(k)), "older");
    }
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    const pid_t sweeper = fork();
    ASSERT_GE(sweeper, 0);
    if (sweeper == 0) {
        close(stop[1]);
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        char c;
        while (read(stop[0], &c, 1) < 0 && errno == EAGAIN) {
            sweep_dead_partials(dir.path.c_str(), [](const std::string&) { return true; });
        }
        _exit(0);
    }
    close(stop[0]);
    int failures = 0;
    for (int k = 0; k < files; ++k) {
        const std::string text = "image " + std::to_string(k) + std::string(static_cast<size_t>(k), '.');
        const int status = put_whole_file(dir.file(test::image_name(k)).c_str(), text.data(), text.size());
        if (status != 0) {
            ++failures;
            ADD_FAILURE() << test::image_name(k) << ": " << std::strerror(status);
        } else {
            const bytes held = test::read_file(dir.file(test::image_name(k)));
            EXPECT_EQ(std::string(held.begin(), held.end()), text);
        }
    }
    close(stop[1]);
    waitpid(sweeper, nullptr, 0);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(test::names_in(dir.path), test::image_names(files));
}

// ---- interrupts while a file is written ----

struct InterruptCase {
    const char* name;
    int signal;
    bool library_took_it;  // a library put its own handler in before the signal came
    bool ignored;          // ignored when the writer's handlers went in
};

void PrintTo(const InterruptCase& c, std::ostream* os) {
    *os << c.name;
}

class WholeFileInterrupt : public testing::TestWithParam<InterruptCase> {};

TEST_P(WholeFileInterrupt, RemovesTheHiddenFileThenTakesTheFormerCourse) {
    const InterruptCase& c = GetParam();
    struct sigaction saved;
    ASSERT_EQ(sigaction(c.signal, nullptr, &saved), 0);
    if (c.library_took_it) {
        std::signal(c.signal, library_handler);
        restore_whole_file_signals();
    }
    program_handler_calls = 0;
    library_handler_calls = 0;

    test::TempDir dir;
    put_text(dir.file("out-000.tga"), "older");
    whole_file f;
    ASSERT_EQ(begin_whole_file(dir.file("out-000.tga").c_str(), f), 0);
    ASSERT_EQ(write_whole_file(f, new_text.data(), new_text.size()), 0);
    const bool hidden = !f.unnamed;
    raise(c.signal);
    const int finished = finish_whole_file(f);

    EXPECT_EQ(library_handler_calls, 0) << "the library's handler is not the course the signal had";
    EXPECT_EQ(program_handler_calls, c.ignored ? 0 : 1);
    const std::vector<std::string> names = test::names_in(dir.path);
    EXPECT_EQ(names, std::vector<std::string>{"out-000.tga"}) << "no hidden file is left";
    const bytes held = test::read_file(dir.file("out-000.tga"));
    const std::string text(held.begin(), held.end());
    if (c.ignored || !hidden) {
        // nothing happened to the write
        EXPECT_EQ(finished, 0);
        EXPECT_EQ(text, new_text);
    } else {
        // the hidden file was removed under the write, which cannot be finished then
        EXPECT_EQ(finished, ENOENT);
        EXPECT_EQ(text, "older");
    }
    sigaction(c.signal, &saved, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, WholeFileInterrupt,
    testing::Values(InterruptCase{"sighup_with_a_handler", SIGHUP, false, false},
                    InterruptCase{"sigpipe_with_a_handler", SIGPIPE, false, false},
                    InterruptCase{"sigquit_ignored", SIGQUIT, false, true},
                    InterruptCase{"sighup_taken_by_a_library", SIGHUP, true, false},
                    InterruptCase{"sigpipe_taken_by_a_library", SIGPIPE, true, false},
                    InterruptCase{"sigquit_ignored_then_taken_by_a_library", SIGQUIT, true, true}),
    [](const testing::TestParamInfo<InterruptCase>& info) { return info.param.name; });

}  // namespace
