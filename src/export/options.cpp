// cellcut-export's command line. A number after --sheet or --gif is
// theirs only when it is all digits, so that a folder named 12 can still go first.
#include "export.h"
#include "cellcut.h"

#include <cstdlib>
#include <cstring>
#include <string>


const char* export_usage() {
    return "usage: cellcut-export DIR [--png] [--sheet [COLUMNS]] [--gif [DELAY]] [--json] [--like FILE.dc6]\n"
           "                      [-pal PALETTE [--palette]] [--force]\n"
           "  turns DIR's out-NNN.tga frames into out-NNN.png (--png), sheet.png and sheet.txt\n"
           "  (--sheet, COLUMNS columns, default the square root of the frame count), sheet.json\n"
           "  (--json, the sheet's atlas) and anim.gif (--gif, DELAY hundredths of a second a\n"
           "  frame, default 10); --png, --sheet and --gif when no flag is given. --like names\n"
           "  the DC6 file the frames came from: a sheet row and a GIF (anim-N.gif) for each of\n"
           "  its directions, and the sprite's origin in sheet.txt, sheet.json and sprite.txt.\n"
           "  -pal names the palette of the conversion: PNG frames indexed with it, and with\n"
           "  --palette palette.gpl and palette.act. A result changed since it was written, or\n"
           "  not written by cellcut, is kept; --force replaces it\n";
}

namespace {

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
    while (digits[0] == '0' && digits[1] != '\0') {
        ++digits;
    }
    return digits;
}

}  // namespace

export_parse parse_export_options(int argc, char** argv, export_options& options, std::string& error) {
    options = export_options{};
    bool folder_given = false;
    bool options_done = false;
    bool any_format = false;
    for (int k = 1; k < argc; ++k) {
        const std::string word = argv[k];
        if (options_done || word.empty() || word[0] != '-') {
            if (folder_given) {
                error = "one folder only: " + options.folder + " and " + word;
                return export_parse::usage_error;
            }
            options.folder = word;
            folder_given = true;
        } else if (word == "-h" || word == "--help") {
            return export_parse::help;
        } else if (word == "--") {
            options_done = true;
        } else if (word == "--png") {
            options.png = any_format = true;
        } else if (word == "--json") {
            options.json = options.sheet = any_format = true;
        } else if (word == "--force") {
            options.force = true;
        } else if (word == "--palette") {
            options.palette_files = true;
        } else if (word == "-pal") {
            if (k + 1 >= argc) {
                error = "-pal needs the palette the frames were converted with";
                return export_parse::usage_error;
            }
            options.palette = argv[++k];
        } else if (word == "--like") {
            if (k + 1 >= argc) {
                error = "--like needs the DC6 file the frames came from";
                return export_parse::usage_error;
            }
            options.like = argv[++k];
        } else if (word == "--sheet" || word == "--gif") {
            any_format = true;
            const bool sheet = word == "--sheet";
            (sheet ? options.sheet : options.gif) = true;
            if (k + 1 >= argc || !all_digits(argv[k + 1])) {
                continue;
            }
            const std::string digits = without_zeros(argv[++k]);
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
                    error = "--gif " + digits + ": the delay must be 1 to 65535";
                    return export_parse::usage_error;
                }
                options.delay = static_cast<int>(value);
            }
        } else {
            error = "unknown option " + word;
            const std::string meant =
                nearest_word(word.c_str(), {"--png", "--sheet", "--gif", "--json", "--like", "--help", "--force",
                                            "--palette", "-pal"});
            if (!meant.empty()) {
                error += " (did you mean " + meant + "?)";
            }
            return export_parse::usage_error;
        }
    }
    if (!folder_given) {
        error = "no folder given";
        return export_parse::usage_error;
    }
    if (options.palette_files && options.palette.empty()) {
        error = "--palette needs -pal, the palette the frames were converted with";
        return export_parse::usage_error;
    }
    if (!any_format) {
        options.png = options.sheet = options.gif = true;
    }
    return export_parse::go_on;
}
