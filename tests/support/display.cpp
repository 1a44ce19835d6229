// Child processes with explicit argument lists and environments (never a shell), the
// Xvfb server, screenshots and key presses through xdotool and ImageMagick: what the
// end-to-end tests and the scripts' window runs share. Every wait is bounded; nothing
// here can hang a caller. Failures are thrown, never reported through a test framework.
#include "display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test {

bool operator==(const Rgba& left, const Rgba& right) {
    return left.r == right.r && left.g == right.g && left.b == right.b && left.a == right.a;
}

bool operator!=(const Rgba& left, const Rgba& right) {
    return !(left == right);
}

std::ostream& operator<<(std::ostream& out, const Rgba& pixel) {
    return out << "(" << int{pixel.r} << ", " << int{pixel.g} << ", " << int{pixel.b} << ", alpha "
               << int{pixel.a} << ")";
}

Rgba Image::at(int x, int y) const {
    if (!contains(x, y)) {
        throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") outside a " +
                                std::to_string(width) + " x " + std::to_string(height) + " picture");
    }
    size_t k = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return Rgba{rgba[k], rgba[k + 1], rgba[k + 2], rgba[k + 3]};
}

Image Image::crop(int x, int y, int w, int h) const {
    int x0 = std::clamp(x, 0, width);
    int y0 = std::clamp(y, 0, height);
    int x1 = std::clamp(x + std::max(w, 0), x0, width);
    int y1 = std::clamp(y + std::max(h, 0), y0, height);
    Image part;
    part.width = x1 - x0;
    part.height = y1 - y0;
    part.rgba.reserve(static_cast<size_t>(part.width) * static_cast<size_t>(part.height) * 4);
    for (int row = y0; row < y1; ++row) {
        auto first = rgba.begin() + (static_cast<ptrdiff_t>(row) * width + x0) * 4;
        part.rgba.insert(part.rgba.end(), first, first + static_cast<ptrdiff_t>(part.width) * 4);
    }
    return part;
}

int Image::count(const Rgba& colour, int x, int y, int w, int h) const {
    Image part = crop(x, y, w, h);
    int n = 0;
    for (size_t k = 0; k + 3 < part.rgba.size(); k += 4) {
        if (Rgba{part.rgba[k], part.rgba[k + 1], part.rgba[k + 2], part.rgba[k + 3]} == colour) {
            ++n;
        }
    }
    return n;
}

void write_ppm(const Image& image, const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    for (size_t k = 0; k + 3 < image.rgba.size(); k += 4) {
        out.write(reinterpret_cast<const char*>(&image.rgba[k]), 3);
    }
}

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

using Clock = std::chrono::steady_clock;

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

// A descriptor out of the way of 0 to 3, which the child's dup2 calls overwrite: a test
// program started without standard input could otherwise get 0 back from pipe().
int above_stdio(int fd) {
    if (fd >= 10 || fd < 0) {
        return fd;
    }
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    if (moved < 0) {
        throw std::runtime_error(errno_text("fcntl"));
    }
    return moved;
}

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(errno_text("pipe"));
    }
    return Pipe{above_stdio(fds[0]), above_stdio(fds[1])};
}

