// What the tests of the scripts share: where the source tree is and the processes a
// script may have left behind (the names of the images a run writes come with folders.h).
#pragma once

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "folders.h"

namespace test {

#ifdef CELLCUT_SOURCE_DIR
inline const std::filesystem::path source_dir = CELLCUT_SOURCE_DIR;
#else
// tests/e2e/ of the source tree, from the path the build gives the compiler
inline const std::filesystem::path source_dir =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
#endif

// The processes whose command line mentions `text` (the private temporary folder a
// script was given: its Xvfb has its screen file there).
inline std::vector<std::string> processes_mentioning(const std::string& text) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A process that ends while its command line is read fails the read (ESRCH),
        // which the stream library throws: such a process is gone, and counts no more.
        std::string cmdline;
        try {
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue;
        }
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(text) != std::string::npos) {
            found.push_back(pid + ": " + cmdline);
        }
    }
    return found;
}

}  // namespace test
