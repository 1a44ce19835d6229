// The DC6 seeds cellcut-pack writes: frames drawn here in colours of a palette made here,
// saved as PNG and TGA files in a temporary folder, packed by the library's own pack_main
// as the program does it, and the packed file read back through the fuzz target's own
// reading and decoding before it is taken.
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "command_line.h"
#include "dc6_builder.h"
#include "file_writers.h"
#include "pack.h"
#include "read_and_decode.h"
#include "seeds.h"

namespace seeds {

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr int clear = -1;

// Palette entry i is red i, green 7i + 3, blue 255 - i: every entry a colour of its own.
uint8_t red_of(int i) {
    return static_cast<uint8_t>(i);
}
uint8_t green_of(int i) {
    return static_cast<uint8_t>((i * 7 + 3) & 0xFF);
}
uint8_t blue_of(int i) {
    return static_cast<uint8_t>(255 - i);
}

Bytes palette_file() {
    return test::palette_file([](int i) { return test::Rgba{red_of(i), green_of(i), blue_of(i), 255}; });
}

// A frame of the box: the palette index of every pixel, `clear` where none is drawn.
struct frame_picture {
    int width;
    int height;
    std::function<int(int, int)> index;
};

Bytes rgba_of(const frame_picture& f) {
    Bytes out;
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            const int i = f.index(x, y);
            if (i == clear) {
                out.insert(out.end(), {0, 0, 0, 0});
            } else {
                out.insert(out.end(), {red_of(i), green_of(i), blue_of(i), 255});
            }
        }
    }
    return out;
}

// Frame k saved as out-k.png for even k and out-k.tga for odd k.
bool save_frame(const fs::path& dir, int64_t k, const frame_picture& f, std::string& why) {
    const Bytes rgba = rgba_of(f);
    Bytes file;
    if (k % 2 == 0) {
        test::PngParts png;
        png.width = static_cast<uint32_t>(f.width);
        png.height = static_cast<uint32_t>(f.height);
        png.pixels = rgba;
        file = test::encode_png(png);
        if (file.empty()) {
            why = "libspng could not write frame " + std::to_string(k);
            return false;
        }
    } else {
        file = test::tga_of_rgba(f.width, f.height, rgba);
    }
    test::write_file((dir / image_name(k, k % 2 == 0 ? "png" : "tga")).string(), file);
    return true;
}

struct sprite {
    std::string name;
    std::vector<frame_picture> frames;  // an empty function: that frame is left out
    std::vector<std::string> options;   // after DIR -o FILE -pal PALETTE
    std::string like;                   // --like the sprite of that name, packed before
};

// A figure with holes in the rectangle from (x0, y0) to (x1, y1), transparent around it.
std::function<int(int, int)> figure_in(int x0, int y0, int x1, int y1, int first) {
    return [=](int x, int y) {
        if (x < x0 || x > x1 || y < y0 || y > y1 || (x + 2 * y) % 7 == 0) {
            return clear;
        }
        return (first + x * 5 + y * 3) % 256;
    };
}

// Lines of drawn and transparent runs of 127 and 128 pixels and longer, shifted by k.
std::function<int(int, int)> long_runs(int k) {
    return [=](int x, int y) {
        const int u = x - k;
        switch (y) {
        case 0:
            return u >= 0 && (u < 127 || (u >= 255 && u < 383)) ? (u * 3 + k) % 256 : clear;
        case 1:
            return u >= 128 && u < 255 ? (200 + u) % 256 : clear;
        default:
            return u >= 0 && u < 255 + k ? (u + 17 * k) % 256 : clear;
        }
    };
}

std::function<int(int, int)> nothing_drawn() {
    return [](int, int) { return clear; };
}

