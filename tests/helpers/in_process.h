// What the tests that call the library's functions in-process share: a call's status with
// what it printed, a DC6 file opened and read, a working folder for the length of a test,
// and block headers and boxes compared whole, so that a failure shows every field.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>

#include "cellcut.h"

namespace test {

// A call's status and everything it printed on standard output.
struct Printed {
    int status = -1;
    std::string out;
};

// Runs `call` (returning the status) with standard output captured.
template <typename Call>
Printed capture_stdout(Call&& call) {
    testing::internal::CaptureStdout();
    int status = call();
    std::fflush(stdout);
    return Printed{status, testing::internal::GetCapturedStdout()};
}

// A call's status and everything it printed on standard output and standard error.
struct Said {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `call` (returning the status) with standard output and standard error captured.
template <typename Call>
Said capture_output(Call&& call) {
    testing::internal::CaptureStderr();
    Printed printed = capture_stdout(call);
    std::fflush(stderr);
    return Said{printed.status, printed.out, testing::internal::GetCapturedStderr()};
}

// read_dc6_file and read_frame_data as the tool calls them: what they give as the reason
// said (say_refusal), and their status.
inline int read_and_say(std::FILE* file, dc6_file& record, const dump_sink& dump = {}) {
    refusal why;
    const int status = read_dc6_file(file, record, why, dump);
    say_refusal(why);
    return status;
}
inline int read_frame_and_say(std::FILE* file, dc6_file& record, int32_t i, std::vector<unsigned char>& data) {
    refusal why;
    const int status = read_frame_data(file, record, i, data, why);
    say_refusal(why);
    return status;
}

// Opens the file at `path` as `opened` (closing the file it held) and reads it into
// `record`, named `name`, with read_dc6_file as the tool reads it (its dump on standard
// output when `options` has "-v", verbose_dump): its status and what it printed. A file that
// cannot be opened fails the test and gives status -1.
inline Said open_and_read(const std::string& path, const std::string& name, dc6_file& record, std::FILE*& opened,
                          const run_options& options = run_options{}) {
    if (opened) {
        std::fclose(opened);
    }
    opened = std::fopen(path.c_str(), "rb");
    if (!opened) {
        ADD_FAILURE() << "cannot open " << path;
        return Said{};
    }
    record.name = name;
    return capture_output([&] { return read_and_say(opened, record, verbose_dump(options)); });
}

// Makes `path` the working folder while it lives, and the one before it again after.
// Throws std::filesystem::filesystem_error when the first change fails.
class InFolder {
public:
    explicit InFolder(const std::filesystem::path& path) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~InFolder() {
        std::error_code failed;
        std::filesystem::current_path(previous_, failed);
        if (failed) {
            ADD_FAILURE() << "cannot return to " << previous_ << ": " << failed.message();
        }
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace test

// Found by argument-dependent lookup, so they live beside the records themselves.
inline bool operator==(const dc6_block_header& a, const dc6_block_header& b) {
    return a.unknown1 == b.unknown1 && a.width == b.width && a.height == b.height && a.offset_x == b.offset_x &&
           a.offset_y == b.offset_y && a.unknown2 == b.unknown2 && a.next_block == b.next_block &&
           a.length == b.length;
}

inline void PrintTo(const dc6_block_header& h, std::ostream* os) {
    *os << "{unknown1 " << h.unknown1 << ", width " << h.width << ", height " << h.height << ", offset_x "
        << h.offset_x << ", offset_y " << h.offset_y << ", unknown2 " << h.unknown2 << ", next_block "
        << h.next_block << ", length " << h.length << "}";
}

inline bool operator==(const struct frame_box& a, const struct frame_box& b) {
    return a.width == b.width && a.height == b.height && a.min_x == b.min_x && a.min_y == b.min_y &&
           a.max_x == b.max_x && a.max_y == b.max_y;
}

inline void PrintTo(const struct frame_box& f, std::ostream* os) {
    *os << "{" << f.width << " x " << f.height << ", x " << f.min_x << " to " << f.max_x << ", y " << f.min_y
        << " to " << f.max_y << "}";
}
