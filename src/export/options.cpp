// cellcut-export's command line, read by its table of words in any letter case. A number
// after --sheet or --gif is theirs only when it is all digits, so that a folder named 12
// can still go first.
#include "export.h"

#include <cstdlib>
#include <cstring>
#include <string>


// Reads the command line in one pass over argv and fills an export_options. A word that starts
// with '-' is looked up in the option table, and the number its row holds picks the case that sets
// the fields; a case that takes a value moves the loop's index past it. Rules that join several
// options wait until the loop is over, so the order of the words does not matter to them. The
// first mistake ends the reading, with its message in the caller's string. The usage text is
// written by hand, so a changed option, default or limit must be changed there too.
const char* export_usage() {
    return "usage: cellcut-export DIR [--png] [--sheet [COLUMNS]] [--gif [DELAY]] [--json] [--like FILE.dc6]\n"
           "       [-pal PALETTE [--palette]] [--force] [--json-array] [--godot] [--html]\n"
           "       [--name SPRITE] [--max-size N] [--padding N] [--extrude N] [--trim]\n"
           "       cellcut-export -h | --help | --version\n"
           "  turns DIR's out-NNN.tga frames into out-NNN.png (--png), sheet.png and sheet.txt\n"
           "  (--sheet, COLUMNS columns, default the square root of the frame count), sheet.json\n"
           "  (--json, the sheet's atlas) and anim.gif (--gif, DELAY hundredths of a second a\n"
           "  frame, default 10); --png, --sheet and --gif when no flag is given. --like names\n"
           "  the DC6 file the frames came from: a sheet row and a GIF (anim-N.gif) for each of\n"
           "  its directions, and the sprite's origin in sheet.txt, sheet.json and sprite.txt.\n"
           "  sheet.json is the JSON-Hash atlas (frames SPRITE/dD/fFF, --name SPRITE, default\n"
           "  the folder's name; --json-array: the array format); --godot writes sheet.tres\n"
           "  (Godot's SpriteFrames), --html preview.html. No sheet is wider or taller than\n"
           "  --max-size (default 4096): more rows, then sheet-0.png, sheet-1.png ...; --padding\n"
           "  and --extrude put pixels between the cells, --trim keeps each frame's drawn pixels.\n"
           "  -pal names the palette of the conversion: PNG frames indexed with it, and with\n"
           "  --palette palette.gpl and palette.act. A result changed since it was written, or\n"
           "  not written by cellcut, is kept; --force replaces it\n";
}

// Built at the first call and shared from then on by the lookup and the suggestions. Each row
// carries its export_word as an int, which parse_export_options casts back for its switch. That
// switch has no default, so a row added here without a case there would be accepted and do
// nothing.
const option_table& export_option_table() {
    // in the order a near miss is suggested by
    static const option_table table = {
        {"-h", option_value::none, true, int(export_word::help), false},
        {"--png", option_value::none, true, int(export_word::png)},
        {"--sheet", option_value::digits_if_any, true, int(export_word::sheet)},
        {"--gif", option_value::digits_if_any, true, int(export_word::gif)},
        {"--json", option_value::none, true, int(export_word::json)},
        {"--like", option_value::any, true, int(export_word::like)},
        {"--help", option_value::none, true, int(export_word::help)},
        {"--force", option_value::none, true, int(export_word::force)},
        {"--palette", option_value::none, true, int(export_word::palette_files)},
        {"-pal", option_value::any, true, int(export_word::palette)},
        {"--json-array", option_value::none, true, int(export_word::json_array)},
        {"--godot", option_value::none, true, int(export_word::godot)},
        {"--html", option_value::none, true, int(export_word::html)},
        {"--name", option_value::any, true, int(export_word::name)},
        {"--max-size", option_value::any, true, int(export_word::max_size)},
        {"--padding", option_value::any, true, int(export_word::padding)},
        {"--extrude", option_value::any, true, int(export_word::extrude)},
        {"--trim", option_value::none, true, int(export_word::trim)},
    };
    return table;
}