void close_fd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// The ImageMagick and X tools of the system: a name is looked up in /usr/bin first,
// where the distribution puts them, so that a wrapper of the same name elsewhere on
// PATH is not taken; then along PATH.
std::string find_executable(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    std::vector<std::string> dirs{"/usr/bin"};
    const char* path = std::getenv("PATH");
    std::stringstream entries(path ? path : "/usr/local/bin:/bin");
    for (std::string dir; std::getline(entries, dir, ':');) {
        if (!dir.empty()) {
            dirs.push_back(dir);
        }
    }
    for (const std::string& dir : dirs) {
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    throw std::runtime_error(name + " is not installed (looked in /usr/bin and along PATH)");
}

// The environment every child gets: PATH and HOME, the sanitizers' options, the given
// DISPLAY (none when empty) and the extra NAME=VALUE entries.
std::vector<std::string> child_environment(const std::string& display, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env;
    const char* path = std::getenv("PATH");
    env.push_back(std::string("PATH=") + (path ? path : "/usr/local/bin:/usr/bin:/bin"));
    const char* home = std::getenv("HOME");
    env.push_back(std::string("HOME=") + (home ? home : "/tmp"));
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    if (!display.empty()) {
        env.push_back("DISPLAY=" + display);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

struct SpawnRequest {
    std::string program;  // a path
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string cwd;          // empty: stay where the test program is
    int stderr_fd = -1;       // -1: a pipe, read into Child::err_fd
    int extra_fd = -1;        // handed to the child as descriptor 3 when not -1
    int death_signal = SIGKILL;  // what the child gets if the test program dies first
    std::vector<std::pair<int, uint64_t>> limits;  // setrlimit in the child
};

struct Child {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

// fork and execve, everything prepared before the fork. The child is the leader of a
// process group of its own, has stdin from /dev/null and dies with the test program.
// Throws std::runtime_error when the program cannot be executed.
Child spawn(SpawnRequest request) {
    std::vector<std::string> argv_strings{request.program};
    argv_strings.insert(argv_strings.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv = c_strings(argv_strings);
    std::vector<char*> envp = c_strings(request.env);
    const char* cwd = request.cwd.empty() ? nullptr : request.cwd.c_str();

    int null_fd = above_stdio(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_fd < 0) {
        throw std::runtime_error(errno_text("/dev/null"));
    }
    Pipe out = make_pipe();
    Pipe err{-1, request.stderr_fd};
    if (request.stderr_fd < 0) {
        err = make_pipe();
    }
    Pipe exec_status = make_pipe();
    pid_t parent = getpid();
    std::vector<std::pair<int, rlimit>> limits;
    for (const auto& [resource, value] : request.limits) {
        limits.push_back({resource, rlimit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)}});
    }

    pid_t pid = fork();
    if (pid < 0) {
        std::string why = errno_text("fork");
        for (int* fd : {&null_fd, &out.read, &out.write, &exec_status.read, &exec_status.write}) {
            close_fd(*fd);
        }
        if (request.stderr_fd < 0) {
            close_fd(err.read);
            close_fd(err.write);
        }
        throw std::runtime_error(why);
    }
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, request.death_signal);
        if (getppid() != parent) {
            _exit(127);
        }
        for (const auto& [resource, limit] : limits) {
            if (setrlimit(resource, &limit) != 0) {
                int e = errno;
                (void)!write(exec_status.write, &e, sizeof e);
                _exit(127);
            }
        }
        if (dup2(null_fd, 0) < 0 || dup2(out.write, 1) < 0 || dup2(err.write, 2) < 0 ||
            (request.extra_fd >= 0 && dup2(request.extra_fd, 3) < 0) || (cwd && chdir(cwd) != 0)) {
            int e = errno;
            (void)!write(exec_status.write, &e, sizeof e);
            _exit(127);
        }
        execve(argv[0], argv.data(), envp.data());
        int e = errno;
        (void)!write(exec_status.write, &e, sizeof e);
        _exit(127);
    }

    close_fd(null_fd);
    close_fd(out.write);
    if (request.stderr_fd < 0) {
        close_fd(err.write);
    }
    close_fd(exec_status.write);
    int child_errno = 0;
    ssize_t got;
    do {
        got = read(exec_status.read, &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    close_fd(exec_status.read);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        close_fd(out.read);
        close_fd(err.read);
        waitpid(pid, nullptr, 0);
        throw std::runtime_error("cannot run " + request.program + ": " + std::strerror(child_errno));
    }
    fcntl(out.read, F_SETFL, O_NONBLOCK);
    if (err.read >= 0) {
        fcntl(err.read, F_SETFL, O_NONBLOCK);
    }
    return Child{pid, out.read, err.read};
}

// Reads what is there; closes the descriptor at the end of the stream.
void drain(int& fd, std::string& into) {
    char buf[65536];
    while (fd >= 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            close_fd(fd);
        } else if (errno == EINTR) {
            continue;
        } else {
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                close_fd(fd);
            }
            return;
        }
    }
}

// Waits up to `wait` for output on the open descriptors and reads it.
void pump(int& out_fd, std::string& out, int& err_fd, std::string& err, std::chrono::milliseconds wait) {
    pollfd fds[2];
    nfds_t n = 0;
    for (int fd : {out_fd, err_fd}) {
        if (fd >= 0) {
            fds[n++] = pollfd{fd, POLLIN, 0};
        }
    }
    if (n == 0) {
        std::this_thread::sleep_for(wait);
        return;
    }
    poll(fds, n, static_cast<int>(std::max<long long>(wait.count(), 0)));
    drain(out_fd, out);
    drain(err_fd, err);
}

// Kills the child's whole process group and reaps it.
void kill_child(pid_t pid, int* wait_status) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, wait_status, 0) < 0 && errno == EINTR) {
    }
}

