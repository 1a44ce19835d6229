// Including this opens the window module of the build once for the whole test program
// and starts it without a display: memory bitmaps at 32 bits work, `screen` stays null, so
// nothing is previewed; a run given the module (with_module) sends its frames through it
// where the test asks for the frame bitmaps or the library's own calls.
#pragma once

#include <allegro.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "bitmaps.h"
#include "cellcut.h"
#include "window_module.h"

namespace test {

// The module, once the environment has started it.
inline const cellcut_window_table* started_module = nullptr;

class MemoryBitmaps : public testing::Environment {
public:
    void SetUp() override {
        std::string error;
        const cellcut_window_table* module = open_window_module(CELLCUT_WINDOW_MODULE, error);
        ASSERT_NE(module, nullptr) << error;
        ASSERT_EQ(module->start(0, nullptr, nullptr), cellcut_window_started);
        started_module = module;
        ASSERT_EQ(screen, nullptr);
    }
};

struct BitmapFree {
    void operator()(BITMAP* b) const {
        if (b) {
            destroy_bitmap(b);
        }
    }
};
using OwnBitmap = std::unique_ptr<BITMAP, BitmapFree>;

// A memory bitmap of the image's depth holding a copy of its lines (the pixels as they
// are, in the library's shifts where the image keeps them): null for no image.
inline OwnBitmap bitmap_copy(const pixel_lines& image) {
    if (!image.lines || image.width <= 0 || image.height <= 0) {
        return nullptr;
    }
    OwnBitmap copy(create_bitmap_ex(image.depth, image.width, image.height));
    if (copy) {
        const std::size_t bytes = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.depth / 8);
        for (int y = 0; y < image.height; ++y) {
            std::memcpy(copy->line[y], image.lines[y], bytes);
        }
    }
    return copy;
}

// `run` with the started module as its window module, showing no window.
inline run_context& with_module(run_context& run) {
    run.window = started_module;
    run.window_shown = false;
    return run;
}

// The run's box, whichever it is (the plain box or the window module's), copied into a
// memory bitmap; null when there is none.
inline OwnBitmap run_box_copy(const run_context& run) {
    pixel_lines lines{};
    return box_lines(run, lines) ? bitmap_copy(lines) : nullptr;
}

// Whether the run has a box, and its lines.
inline bool has_box(const run_context& run) {
    pixel_lines lines{};
    return box_lines(run, lines);
}
inline pixel_lines run_box_lines(const run_context& run) {
    pixel_lines lines{};
    box_lines(run, lines);
    return lines;
}

inline const testing::Environment* const memory_bitmaps = testing::AddGlobalTestEnvironment(new MemoryBitmaps);

}  // namespace test
