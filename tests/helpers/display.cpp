// The Xvfb server, screenshots and key presses through xdotool and ImageMagick, and runs
// of a program whose closing prompt is answered: what the end-to-end tests and the
// scripts' window runs share. Every wait is bounded; nothing here can hang a caller.
// Failures are thrown, never reported through a test framework.
#include "display.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "folders.h"

namespace test {

Rgba Screenshot::window_pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= window_width || y >= window_height) {
        throw std::out_of_range("window pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                ") outside a " + std::to_string(window_width) + " x " +
                                std::to_string(window_height) + " window");
    }
    return screen.at(window_x + x, window_y + y);
}

Image Screenshot::window() const {
    return screen.crop(window_x, window_y, window_width, window_height);
}

std::string RunResult::describe() const {
    if (signal != 0) {
        return "killed by signal " + std::to_string(signal);
    }
    if (status < 0) {
        return "did not end";
    }
    return "exit status " + std::to_string(status);
}

namespace {

// A helper tool gets this long for one call, and never longer than the run it serves.
constexpr auto tool_time = std::chrono::seconds(10);

// Where the closing prompt's text lies in the window: 8-pixel glyphs from (10, 460).
constexpr int prompt_x = 10;
constexpr int prompt_y = 460;
constexpr int prompt_w = 470;
constexpr int prompt_h = 8;
// The prompt's glyphs light about 1250 pixels; fewer than this means it is not drawn yet.
constexpr int prompt_min_white = 400;

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Runs an ImageMagick or X tool on `display` to its end, at most until `deadline`.
ProcessResult run_tool(const std::string& tool, const std::vector<std::string>& args, const std::string& display,
                       Clock::time_point deadline) {
    return run_process(find_executable(tool), args, child_environment(display), deadline);
}

Clock::time_point tool_deadline(Clock::time_point overall) {
    return std::min(overall, Clock::now() + tool_time);
}

// Parses a binary PPM (P6, maximum value 255) into RGBA with alpha 255.
Image parse_ppm(const std::string& data) {
    std::istringstream in(data);
    std::string magic;
    int width = 0;
    int height = 0;
    int maxval = 0;
    in >> magic >> width >> height >> maxval;
    if (!in || magic != "P6" || maxval != 255 || width <= 0 || height <= 0) {
        throw std::runtime_error("screenshot is not an 8-bit PPM picture");
    }
    in.get();  // the single blank after the header
    size_t start = static_cast<size_t>(in.tellg());
    size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (data.size() - start < pixels * 3) {
        throw std::runtime_error("screenshot holds fewer pixels than its header says");
    }
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(pixels * 4);
    for (size_t k = 0; k < pixels; ++k) {
        image.rgba[4 * k] = static_cast<uint8_t>(data[start + 3 * k]);
        image.rgba[4 * k + 1] = static_cast<uint8_t>(data[start + 3 * k + 1]);
        image.rgba[4 * k + 2] = static_cast<uint8_t>(data[start + 3 * k + 2]);
        image.rgba[4 * k + 3] = 255;
    }
    return image;
}

Screenshot screenshot_until(const std::string& display, const std::string& window_id, Clock::time_point deadline) {
    Screenshot shot;
    if (!window_id.empty()) {
        // without a window manager the window sits where the program created it;
        // xdotool reports that position on the root
        ProcessResult geometry =
            run_tool("xdotool", {"getwindowgeometry", "--shell", window_id}, display, tool_deadline(deadline));
        if (geometry.status != 0) {
            throw std::runtime_error(process_failure("xdotool getwindowgeometry", geometry));
        }
        std::istringstream lines(geometry.out);
        for (std::string line; std::getline(lines, line);) {
            auto eq = line.find('=');
            if (eq == std::string::npos) {
                continue;
            }
            std::string key = line.substr(0, eq);
            int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X") {
                shot.window_x = value;
            } else if (key == "Y") {
                shot.window_y = value;
            } else if (key == "WIDTH") {
                shot.window_width = value;
            } else if (key == "HEIGHT") {
                shot.window_height = value;
            }
        }
    }
    ProcessResult grab = run_tool("import", {"-display", display, "-window", "root", "-depth", "8", "ppm:-"},
                                     display, tool_deadline(deadline));
    if (grab.status != 0) {
        throw std::runtime_error(process_failure("import -window root", grab));
    }
    shot.screen = parse_ppm(grab.out);
    return shot;
}

