// Opening the window module: the module of this build gives its table; a file that is
// none, or a shared object without the table, gives no table and says why, naming it.
#include <gtest/gtest.h>

#include <string>

#include "cellcut.h"
#include "dc6_builder.h"
#include "window_module.h"

namespace {

struct OpenCase {
    const char* name;
    std::string path;
    const char* said;  // part of what the error says
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

class OpenWindowModule : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenWindowModule, GivesNoTableAndSaysWhy) {
    const OpenCase& c = GetParam();
    test::TempDir dir;
    std::string path = c.path;
    if (path.empty()) {
        path = dir.file(CELLCUT_WINDOW_FILE);
        test::write_file(path, std::vector<uint8_t>(4096, 'x'));  // long enough to be read as a header
    }
    std::string error;
    EXPECT_EQ(open_window_module(path.c_str(), error), nullptr);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
}

INSTANTIATE_TEST_SUITE_P(
    Files, OpenWindowModule,
    testing::Values(OpenCase{"missing", "/nonexistent/cellcut-window.so", "No such file"},
                    OpenCase{"not_an_object", "", "invalid ELF header"},
                    OpenCase{"another_shared_object", CELLCUT_OTHER_LIBRARY, "not the window module of this build"}),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST(OpenWindowModule, TheBuildsModuleGivesItsTable) {
    std::string error;
    const cellcut_window_table* table = open_window_module(CELLCUT_WINDOW_MODULE, error);
    ASSERT_NE(table, nullptr) << error;
    EXPECT_EQ(table->abi, CELLCUT_WINDOW_ABI);
    for (const void* f : {reinterpret_cast<const void*>(table->start), reinterpret_cast<const void*>(table->compose),
                          reinterpret_cast<const void*>(table->box_lines), reinterpret_cast<const void*>(table->wait_for_key)}) {
        EXPECT_NE(f, nullptr);
    }
}

}  // namespace
