// libcellcut as a user gets it: the build installed into a temporary prefix, the files
// that land there, the shared library's symbols and dependencies, and the examples built
// against the install (the C one by the CMake package, and by cellcut.pc both shared and
// static; the Python one through ctypes), each turning the sample sprite into PNG frames
// that hold the very pixels of the tool's own images.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dc6_builder.h"
#include "folders.h"
#include "pictures.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

const std::string examples = CELLCUT_EXAMPLES;

// A program run to its end in `cwd`, with `extra` in its environment; the test fails with
// its standard error unless it ends with status 0. Returns its standard output.
std::string run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = "",
                const std::vector<std::string>& extra = {}) {
    const test::ProcessResult r =
        test::run_process(test::find_executable(program), args, test::child_environment("", extra),
                          test::Clock::now() + std::chrono::seconds(300), cwd);
    EXPECT_EQ(r.status, 0) << test::process_failure(program + " " + (args.empty() ? "" : args[0]), r);
    return r.out;
}

class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<test::TempDir>();
        prefix_ = dir_->file("prefix");
        run(CELLCUT_CMAKE, {"--install", CELLCUT_BUILD_DIR, "--prefix", prefix_});
        libdir_ = prefix_ + "/" + CELLCUT_LIBDIR;
        // the tool's own images of the sample, which every example must give as PNG
        const std::string tool = dir_->file("tool");
        fs::create_directory(tool);
        fs::copy_file(examples + "/hero.dc6", tool + "/hero.dc6");
        fs::copy_file(examples + "/hero.pal", tool + "/hero.pal");
        run(CELLCUT_TOOL, {"hero.dc6", "-pal", "hero.pal", "-nowindow"}, tool);
        for (const fs::path& tga : test::files_in(tool, ".tga")) {
            tool_images_.push_back(test::read_tga(test::read_file(tga.string())).picture);
        }
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // Runs an example's command line (the sample sprite, its palette and a fresh folder
    // added) and checks what it wrote against the tool's images.
    static void check_example(const std::string& name, std::vector<std::string> command,
                              const std::vector<std::string>& extra_env = {}) {
        const std::string out = dir_->file(name);
        fs::create_directory(out);
        const std::string program = command.front();
        command.erase(command.begin());
        command.insert(command.end(), {examples + "/hero.dc6", examples + "/hero.pal", out});
        run(program, command, "", extra_env);
        const std::vector<fs::path> pngs = test::files_in(out, ".png");
        ASSERT_FALSE(tool_images_.empty());
        ASSERT_EQ(pngs.size(), tool_images_.size()) << name;
        for (size_t i = 0; i < pngs.size(); ++i) {
            const test::Image png = test::read_with_pil(pngs[i].string());
            EXPECT_EQ(png.width, tool_images_[i].width) << pngs[i];
            EXPECT_EQ(png.height, tool_images_[i].height) << pngs[i];
            EXPECT_TRUE(png.rgba == tool_images_[i].rgba) << pngs[i] << " differs from the tool's image";
        }
    }

    static std::vector<std::string> words(const std::string& text) {
        std::istringstream in(text);
        std::vector<std::string> out;
        for (std::string w; in >> w;) {
            out.push_back(w);
        }
        return out;
    }

    static std::unique_ptr<test::TempDir> dir_;
    static std::string prefix_;
    static std::string libdir_;
    static std::vector<test::Image> tool_images_;
};

std::unique_ptr<test::TempDir> Installed::dir_;
std::string Installed::prefix_;
std::string Installed::libdir_;
std::vector<test::Image> Installed::tool_images_;

TEST_F(Installed, PutsTheHeaderBothLibrariesAndThePackageFilesInPlace) {
    for (const std::string& file :
         {prefix_ + "/include/cellcut/cellcut.h", libdir_ + "/libcellcut.a", libdir_ + "/libcellcut.so",
          libdir_ + "/libcellcut.so.1", libdir_ + "/pkgconfig/cellcut.pc", libdir_ + "/cmake/cellcut/cellcutConfig.cmake",
          libdir_ + "/cmake/cellcut/cellcutConfigVersion.cmake", libdir_ + "/cmake/cellcut/cellcutTargets.cmake"}) {
        EXPECT_TRUE(fs::exists(file)) << file;
    }
    // cellcut.pc names the prefix it lies in, wherever that is
    const std::vector<std::string> env = {"PKG_CONFIG_PATH=" + libdir_ + "/pkgconfig"};
    const std::string cflags = run("pkg-config", {"--cflags", "cellcut"}, "", env);
    EXPECT_EQ(fs::canonical(words(cflags).at(0).substr(2)), fs::canonical(prefix_ + "/include")) << cflags;
    EXPECT_EQ(words(run("pkg-config", {"--modversion", "cellcut"}, "", env)).at(0), "1.0.0");
}

