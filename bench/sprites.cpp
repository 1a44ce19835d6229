// The benchmark sprites: deterministic pictures, different in every frame, encoded by the
// DC6 writer (dc6write/).
#include "sprites.h"

namespace bench {

namespace {

constexpr int large_side = 256;

// Squared distance of (x, y) from the frame's centre, the frame scaled to a unit square.
double centre_distance(int x, int y, int width, int height) {
    double dx = (x + 0.5) / width - 0.5;
    double dy = (y + 0.5) / height - 0.5;
    return dx * dx + dy * dy;
}

}  // namespace

std::vector<std::vector<int>> body_rows(int index, int width, int height) {
    std::vector<std::vector<int>> rows(static_cast<size_t>(height), std::vector<int>(static_cast<size_t>(width)));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double d = centre_distance(x, y, width, height);
            // a figure of about two thirds of the frame, with gaps that move from frame
            // to frame and break its lines into several runs
            bool inside = d < 0.21;
            bool gap = ((x + 3 * index) / 11 + (y + index) / 13) % 6 == 0;
            int colour = 16 + (x * 3 + y * 5 + index * 7) / 4 % 224;
            rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = inside && !gap ? colour : test::transparent;
        }
    }
    return rows;
}

std::vector<std::vector<int>> skill_rows(int index, int width, int height) {
    std::vector<std::vector<int>> rows(static_cast<size_t>(height), std::vector<int>(static_cast<size_t>(width)));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double d = centre_distance(x, y, width, height);
            bool ring = d > 0.06 && d < 0.16;
            bool spark = (x * 7 + y * 13 + index * 5) % 29 == 0;
            int colour = 128 + (x + y + index * 3) % 128;
            rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = ring || spark ? colour : test::transparent;
        }
    }
    return rows;
}

// Rows of a frame drawn in every pixel (or, for a skill frame, in all but every fifth),
// colours changing along each line so that no two neighbours share one.
std::vector<std::vector<int>> dense_rows(int index, int side, bool skill_frame) {
    std::vector<std::vector<int>> rows(static_cast<size_t>(side), std::vector<int>(static_cast<size_t>(side)));
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const bool gap = skill_frame && (x + y + index) % 5 == 0;
            rows[static_cast<size_t>(y)][static_cast<size_t>(x)] =
                gap ? test::transparent : (x * 13 + y * 7 + index * 3 + (skill_frame ? 128 : 0)) % 256;
        }
    }
    return rows;
}

test::Dc6Frame body_frame(SpriteKind kind, int index) {
    if (kind == SpriteKind::dense) {
        return test::frame_of(dense_rows(index, 200, false), -100, 100);
    }
    if (kind == SpriteKind::tiny) {
        return test::frame_of(body_rows(index, 28, 28), -14, 14);
    }
    if (kind == SpriteKind::large) {
        return test::frame_of(body_rows(index, large_side, large_side), -large_side / 2, large_side / 2);
    }
    // a walking figure: the frames differ a little in size and stand on y = 0
    int width = 92 + (index * 5) % 17;
    int height = 94 + (index * 7) % 13;
    return test::frame_of(body_rows(index, width, height), -width / 2 + index % 3 - 1, index % 2);
}

test::Dc6Frame skill_frame(SpriteKind kind, int index) {
    if (kind == SpriteKind::dense) {
        return test::frame_of(dense_rows(index, 200, true), -100, 100);
    }
    if (kind == SpriteKind::large) {
        return test::frame_of(skill_rows(index, large_side, large_side), -large_side / 2, large_side / 2);
    }
    int width = 80 + (index * 3) % 11;
    int height = 80 + (index * 5) % 9;
    return test::frame_of(skill_rows(index, width, height), -width / 2, -4);
}

test::Dc6Builder body_sprite(SpriteKind kind, int frames) {
    test::Dc6Builder sprite;
    for (int i = 0; i < frames; ++i) {
        sprite.add(body_frame(kind, i));
    }
    return sprite;
}

test::Dc6Builder skill_sprite(SpriteKind kind, int frames) {
    test::Dc6Builder sprite;
    for (int i = 0; i < frames; ++i) {
        sprite.add(skill_frame(kind, i));
    }
    return sprite;
}

std::vector<uint8_t> palette_file() {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 256; ++i) {
        int red = (i * 7) % 256;
        int green = (i * 3 + 64) % 256;
        int blue = 255 - i;
        bytes.push_back(static_cast<uint8_t>(blue));
        bytes.push_back(static_cast<uint8_t>(green));
        bytes.push_back(static_cast<uint8_t>(red));
    }
    return bytes;
}

}  // namespace bench
