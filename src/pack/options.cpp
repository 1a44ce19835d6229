// The command line of cellcut-pack: DIR first, then -o, -pal, --like, --origin,
// --directions and --key in any order and letter case, found as every program of the project finds
// its options; anything else is refused with the word that was not understood.
#include "pack.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

struct pack_word {
    const char* word;
    bool takes_value;
};

const pack_word pack_words[] = {
    {"-o", true}, {"-pal", true}, {"--like", true}, {"--origin", true}, {"--directions", true},
    {"--key", true},
};

bool is_option_word(const char* arg) {
    for (const pack_word& o : pack_words) {
        if (strcasecmp(arg, o.word) == 0) {
            return true;
        }
    }
    return false;
}

bool is_help(const char* arg) {
    return is_help_argument(arg) || strcasecmp(arg, "--help") == 0;
}

// A whole number of 32 bits, nothing before or after it.
bool read_whole_number(const char* text, int32_t& value) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX || std::strchr(" \t\n", *text)) {
        return false;
    }
    value = static_cast<int32_t>(v);
    return true;
}

bool read_origin(const char* text, int32_t& x, int32_t& y) {
    const char* comma = std::strchr(text, ',');
    if (!comma) {
        return false;
    }
    const std::string first(text, comma);
    return read_whole_number(first.c_str(), x) && read_whole_number(comma + 1, y);
}

// Six hexadecimal digits, red, green, blue ("ff00ff"), with or without a leading '#'.
bool read_key(const char* text, std::array<uint8_t, 3>& key) {
    if (*text == '#') {
        ++text;
    }
    if (std::strlen(text) != 6) {
        return false;
    }
    for (int c = 0; c < 3; ++c) {
        unsigned v = 0;
        for (int d = 0; d < 2; ++d) {
            const char ch = text[2 * c + d];
            const int digit = ch >= '0' && ch <= '9'   ? ch - '0'
                              : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                              : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                       : -1;
            if (digit < 0) {
                return false;
            }
            v = v * 16 + static_cast<unsigned>(digit);
        }
        key[static_cast<std::size_t>(c)] = static_cast<uint8_t>(v);
    }
    return true;
}

}  // namespace

void print_pack_usage(std::FILE* out) {
    std::fputs("usage: cellcut-pack DIR -o FILE.dc6 -pal PALETTE [--like ORIGINAL.dc6] [--origin X,Y] [--directions N]\n"
               "                    [--key RRGGBB]\n"
               "Packs the frames of DIR (out-NNN.tga as cellcut writes them, out-NNN.png as exported,\n"
               "edited or not, out-NNN.bmp or .pcx, the cells of sheet.png with sheet.json or\n"
               "sheet.txt) back into a DC6 file that cellcut converts into the same images. A frame in\n"
               "several files is taken from the one that differs from --like's frame.\n"
               "  -o FILE.dc6          the file to write (put in place whole, or not at all)\n"
               "  -pal PALETTE         the palette the frames were converted with (768 bytes)\n"
               "  --like ORIGINAL.dc6  the file the frames came from (converted without -skill): its\n"
               "                       header, directions and box; frames not in DIR are taken from it\n"
               "                       as they are, and frames left unchanged keep their bytes\n"
               "  --origin X,Y         without --like: the box pixel of the sprite's origin (default 0,0;\n"
               "                       cellcut -v prints it as minus its \"min x, y\")\n"
               "  --directions N       without --like: the frames split into N directions (default 1)\n"
               "                       (without either, DIR's sprite.txt from cellcut-export gives both)\n"
               "  --key RRGGBB         the colour made transparent in frames saved without alpha (a\n"
               "                       24-bit TGA, an RGB PNG, BMP, PCX); default palette entry 0's\n"
               "  -h, --help           this help\n"
               "The frames are packed on one thread per core; CELLCUT_JOBS=N sets how many (the file\n"
               "is the same whatever the number).\n",
               out);
}

pack_command parse_pack_options(int argc, char** argv, pack_options& options, std::string& why) {
    options = pack_options{};
    for (int k = 1; k < argc; ++k) {
        if (is_help(argv[k])) {
            return pack_command::help;
        }
    }
    if (argc < 2) {
        why = "no folder of frames given (cellcut-pack --help shows the usage)";
        return pack_command::refused;
    }
    if (is_option_word(argv[1])) {
        why = std::string("the folder of frames comes first: cellcut-pack DIR -o FILE.dc6 -pal PALETTE (") + argv[1] +
              " came first)";
        return pack_command::refused;
    }
    options.dir = argv[1];

    // Every argument after DIR must be an option word or the value after one.
    std::vector<bool> used(static_cast<size_t>(argc), false);
    const char* values[sizeof pack_words / sizeof pack_words[0]] = {};
    for (size_t w = 0; w < sizeof pack_words / sizeof pack_words[0]; ++w) {
        const int at = find_option(argc, argv, pack_words[w].word);
        if (at == 0) {
            continue;
        }
        if (at + 1 >= argc || argv[at + 1][0] == '\0' || is_option_word(argv[at + 1])) {
            why = std::string(pack_words[w].word) + " wants a value after it";
            if (at + 1 < argc && argv[at + 1][0] != '\0') {
                why += std::string(" (") + argv[at + 1] + " came instead)";
            }
            return pack_command::refused;
        }
        used[static_cast<size_t>(at)] = used[static_cast<size_t>(at) + 1] = true;
        values[w] = argv[at + 1];
    }
    for (int k = 2; k < argc; ++k) {
        if (used[static_cast<size_t>(k)]) {
            continue;
        }
        if (is_option_word(argv[k])) {
            why = std::string(argv[k]) + " is given twice";
            return pack_command::refused;
        }
        const std::string meant = nearest_word(argv[k], {"-o", "-pal", "--like", "--origin", "--directions", "--key", "--help"});
        why = std::string("unknown argument ") + argv[k] +
              (meant.empty() ? " (cellcut-pack --help shows the usage)" : " (did you mean " + meant + "?)");
        return pack_command::refused;
    }

    if (!values[0] || !values[1]) {
        why = !values[0] ? "no -o FILE.dc6: say where the DC6 file goes"
                         : "no -pal PALETTE: the palette the frames were converted with is needed to find their indices";
        return pack_command::refused;
    }
    options.output = values[0];
    options.palette = values[1];
    if (values[2]) {
        options.like = values[2];
    }
    if (values[3]) {
        if (!read_origin(values[3], options.origin_x, options.origin_y)) {
            why = std::string("--origin wants X,Y, two whole numbers such as 40,95, not ") + values[3];
            return pack_command::refused;
        }
        options.has_origin = true;
    }
    if (values[4]) {
        if (!read_whole_number(values[4], options.directions) || options.directions < 1) {
            why = std::string("--directions wants a number of directions, 1 or more, not ") + values[4];
            return pack_command::refused;
        }
        options.has_directions = true;
    }
    if (values[5]) {
        if (!read_key(values[5], options.key)) {
            why = std::string("--key wants a colour as six hexadecimal digits RRGGBB, such as ff00ff, not ") +
                  values[5];
            return pack_command::refused;
        }
        options.has_key = true;
    }
    if (!options.like.empty() && (options.has_origin || options.has_directions)) {
        why = std::string(options.has_origin ? "--origin" : "--directions") +
              " is taken from the original with --like; give one or the other";
        return pack_command::refused;
    }
    return pack_command::run;
}
