// Writes a benchmark sprite into a folder: sprite.dc6, for the large kind also its skill
// file sprites.dc6 (the name cellcut derives) for the large and dense kinds, and the
// palette file pal.dat.
// Usage: cellcut_bench_sprite large|small|dense|tiny FRAMES FOLDER
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "sprites.h"

int main(int argc, char** argv) {
    const char* const kinds[] = {"large", "small", "dense", "tiny"};
    const bench::SpriteKind kind_of[] = {bench::SpriteKind::large, bench::SpriteKind::small, bench::SpriteKind::dense,
                                         bench::SpriteKind::tiny};
    int chosen = -1;
    for (int k = 0; argc == 4 && k < 4; ++k) {
        if (std::strcmp(argv[1], kinds[k]) == 0) {
            chosen = k;
        }
    }
    if (chosen < 0) {
        std::fprintf(stderr, "usage: %s large|small|dense|tiny FRAMES FOLDER\n", argv[0]);
        return 2;
    }
    const bench::SpriteKind kind = kind_of[chosen];
    int frames = std::atoi(argv[2]);
    if (frames < 1 || frames > 100000) {
        std::fprintf(stderr, "%s: FRAMES must lie between 1 and 100000\n", argv[0]);
        return 2;
    }
    std::string folder = argv[3];
    try {
        test::write_file(folder + "/sprite.dc6", bench::body_sprite(kind, frames).build());
        if (kind == bench::SpriteKind::large || kind == bench::SpriteKind::dense) {
            test::write_file(folder + "/sprites.dc6", bench::skill_sprite(kind, frames).build());
        }
        test::write_file(folder + "/pal.dat", bench::palette_file());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
