// The TGA writer on memory bitmaps: every file is byte for byte what the library's
// save_bitmap writes for the same bitmap (both channel layouts the library uses, 24 and
// 32 bits, with and without alpha, sizes from 1 x 1 to the format's widest line and
// images written in pieces), bitmaps the format cannot hold are refused, and the file is
// put in place whole or not at all, whatever lies under its name. The program runs twice:
// as it is, and with CELLCUT_TEST_NO_TMPFILE set, so that every image goes through its
// hidden name.
#include "cellcut.h"

#include "dc6_builder.h"
#include "folders.h"
#include "memory_bitmaps.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<uint8_t>;

// The channel shifts of the library's pixel layout, set for one test and put back after.
struct Layout {
    int r;
    int g;
    int b;
    int a;
};

// Memory bitmaps without a window: red in the lowest byte.
constexpr Layout memory_layout{0, 8, 16, 24};
// A window on an X server of 24 bits: blue in the lowest byte, as TGA stores it.
constexpr Layout window_layout{16, 8, 0, 24};

class ShiftsFor {
public:
    explicit ShiftsFor(Layout l)
        : saved_{_rgb_r_shift_32, _rgb_g_shift_32, _rgb_b_shift_32, _rgb_a_shift_32},
          saved_24_{_rgb_r_shift_24, _rgb_g_shift_24, _rgb_b_shift_24, 0} {
        set(l, {l.r, l.g, l.b, 0});
    }
    ~ShiftsFor() { set(saved_, saved_24_); }
    ShiftsFor(const ShiftsFor&) = delete;
    ShiftsFor& operator=(const ShiftsFor&) = delete;

private:
    static void set(Layout l32, Layout l24) {
        _rgb_r_shift_32 = l32.r;
        _rgb_g_shift_32 = l32.g;
        _rgb_b_shift_32 = l32.b;
        _rgb_a_shift_32 = l32.a;
        _rgb_r_shift_24 = l24.r;
        _rgb_g_shift_24 = l24.g;
        _rgb_b_shift_24 = l24.b;
    }
    Layout saved_;
    Layout saved_24_;
};

struct BitmapDeleter {
    void operator()(BITMAP* b) const {
        if (b) {
            destroy_bitmap(b);
        }
    }
};
using Bitmap = std::unique_ptr<BITMAP, BitmapDeleter>;

// The alpha of pixel (x, y) in a picture.
using AlphaRule = std::function<int(int x, int y, int w, int h)>;

int opaque(int, int, int, int) {
    return 255;
}
int transparent(int, int, int, int) {
    return 0;
}
// What a composed box holds: opaque frame pixels on a background of alpha 0.
int some_drawn(int x, int y, int, int) {
    return (x * 7 + y * 3) % 5 == 0 ? 255 : 0;
}
// Every alpha value, so that none is lost or altered.
int every_alpha(int x, int y, int w, int) {
    return (y * w + x) % 256;
}
// One faint pixel in the top-left corner: the last one the file stores (lines go
// bottom up), so the library's search for alpha has to look at every pixel.
int alpha_in_the_last_pixel_stored(int x, int y, int, int) {
    return x == 0 && y == 0 ? 1 : 0;
}

Bitmap make_picture(int depth, int w, int h, const AlphaRule& alpha) {
    Bitmap bitmap(create_bitmap_ex(depth, w, h));
    if (!bitmap) {
        return bitmap;
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int r = (x * 37 + y) % 256;
            int g = (y * 53 + 11) % 256;
            int b = (x ^ y) % 256;
            putpixel(bitmap.get(), x, y,
                     depth == 32 ? makeacol32(r, g, b, alpha(x, y, w, h)) : makecol_depth(depth, r, g, b));
        }
    }
    return bitmap;
}

struct TgaCase {
    const char* name;
    int depth;
    int width;
    int height;
    AlphaRule alpha;
    Layout layout;
};

void PrintTo(const TgaCase& c, std::ostream* os) {
    *os << c.name;
}

class TgaWriter : public testing::TestWithParam<TgaCase> {
protected:
    test::TempDir dir;
};

