// The Xvfb server, screenshots of the window, key presses and answers to the tool's
// closing prompt, over the child processes of process.h: what the end-to-end tests and
// the scripts' window runs share. Screenshots are read through ImageMagick, never through
// cellcut's own code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pictures.h"
#include "process.h"

namespace test {

// The whole virtual screen, and where the tool's window sits on it.
struct Screenshot {
    Image screen;
    int window_x = 0;
    int window_y = 0;
    int window_width = 0;
    int window_height = 0;

    // A pixel in window coordinates; throws std::out_of_range outside the window.
    Rgba window_pixel(int x, int y) const;
    // The window's part of the screen.
    Image window() const;
};

// An Xvfb server on a display number no other server uses. Throws std::runtime_error
// when no server could be started. Stops the server when destroyed.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // The value for DISPLAY, ":N".
    const std::string& name() const { return name_; }

private:
    std::unique_ptr<Process> server_;
    std::string name_;
};

// Screenshot of the whole screen of `display`, with the window `window_id` located on it
// (no window when empty). Throws std::runtime_error when ImageMagick fails.
Screenshot take_screenshot(const std::string& display, const std::string& window_id);

// True when the closing prompt's white text shows at (10, 460) of the window.
bool prompt_visible(const Screenshot& shot);

// The first window on `display` whose name is exactly `name`, or "" when there is none.
// Throws std::runtime_error when xdotool cannot be run.
std::string find_window(const std::string& display, const std::string& name);

// Presses the space key in the window. Allegro takes a key sent straight to its window
// (XSendEvent), and one typed through XTEST while the focus is on the window; the two
// ways take turns from one attempt to the next, so that a caller that keeps pressing
// until the program exits reaches it either way.
void press_key(const std::string& display, const std::string& window, int attempt);

enum class DisplayMode {
    virtual_display,  // DISPLAY names the shared Xvfb server
    none,             // no DISPLAY in the environment at all
};

struct RunSettings {
    DisplayMode display = DisplayMode::virtual_display;
    // Press a key once the closing prompt shows, and keep pressing until the tool exits.
    bool answer_prompt = true;
    // Press the key from the moment the window shows, without looking for the prompt
    // first: the library keeps a key that arrives early and reads it at the prompt. For
    // timed runs, which screenshots would disturb.
    bool press_early = false;
    // Keep a screenshot taken while the prompt waits (in RunResult::prompt_shot).
    bool screenshot = false;
    // Everything, the tool's exit included, must be over by then; the tool is killed
    // and the run counts as failed when it is not.
    int timeout_seconds = 30;
    // Resource limits the program runs under (setrlimit in the child, soft and hard
    // limit alike): {RLIMIT_AS, 64 << 20} and the like.
    std::vector<std::pair<int, uint64_t>> limits;
    // Called about every millisecond while the program runs, with its process id, until
    // it returns true: a test that does something to the running program (stops it,
    // sends it a signal) does it from here.
    std::function<bool(int pid)> watch;
    // NAME=VALUE entries added to the child's environment.
    std::vector<std::string> extra_env;
    // The name of the window to answer; empty: the program's file name, which is what
    // the library names its window after.
    std::string window_name;
};

struct RunResult {
    // The exit status, or -1 when the tool did not exit by itself (see signal).
    int status = -1;
    // The signal that ended the tool, or 0.
    int signal = 0;
    // Everything the tool wrote on standard output, and on standard error.
    std::string out;
    std::string err;
    // The names in the folder after the run, sorted, and those of them that were not
    // there before it.
    std::vector<std::string> files;
    std::vector<std::string> created;
    // Whether the tool's window was found and whether its closing prompt showed.
    bool window_seen = false;
    bool prompt_seen = false;
    // The screen while the prompt waited, when RunSettings::screenshot asked for it.
    std::optional<Screenshot> prompt_shot;
    // Empty when the run went as planned; otherwise what went wrong (a time-out, a
    // screenshot that could not be taken). The test has been failed then.
    std::string error;

    // "exit status N" or "killed by signal N", for messages.
    std::string describe() const;
};

// Runs `program` with `args` in `dir` on `display` (no display at all when empty; the
// settings' display mode is not looked at): stdin from /dev/null, an environment of PATH,
// HOME, DISPLAY, the sanitizers' option variables when they are set and the settings'
// extra entries, nothing else. Answers the closing prompt when asked to. Never returns
// before the program has ended: it is killed at the time-out, and RunResult::error says
// so. Throws std::runtime_error when the program cannot be started.
RunResult run_on_display(const std::string& display, const std::string& program, const std::string& dir,
                         const std::vector<std::string>& args, const RunSettings& settings = {});

}  // namespace test
