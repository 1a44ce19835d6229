// The cost cellcut cannot avoid: writes COUNT images of WIDTH x HEIGHT pixels as
// out-000.tga, out-001.tga ... in the working folder with the library's TGA writer
// (save_bitmap of one 32-bit memory bitmap), in one run, and nothing else.
// The writer's cost depends a little on the picture: it looks for a pixel with alpha
// before it writes, and stops at the first. So the picture written is IMAGE when one is
// given (a 32-bit image of that size, typically one cellcut wrote, read once before the
// first image is written), else an opaque black one, the cheapest there is.
// With -window it first does what every cellcut run must do before its first image:
// starts the library and the keyboard and opens the 640 x 480 window.
// Usage: cellcut_baseline [-window] COUNT WIDTH HEIGHT [IMAGE]
#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static bool open_window() {
    set_color_depth(32);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) == 0) {
        return true;
    }
    set_color_depth(24);
    return set_gfx_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) == 0;
}

int main(int argc, char** argv) {
    int first = 1;
    bool window = argc > 1 && std::strcmp(argv[1], "-window") == 0;
    if (window) {
        first = 2;
    }
    if (argc - first != 3 && argc - first != 4) {
        std::fprintf(stderr, "usage: %s [-window] COUNT WIDTH HEIGHT [IMAGE]\n", argv[0]);
        return 2;
    }
    int count = std::atoi(argv[first]);
    int width = std::atoi(argv[first + 1]);
    int height = std::atoi(argv[first + 2]);
    const char* picture = argc - first == 4 ? argv[first + 3] : nullptr;
    if (count < 1 || width < 1 || height < 1 || width > 16384 || height > 16384) {
        std::fprintf(stderr, "%s: COUNT, WIDTH and HEIGHT must be positive (sides at most 16384)\n", argv[0]);
        return 2;
    }

    if (window) {
        if (allegro_init() != 0) {
            std::fprintf(stderr, "%s: the library cannot start\n", argv[0]);
            return 1;
        }
        install_keyboard();
        if (!open_window()) {
            std::fprintf(stderr, "%s: no 640 x 480 window\n", argv[0]);
            return 1;
        }
    } else if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0) {
        std::fprintf(stderr, "%s: the library cannot start\n", argv[0]);
        return 1;
    }

    set_color_depth(32);
    set_color_conversion(COLORCONV_NONE);
    BITMAP* image = picture ? load_bitmap(picture, nullptr) : create_bitmap(width, height);
    if (!image || bitmap_color_depth(image) != 32 || image->w != width || image->h != height) {
        std::fprintf(stderr, "%s: no 32-bit %i x %i bitmap%s%s\n", argv[0], width, height, picture ? " in " : "",
                     picture ? picture : "");
        return 1;
    }
    if (!picture) {
        clear_to_color(image, makeacol32(0, 0, 0, 255));
    }
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "out-%03i.tga", i);
        if (save_bitmap(name, image, nullptr) != 0) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], name);
            return 1;
        }
    }
    destroy_bitmap(image);
    return 0;
}
