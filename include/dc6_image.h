// The plain images of the tool: a box of 32-bit pixels that keep blue in the lowest byte,
// then green, red and alpha, the byte order of a TGA file's pixels, with its lines laid
// from the bottom up in one block, the order of a TGA file's lines, so that an image is
// written from it in one piece.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "window_module.h"

using pixel_lines = cellcut_pixel_lines;

// The channel shifts of the plain box's pixels.
constexpr int plain_r_shift = 16;
constexpr int plain_g_shift = 8;
constexpr int plain_b_shift = 0;
constexpr int plain_a_shift = 24;

class pixel_box {
public:
    int w = 0;
    int h = 0;

    pixel_box() = default;
    // Its lines point into its own pixels: it moves, and is not copied.
    pixel_box(const pixel_box&) = delete;
    pixel_box& operator=(const pixel_box&) = delete;
    pixel_box(pixel_box&& other) noexcept
        : w(other.w), h(other.h), pixels_(std::move(other.pixels_)), rows_(std::move(other.rows_)) {
        other.w = other.h = 0;
        other.rows_.clear();
    }
    pixel_box& operator=(pixel_box&& other) noexcept {
        if (this != &other) {
            w = other.w;
            h = other.h;
            pixels_ = std::move(other.pixels_);
            rows_ = std::move(other.rows_);
            other.w = other.h = 0;
            other.pixels_.clear();
            other.rows_.clear();
        }
        return *this;
    }

    // A box of width x height, every pixel 0; false (and the box empty) when the memory
    // cannot be had or a side is 0 or less.
    bool make(int width, int height);
    void clear();
    bool empty() const { return rows_.empty(); }
    uint32_t* line(int64_t y) { return reinterpret_cast<uint32_t*>(rows_[static_cast<std::size_t>(y)]); }
    const uint32_t* line(int64_t y) const { return reinterpret_cast<const uint32_t*>(rows_[static_cast<std::size_t>(y)]); }
    const uint32_t* pixels() const { return pixels_.data(); }
    // Its lines as the TGA writer takes them.
    pixel_lines lines() const;

private:
    std::vector<uint32_t> pixels_;
    std::vector<unsigned char*> rows_;  // rows_[y]: line y from the top
};