TEST_P(TgaWriter, WritesTheBytesOfTheLibrary) {
    const TgaCase& c = GetParam();
    ShiftsFor shifts(c.layout);
    Bitmap bitmap = make_picture(c.depth, c.width, c.height, c.alpha);
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(save_bitmap(dir.file("library.tga").c_str(), bitmap.get(), nullptr), 0);
    const bytes library = test::read_file(dir.file("library.tga"));
    ASSERT_EQ(library.size(), 18 + static_cast<size_t>(c.width) * c.height * (c.depth / 8)) << "the library's file";

    ASSERT_EQ(write_tga(dir.file("out-000.tga").c_str(), bitmap.get()), 0);
    const bytes own = test::read_file(dir.file("out-000.tga"));
    ASSERT_EQ(own.size(), library.size());
    auto first = std::mismatch(own.begin(), own.end(), library.begin());
    EXPECT_TRUE(first.first == own.end()) << "first difference at byte " << (first.first - own.begin());

    std::vector<unsigned char> in_memory;
    ASSERT_TRUE(encode_tga(bitmap.get(), in_memory));
    EXPECT_TRUE(bytes(in_memory.begin(), in_memory.end()) == library) << "encode_tga";

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"library.tga", "out-000.tga"})) << "nothing is left beside the image";
}

INSTANTIATE_TEST_SUITE_P(
    Bitmaps, TgaWriter,
    testing::Values(
        TgaCase{"one_pixel_opaque", 32, 1, 1, opaque, memory_layout},
        TgaCase{"one_pixel_transparent", 32, 1, 1, transparent, memory_layout},
        TgaCase{"odd_width_3_without_alpha", 32, 3, 2, transparent, memory_layout},
        TgaCase{"odd_width_7_with_drawn_pixels", 32, 7, 5, some_drawn, memory_layout},
        TgaCase{"odd_width_257_every_alpha", 32, 257, 3, every_alpha, memory_layout},
        TgaCase{"all_transparent_box", 32, 11, 21, transparent, memory_layout},
        TgaCase{"all_opaque_box", 32, 11, 21, opaque, memory_layout},
        TgaCase{"alpha_only_in_the_last_pixel_stored", 32, 9, 4, alpha_in_the_last_pixel_stored, memory_layout},
        TgaCase{"window_layout_one_pixel", 32, 1, 1, opaque, window_layout},
        TgaCase{"window_layout_odd_width_with_drawn_pixels", 32, 13, 7, some_drawn, window_layout},
        TgaCase{"window_layout_all_transparent", 32, 5, 5, transparent, window_layout},
        TgaCase{"other_layout_every_alpha", 32, 17, 3, every_alpha, Layout{24, 16, 8, 0}},
        TgaCase{"bits_24_one_pixel", 24, 1, 1, opaque, memory_layout},
        TgaCase{"bits_24_odd_width", 24, 5, 3, opaque, memory_layout},
        TgaCase{"bits_24_odd_width_257", 24, 257, 2, opaque, memory_layout},
        TgaCase{"bits_24_window_layout", 24, 7, 3, opaque, window_layout},
        // more than the 8 MiB written in one piece: the file is written in several
        TgaCase{"in_pieces_with_drawn_pixels", 32, 1601, 1400, some_drawn, memory_layout},
        TgaCase{"in_pieces_window_layout", 32, 1601, 1400, every_alpha, window_layout},
        TgaCase{"bits_24_in_pieces", 24, 2001, 1500, opaque, memory_layout},
        TgaCase{"widest_line_the_format_holds", 32, 65535, 1, some_drawn, memory_layout}),
    [](const testing::TestParamInfo<TgaCase>& info) { return info.param.name; });

