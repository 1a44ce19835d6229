// Pictures compared with what a test expects, drawn as text: one character a pixel, a
// legend for the colours. Failures go through GoogleTest.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pictures.h"

namespace test {

// A picture as text, top line first, one character a pixel.
using Grid = std::vector<std::string>;
// What each character of a grid stands for, alpha included.
using Legend = std::map<char, Rgba>;

// The picture in legend characters, '?' for a pixel of no legend colour.
Grid as_grid(const Image& image, const Legend& legend);

// Compares a picture with the expected grid pixel by pixel, colour and alpha. A failure
// names `what`, counts the pixels that differ and shows both pictures side by side.
void expect_picture(const Image& got, const Grid& want, const Legend& legend, const std::string& what);

// The written file at `path` as both outside readers (ImageMagick and PIL) see it.
void expect_image_file(const std::string& path, const Grid& want, const Legend& legend);

}  // namespace test
