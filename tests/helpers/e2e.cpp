// End-to-end test support: the virtual display shared by the tests of one program, and
// runs whose failures (a time-out, a screenshot that could not be taken) fail the test.
#include "e2e.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace test {

namespace {

std::unique_ptr<VirtualDisplay>& display_slot() {
    static std::unique_ptr<VirtualDisplay> display;
    return display;
}

std::string& display_failure() {
    static std::string failure;
    return failure;
}

// Stops the shared display once every test has run.
class DisplayEnvironment : public ::testing::Environment {
public:
    void TearDown() override { display_slot().reset(); }
};

[[maybe_unused]] ::testing::Environment* const display_environment =
    ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

}  // namespace

VirtualDisplay& shared_display() {
    if (!display_slot()) {
        // one failed start is enough: every later test reports it without trying again
        if (!display_failure().empty()) {
            throw std::runtime_error(display_failure());
        }
        try {
            display_slot() = std::make_unique<VirtualDisplay>();
        } catch (const std::exception& e) {
            display_failure() = e.what();
            throw;
        }
    }
    return *display_slot();
}

RunResult run_program(const std::string& program, const TempDir& dir, const std::vector<std::string>& args,
                      const RunSettings& settings) {
    std::string display = settings.display == DisplayMode::virtual_display ? shared_display().name() : "";
    RunResult result = run_on_display(display, program, dir.path, args, settings);
    if (!result.error.empty()) {
        ADD_FAILURE() << result.error;
    }
    return result;
}

RunResult run_in_mount_namespace(const TempDir& dir, const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> words{"-m"};
    if (geteuid() != 0) {
        words.push_back("-r");
    }
    words.insert(words.end(), {"/bin/sh", "-c", script, "sh"});
    words.insert(words.end(), args.begin(), args.end());
    return run_program("/usr/bin/unshare", dir, words, without_display());
}

RunResult run_on_own_disk(const TempDir& dir, const std::string& options, const std::string& script,
                          const std::vector<std::string>& args) {
    std::filesystem::create_directory(dir.file("disk"));
    return run_in_mount_namespace(
        dir, "d=$PWD/disk\nmount -t tmpfs -o " + options + " tmpfs \"$d\" || exit 90\n" + script, args);
}

std::string no_disk_of_its_own(const RunResult& run) {
    return "no file system of its own could be mounted here (" + run.describe() + "): " + run.err;
}

}  // namespace test
