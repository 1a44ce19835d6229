// The command line: the help scan, the option searches and the usage text, the numbers
// read after "-from" and "-to", the derived skill file name and the verbose file banner.
#include "cellcut.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <strings.h>

void print_usage() {
    std::fputs("\n"
               "syntaxe : cellcut <file.dc6> [options]\n"
               "   options are :\n"
               "      -?           : this help\n"
               "      -v           : verbose mode\n"
               "      -pal <file>  : use a diablo 2 palette\n"
               "\n"
               "      -skill       : check the skills frame to make the body frames\n"
               "                     ex : \"cellcut nenu3.dc6 -skill\" will extract frames of\n"
               "                     nenu3.dc6 and nenu3s.dc6, same size for all bitmaps.\n"
               "                     Skill's dc6 need to be in the same place of body's dc6\n"
               "\n"
               "      -blur        : default method is : raw blit of the skill frames over the\n"
               "                     body frames. With -blur, light them with the skill frames\n"
               "                        . use -blur with the necro and sorc dc6 files\n"
               "                        . for amazon, paladin and so on : don't use it\n"
               "\n"
               "      -back <file> : use a file as a background (instead of a pink color)\n"
               "                     usefull if you need to make a web animated gif file\n"
               "                     need to be the exact size of the resulting bitmap files\n"
               "\n"
               "      -from <x>    : extract from the x frame (first is 0) \n"
               "      -to   <y>    : extract up to the y frame\n",
               stdout);
}

bool is_help_argument(const char* arg) {
    return strcasecmp(arg, "-h") == 0 || std::strcmp(arg, "-?") == 0 || std::strcmp(arg, "?") == 0;
}

int find_option(int argc, char** argv, const char* word) {
    for (int k = 2; k < argc; ++k) {
        if (strcasecmp(argv[k], word) == 0) {
            return k;
        }
    }
    return 0;
}

int32_t read_number(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    // Accumulate as a negative number so that INT32_MIN itself is reachable; past the
    // range the value stays at its end.
    int64_t value = 0;
    while (std::isdigit(*p)) {
        value = value * 10 - (*p - '0');
        if (value < INT32_MIN) {
            value = INT32_MIN - int64_t{1};
        }
        ++p;
    }
    if (!negative) {
        value = -value;
        return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
    }
    return value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

std::string derive_skill_name(const std::string& body_name) {
    if (body_name.size() < 4) {
        return "s.dc6";
    }
    return body_name.substr(0, body_name.size() - 4) + "s.dc6";
}

// The value after an option word, or null when the word is the last argument.
static const char* option_value(int argc, char** argv, const char* word) {
    int k = find_option(argc, argv, word);
    if (k == 0 || k + 1 >= argc) {
        return nullptr;
    }
    return argv[k + 1];
}

int parse_options(int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        if (is_help_argument(argv[k])) {
            print_usage();
            return 1;
        }
    }
    if (argc <= 1) {
        print_usage();
        return 1;
    }
    // Every search compares every argument from argv[2] on, values included: "-pal -v"
    // names the palette "-v" and also turns verbose mode on.
    if (find_option(argc, argv, "-v")) {
        run_options.verbose = -1;
    }
    if (const char* name = option_value(argc, argv, "-pal")) {
        run_options.palette_name = name;
    }
    if (find_option(argc, argv, "-skill")) {
        run_options.use_skill = -1;
    }
    if (find_option(argc, argv, "-blur")) {
        run_options.blur = -1;
    }
    if (const char* name = option_value(argc, argv, "-back")) {
        run_options.back_name = name;
    }
    if (const char* number = option_value(argc, argv, "-from")) {
        run_options.from = read_number(number);
    }
    if (const char* number = option_value(argc, argv, "-to")) {
        run_options.to = read_number(number);
    }
    // Not in the usage text, whose words and bytes stay as they have always been.
    if (find_option(argc, argv, "-nowindow")) {
        run_options.no_window = -1;
    }
    return 0;
}

void print_file_banner(std::FILE* file, const char* name) {
    std::printf("====================\n%s\n====================\n", name);
    std::printf("file size   : ");
    long size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
    }
    std::printf("%li\n\n", size);
    std::fseek(file, 0, SEEK_SET);
}