// Bitmaps the format (as the library writes it) cannot hold are refused, and nothing is
// written: the library would write a 65536-pixel side as 0 in the header, and depths
// that the render phase never selects are not written at all.
TEST(TgaWriterRefusal, FormatsItCannotHoldWriteNothing) {
    struct Refused {
        const char* name;
        int depth;
        int width;
        int height;
    };
    const Refused cases[] = {
        {"side_of_65536", 32, 65536, 1},
        {"height_of_65536", 32, 1, 65536},
        {"bits_16", 16, 3, 2},
        {"bits_15", 15, 3, 2},
        {"bits_8", 8, 3, 2},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        Bitmap bitmap = make_picture(c.depth, c.width, c.height, opaque);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(write_tga(dir.file("out-000.tga").c_str(), bitmap.get()), EINVAL);
        std::vector<unsigned char> in_memory;
        EXPECT_FALSE(encode_tga(bitmap.get(), in_memory));
        EXPECT_TRUE(fs::is_empty(dir.path));
    }
}

// ---- what lies under the image's name ----

struct PlaceCase {
    const char* name;
    std::function<void(const test::TempDir&)> before;  // prepares the folder
    const char* image;                                  // the name written, in the folder
    int status;                                         // 0, or the reason
    std::vector<std::string> after;                     // every name in the folder then
    bool image_written;                                 // the image holds the new bytes
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}


std::string partial_of(const std::string& image) {
    return "." + image + "." + std::to_string(getpid());
}

class TgaPlace : public testing::TestWithParam<PlaceCase> {};

TEST_P(TgaPlace, PutsTheWholeFileUnderItsNameOrNothing) {
    const PlaceCase& c = GetParam();
    test::TempDir dir;
    c.before(dir);
    Bitmap bitmap = make_picture(32, 5, 3, some_drawn);
    ASSERT_TRUE(bitmap);
    std::vector<unsigned char> expected;
    ASSERT_TRUE(encode_tga(bitmap.get(), expected));

    EXPECT_EQ(write_tga(dir.file(c.image).c_str(), bitmap.get()), c.status) << std::strerror(c.status);
    EXPECT_EQ(test::names_below(dir.path), c.after);
    if (c.image_written) {
        EXPECT_TRUE(test::read_file(dir.file(c.image)) == bytes(expected.begin(), expected.end()));
        struct stat info;
        ASSERT_EQ(lstat(dir.file(c.image).c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, TgaPlace,
    testing::Values(
        PlaceCase{"fresh_folder", [](const test::TempDir&) {}, "out-000.tga", 0, {"out-000.tga"}, true},
        // an older image, longer than the new one: replaced whole, no tail is left
        PlaceCase{"older_longer_image",
                  [](const test::TempDir& d) { test::write_file(d.file("out-000.tga"), bytes(5000, 0xAB)); },
                  "out-000.tga", 0, {"out-000.tga"}, true},
        // the hidden file of a killed run that had this process's number: its writer
        // is gone, so it is taken over
        PlaceCase{"partial_file_of_a_killed_run",
                  [](const test::TempDir& d) {
                      test::write_file(d.file("out-000.tga"), bytes(10, 1));
                      test::write_file(d.file(partial_of("out-000.tga")), bytes(7, 2));
                  },
                  "out-000.tga", 0, {"out-000.tga"}, true},
        // a link under the name is replaced; the file it leads to is left alone
        PlaceCase{"symbolic_link_under_the_name",
                  [](const test::TempDir& d) {
                      test::write_file(d.file("kept.bin"), bytes(3, 9));
                      fs::create_symlink("kept.bin", d.file("out-000.tga"));
                  },
                  "out-000.tga", 0, {"kept.bin", "out-000.tga"}, true},
        PlaceCase{"in_a_folder_below", [](const test::TempDir& d) { fs::create_directory(d.file("sub")); },
                  "sub/out-000.tga", 0, {"sub", "sub/out-000.tga"}, true},
        // failures: nothing is left, what was there stays
        PlaceCase{"folder_under_the_name",
                  [](const test::TempDir& d) {
                      fs::create_directory(d.file("out-000.tga"));
                      test::write_file(d.file("out-000.tga/inside"), bytes(4, 4));
                  },
                  "out-000.tga", EISDIR, {"out-000.tga", "out-000.tga/inside"}, false},
        PlaceCase{"missing_folder", [](const test::TempDir&) {}, "none/out-000.tga", ENOENT, {}, false}),
    [](const testing::TestParamInfo<PlaceCase>& info) { return info.param.name; });

}  // namespace
