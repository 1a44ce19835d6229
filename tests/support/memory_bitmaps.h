// Including this starts the library once for the whole test program, without a display:
// memory bitmaps at 32 bits work, `screen` stays null, so nothing is previewed.
#pragma once

#include <allegro.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

namespace test {

class MemoryBitmaps : public testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0);
        set_color_depth(32);
        ASSERT_EQ(screen, nullptr);
    }
};

inline const testing::Environment* const memory_bitmaps = testing::AddGlobalTestEnvironment(new MemoryBitmaps);

}  // namespace test
