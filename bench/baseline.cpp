// The cost cellcut cannot avoid: starts the library the way a cellcut run does, then
// writes COUNT copies of IMAGE (an image file cellcut wrote, read once before the first
// copy) as out-000.tga, out-001.tga ... in the working folder, and nothing else.
// Started as -window, it opens the 640 x 480 window first, as a window run must (the
// library, the keyboard and the mode); started as -nowindow, the library without a
// system driver, as a window-less run.
// -plain writes each copy with one plain fwrite of its bytes to a new file: the floor
// under any run that writes those images. -library writes each with the library's TGA
// writer (save_bitmap of the picture loaded into a 32-bit memory bitmap).
// Usage: cellcut_baseline -window|-nowindow -plain|-library COUNT IMAGE
#include <allegro.h>

#include "bitmaps.h"
#include "cellcut.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static bool read_whole(const char* path, std::vector<char>& bytes) {
    std::FILE* in = std::fopen(path, "rb");
    if (!in) {
        return false;
    }
    char chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    bool ok = !std::ferror(in);
    std::fclose(in);
    return ok && !bytes.empty();
}

int main(int argc, char** argv) {
    bool window = argc == 5 && std::strcmp(argv[1], "-window") == 0;
    bool no_window = argc == 5 && std::strcmp(argv[1], "-nowindow") == 0;
    bool plain = argc == 5 && std::strcmp(argv[2], "-plain") == 0;
    bool library = argc == 5 && std::strcmp(argv[2], "-library") == 0;
    int count = argc == 5 ? std::atoi(argv[3]) : 0;
    if ((!window && !no_window) || (!plain && !library) || count < 1) {
        std::fprintf(stderr, "usage: %s -window|-nowindow -plain|-library COUNT IMAGE\n", argv[0]);
        return 2;
    }
    const char* path = argv[4];
    std::vector<char> image;
    if (!read_whole(path, image)) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], path);
        return 1;
    }

    // the tool's own start, window or not
    run_options.no_window = no_window ? -1 : 0;
    if (window ? !start_library() : !start_memory_bitmaps()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], window ? "no 640 x 480 window" : "the library cannot start");
        return 1;
    }

    BITMAP* picture = nullptr;
    if (library) {
        set_color_conversion(COLORCONV_NONE);
        picture = load_bitmap(path, nullptr);
        if (!picture || bitmap_color_depth(picture) != 32) {
            std::fprintf(stderr, "%s: %s is no 32-bit picture\n", argv[0], path);
            return 1;
        }
    }
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "out-%03i.tga", i);
        if (library) {
            if (save_bitmap(name, picture, nullptr) != 0) {
                std::fprintf(stderr, "%s: cannot write %s\n", argv[0], name);
                return 1;
            }
            continue;
        }
        std::FILE* out = std::fopen(name, "wb");
        bool written = out && std::fwrite(image.data(), 1, image.size(), out) == image.size();
        if (out && std::fclose(out) != 0) {
            written = false;
        }
        if (!written) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], name);
            return 1;
        }
    }
    if (picture) {
        destroy_bitmap(picture);
    }
    return 0;
}
