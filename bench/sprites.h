// The sprites the benchmarks run on: a large sprite of 256 x 256 frames with a skill
// sprite laid over it, and a typical small sprite of about 100 x 100 frames. Frames are
// built from rows of palette indices with the DC6 writer (dc6write/), so they are encoded
// the way real DC6 files are (transparent runs, literal runs of at most 127 pixels).
#pragma once

#include <cstdint>
#include <vector>

#include "dc6_builder.h"

namespace bench {

enum class SpriteKind {
    large,  // 256 x 256 frames at one placement, with a skill sprite of the same frames
    small,  // about 100 x 100 frames of slightly different sizes and placements, no skill
    dense,  // 200 x 200 frames drawn in every pixel, with a skill sprite drawn in most
    tiny,   // 28 x 28 frames, no skill: a sprite of one frame is an item's picture
};

// Rows (top to bottom) of frame `index` of a body sprite: a figure that fills most of
// the frame with shaded colours, transparent around it and through a few gaps.
std::vector<std::vector<int>> body_rows(int index, int width, int height);
// Rows of frame `index` of a skill sprite: a bright ring and sparks, mostly transparent.
std::vector<std::vector<int>> skill_rows(int index, int width, int height);

// Frame `index` of a sprite of the given kind.
test::Dc6Frame body_frame(SpriteKind kind, int index);
test::Dc6Frame skill_frame(SpriteKind kind, int index);

// The body (and for the large kind the skill) sprite of `frames` frames.
test::Dc6Builder body_sprite(SpriteKind kind, int frames);
test::Dc6Builder skill_sprite(SpriteKind kind, int frames);

// A palette file of 256 colours (blue, green, red triplets): a spread of hues, so that
// the additive overlay both adds and saturates.
std::vector<uint8_t> palette_file();

}  // namespace bench
