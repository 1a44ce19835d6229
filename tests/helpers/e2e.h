// End-to-end test support: runs the real cellcut binary in a folder of its own under a
// virtual X display shared by the tests of one program, answers its closing prompt,
// captures what it prints and takes screenshots of the window; the lines every run of
// the tool has, and the inputs built in code (fixtures.h).
#pragma once

#include <string>
#include <vector>

#include "dc6_builder.h"
#include "display.h"
#include "fixtures.h"
#include "folders.h"

namespace test {

// The display shared by every test of the program: started on first use and stopped
// when the tests are over. Throws std::runtime_error when it cannot be started.
VirtualDisplay& shared_display();

// Runs `program` as run_on_display does, in `dir`, on the shared display (or none, as
// the settings say). A run that did not go as planned fails the test. Throws
// std::runtime_error when the program cannot be started or the display cannot be had.
RunResult run_program(const std::string& program, const TempDir& dir, const std::vector<std::string>& args,
                      const RunSettings& settings = {});

// Whether the tests, and so the programs of this build, run under AddressSanitizer or
// ThreadSanitizer, whose reservations take more address space than any limit of it that
// a test sets leaves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool sanitized_build = true;
#else
inline constexpr bool sanitized_build = false;
#endif
#else
inline constexpr bool sanitized_build = false;
#endif

// Settings for a run with no DISPLAY at all: nothing to answer, no window to find.
inline RunSettings without_display() {
    RunSettings settings;
    settings.display = DisplayMode::none;
    settings.answer_prompt = false;
    return settings;
}

// Runs `script` with /bin/sh in `dir`, its arguments `args` ($1 ...), in a mount
// namespace of its own (unshare -m, with a user namespace of its own unless the tests run
// as root), so that a file system it mounts is seen by it alone and gone with it. No
// display. A status other than 0 from unshare or the script is the run's; a script that
// mounts should exit with a status of its own when its mount fails.
RunResult run_in_mount_namespace(const TempDir& dir, const std::string& script, const std::vector<std::string>& args);

// run_in_mount_namespace with a disk of its own: a tmpfs mounted with `options` ("size=64k")
// on the folder "disk" of `dir` (made here), which the script, started in `dir`, finds as
// "$d". When it cannot be mounted the run ends with a status other than 0, and
// no_disk_of_its_own gives the line to skip the test with.
RunResult run_on_own_disk(const TempDir& dir, const std::string& options, const std::string& script,
                          const std::vector<std::string>& args);
std::string no_disk_of_its_own(const RunResult& run);

#ifdef CELLCUT_BINARY
// The cellcut of this build, by the path the build system gives.
inline RunResult run_cellcut(const TempDir& dir, const std::vector<std::string>& args,
                             const RunSettings& settings = {}) {
    return run_program(CELLCUT_BINARY, dir, args, settings);
}
#endif

// What a window run prints when no window can be opened: the failure line, then the
// hint about converting without one.
inline constexpr const char* no_mode_lines =
    "can't select a 640 x 480 truecolor graphic mode (24 or 32 bits depth)\n"
    "to convert without a window (no display needed), add -nowindow\n";

// What a window run says on standard error once its last image is written.
inline constexpr const char* key_wait_line =
    "cellcut: the last frame is done: press a key in the cellcut window to quit (with -nowindow it converts without "
    "a window and without a key)\n";

// The seven lines the tool prints while it shuts down after the prompt.
inline constexpr const char* shutdown_lines =
    "close body_f ...ok\n"
    "close skill_f ...ok\n"
    "destroy_bitmap box ...ok\n"
    "free.block_ptr ...ok\n"
    "free body.dc6blockheader ...ok\n"
    "free skill.block_ptr ...ok\n"
    "free skill.dc6blockheader ...ok\n";

}  // namespace test
