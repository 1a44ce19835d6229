// Including this starts the library once for the whole test program, without a display:
// memory bitmaps at 32 bits work, `screen` stays null, so nothing is previewed.
#pragma once

#include <allegro.h>
#include <gtest/gtest.h>

#include "cellcut.h"

namespace test {

class MemoryBitmaps : public testing::Environment {
public:
    void SetUp() override {
        // the tool's own start without a display
        run_options.no_window = -1;
        ASSERT_TRUE(start_library());
        ASSERT_EQ(screen, nullptr);
    }
};

inline const testing::Environment* const memory_bitmaps = testing::AddGlobalTestEnvironment(new MemoryBitmaps);

}  // namespace test