std::vector<sprite> sprites() {
    std::vector<sprite> out;
    sprite one{"packed_one_direction", {}, {"--origin", "6,9"}, ""};
    one.frames.push_back({12, 10, figure_in(2, 2, 9, 7, 10)});   // margins on every side
    one.frames.push_back({12, 10, figure_in(0, 0, 7, 4, 80)});   // against the left and top edges
    one.frames.push_back({12, 10, figure_in(10, 8, 10, 8, 3)});  // one pixel, far from the others
    out.push_back(one);

    sprite four{"packed_four_directions_long_runs", {}, {"--directions", "4", "--origin", "-20,3"}, ""};
    for (int k = 0; k < 8; ++k) {
        four.frames.push_back({400, 3, k == 5 ? nothing_drawn() : long_runs(k)});
    }
    out.push_back(four);

    sprite empty{"packed_every_frame_empty", {}, {}, ""};
    for (int k = 0; k < 3; ++k) {
        empty.frames.push_back({5, 4, nothing_drawn()});
    }
    out.push_back(empty);

    sprite sixteen{"packed_sixteen_directions", {}, {"--directions", "16", "--origin", "2,2"}, ""};
    for (int k = 0; k < 16; ++k) {
        sixteen.frames.push_back({4, 4, figure_in(k % 3, k / 6, k % 3 + 1, k / 6 + 1, 16 * k)});
    }
    out.push_back(sixteen);

    // over the first: frame 0 left to the original, frame 1 drawn anew, frame 2 as it was
    sprite like{"packed_like_one_direction", {}, {}, one.name};
    like.frames.push_back({});
    like.frames.push_back({12, 10, figure_in(3, 1, 10, 8, 140)});
    like.frames.push_back(one.frames[2]);
    out.push_back(like);
    return out;
}

// True when every report of bytes between blocks shows a block's three terminator bytes.
bool only_terminators_between_blocks(const std::string& dump) {
    const std::string hole = "HOLE       : ";
    for (std::size_t at = dump.find(hole); at != std::string::npos; at = dump.find(hole, at + 1)) {
        if (dump.compare(at, hole.size() + 14, hole + "3 ( EE EE EE )") != 0) {
            return false;
        }
    }
    return true;
}

// The packed file read as the fuzz target reads it: verbose, with the same bytes as the
// skill file, with no line of damage and nothing between blocks but their terminators;
// then every frame decoded.
bool reads_whole(const Bytes& bytes, int64_t frames, std::string& why) {
    fuzzing::start_library_without_display();
    fuzzing::Pass dump;
    dump.verbose = true;
    dump.skill = true;
    dump.decode = false;
    dump.keep_text = true;
    const fuzzing::Outcome read = fuzzing::read_and_decode(bytes.data(), bytes.size(), dump);
    if (read.read_status != 0 || read.text.find("damaged") != std::string::npos ||
        !only_terminators_between_blocks(read.text)) {
        why = "the reader says, with status " + std::to_string(read.read_status) + ":\n" + read.text;
        return false;
    }
    fuzzing::Pass plain;
    const fuzzing::Outcome decoded = fuzzing::read_and_decode(bytes.data(), bytes.size(), plain);
    if (decoded.read_status != 0 || decoded.frames_decoded != frames) {
        why = std::to_string(decoded.frames_decoded) + " of its " + std::to_string(frames) + " frames decode";
        return false;
    }
    return true;
}

bool pack_sprite(const fs::path& work, const sprite& s, std::vector<Seed>& out, std::string& why) {
    const fs::path dir = work / s.name;
    fs::create_directory(dir);
    for (std::size_t k = 0; k < s.frames.size(); ++k) {
        if (s.frames[k].index && !save_frame(dir, static_cast<int64_t>(k), s.frames[k], why)) {
            return false;
        }
    }
    const std::string file = (work / (s.name + ".dc6")).string();
    std::vector<std::string> words{dir.string(), "-o", file, "-pal", (work / "palette.dat").string()};
    words.insert(words.end(), s.options.begin(), s.options.end());
    if (!s.like.empty()) {
        words.push_back("--like");
        words.push_back((work / (s.like + ".dc6")).string());
    }
    test::Args args(words, "cellcut-pack");
    if (pack_main(args.argc(), args.argv.data()) != 0) {
        why = "cellcut-pack could not pack " + s.name;
        return false;
    }
    Bytes bytes = test::read_file(file);
    if (!reads_whole(bytes, static_cast<int64_t>(s.frames.size()), why)) {
        why = s.name + ".dc6, packed: " + why;
        return false;
    }
    out.push_back({s.name + ".dc6", std::move(bytes)});
    return true;
}

}  // namespace

bool packed_dc6_seeds(std::vector<Seed>& out, std::string& why) {
    std::string pattern = (fs::temp_directory_path() / "cellcut-seeds-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        why = "no temporary folder for the frames to pack";
        return false;
    }
    const fs::path work = pattern;
    test::write_file((work / "palette.dat").string(), palette_file());
    bool packed = true;
    for (const sprite& s : sprites()) {
        if (!pack_sprite(work, s, out, why)) {
            packed = false;
            break;
        }
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return packed;
}

}  // namespace seeds
