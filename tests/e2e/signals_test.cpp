// Runs of the real cellcut cut short by a signal, on both ways the writer has of writing
// (files without a name, and hidden names as on a file system that cannot do that):
// - without a window, killed while it writes an image by each signal it handles and by
//   SIGKILL, with and without older images under the names: every out-NNN.tga left is
//   whole, nothing else is left but, after SIGKILL, the hidden images being written, which
//   the next run in the folder removes;
// - in a window, at every moment of a run (the frame loop, the prompt, the key wait): the
//   run ends by the signal it got, never by a crash or an abort, and leaves no partial
//   image; each row runs a few times;
// - started with SIGINT and SIGQUIT ignored, as a script's `cellcut s.dc6 &` is: they
//   stay ignored, and the run ends normally.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cellcut.h"
#include "dc6_builder.h"
#include "e2e.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

using test::is_image_name;

// Whether `name` is a hidden name the writer gives an image: ".out-NNN.tga.PID".
bool is_hidden_image(const std::string& name) {
    return name.size() > 13 && name[0] == '.' && is_image_name(name.substr(1, 11)) && name[12] == '.';
}

// Frames of side - 1 pixels that are empty but for one line of their own colour (cheap
// to decode, so that most of a run is spent writing 4 MB images).
Bytes line_sprite(int side, int frames) {
    test::Dc6Builder b;
    for (int k = 0; k < frames; ++k) {
        test::Dc6Frame f;
        f.width = side - 1;
        f.height = side - 1;
        f.offset_y = side - 1;
        Bytes data;
        for (int y = 0; y < f.height; ++y) {
            if (y == (10 * k) % f.height) {
                for (int x = 0; x + 100 <= f.width; x += 100) {
                    data.push_back(100);
                    data.insert(data.end(), 100, static_cast<uint8_t>(1 + k % 250));
                }
            }
            data.push_back(0x80);
        }
        f.data = data;
        b.add(f);
    }
    return b.build();
}

// The big sprite of the runs killed while they write, and a small one whose run reaches
// its prompt at once.
constexpr int big_side = 1000;
constexpr int big_frames = 24;
constexpr int small_side = 40;
constexpr int small_frames = 4;

std::string link_target(const std::string& path) {
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n < 0 ? "" : std::string(target, static_cast<size_t>(n));
}

// True once the stopped process holds open an image being written in `folder`: a file
// without a name (which /proc shows as deleted) or one under a hidden name.
bool holds_output_open(int pid, const std::string& folder) {
    std::error_code ignored;
    const std::string deleted = " (deleted)";
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        const std::string target = link_target(entry.path().string());
        if (target.rfind(folder + "/", 0) != 0) {
            continue;
        }
        const std::string name = target.substr(folder.size() + 1);
        if (name[0] == '.' || (name.size() > deleted.size() &&
                               name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)) {
            return true;
        }
    }
    return false;
}

// The state letter of a process in /proc, or 0 when it is gone.
char process_state(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) {
        return 0;
    }
    return text[close + 2];
}

