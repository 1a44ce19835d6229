// Writes the seed corpora of the fuzz targets. For the DC6 target: small, sound DC6 files
// of the shapes real sprites have (several frames, offsets on both sides of the origin,
// transparent runs, bytes between blocks, every count of directions, blocks shared by
// several pointers), a few with the damage the reader and decoder must stand, and files
// packed by cellcut-pack. For the picture target: TGA and PNG pictures (picture_seeds.cpp).
// Usage: cellcut_fuzz_seeds <dc6 folder> <picture folder>   (both folders must exist)
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dc6_builder.h"
#include "seeds.h"

namespace {

using Rows = std::vector<std::vector<int>>;
constexpr int T = test::transparent;

Rows solid(int width, int height, int first_index) {
    Rows rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            rows[static_cast<size_t>(y)].push_back((first_index + x + 3 * y) % 256);
        }
    }
    return rows;
}

// A figure with holes: transparent runs at the start, inside and at the end of lines.
Rows figure(int width, int height) {
    Rows rows = solid(width, height, 7);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if ((x + y) % 5 == 0 || x < y % 3 || x > width - 1 - (y % 4)) {
                rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = T;
            }
        }
    }
    return rows;
}

}  // namespace

namespace seeds {

std::vector<Seed> built_dc6_seeds() {
    std::vector<Seed> out;

    test::Dc6Builder one;
    one.add(test::frame_of({{1, 2, 3}, {4, 5, 6}}, 0, 0));
    out.push_back({"one_frame", one.build()});

    test::Dc6Builder walk;  // eight frames of a walking figure around the origin
    for (int k = 0; k < 8; ++k) {
        walk.add(test::frame_of(figure(6 + k % 3, 9 - k % 2), -3 - k % 2, 2 + k % 3));
    }
    out.push_back({"eight_frames", walk.build()});

    test::Dc6Builder holes;  // three bytes after every block's data
    for (int k = 0; k < 3; ++k) {
        test::Dc6Frame f = test::frame_of(solid(2 + k, 2, 40 * k), 5 * k, -4);
        f.after = {0xEE, static_cast<uint8_t>(k), 0x80};
        holes.add(f);
    }
    out.push_back({"bytes_between_blocks", holes.build()});

    test::Dc6Builder wide;  // runs of 127 and lines wider than one run
    Rows line(2);
    for (int x = 0; x < 300; ++x) {
        line[0].push_back(x < 127 || x > 260 ? T : x % 256);
        line[1].push_back(x % 97 == 0 ? T : 255 - x % 256);
    }
    wide.add(test::frame_of(line, -150, 1));
    out.push_back({"long_runs", wide.build()});

    test::Dc6Builder body_and_skill;  // a body frame with an empty and a zero-sized one
    body_and_skill.add(test::frame_of(figure(5, 5), -2, 0));
    test::Dc6Frame empty = test::frame_of({}, 0, 0);
    body_and_skill.add(empty);
    test::Dc6Frame no_data = test::frame_of(solid(4, 4, 9), 1, 1);
    no_data.data = std::vector<uint8_t>{};
    body_and_skill.add(no_data);
    out.push_back({"empty_frames", body_and_skill.build()});

    test::Dc6Builder cut;  // a literal run that announces more pixels than the data holds
    test::Dc6Frame short_run = test::frame_of(solid(8, 1, 0), 0, 0);
    short_run.data = std::vector<uint8_t>{0x82, 0x08, 1, 2, 3};
    cut.add(short_run);
    out.push_back({"literal_run_cut_short", cut.build()});

    test::Dc6Builder spill;  // pixels past the right edge and lines above the top
    test::Dc6Frame f = test::frame_of(solid(2, 2, 0), 3, 3);
    f.data = std::vector<uint8_t>{0x04, 1, 2, 3, 4, 0x80, 0x81, 0x02, 5, 6, 0x80, 0x01, 7, 0x80, 0x01, 8, 0x80};
    spill.add(f);
    out.push_back({"pixels_outside_the_frame", spill.build()});

    test::Dc6Builder shared;  // two pointers to one block, and a length past the end
    shared.add(test::frame_of(solid(3, 3, 1), 0, 0));
    shared.block_ptr = std::vector<int32_t>{32, 32};
    shared.blockcount = 2;
    shared.frames[0].length = 4000;
    out.push_back({"shared_block_long_length", shared.build()});

    // Every count of directions sprites are made with, and 0 (read as one): a few frames
    // in each, bytes between the directions, the last direction's frames sharing a block.
    for (int directions : {0, 1, 2, 4, 8, 16, 32}) {
        test::Dc6Builder b;
        const int per_direction = directions > 8 ? 1 : 2;
        if (directions > 1) {
            b.directions = directions;
        } else {
            b.unknown3 = directions;
        }
        const int count = (directions > 1 ? directions : 1) * per_direction;
        for (int k = 0; k < count; ++k) {
            test::Dc6Frame f = test::frame_of(figure(3 + k % 4, 2 + k % 3), -k % 5, k % 4);
            if (k % per_direction == per_direction - 1) {
                f.after = {0xEE, 0xEE, 0xEE};
            }
            b.add(f);
        }
        std::vector<int32_t> pointers = b.offsets();
        pointers.back() = pointers[pointers.size() - 2];  // every seed has two frames or more
        b.block_ptr = pointers;
        out.push_back({"directions_" + std::to_string(directions), b.build()});
    }

    test::Dc6Builder reused;  // every pointer to one of two blocks, in turn and out of order
    reused.add(test::frame_of(figure(4, 4), 0, 0)).add(test::frame_of(solid(2, 3, 30), 2, -1));
    const std::vector<int32_t> two = reused.offsets();
    reused.block_ptr = std::vector<int32_t>{two[1], two[0], two[0], two[1], two[1], two[0]};
    reused.blockcount = 6;
    out.push_back({"shared_blocks_out_of_order", reused.build()});

    test::Dc6Builder gaps;  // gaps of every size before blocks, and blocks stored backwards
    for (int k = 0; k < 4; ++k) {
        test::Dc6Frame f = test::frame_of(solid(1 + k, 1 + k, 10 * k), k, k);
        f.after = std::vector<uint8_t>(static_cast<size_t>(k * 5), static_cast<uint8_t>(0xA0 + k));
        gaps.add(f);
    }
    std::vector<int32_t> backwards = gaps.offsets();
    std::reverse(backwards.begin(), backwards.end());
    gaps.block_ptr = backwards;
    out.push_back({"gaps_and_blocks_backwards", gaps.build()});

    test::Dc6Builder lengths;  // lengths shorter and longer than the data, and negative
    for (int32_t length : {2, 1000, -7}) {
        test::Dc6Frame f = test::frame_of(solid(3, 2, 50), 0, 0);
        f.length = length;
        lengths.add(f);
    }
    out.push_back({"lengths_that_lie", lengths.build()});

    for (Seed& seed : out) {
        seed.name += ".dc6";
    }
    return out;
}

}  // namespace seeds

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <dc6 folder> <picture folder>\n", argv[0]);
        return 2;
    }
    const std::string dc6_folder = argv[1];
    const std::string picture_folder = argv[2];
    std::vector<seeds::Seed> dc6 = seeds::built_dc6_seeds();
    std::string why;
    if (!seeds::packed_dc6_seeds(dc6, why)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
        return 1;
    }
    for (const seeds::Seed& seed : dc6) {
        test::write_file(dc6_folder + "/" + seed.name, seed.bytes);
    }
    std::vector<seeds::Seed> pictures;
    if (!seeds::picture_seeds(pictures, why)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
        return 1;
    }
    for (const seeds::Seed& seed : pictures) {
        test::write_file(picture_folder + "/" + seed.name, seed.bytes);
    }
    return 0;
}
