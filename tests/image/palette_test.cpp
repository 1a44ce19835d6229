// The palette loader on files written in the test: the blue, green, red order, files
// shorter or longer than 768 bytes, the lines it prints, a missing file and no file.
#include "cellcut.h"

#include "dc6_builder.h"
#include "in_process.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

using LoadResult = test::Printed;

LoadResult load(run_context& run, const std::string& name) {
    run.options.palette_name = name.c_str();
    LoadResult r = test::capture_stdout([&] { return load_palette(run); });
    run.options.palette_name = nullptr;
    return r;
}

// A marker in every entry, so that what the loader leaves alone can be told apart.
void mark_palette(run_context& run) {
    for (palette_entry& c : run.palette) {
        c = palette_entry{1, 2, 3, 0x5A};
    }
}

class Palette : public testing::Test {
protected:
    test::TempDir dir;
    run_context run;
};

TEST_F(Palette, FirstTripletIsBlueGreenRed) {
    std::string name = dir.file("red.pal");
    bytes file(768, 0);
    file[2] = 255;
    test::write_file(name, file);
    LoadResult r = load(run, name);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "opening palette : " + name + "\n");
    EXPECT_EQ(run.palette[0].r, 255);
    EXPECT_EQ(run.palette[0].g, 0);
    EXPECT_EQ(run.palette[0].b, 0);
}

// File byte j holds (j * 7 + 3) mod 251, which is never 255; a byte the file does not
// have reads as 255. Entry k takes bytes 3k, 3k + 1, 3k + 2 as blue, green and red, and
// its spare byte is never written.
struct SizeCase {
    const char* name;
    size_t size;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class PaletteSize : public testing::TestWithParam<SizeCase> {
protected:
    test::TempDir dir;
    run_context run;
};

TEST_P(PaletteSize, FillsEveryEntryAnd255WhereTheFileEnds) {
    const SizeCase& c = GetParam();
    bytes file(c.size);
    for (size_t j = 0; j < file.size(); ++j) {
        file[j] = static_cast<uint8_t>((j * 7 + 3) % 251);
    }
    std::string name = dir.file("colours.pal");
    test::write_file(name, file);
    mark_palette(run);
    LoadResult r = load(run, name);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "opening palette : " + name + "\n");
    auto byte = [&](size_t j) { return j < c.size ? static_cast<int>((j * 7 + 3) % 251) : 255; };
    for (size_t k = 0; k < 256; ++k) {
        SCOPED_TRACE("entry " + std::to_string(k));
        EXPECT_EQ(run.palette[k].b, byte(3 * k));
        EXPECT_EQ(run.palette[k].g, byte(3 * k + 1));
        EXPECT_EQ(run.palette[k].r, byte(3 * k + 2));
        EXPECT_EQ(run.palette[k].filler, 0x5A);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PaletteSize,
                         testing::Values(SizeCase{"whole", 768}, SizeCase{"one_byte_short", 767},
                                         SizeCase{"cut_inside_entry_100", 301}, SizeCase{"empty", 0},
                                         SizeCase{"longer", 1000}),
                         [](const testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

// Of a 767-byte file, the last entry gets its blue and green and a red of 255.
TEST_F(Palette, FileOfOneByteShortGivesTheLastEntryARedOf255) {
    std::string name = dir.file("short.pal");
    bytes file(767, 0);
    file[765] = 40;
    file[766] = 50;
    test::write_file(name, file);
    EXPECT_EQ(load(run, name).status, 0);
    EXPECT_EQ(run.palette[255].b, 40);
    EXPECT_EQ(run.palette[255].g, 50);
    EXPECT_EQ(run.palette[255].r, 255);
    EXPECT_EQ(run.palette[254].r, 0);
}

TEST_F(Palette, MissingFileSaysSoAndLeavesThePaletteBlack) {
    std::string name = dir.file("missing.pal");
    LoadResult r = load(run, name);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "can't open palette : " + name + "\n");
    for (size_t k = 0; k < 256; ++k) {
        EXPECT_TRUE(run.palette[k].r == 0 && run.palette[k].g == 0 && run.palette[k].b == 0 && run.palette[k].filler == 0)
            << "entry " << k;
    }
}

// A folder of that name cannot be read as a palette either: its line and status 1, and
// the palette keeps what it held.
TEST_F(Palette, FolderInsteadOfAFileIsNotLoaded) {
    mark_palette(run);
    LoadResult r = load(run, dir.path);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "can't open palette : " + dir.path + "\n");
    EXPECT_EQ(run.palette[0].r, 1);
    EXPECT_EQ(run.palette[255].b, 3);
}

TEST_F(Palette, NoNameLoadsNothingAndPrintsNothing) {
    mark_palette(run);
    LoadResult r = test::capture_stdout([&] { return load_palette(run); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    for (size_t k = 0; k < 256; ++k) {
        EXPECT_TRUE(run.palette[k].r == 1 && run.palette[k].g == 2 && run.palette[k].b == 3 && run.palette[k].filler == 0x5A)
            << "entry " << k;
    }
}

}  // namespace