// Waits (briefly) until the process is stopped, so that what /proc shows stays so.
bool wait_until_stopped(int pid) {
    for (int k = 0; k < 2000; ++k) {
        const char state = process_state(pid);
        if (state == 'T' || state == 't') {
            return true;
        }
        if (state == 0 || state == 'Z' || state == 'X') {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

// Stops the process, and when it is writing an image sends it `signals` before it goes
// on. True once they were sent or the process has ended.
bool signal_while_writing(int pid, const std::string& folder, const std::vector<int>& signals, bool& sent) {
    kill(pid, SIGSTOP);
    if (!wait_until_stopped(pid)) {
        return true;
    }
    sent = holds_output_open(pid, folder);
    if (sent) {
        for (int sig : signals) {
            kill(pid, sig);
        }
    }
    kill(pid, SIGCONT);
    return sent;
}

// Settings in which the signals the rows send have their default course in the run,
// whatever the test program was started with, and a SIGQUIT dumps no core.
test::RunSettings signal_settings(bool window, bool hidden_names) {
    test::RunSettings settings = window ? test::RunSettings{} : test::without_display();
    settings.answer_prompt = false;
    if (hidden_names) {
        settings.extra_env = {"CELLCUT_TEST_NO_TMPFILE=1"};
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        std::signal(sig, SIG_DFL);
    }
    settings.limits = {{RLIMIT_CORE, 0}};
    settings.timeout_seconds = 60;
    return settings;
}

// The names left in a folder besides its inputs, split into images and the rest.
struct Leftovers {
    std::vector<std::string> images;
    std::vector<std::string> hidden;
    std::vector<std::string> other;
};

Leftovers leftovers(const std::string& folder) {
    Leftovers left;
    for (const std::string& name : test::names_in(folder)) {
        if (name == "hero.dc6") {
            continue;
        }
        if (is_image_name(name)) {
            left.images.push_back(name);
        } else if (is_hidden_image(name)) {
            left.hidden.push_back(name);
        } else {
            left.other.push_back(name);
        }
    }
    return left;
}

// A TGA file as long as its header says: the 18 bytes, then every pixel.
bool whole_by_its_header(const Bytes& file, int side) {
    if (file.size() < 18) {
        return false;
    }
    const int width = file[12] | file[13] << 8;
    const int height = file[14] | file[15] << 8;
    const int depth = file[16];
    return width == side && height == side && (depth == 24 || depth == 32) &&
           file.size() == 18 + static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(depth / 8);
}

// ---------------------------------------------------------------------------------------
// Without a window: the signal comes while an image is being written.

struct KillCase {
    std::string name;
    int signal;
    bool earlier_images;  // the folder holds files of every image's name, left by an earlier run
    bool hidden_names;
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.name;
}

class KilledWhileWriting : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledWhileWriting, LeavesOnlyWholeImages) {
    const KillCase& c = GetParam();
    const Bytes sprite = line_sprite(big_side, big_frames);
    test::TempDir dir;
    const std::string folder = fs::canonical(dir.path).string();
    test::write_file(dir.file("hero.dc6"), sprite);
    // what an earlier run left: any whole file, as long as each is told from a new image
    auto earlier_image = [](int k) { return Bytes(1000 + static_cast<size_t>(k), static_cast<uint8_t>(k)); };
    if (c.earlier_images) {
        for (int k = 0; k < big_frames; ++k) {
            test::write_file(dir.file(test::image_name(k)), earlier_image(k));
        }
    }

    test::RunSettings settings = signal_settings(false, c.hidden_names);
    bool sent = false;
    settings.watch = [&](int pid) { return signal_while_writing(pid, folder, {c.signal}, sent); };
    test::RunResult r = test::run_cellcut(dir, {"hero.dc6", "-nowindow"}, settings);

    ASSERT_TRUE(sent) << "the run was never stopped while it wrote an image (" << r.describe() << ")";
    EXPECT_EQ(r.signal, c.signal) << r.describe() << "\n" << r.out << r.err;
    const Leftovers left = leftovers(dir.path);
    EXPECT_EQ(left.other, std::vector<std::string>{}) << "the killed run left these";
    // a run killed outright cannot remove the hidden images it was writing (several are
    // written at once)
    if (c.signal == SIGKILL && c.hidden_names) {
        EXPECT_GE(left.hidden.size(), 1u) << "hidden images left: " << ::testing::PrintToString(left.hidden);
        EXPECT_LE(left.hidden.size(), static_cast<size_t>(images_in_flight))
            << "hidden images left: " << ::testing::PrintToString(left.hidden);
    } else {
        EXPECT_EQ(left.hidden.size(), 0u) << "hidden images left: " << ::testing::PrintToString(left.hidden);
    }
    if (c.earlier_images) {
        EXPECT_EQ(left.images.size(), static_cast<size_t>(big_frames)) << "an earlier image was lost";
    } else {
        EXPECT_LT(left.images.size(), static_cast<size_t>(big_frames)) << "the run was not cut short";
    }
    // each image is this run's whole image (undisturbed runs of one frame give them) or
    // the earlier run's whole image
    for (const std::string& name : left.images) {
        const Bytes got = test::read_file(dir.file(name));
        const int k = std::stoi(name.substr(4, 3));
        if (c.earlier_images && got == earlier_image(k)) {
            continue;
        }
        const std::string index = std::to_string(k);
        test::TempDir alone;
        test::write_file(alone.file("hero.dc6"), sprite);
        test::RunResult one =
            test::run_cellcut(alone, {"hero.dc6", "-nowindow", "-from", index, "-to", index}, test::without_display());
        ASSERT_EQ(one.status, 0) << one.describe();
        EXPECT_TRUE(got == test::read_file(alone.file(name))) << name << " is not a whole image";
    }

    // the next run in the folder removes what a run killed outright left, as its writer
    // is gone
    test::RunResult next =
        test::run_cellcut(dir, {"hero.dc6", "-nowindow", "-from", "0", "-to", "0"}, signal_settings(false, c.hidden_names));
    EXPECT_EQ(next.status, 0) << next.describe();
    EXPECT_EQ(leftovers(dir.path).hidden, std::vector<std::string>{}) << "the next run left these";
}

std::vector<KillCase> kill_cases() {
    const std::pair<const char*, int> signals[] = {{"sigint", SIGINT},   {"sigterm", SIGTERM}, {"sighup", SIGHUP},
                                                   {"sigquit", SIGQUIT}, {"sigpipe", SIGPIPE}, {"sigkill", SIGKILL}};
    std::vector<KillCase> cases;
    for (const auto& [name, sig] : signals) {
        for (bool hidden : {false, true}) {
            for (bool earlier : {false, true}) {
                std::string row = std::string(name) + (earlier ? "_over_earlier_images" : "") +
                                  (hidden ? "_through_hidden_names" : "_unnamed");
                cases.push_back(KillCase{row, sig, earlier, hidden});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledWhileWriting, ::testing::ValuesIn(kill_cases()),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// In a window: the signal comes in the frame loop, at the prompt or in the key wait.

enum class Moment {
    frame_loop,  // while an image is written (after `repetition` images)
    anywhere,    // at some moment of the frame loop: drawing, decoding or writing
    prompt,      // as soon as the last image is in place
    key_wait,    // once the prompt shows
};

// What the library's own handler says when it shuts the library down from a signal.
const std::string library_shutdown = "Shutting down Allegro";

// Watches a window run and does what a row asks at its moment; presses the key once the
// prompt shows when asked to (after the signals).
struct WindowWatch {
    WindowWatch(std::string folder_, Moment moment_, int repetition_, int frames_, std::vector<int> signals_,
                bool press_key_after_)
        : folder(std::move(folder_)),
          moment(moment_),
          repetition(repetition_),
          frames(frames_),
          signals(std::move(signals_)),
          press_key_after(press_key_after_) {}

    std::string folder;
    Moment moment;
    int repetition;
    int frames;
    std::vector<int> signals;
    bool press_key_after;

    bool sent = false;
    std::string window;
    int presses = 0;
    test::Clock::time_point next_look = test::Clock::now();

    bool prompt_shows() {
        const std::string& display = test::shared_display().name();
        if (window.empty()) {
            window = test::find_window(display, "cellcut");
        }
        return !window.empty() && test::prompt_visible(test::take_screenshot(display, window));
    }

    void send(int pid) {
        for (int sig : signals) {
            kill(pid, sig);
        }
        sent = true;
    }

    bool operator()(int pid) {
        if (!sent) {
            if (moment == Moment::frame_loop) {
                if (static_cast<int>(leftovers(folder).images.size()) < repetition) {
                    return false;
                }
                bool caught = false;
                signal_while_writing(pid, folder, signals, caught);
                sent = caught;
            } else if (moment == Moment::anywhere) {
                if (leftovers(folder).images.empty()) {
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(3 + 11 * repetition));
                send(pid);
            } else if (moment == Moment::prompt) {
                if (static_cast<int>(leftovers(folder).images.size()) == frames) {
                    send(pid);
                }
            } else if (test::Clock::now() >= next_look) {
                next_look = test::Clock::now() + std::chrono::milliseconds(100);
                if (prompt_shows()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50 * repetition));
                    send(pid);
                }
            }
            return sent && !press_key_after;
        }
        // the signals were sent and the run goes on: its key, once the prompt shows
        if (test::Clock::now() < next_look) {
            return false;
        }
        next_look = test::Clock::now() + std::chrono::milliseconds(300);
        if (presses > 0 || prompt_shows()) {
            test::press_key(test::shared_display().name(), window, presses++);
        }
        return false;
    }
};

struct WindowCase {
    std::string name;
    int signal;
    Moment moment;
    bool hidden_names;
};

void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.name;
}

class SignalledWindowRun : public ::testing::TestWithParam<WindowCase> {};

// The library's own handlers shut it down from the signal: under the key wait the run
// then went on with freed state (a crash), elsewhere it ended with an abort now and
// then, so each row runs a few times.
TEST_P(SignalledWindowRun, EndsByTheSignalLeavingNoPartialImage) {
    const WindowCase& c = GetParam();
    const bool big = c.moment == Moment::frame_loop || c.moment == Moment::anywhere;
    const int side = big ? big_side : small_side;
    const int frames = big ? big_frames : small_frames;
    const Bytes sprite = line_sprite(side, frames);
    for (int repetition = 0; repetition < 6; ++repetition) {
        SCOPED_TRACE("repetition " + std::to_string(repetition));
        test::TempDir dir;
        test::write_file(dir.file("hero.dc6"), sprite);
        test::RunSettings settings = signal_settings(true, c.hidden_names);
        WindowWatch watch(fs::canonical(dir.path).string(), c.moment, repetition, frames, {c.signal}, false);
        settings.watch = std::ref(watch);
        test::RunResult r = test::run_cellcut(dir, {"hero.dc6"}, settings);

        ASSERT_TRUE(watch.sent) << "the signal was never sent (" << r.describe() << ")\n" << r.out << r.err;
        EXPECT_EQ(r.signal, c.signal) << r.describe() << "\n" << r.out << r.err;
        EXPECT_EQ(r.err.find(library_shutdown), std::string::npos) << r.err;
        const Leftovers left = leftovers(dir.path);
        EXPECT_EQ(left.hidden, std::vector<std::string>{});
        EXPECT_EQ(left.other, std::vector<std::string>{});
        if (!big) {
            EXPECT_EQ(left.images.size(), static_cast<size_t>(frames));
        }
        for (const std::string& name : left.images) {
            EXPECT_TRUE(whole_by_its_header(test::read_file(dir.file(name)), side)) << name << " is not whole";
        }
    }
}

std::vector<WindowCase> window_cases() {
    const std::pair<const char*, int> signals[] = {
        {"sigint", SIGINT}, {"sigterm", SIGTERM}, {"sighup", SIGHUP}, {"sigquit", SIGQUIT}};
    std::vector<WindowCase> cases;
    for (const auto& [name, sig] : signals) {
        cases.push_back(WindowCase{std::string(name) + "_in_the_frame_loop_unnamed", sig, Moment::frame_loop, false});
        cases.push_back(
            WindowCase{std::string(name) + "_in_the_frame_loop_through_hidden_names", sig, Moment::frame_loop, true});
        cases.push_back(WindowCase{std::string(name) + "_anywhere_in_the_frame_loop", sig, Moment::anywhere, true});
        cases.push_back(WindowCase{std::string(name) + "_at_the_prompt", sig, Moment::prompt, false});
        cases.push_back(WindowCase{std::string(name) + "_in_the_key_wait", sig, Moment::key_wait, false});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalledWindowRun, ::testing::ValuesIn(window_cases()),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// Started with SIGINT and SIGQUIT ignored: both come, and the run goes on to its end.

struct IgnoredCase {
    const char* name;
    bool window;
    Moment moment;
};

void PrintTo(const IgnoredCase& c, std::ostream* os) {
    *os << c.name;
}

class IgnoredAtStart : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredAtStart, StayIgnoredAndTheRunEndsNormally) {
    const IgnoredCase& c = GetParam();
    const bool big = c.moment == Moment::frame_loop;
    const int side = big ? big_side : small_side;
    const int frames = big ? big_frames : small_frames;
    test::TempDir dir;
    test::write_file(dir.file("hero.dc6"), line_sprite(side, frames));
    // as a script starts a command in the background: the shell ignores both for it
    test::RunSettings settings = signal_settings(c.window, true);
    const std::string folder = fs::canonical(dir.path).string();
    WindowWatch watch(folder, c.moment, 1, frames, {SIGINT, SIGQUIT}, c.window);
    settings.watch = std::ref(watch);
    std::vector<std::string> args{"-c", "trap '' INT QUIT; exec \"$0\" \"$@\"", CELLCUT_BINARY, "hero.dc6"};
    if (!c.window) {
        args.push_back("-nowindow");
    }
    test::RunResult r = test::run_program(test::find_executable("sh"), dir, args, settings);

    ASSERT_TRUE(watch.sent) << "the signals were never sent (" << r.describe() << ")";
    EXPECT_EQ(r.status, 0) << r.describe() << "\n" << r.out << r.err;
    EXPECT_EQ(r.err.find(library_shutdown), std::string::npos) << r.err;
    EXPECT_EQ(r.out, test::shutdown_lines);
    const Leftovers left = leftovers(dir.path);
    EXPECT_EQ(left.images, test::image_names(frames));
    EXPECT_EQ(left.hidden, std::vector<std::string>{});
    EXPECT_EQ(left.other, std::vector<std::string>{});
    for (const std::string& name : left.images) {
        EXPECT_TRUE(whole_by_its_header(test::read_file(dir.file(name)), side)) << name << " is not whole";
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredAtStart,
                         ::testing::Values(IgnoredCase{"without_a_window_while_writing", false, Moment::frame_loop},
                                           IgnoredCase{"in_a_window_while_writing", true, Moment::frame_loop},
                                           IgnoredCase{"in_a_window_in_the_key_wait", true, Moment::key_wait}),
                         [](const ::testing::TestParamInfo<IgnoredCase>& info) { return std::string(info.param.name); });

}  // namespace
