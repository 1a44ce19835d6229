// Every way the TGA writer has of swapping red and blue in a line of 32-bit pixels, run
// on lines of widths that leave every possible tail after the four- and eight-pixel
// steps: each must give the file's blue, green, red, alpha bytes for every pixel and
// write nothing past the line. A variant this processor cannot run is skipped, saying so.
#include "cellcut.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

const std::vector<tga_swap_variant>& variants() {
    static const std::vector<tga_swap_variant> all = tga_swap_variants();
    return all;
}

class SwapVariant : public testing::TestWithParam<std::string> {};

TEST_P(SwapVariant, GivesBlueGreenRedAlphaOnEveryWidth) {
    const tga_swap_variant* variant = nullptr;
    for (const tga_swap_variant& v : variants()) {
        if (GetParam() == v.name) {
            variant = &v;
        }
    }
    ASSERT_NE(variant, nullptr) << "the writer lists no variant " << GetParam();
    if (variant->missing) {
        GTEST_SKIP() << variant->name << ": " << variant->missing;
    }
    ASSERT_NE(variant->swap_line, nullptr);

    constexpr unsigned char untouched = 0xA5;
    constexpr std::size_t guard = 64;
    for (int width : {1, 3, 4, 5, 7, 8, 9, 16, 17, 31}) {
        SCOPED_TRACE("width " + std::to_string(width));
        // The line is exactly `width` pixels long, so that a read past it shows under the
        // address sanitizer; every byte differs, so that a byte taken from the wrong place shows.
        std::vector<uint32_t> line(static_cast<std::size_t>(width));
        std::vector<unsigned char> want;
        for (int x = 0; x < width; ++x) {
            const unsigned char red = static_cast<unsigned char>(4 * x + 1);
            const unsigned char green = static_cast<unsigned char>(4 * x + 2);
            const unsigned char blue = static_cast<unsigned char>(4 * x + 3);
            const unsigned char alpha = static_cast<unsigned char>(255 - x);
            line[static_cast<std::size_t>(x)] =
                uint32_t{red} | uint32_t{green} << 8 | uint32_t{blue} << 16 | uint32_t{alpha} << 24;
            want.insert(want.end(), {blue, green, red, alpha});
        }
        want.insert(want.end(), guard, untouched);
        std::vector<unsigned char> out(4 * static_cast<std::size_t>(width) + guard, untouched);
        variant->swap_line(line.data(), width, out.data());
        EXPECT_EQ(out, want);
    }
}

INSTANTIATE_TEST_SUITE_P(Writer, SwapVariant, testing::Values("plain", "ssse3", "avx2"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// The writer lists exactly these variants, so that none of them goes untested.
TEST(SwapVariants, AreTheOnesTested) {
    std::vector<std::string> names;
    for (const tga_swap_variant& v : variants()) {
        names.push_back(v.name);
        EXPECT_EQ(v.missing == nullptr, v.swap_line != nullptr) << v.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"plain", "ssse3", "avx2"}));
    EXPECT_EQ(variants()[0].missing, nullptr) << "the plain loop runs everywhere";
}

}  // namespace
