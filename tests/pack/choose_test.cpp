// The choice among the files of one frame: by what they show, the one that differs from
// the original's frame, and a refusal when two differ from it and from each other, or
// without the original when any two differ.
#include "pack.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// A frame of four pixels: -1 transparent, else a palette index.
indexed_frame frame_of(std::vector<int> pixels) {
    indexed_frame f;
    f.width = static_cast<int64_t>(pixels.size());
    f.height = 1;
    for (int p : pixels) {
        f.drawn.push_back(p >= 0);
        f.index.push_back(static_cast<uint8_t>(p >= 0 ? p : 0));
    }
    return f;
}

// Entries 1 and 2 hold the same colour; every other entry one of its own.
pack_palette palette() {
    pack_palette p{};
    for (int e = 0; e < 256; ++e) {
        p[static_cast<std::size_t>(e)] = {static_cast<uint8_t>(e), static_cast<uint8_t>(e), 7};
    }
    p[2] = p[1];
    return p;
}

struct ChooseCase {
    const char* name;
    std::vector<std::vector<int>> files;
    std::vector<bool> kept;         // each file kept its own indices
    std::vector<int> original;      // empty: no original
    int chosen;                     // -1: refused
    std::vector<int> pair;          // the two refused, or the chosen one and one like the original
};

void PrintTo(const ChooseCase& c, std::ostream* out) {
    *out << c.name;
}

class Choice : public testing::TestWithParam<ChooseCase> {};

TEST_P(Choice, IsByContent) {
    const ChooseCase& c = GetParam();
    std::vector<indexed_frame> frames;
    for (const auto& f : c.files) {
        frames.push_back(frame_of(f));
    }
    std::vector<const indexed_frame*> pictures;
    for (const indexed_frame& f : frames) {
        pictures.push_back(&f);
    }
    const indexed_frame original = frame_of(c.original);
    const frame_choice got = choose_picture(pictures, c.kept, c.original.empty() ? nullptr : &original, palette());
    EXPECT_EQ(got.chosen, c.chosen);
    if (!c.pair.empty()) {
        EXPECT_EQ(got.first, c.pair[0]);
        EXPECT_EQ(got.second, c.pair[1]);
    }
}

const std::vector<int> was = {3, -1, 4, 5};
const std::vector<int> edit = {3, 9, 4, 5};
const std::vector<int> other_edit = {3, -1, 8, 5};
// entry 2 for entry 1: the same colour, another index
const std::vector<int> was_1 = {1, -1, 4, 5};
const std::vector<int> was_2 = {2, -1, 4, 5};

INSTANTIATE_TEST_SUITE_P(
    Table, Choice,
    testing::Values(
        ChooseCase{"all_as_the_original", {was, was, was}, {false, false, false}, was, 0, {}},
        ChooseCase{"the_second_edited", {was, edit}, {false, false}, was, 1, {1, 0}},
        ChooseCase{"the_third_edited", {was, was, edit}, {false, false, false}, was, 2, {2, 0}},
        ChooseCase{"two_edited_alike", {edit, was, edit}, {false, false, false}, was, 0, {0, 1}},
        ChooseCase{"two_edited_apart", {was, edit, other_edit}, {false, false, false}, was, -1, {1, 2}},
        ChooseCase{"every_one_edited_alike", {edit, edit}, {false, false}, was, 0, {}},
        // in colour the same picture; by index, where both kept their indices, not
        ChooseCase{"another_index_of_the_same_colour", {was_1, was_2}, {false, false}, was_1, 0, {}},
        ChooseCase{"another_index_kept", {was_1, was_2}, {true, true}, was_1, 1, {1, 0}},
        ChooseCase{"without_the_original_the_same", {was, was}, {false, false}, {}, 0, {}},
        ChooseCase{"without_the_original_two_differ", {was, was, edit}, {false, false, false}, {}, -1, {0, 2}}),
    [](const testing::TestParamInfo<ChooseCase>& info) { return std::string(info.param.name); });

}  // namespace