namespace {

// An empty text is no number, and a sign, a space or a point fails too, so "-5" and "1.5" are
// refused. The length is not limited here: callers must check it before they convert.
bool all_digits(const char* text) {
    if (*text == '\0') {
        return false;
    }
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

// The digits of a number less their leading zeros ("000" gives "0").
std::string without_zeros(const char* digits) {
    // Stopping before the last character keeps one digit for a zero. With the zeros gone, the
    // length tells the size: "0000000012" has ten characters but gives "12", which passes the
    // callers' limit of nine digits.
    while (digits[0] == '0' && digits[1] != '\0') {
        ++digits;
    }
    return digits;
}

// A sprite's name goes into frame names (SPRITE/dD/fFF), file paths of engines and a
// page's title: kept to characters that need no quoting anywhere.
bool sprite_name_fits(const char* name) {
    // Refusing a leading '-' makes "--name --trim" an error about the missing name, instead of a
    // sprite called "--trim".
    if (*name == '\0' || *name == '-') {
        return false;
    }
    for (; *name; ++name) {
        const char c = *name;
        // Plain ranges, not isalnum, so the locale has no say and the bytes of a non-ASCII letter
        // are refused.
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.';
        if (!fits) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Only go_on means that the options are complete. After usage_error or help they hold what was
// read up to that point, and error is written only for usage_error.
export_parse parse_export_options(int argc, char** argv, export_options& options, std::string& error) {
    options = export_options{};
    bool folder_given = false;
    bool options_done = false;
    // Set by the options that ask for an output. Those that only adjust one, such as --trim or
    // --force, leave it false, so the defaults after the loop still apply.
    bool any_format = false;
    for (int k = 1; k < argc; ++k) {
        const std::string given = argv[k];
        // An empty argument counts as a folder too, so folder_given, and not an empty
        // options.folder, tells whether one was given.
        if (options_done || given.empty() || given[0] != '-') {
            if (folder_given) {
                error = "one folder only: " + options.folder + " and " + given;
                return export_parse::usage_error;
            }
            options.folder = given;
            folder_given = true;
            continue;
        }
        // After "--" a folder whose name begins with '-' can be given; a second "--" would itself
        // be taken as the folder.
        if (given == "--") {
            options_done = true;
            continue;
        }
        const option_row* row = find_row(export_option_table(), argv[k]);
        if (!row) {
            error = "unknown option " + given;
            const std::string meant = nearest_word(argv[k], suggested_words(export_option_table()));
            if (!meant.empty()) {
                error += " (did you mean " + meant + "?)";
            }
            return export_parse::usage_error;
        }
        // the word as the usage writes it, whatever case it was given in
        const std::string word = row->word;
        // Null after the last word, so each case tests it before use. A case that takes the value
        // must step k over it, or the next turn would read it as a folder or an option.
        const char* next = k + 1 < argc ? argv[k + 1] : nullptr;
        switch (static_cast<export_word>(row->sets)) {
        case export_word::help:
            // Words after this one are not looked at, so a mistake behind -h goes unreported,
            // while one before it has already returned.
            return export_parse::help;
        case export_word::png:
            options.png = any_format = true;
            break;
        case export_word::json:
            // The atlas describes the sheet, so asking for it asks for the sheet as well; the same
            // holds for --json-array, --godot and --html.
            options.json = options.sheet = any_format = true;
            break;
        case export_word::force:
            options.force = true;
            break;
        case export_word::palette_files:
            options.palette_files = true;
            break;
        case export_word::palette:
            if (!next) {
                error = "-pal needs the palette the frames were converted with";
                return export_parse::usage_error;
            }
            // The next word is taken whatever it is, even one that begins with '-'; --like does
            // the same.
            options.palette = argv[++k];
            break;
        case export_word::json_array:
            options.json_array = options.sheet = any_format = true;
            break;
        case export_word::godot:
            options.godot = options.sheet = any_format = true;
            break;
        case export_word::html:
            options.html = options.sheet = any_format = true;
            break;
        case export_word::trim:
            options.trim = true;
            break;
        case export_word::name:
            if (!next || !sprite_name_fits(next)) {
                error = "--name needs the sprite's name (letters, digits, - _ . and no slash)";
                return export_parse::usage_error;
            }
            options.name = argv[++k];
            break;
        case export_word::max_size:
        case export_word::padding:
        case export_word::extrude: {
            const bool size = row->sets == int(export_word::max_size);
            // Here the number is required, unlike after --sheet and --gif.
            if (!next || !all_digits(next)) {
                error = word + (size ? " needs the largest side of a sheet in pixels" : " needs a number of pixels");
                return export_parse::usage_error;
            }
            const std::string digits = without_zeros(argv[++k]);
            // a sheet is a PNG file a texture of which engines make: 8 digits are far past
            // any GPU's limit; padding and extrusion take a few pixels
            const long most = size ? 65536 : 256;
            // Nine digits fit even a 32-bit long, as 999999999 is below 2147483647. Anything
            // longer becomes most + 1, which the next test refuses: 12345678901 after --max-size
            // counts as 65537.
            const long value = digits.size() > 9 ? most + 1 : std::strtol(digits.c_str(), nullptr, 10);
            // Zero is allowed for padding and extrusion but not for a sheet's side.
            if (value > most || (size && value < 1)) {
                error = word + " " + argv[k] + ": " + (size ? "the sheet's side must be 1 to " : "must be 0 to ") +
                        std::to_string(most);
                return export_parse::usage_error;
            }
            if (size) {
                options.max_size = value;
            } else {
                (row->sets == int(export_word::padding) ? options.padding : options.extrude) = static_cast<int>(value);
            }
            break;
        }
        case export_word::like:
            if (!next) {
                error = "--like needs the DC6 file the frames came from";
                return export_parse::usage_error;
            }
            options.like = argv[++k];
            break;
        case export_word::sheet:
        case export_word::gif: {
            any_format = true;
            const bool sheet = row->sets == int(export_word::sheet);
            (sheet ? options.sheet : options.gif) = true;
            // The word is left where it is, so in "--sheet out" the next turn takes "out" as the
            // folder and the columns keep their default. In "--sheet 12" the 12 is the columns,
            // and a folder must still follow or come before.
            if (!next || !all_digits(next)) {
                break;
            }
            const std::string digits = without_zeros(argv[++k]);
            // Checked before strtol so that the value fits a long; the columns have no other upper
            // limit here.
            if (digits.size() > 9) {
                error = word + " " + argv[k] + ": too large";
                return export_parse::usage_error;
            }
            const long value = std::strtol(digits.c_str(), nullptr, 10);
            if (sheet) {
                if (value < 1) {
                    error = "--sheet " + digits + ": the columns must be 1 or more";
                    return export_parse::usage_error;
                }
                options.columns = value;
            } else {
                // the delay field of a GIF holds 16 bits; 0 is shown differently by every viewer
                if (value < 1 || value > 65535) {
                    error = "--gif " + digits + ": the delay must be " + std::to_string(min_gif_delay) + " to 65535";
                    return export_parse::usage_error;
                }
                // 0 and 70000 have already been refused above, so only a delay that a GIF can hold
                // but browsers would slow down gets this longer explanation.
                if (value < min_gif_delay) {
                    error = "--gif " + digits + ": browsers play a delay under " + std::to_string(min_gif_delay) +
                            " hundredths of a second at 10, ten times slower; the delay must be " +
                            std::to_string(min_gif_delay) + " to 65535";
                    return export_parse::usage_error;
                }
                options.delay = static_cast<int>(value);
            }
            break;
        }
        }
    }
    // Tested after the loop, so either order of the two is caught.
    if (options.json && options.json_array) {
        error = "--json and --json-array both write sheet.json: one of them";
        return export_parse::usage_error;
    }
    if (!folder_given) {
        error = "no folder given";
        return export_parse::usage_error;
    }
    // Waiting until here lets --palette stand before -pal.
    if (options.palette_files && options.palette.empty()) {
        error = "--palette needs -pal, the palette the frames were converted with";
        return export_parse::usage_error;
    }
    // "DIR" and "DIR --force" both give PNG frames, a sheet and a GIF; "DIR --gif" gives the GIF
    // alone.
    if (!any_format) {
        options.png = options.sheet = options.gif = true;
    }
    return export_parse::go_on;
}
