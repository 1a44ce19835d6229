// Every DC6 input kept because it once made the tool or a fuzz target fail, taken through
// the library's calls as the library's fuzz target takes them: each call draws what the
// rules draw.
#include "api_checks.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::string> kept_inputs() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(CELLCUT_REGRESSIONS_DIR)) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dc6") == 0) {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Replay, EveryKeptInputDrawsThroughTheLibraryAsTheRulesDraw) {
    const std::vector<std::string> names = kept_inputs();
    ASSERT_FALSE(names.empty()) << "no kept inputs in " << CELLCUT_REGRESSIONS_DIR;
    for (const std::string& name : names) {
        std::ifstream in(std::string(CELLCUT_REGRESSIONS_DIR) + "/" + name, std::ios::binary);
        ASSERT_TRUE(in) << name;
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(fuzzing::check_library(bytes.data(), bytes.size()), "") << name;
    }
}

}  // namespace
