// The command line of cellcut-pack: DIR first, then -o, -pal, --like, --origin,
// --directions and --key in any order and letter case, read by the packer's table of words
// as every program of the family reads its options; anything else is refused with the word that was not understood, before
// anything that word leaves missing.
#include "pack.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The words that take a value, counted.
constexpr std::size_t value_words = static_cast<std::size_t>(pack_word::help);

bool is_option_word(const char* arg) {
    return find_row(pack_option_table(), arg) != nullptr;
}

// The option word `arg` was most likely meant as, or empty.
std::string meant_option(const char* arg) {
    return nearest_word(arg, suggested_words(pack_option_table()));
}

bool is_help(const char* arg) {
    const option_row* row = find_row(pack_option_table(), arg);
    return is_help_argument(arg) || (row && row->sets == int(pack_word::help));
}

// A whole number of 32 bits, nothing before or after it.
bool read_whole_number(const char* text, int32_t& value) {
    // strtoll sets errno on overflow but does not clear it on success, so an earlier error would
    // make a good number look bad.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // Refuses text without digits, "40px" for what follows the number, and values beyond 32 bits.
    // strtoll skips leading blanks by itself, hence the look at the first character; a sign is
    // accepted, so "-5" is read. `value` is left alone on failure.
    if (end == text || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX || std::strchr(" \t\n", *text)) {
        return false;
    }
    value = static_cast<int32_t>(v);
    return true;
}

// Splits at the first comma: "40,95" gives x = 40 and y = 95, while "1,2,3" fails because "2,3" is
// not one number. x may already be set when y fails, so the result counts only on true.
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

const option_table& pack_option_table() {
    // in the order a near miss is suggested by
    static const option_table table = {
        {"-o", option_value::any, true, int(pack_word::output)},
        {"-pal", option_value::any, true, int(pack_word::palette)},
        {"--like", option_value::any, true, int(pack_word::like)},
        {"--origin", option_value::any, true, int(pack_word::origin)},
        {"--directions", option_value::any, true, int(pack_word::directions)},
        {"--key", option_value::any, true, int(pack_word::key)},
        {"--help", option_value::none, true, int(pack_word::help)},
        {"-h", option_value::none, true, int(pack_word::help), false},
    };
    return table;
}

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
               "  --version            the program's name and version (alone)\n"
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

    // The words read left to right: an option word takes the argument after it as its
    // value, anything else is the folder or a word not understood. What is not understood
    // is said first, whatever else is missing, since it is often the very thing missing
    // mistyped ("-pall p.dat" when -pal is missing).
    const char* values[value_words] = {};
    int given_at[value_words] = {};
    std::string unknown;    // the first word not understood, as it is refused
    std::string misplaced;  // the first value missing or option given twice
    int folder_at = 0;
    for (int k = 1; k < argc; ++k) {
        const char* arg = argv[k];
        const option_row* row = find_row(pack_option_table(), arg);
        if (!row) {
            if (!unknown.empty()) {
                continue;
            }
            if (arg[0] != '-' && folder_at == 0) {
                folder_at = k;
                continue;
            }
            const std::string meant = meant_option(arg);
            const size_t length = std::strlen(arg);
            std::string hint = " (cellcut-pack --help shows the usage)";
            if (!meant.empty()) {
                hint = " (did you mean " + meant + "?)";
            } else if (strcasecmp(arg, "--version") == 0) {
                hint = " (it goes alone: cellcut-pack --version)";
            } else if (arg[0] != '-' && length > 4 && strcasecmp(arg + length - 4, ".dc6") == 0) {
                hint = std::string(" (did you mean -o ") + arg + "?)";
            }
            unknown = std::string(arg[0] == '-' ? "unknown option " : "unknown argument ") + arg + hint;
            continue;
        }
        // help words were answered before: every word here takes a value
        const std::size_t w = static_cast<std::size_t>(row->sets);
        if (misplaced.empty() && given_at[w] != 0) {
            misplaced = std::string(row->word) + " is given twice";
        }
        given_at[w] = k;
        // The value: anything but another option word, a word of two dashes (no file name
        // or number this reads begins so; ./--name is that file) or a near miss of an
        // option word, which is surely that option mistyped.
        const char* value = k + 1 < argc ? argv[k + 1] : nullptr;
        const bool option_like =
            value && value[0] == '-' && (is_option_word(value) || value[1] == '-' || !meant_option(value).empty());
        if (!value || value[0] == '\0' || option_like) {
            if (misplaced.empty()) {
                misplaced = std::string(row->word) + " wants a value after it";
                if (value && value[0] != '\0') {
                    misplaced += std::string(" (") + value + " came instead)";
                }
            }
            if (value && value[0] == '\0') {
                ++k;
            }
            continue;
        }
        values[w] = value;
        ++k;
    }
    if (!unknown.empty()) {
        why = unknown;
        return pack_command::refused;
    }
    if (folder_at != 1 && is_option_word(argv[1])) {
        why = std::string("the folder of frames comes first: cellcut-pack DIR -o FILE.dc6 -pal PALETTE (") + argv[1] +
              " came first)";
        return pack_command::refused;
    }
    if (!misplaced.empty()) {
        why = misplaced;
        return pack_command::refused;
    }
    if (folder_at == 0) {
        why = "no folder of frames given (cellcut-pack --help shows the usage)";
        return pack_command::refused;
    }
    options.dir = argv[folder_at];

    const auto value_of = [&values](pack_word w) { return values[static_cast<std::size_t>(w)]; };
    if (!value_of(pack_word::output) || !value_of(pack_word::palette)) {
        why = !value_of(pack_word::output) ? "no -o FILE.dc6: say where the DC6 file goes"
                         : "no -pal PALETTE: the palette the frames were converted with is needed to find their indices";
        return pack_command::refused;
    }
    options.output = value_of(pack_word::output);
    options.palette = value_of(pack_word::palette);
    if (value_of(pack_word::like)) {
        options.like = value_of(pack_word::like);
    }
    if (value_of(pack_word::origin)) {
        if (!read_origin(value_of(pack_word::origin), options.origin_x, options.origin_y)) {
            why = std::string("--origin wants X,Y, two whole numbers such as 40,95, not ") + value_of(pack_word::origin);
            return pack_command::refused;
        }
        options.has_origin = true;
    }
    if (value_of(pack_word::directions)) {
        if (!read_whole_number(value_of(pack_word::directions), options.directions) || options.directions < 1) {
            why = std::string("--directions wants a number of directions, 1 or more, not ") + value_of(pack_word::directions);
            return pack_command::refused;
        }
        options.has_directions = true;
    }
    if (value_of(pack_word::key)) {
        if (!read_key(value_of(pack_word::key), options.key)) {
            why = std::string("--key wants a colour as six hexadecimal digits RRGGBB, such as ff00ff, not ") +
                  value_of(pack_word::key);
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
