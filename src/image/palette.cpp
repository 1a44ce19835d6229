// Loads the 256-colour palette named with "-pal": 768 bytes of blue, green, red triplets.
#include "cellcut.h"

#include <sys/stat.h>

int load_palette(run_context& run, refusal* why) {
    if (!run.options.palette_name) {
        return 0;
    }
    std::FILE* file = open_input_file(run.options.palette_name);
    // A folder opens for reading too, but would give a palette of nothing but 255.
    struct stat info;
    if (file && (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode))) {
        std::fclose(file);
        file = nullptr;
    }
    if (!file) {
        return refuse(refusal{refusal_code::palette_not_opened, run.options.palette_name}, why);
    }
    std::printf("opening palette : %s\n", run.options.palette_name);
    // Palette files in the wild are sometimes short; a channel the file does not supply
    // reads as 255, as it always has.
    for (palette_entry& c : run.palette) {
        c.b = static_cast<unsigned char>(std::fgetc(file));
        c.g = static_cast<unsigned char>(std::fgetc(file));
        c.r = static_cast<unsigned char>(std::fgetc(file));
    }
    std::fclose(file);
    return 0;
}