TEST_F(Installed, SharedLibraryExportsTheInterfaceAloneAndNeedsNoFormatLibrary) {
    const std::string library = libdir_ + "/libcellcut.so.1";
    const std::vector<std::string> symbols = words(run("nm", {"-D", "--defined-only", "--format=just-symbols", library}));
    ASSERT_FALSE(symbols.empty());
    bool has_open = false;
    for (const std::string& s : symbols) {
        EXPECT_EQ(s.rfind("cellcut_", 0), 0u) << s << " is exported";
        has_open = has_open || s == "cellcut_open_memory";
    }
    EXPECT_TRUE(has_open);
    const std::string dynamic = run("readelf", {"-d", library});
    for (const char* name : {"liballeg", "libspng", "libgif", "libimagequant", "libxxhash"}) {
        EXPECT_EQ(dynamic.find(name), std::string::npos) << name << " needed:\n" << dynamic;
    }
    EXPECT_NE(dynamic.find("(SONAME)"), std::string::npos);
    EXPECT_NE(dynamic.find("libcellcut.so.1"), std::string::npos);
}

TEST_F(Installed, CExampleBuiltByTheCMakePackageSharedAndStatic) {
    for (const char* linked : {"OFF", "ON"}) {
        const std::string build = dir_->file(std::string("cmake-example-static-") + linked);
        run(CELLCUT_CMAKE, {"-S", examples + "/frames_to_png", "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix_,
                            "-DCMAKE_BUILD_TYPE=Release", std::string("-DFRAMES_TO_PNG_STATIC=") + linked});
        run(CELLCUT_CMAKE, {"--build", build});
        const bool shared = run("readelf", {"-d", build + "/frames_to_png"}).find("libcellcut.so.1") != std::string::npos;
        EXPECT_EQ(shared, std::string(linked) == "OFF");
        check_example(std::string("cmake-frames-static-") + linked, {build + "/frames_to_png"});
    }
}

TEST_F(Installed, CExampleBuiltByPkgConfigSharedAndStatic) {
    const std::vector<std::string> env = {"PKG_CONFIG_PATH=" + libdir_ + "/pkgconfig"};
    const std::vector<std::string> cflags = words(run("pkg-config", {"--cflags", "cellcut", "spng"}, "", env));
    const std::vector<std::string> libs = words(run("pkg-config", {"--libs", "cellcut", "spng"}, "", env));
    const std::string source = examples + "/frames_to_png/frames_to_png.c";

    std::vector<std::string> shared = {"-std=c99", "-Wall", "-Wextra", "-Werror", source, "-o",
                                       dir_->file("frames_shared"), "-Wl,-rpath," + libdir_};
    shared.insert(shared.end(), cflags.begin(), cflags.end());
    shared.insert(shared.end(), libs.begin(), libs.end());
    run("cc", shared);
    EXPECT_NE(run("readelf", {"-d", dir_->file("frames_shared")}).find("libcellcut.so.1"), std::string::npos);
    check_example("shared-frames", {dir_->file("frames_shared")});

    // the static library with what cellcut.pc says it needs besides
    const std::vector<std::string> private_libs =
        words(run("pkg-config", {"--libs-only-other", "--libs-only-l", "--static", "cellcut"}, "", env));
    std::vector<std::string> fixed = {"-std=c99", source, "-o", dir_->file("frames_static"), libdir_ + "/libcellcut.a"};
    fixed.insert(fixed.begin() + 1, cflags.begin(), cflags.end());
    for (const std::string& l : private_libs) {
        if (l != "-lcellcut") {
            fixed.push_back(l);
        }
    }
    fixed.push_back("-lspng");
    run("cc", fixed);
    EXPECT_EQ(run("readelf", {"-d", dir_->file("frames_static")}).find("libcellcut"), std::string::npos);
    check_example("static-frames", {dir_->file("frames_static")});
}

TEST_F(Installed, PythonExampleThroughCtypes) {
    check_example("python-frames", {"python3", "-I", examples + "/frames_to_png/frames_to_png.py", "--library",
                                    libdir_ + "/libcellcut.so.1"});
}

}  // namespace