struct CommandResult {
    int status = -1;  // exit status; -1 after a signal or the time-out
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs a helper tool to its end, at most until `deadline`, collecting its output.
CommandResult run_command(const std::string& tool, const std::vector<std::string>& args,
                          const std::string& display, Clock::time_point deadline) {
    SpawnRequest request;
    request.program = find_executable(tool);
    request.args = args;
    request.env = child_environment(display);
    Child child = spawn(request);
    CommandResult result;
    int wait_status = 0;
    bool ended = false;
    while (!ended) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            kill_child(child.pid, &wait_status);
            result.timed_out = true;
            break;
        }
        pump(child.out_fd, result.out, child.err_fd, result.err, std::min(left, std::chrono::milliseconds(50)));
        if (child.out_fd < 0 && child.err_fd < 0) {
            // both streams ended: the tool has ended or is about to
            pid_t done = waitpid(child.pid, &wait_status, WNOHANG);
            ended = done == child.pid;
        }
    }
    close_fd(child.out_fd);
    close_fd(child.err_fd);
    if (!result.timed_out && WIFEXITED(wait_status)) {
        result.status = WEXITSTATUS(wait_status);
    }
    return result;
}

Clock::time_point tool_deadline(Clock::time_point overall) {
    return std::min(overall, Clock::now() + tool_time);
}

