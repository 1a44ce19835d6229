// Picture comparisons through GoogleTest.
#include "picture_checks.h"

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <sstream>

namespace test {

// The legend is a map sorted by character, so when two characters share a colour the lower one is
// shown: with '#' and 'A' both red, red pixels come out as '#'.
Grid as_grid(const Image& image, const Legend& legend) {
    Grid grid;
    for (int y = 0; y < image.height; ++y) {
        std::string line;
        for (int x = 0; x < image.width; ++x) {
            char c = '?';
            for (const auto& [key, colour] : legend) {
                if (image.at(x, y) == colour) {
                    c = key;
                    break;
                }
            }
            line += c;
        }
        grid.push_back(line);
    }
    return grid;
}

// The expected size is the number of lines and the length of the first one, so no later line may
// be shorter than the first: want[y][x] is read without a check. An ASSERT here leaves this
// function alone, and a wrong size ends it before any pixel is read.
void expect_picture(const Image& got, const Grid& want, const Legend& legend, const std::string& what) {
    const int height = static_cast<int>(want.size());
    const int width = height > 0 ? static_cast<int>(want[0].size()) : 0;
    ASSERT_EQ(got.width, width) << what;
    ASSERT_EQ(got.height, height) << what;
    std::ostringstream wrong;
    int mismatches = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            auto expected = legend.find(want[y][x]);
            ASSERT_NE(expected, legend.end()) << what << ": no colour for '" << want[y][x] << "'";
            Rgba actual = got.at(x, y);
            // The counter goes up for differing pixels alone and keeps going past 12, so the total
            // is complete while the list stops at twelve.
            if (actual != expected->second && ++mismatches <= 12) {
                wrong << "\n  at (" << x << ", " << y << "): " << actual << ", expected " << expected->second
                      << " ('" << want[y][x] << "')";
            }
        }
    }
    if (mismatches > 0) {
        std::ostringstream pictures;
        Grid seen = as_grid(got, legend);
        for (int y = 0; y < height; ++y) {
            pictures << "\n  " << seen[y] << "   " << want[y];
        }
        ADD_FAILURE() << what << ": " << mismatches << " pixels differ (read, then expected):" << pictures.str()
                      << wrong.str();
    }
}

void expect_image_file(const std::string& path, const Grid& want, const Legend& legend) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path << " was not written";
    try {
        expect_picture(read_image(path), want, legend, "ImageMagick");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    // A block of its own, so that PIL still gets its turn after ImageMagick has thrown or its
    // picture has failed an assertion.
    try {
        expect_picture(read_with_pil(path), want, legend, "PIL");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}

}  // namespace test