std::string regex_quote(const std::string& text) {
    std::string quoted = "^";
    for (char c : text) {
        if (std::strchr(".[]{}()\\*+?|^$", c)) {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "$";
}

// The first window of that name, or "".
std::string find_window_until(const std::string& display, const std::string& name, Clock::time_point deadline) {
    ProcessResult found =
        run_tool("xdotool", {"search", "--name", regex_quote(name)}, display, tool_deadline(deadline));
    if (found.status != 0) {
        return "";
    }
    std::istringstream ids(found.out);
    std::string first;
    ids >> first;
    return first;
}

bool display_in_use(int number) {
    struct stat st;
    std::string n = std::to_string(number);
    // a server that failed to start may remove the lock of the one that owns the
    // number, so the socket counts as well
    return lstat(("/tmp/.X" + n + "-lock").c_str(), &st) == 0 ||
           lstat(("/tmp/.X11-unix/X" + n).c_str(), &st) == 0;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void press_key_until(const std::string& display, const std::string& window, int attempt,
                     Clock::time_point deadline) {
    // without a window manager the focus follows the pointer, so the pointer is moved in
    // before the typed key
    std::vector<std::string> args;
    if (attempt % 2 == 0) {
        args = {"key", "--window", window, "space"};
    } else {
        args = {"mousemove", "--window", window, "320", "240", "key", "space"};
    }
    run_tool("xdotool", args, display, tool_deadline(deadline));
}

// Reads from `fd` until a whole line has come, the stream ends or `deadline` passes.
std::string read_line_until(int fd, Clock::time_point deadline) {
    std::string said;
    fcntl(fd, F_SETFL, O_NONBLOCK);
    while (said.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        poll(&ready, 1, 50);
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            said.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            break;
        }
    }
    return said;
}

}  // namespace

VirtualDisplay::VirtualDisplay() {
    // test programs run side by side: each starts its search somewhere else
    int number = 200 + static_cast<int>(getpid() % 600);
    std::string failures;
    for (int attempt = 0; attempt < 8; ++attempt, ++number) {
        while (display_in_use(number)) {
            ++number;
        }
        std::string display = ":" + std::to_string(number);
        char log_name[] = "/tmp/cellcut-xvfb-XXXXXX";
        int log_fd = mkstemp(log_name);
        if (log_fd < 0) {
            throw std::runtime_error(errno_text("mkstemp"));
        }
        log_fd = above_stdio(log_fd);
        Pipe ready;
        std::unique_ptr<Process> server;
        try {
            ready = make_pipe();
            Process::Options options;
            options.env = child_environment("");
            options.stdout_fd = log_fd;
            options.stderr_fd = log_fd;
            options.extra_fd = ready.write;
            options.death_signal = SIGTERM;
            // -displayfd: the server writes its number on descriptor 3 once it accepts
            // clients; -noreset: it does not reset each time its last client leaves
            server = std::make_unique<Process>(
                find_executable("Xvfb"),
                std::vector<std::string>{display, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
                                         "-displayfd", "3"},
                options);
        } catch (...) {
            close(log_fd);
            unlink(log_name);
            close_fd(ready.read);
            close_fd(ready.write);
            throw;
        }
        close(log_fd);
        close_fd(ready.write);

        std::string said = read_line_until(ready.read, Clock::now() + std::chrono::seconds(15));
        close_fd(ready.read);
        std::string log = file_text(log_name);
        unlink(log_name);

        bool up = said.find('\n') != std::string::npos && server->running();
        if (up) {
            ProcessResult check =
                run_tool("xdpyinfo", {"-display", display}, display, Clock::now() + std::chrono::seconds(10));
            up = check.status == 0 && server->running();
        }
        if (up) {
            server_ = std::move(server);
            name_ = display;
            return;
        }
        server->kill();
        failures += "Xvfb " + display + ": " + (log.empty() ? "no answer\n" : log);
    }
    throw std::runtime_error("could not start Xvfb:\n" + failures);
}

VirtualDisplay::~VirtualDisplay() {
    if (server_) {
        // SIGTERM lets the server remove its lock file and socket
        server_->stop(std::chrono::seconds(5));
    }
}

Screenshot take_screenshot(const std::string& display, const std::string& window_id) {
    return screenshot_until(display, window_id, Clock::now() + tool_time);
}

bool prompt_visible(const Screenshot& shot) {
    if (shot.window_width < prompt_x + prompt_w || shot.window_height < prompt_y + prompt_h) {
        return false;
    }
    Image strip = shot.screen.crop(shot.window_x + prompt_x, shot.window_y + prompt_y, prompt_w, prompt_h);
    return strip.count(Rgba{255, 255, 255, 255}, 0, 0, strip.width, strip.height) >= prompt_min_white;
}

std::string find_window(const std::string& display, const std::string& name) {
    return find_window_until(display, name, Clock::now() + tool_time);
}

void press_key(const std::string& display, const std::string& window, int attempt) {
    press_key_until(display, window, attempt, Clock::now() + tool_time);
}

namespace {

// Finds the window, waits for the prompt and presses keys, one short step per call.
struct PromptAnswerer {
    std::string display;
    std::string program;
    bool want_screenshot = false;
    bool press_early = false;
    Clock::time_point deadline;

    std::string window;
    int white_seen = 0;
    int presses = 0;
    Clock::time_point next_try = Clock::now();

    void step(RunResult& result) {
        if (Clock::now() < next_try) {
            return;
        }
        if (window.empty()) {
            // Allegro titles its window with the executable's name and sets no
            // _NET_WM_PID, so the name is what finds it
            window = find_window_until(display, std::filesystem::path(program).filename().string(), deadline);
            result.window_seen = !window.empty();
            next_try = Clock::now() + std::chrono::milliseconds(100);
        } else if (!result.prompt_seen && !press_early) {
            Screenshot shot = screenshot_until(display, window, deadline);
            if (prompt_visible(shot)) {
                result.prompt_seen = true;
                if (want_screenshot) {
                    // a second look, so that nothing drawn just before the prompt is missed
                    Screenshot again = screenshot_until(display, window, deadline);
                    result.prompt_shot = prompt_visible(again) ? again : shot;
                }
            } else {
                Image strip =
                    shot.screen.crop(shot.window_x + prompt_x, shot.window_y + prompt_y, prompt_w, prompt_h);
                white_seen = strip.count(Rgba{255, 255, 255, 255}, 0, 0, strip.width, strip.height);
                next_try = Clock::now() + std::chrono::milliseconds(100);
            }
        } else {
            // the two ways of pressing take turns until the program exits
            press_key_until(display, window, presses, deadline);
            ++presses;
            next_try = Clock::now() + std::chrono::milliseconds(300);
        }
    }

    std::string progress(const RunResult& result) const {
        std::string text = std::string("window ") + (result.window_seen ? "found" : "not found") + ", prompt ";
        if (result.prompt_seen) {
            return text + "seen, " + std::to_string(presses) + " key presses sent";
        }
        return text + "not seen (" + std::to_string(white_seen) + " white pixels where it goes)";
    }
};

}  // namespace

RunResult run_on_display(const std::string& display, const std::string& program, const std::string& dir,
                         const std::vector<std::string>& args, const RunSettings& settings) {
    bool with_display = !display.empty();
    std::vector<std::string> before = names_in(dir);

    Process::Options options;
    options.env = child_environment(display, settings.extra_env);
    options.cwd = dir;
    options.limits = settings.limits;
    auto deadline = Clock::now() + std::chrono::seconds(settings.timeout_seconds);
    Process child(program, args, options);

    RunResult result;
    PromptAnswerer answerer;
    answerer.display = display;
    answerer.program = settings.window_name.empty() ? program : settings.window_name;
    answerer.want_screenshot = settings.screenshot;
    answerer.press_early = settings.press_early;
    answerer.deadline = deadline;
    bool answering = with_display && settings.answer_prompt;
    bool watching = static_cast<bool>(settings.watch);
    for (;;) {
        if (Clock::now() >= deadline) {
            child.kill();
            result.error = std::filesystem::path(program).filename().string() + " did not end within " +
                           std::to_string(settings.timeout_seconds) + " s and was killed";
            if (answering) {
                result.error += " (" + answerer.progress(result) + ")";
            }
            result.error += child.out().empty() ? "; nothing on standard output"
                                                : "; standard output so far:\n" + child.out();
            break;
        }
        if (!child.running(std::chrono::milliseconds(watching ? 1 : 20))) {
            break;
        }
        if (watching && settings.watch(child.pid())) {
            watching = false;
        }
        if (answering) {
            try {
                answerer.step(result);
            } catch (const std::runtime_error&) {
                // a helper cut short by the run's own time-out is reported as that
                if (Clock::now() < deadline) {
                    throw;
                }
            }
        }
    }

    // the rest of the output, up to the end of both streams
    child.drain(Clock::now() + std::chrono::seconds(2));
    result.out = child.out();
    result.err = child.err();
    if (result.error.empty()) {
        result.status = child.status();
        result.signal = child.signal();
    }
    result.files = names_in(dir);
    std::set<std::string> old(before.begin(), before.end());
    for (const std::string& name : result.files) {
        if (!old.count(name)) {
            result.created.push_back(name);
        }
    }
    return result;
}

}  // namespace test