std::string tool_failure(const std::string& what, const CommandResult& r) {
    std::string text = what + (r.timed_out ? " timed out" : " failed with status " + std::to_string(r.status));
    if (!r.err.empty()) {
        text += ": " + r.err;
    }
    return text;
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
        CommandResult geometry =
            run_command("xdotool", {"getwindowgeometry", "--shell", window_id}, display, tool_deadline(deadline));
        if (geometry.status != 0) {
            throw std::runtime_error(tool_failure("xdotool getwindowgeometry", geometry));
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
    CommandResult grab = run_command("import", {"-display", display, "-window", "root", "-depth", "8", "ppm:-"},
                                     display, tool_deadline(deadline));
    if (grab.status != 0) {
        throw std::runtime_error(tool_failure("import -window root", grab));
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

// The first window named after the program, or "".
std::string find_window(const std::string& display, const std::string& program, Clock::time_point deadline) {
    // Allegro titles its window with the executable's name and sets no _NET_WM_PID,
    // so the name is what finds it
    std::string name = std::filesystem::path(program).filename().string();
    CommandResult found =
        run_command("xdotool", {"search", "--name", regex_quote(name)}, display, tool_deadline(deadline));
    if (found.status != 0) {
        return "";
    }
    std::istringstream ids(found.out);
    std::string first;
    ids >> first;
    return first;
}

std::vector<std::string> folder_names(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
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
        Pipe ready = make_pipe();
        SpawnRequest request;
        request.program = find_executable("Xvfb");
        // -displayfd: the server writes its number on descriptor 3 once it accepts
        // clients; -noreset: it does not reset each time its last client leaves
        request.args = {display, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset", "-displayfd", "3"};
        request.env = child_environment("");
        request.stderr_fd = log_fd;
        request.extra_fd = ready.write;
        request.death_signal = SIGTERM;
        Child child;
        try {
            child = spawn(request);
        } catch (...) {
            close(log_fd);
            unlink(log_name);
            close_fd(ready.read);
            close_fd(ready.write);
            throw;
        }
        close(log_fd);
        close_fd(ready.write);
        close_fd(child.out_fd);

        std::string said;
        auto deadline = Clock::now() + std::chrono::seconds(15);
        int dummy = -1;
        fcntl(ready.read, F_SETFL, O_NONBLOCK);
        while (ready.read >= 0 && said.find('\n') == std::string::npos && Clock::now() < deadline) {
            pump(ready.read, said, dummy, said, std::chrono::milliseconds(50));
        }
        close_fd(ready.read);
        std::string log = file_text(log_name);
        unlink(log_name);

        bool up = said.find('\n') != std::string::npos && waitpid(child.pid, nullptr, WNOHANG) == 0;
        if (up) {
            CommandResult check = run_command("xdpyinfo", {"-display", display}, display,
                                              Clock::now() + std::chrono::seconds(10));
            up = check.status == 0 && waitpid(child.pid, nullptr, WNOHANG) == 0;
        }
        if (up) {
            pid_ = child.pid;
            name_ = display;
            return;
        }
        kill_child(child.pid, nullptr);
        failures += "Xvfb " + display + ": " + (log.empty() ? "no answer\n" : log);
    }
    throw std::runtime_error("could not start Xvfb:\n" + failures);
}

VirtualDisplay::~VirtualDisplay() {
    if (pid_ <= 0) {
        return;
    }
    // SIGTERM lets the server remove its lock file and socket
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill_child(pid_, nullptr);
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

Image read_image(const std::string& path) {
    // a leading "./" keeps ImageMagick from taking "name:" as a format prefix; [0] is
    // the first picture of the file
    std::string source = (path.empty() || path[0] == '/' ? path : "./" + path) + "[0]";
    auto deadline = Clock::now() + tool_time;
    CommandResult size = run_command("identify", {"-format", "%w %h", source}, "", deadline);
    if (size.status != 0) {
        throw std::runtime_error(tool_failure("identify " + path, size));
    }
    Image image;
    std::istringstream dims(size.out);
    dims >> image.width >> image.height;
    if (!dims || image.width <= 0 || image.height <= 0) {
        throw std::runtime_error("identify " + path + " gave no size: " + size.out);
    }
    // ImageMagick 6 keeps a TGA's bottom-up line order as an orientation label and writes
    // raw pixels in stored order unless told to apply it.
    CommandResult pixels = run_command("convert", {source, "-auto-orient", "-depth", "8", "rgba:-"}, "", deadline);
    if (pixels.status != 0) {
        throw std::runtime_error(tool_failure("convert " + path, pixels));
    }
    size_t expected = static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4;
    if (pixels.out.size() != expected) {
        throw std::runtime_error("convert " + path + " gave " + std::to_string(pixels.out.size()) +
                                 " bytes for a " + std::to_string(image.width) + " x " +
                                 std::to_string(image.height) + " picture");
    }
    image.rgba.assign(pixels.out.begin(), pixels.out.end());
    return image;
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
            window = find_window(display, program, deadline);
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
            // Allegro takes a key sent straight to its window (XSendEvent), and one typed
            // through XTEST while the focus is on the window. Without a window manager
            // the focus follows the pointer, so the pointer is moved in first. The two
            // ways take turns until the program exits.
            std::vector<std::string> key_args;
            if (presses % 2 == 0) {
                key_args = {"key", "--window", window, "space"};
            } else {
                key_args = {"mousemove", "--window", window, "320", "240", "key", "space"};
            }
            run_command("xdotool", key_args, display, tool_deadline(deadline));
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
    std::vector<std::string> before = folder_names(dir);

    SpawnRequest request;
    request.program = program;
    request.args = args;
    request.env = child_environment(display, settings.extra_env);
    request.cwd = dir;
    request.limits = settings.limits;
    auto deadline = Clock::now() + std::chrono::seconds(settings.timeout_seconds);
    Child child = spawn(request);

    RunResult result;
    PromptAnswerer answerer;
    answerer.display = display;
    answerer.program = settings.window_name.empty() ? program : settings.window_name;
    answerer.want_screenshot = settings.screenshot;
    answerer.press_early = settings.press_early;
    answerer.deadline = deadline;
    bool answering = with_display && settings.answer_prompt;
    bool watching = static_cast<bool>(settings.watch);
    int wait_status = 0;
    try {
        for (;;) {
            if (Clock::now() >= deadline) {
                kill_child(child.pid, &wait_status);
                result.error = std::filesystem::path(program).filename().string() + " did not end within " +
                               std::to_string(settings.timeout_seconds) + " s and was killed";
                if (answering) {
                    result.error += " (" + answerer.progress(result) + ")";
                }
                result.error += result.out.empty() ? "; nothing on standard output"
                                                   : "; standard output so far:\n" + result.out;
                break;
            }
            pump(child.out_fd, result.out, child.err_fd, result.err, std::chrono::milliseconds(watching ? 1 : 20));
            if (waitpid(child.pid, &wait_status, WNOHANG) == child.pid) {
                break;
            }
            if (watching && settings.watch(child.pid)) {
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
    } catch (...) {
        kill_child(child.pid, nullptr);
        close_fd(child.out_fd);
        close_fd(child.err_fd);
        throw;
    }

    // the rest of the output, up to the end of both streams
    auto drain_until = Clock::now() + std::chrono::seconds(2);
    while ((child.out_fd >= 0 || child.err_fd >= 0) && Clock::now() < drain_until) {
        pump(child.out_fd, result.out, child.err_fd, result.err, std::chrono::milliseconds(50));
    }
    close_fd(child.out_fd);
    close_fd(child.err_fd);

    if (result.error.empty() && WIFEXITED(wait_status)) {
        result.status = WEXITSTATUS(wait_status);
    } else if (result.error.empty() && WIFSIGNALED(wait_status)) {
        result.signal = WTERMSIG(wait_status);
    }
    result.files = folder_names(dir);
    std::set<std::string> old(before.begin(), before.end());
    for (const std::string& name : result.files) {
        if (!old.count(name)) {
            result.created.push_back(name);
        }
    }
    return result;
}

}  // namespace test
