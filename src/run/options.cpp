// The command line: the help scan, the option searches and the usage text, the numbers
// read after "-from" and "-to", the derived skill file name and the verbose file banner;
// and the check of a command line for the mistakes people make on it, said on standard
// error while the searches read it as they always have.
#include "cellcut.h"

#include <algorithm>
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
        if (is_word(argv[k], word)) {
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

int parse_options(int argc, char** argv, struct run_options& options) {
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
    report_argument_mistakes(argc, argv);
    // Every search compares every argument from argv[2] on, values included: "-pal -v"
    // names the palette "-v" and also turns verbose mode on.
    for (const option_row& row : option_words()) {
        const int k = find_option(argc, argv, row.word);
        if (k == 0) {
            continue;
        }
        // the value after the word; none when the word is the last argument
        const char* value = k + 1 < argc ? argv[k + 1] : nullptr;
        switch (static_cast<cellcut_word>(row.sets)) {
        case cellcut_word::verbose:
            options.verbose = -1;
            break;
        case cellcut_word::palette:
            if (value) {
                options.palette_name = value;
            }
            break;
        case cellcut_word::skill:
            options.use_skill = -1;
            break;
        case cellcut_word::blur:
            options.blur = -1;
            break;
        case cellcut_word::back:
            if (value) {
                options.back_name = value;
            }
            break;
        case cellcut_word::from:
            if (value) {
                options.from = read_number(value);
            }
            break;
        case cellcut_word::to:
            if (value) {
                options.to = read_number(value);
            }
            break;
        case cellcut_word::no_window:
            options.no_window = -1;
            break;
        case cellcut_word::skill_again:
            // searched once the body file is open
            break;
        }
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

const option_table& option_words() {
    // The usage text, whose words and bytes stay as they have always been, lists the
    // first seven; "-s" is searched for after the others, when the body file is opened.
    static const option_table words = {
        {"-v", option_value::none, true, int(cellcut_word::verbose)},
        {"-pal", option_value::any, true, int(cellcut_word::palette)},
        {"-skill", option_value::none, true, int(cellcut_word::skill)},
        {"-blur", option_value::none, true, int(cellcut_word::blur)},
        {"-back", option_value::any, true, int(cellcut_word::back)},
        {"-from", option_value::any, true, int(cellcut_word::from)},
        {"-to", option_value::any, true, int(cellcut_word::to)},
        {"-nowindow", option_value::none, false, int(cellcut_word::no_window), true,
         "convert without the window: no display needed, no key to press"},
        {"-s", option_value::none, false, int(cellcut_word::skill_again), true, "the same as -skill"},
    };
    return words;
}

std::string lower_ascii(const char* text) {
    std::string s(text);
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

namespace {

bool is_option_word(const char* arg) {
    return find_row(option_words(), arg) != nullptr;
}

bool takes_value(const std::string& word) {
    const option_row* row = find_row(option_words(), word.c_str());
    return row && row->takes_value();
}

bool ends_with_dc6(const char* arg) {
    const size_t n = std::strlen(arg);
    return n > 4 && strcasecmp(arg + n - 4, ".dc6") == 0;
}

// What the usage text writes after an option word that takes a value.
const char* value_placeholder(const char* word) {
    if (std::strcmp(word, "-from") == 0) {
        return "<x>";
    }
    if (std::strcmp(word, "-to") == 0) {
        return "<y>";
    }
    return "<file>";
}

// The option words, the long word "-v" stands for, then the help words: "--help" after the
// file name is most likely a call for the usage text, which "-h" gives there.
std::vector<meant_word> meant_words() {
    std::vector<meant_word> words = meant_words_of(suggested_words(option_words()));
    words.push_back({"verbose", "-v"});
    words.push_back({"h", "-h"});
    words.push_back({"help", "-h"});
    words.push_back({"?", "-?"});
    return words;
}

}  // namespace

std::string nearest_option_word(const char* arg) {
    return nearest_meant_word(arg, meant_words());
}

std::vector<argument_mistake> check_arguments(int argc, char** argv) {
    std::vector<argument_mistake> mistakes;
    if (argc < 2) {
        return mistakes;
    }
    if (is_option_word(argv[1])) {
        // The rest is read around a body file that is not one: nothing more is worth saying.
        mistakes.push_back({argument_mistake::option_first, 1, ""});
        return mistakes;
    }
    std::vector<bool> read(static_cast<size_t>(argc), false);
    for (const option_row& w : option_words()) {
        const int k = find_option(argc, argv, w.word);
        if (k == 0 || !w.takes_value()) {
            continue;
        }
        if (k + 1 < argc) {
            read[static_cast<size_t>(k) + 1] = true;
        } else {
            mistakes.push_back({argument_mistake::missing_value, k, ""});
        }
    }
    bool several_files = false;
    for (int k = 2; k < argc; ++k) {
        if (read[static_cast<size_t>(k)] || is_option_word(argv[k]) || is_help_argument(argv[k])) {
            continue;
        }
        if (ends_with_dc6(argv[k])) {
            // One line for a whole list of files, as a shell pattern gives it.
            if (!several_files) {
                mistakes.push_back({argument_mistake::several_files, k, ""});
                several_files = true;
            }
            continue;
        }
        const std::string nearest = nearest_option_word(argv[k]);
        mistakes.push_back({argument_mistake::not_an_option, k, nearest});
        // "--pal pal.dat": the file was meant as the value of the word, and goes with it.
        if (takes_value(nearest) && k + 1 < argc && !is_option_word(argv[k + 1])) {
            read[static_cast<size_t>(k) + 1] = true;
        }
    }
    std::stable_sort(mistakes.begin(), mistakes.end(),
                     [](const argument_mistake& a, const argument_mistake& b) { return a.index < b.index; });
    return mistakes;
}

std::string mistake_text(const argument_mistake& mistake, char** argv) {
    const std::string arg = argv[mistake.index];
    switch (mistake.kind) {
    case argument_mistake::not_an_option:
        if (mistake.nearest.empty()) {
            return "ignored \"" + arg + "\": not an option";
        }
        return "ignored \"" + arg + "\": not an option (did you mean " + mistake.nearest + "?)";
    case argument_mistake::missing_value: {
        const std::string word = lower_ascii(arg.c_str());
        return "ignored \"" + arg + "\": no value follows it (" + word + " " + value_placeholder(word.c_str()) + ")";
    }
    case argument_mistake::option_first:
        return "\"" + arg +
               "\" is taken as the DC6 file: the DC6 file comes first, the options after it "
               "(cellcut <file.dc6> [options])";
    case argument_mistake::several_files:
        return "only the first DC6 file, \"" + std::string(argv[1]) + "\", is converted: \"" + arg +
               "\" and any after it are ignored (cellcut-batch, or scripts/batch, converts every DC6 file of a folder)";
    }
    return "";
}

void report_argument_mistakes(int argc, char** argv) {
    const std::vector<argument_mistake> mistakes = check_arguments(argc, argv);
    for (const argument_mistake& mistake : mistakes) {
        say_refusal(refusal{refusal_code::argument_mistake, mistake_text(mistake, argv)});
    }
    const bool body_first = mistakes.empty() || mistakes[0].kind != argument_mistake::option_first;
    if (body_first && find_option(argc, argv, "-blur") && !find_option(argc, argv, "-skill") &&
        !find_option(argc, argv, "-s")) {
        say_refusal(refusal{refusal_code::blur_without_skill});
    }
}

bool print_information(int argc, char** argv) {
    if (argc < 2) {
        return false;
    }
    if (asks_for_version(argc, argv)) {
        std::printf("cellcut %s\n", CELLCUT_VERSION);
        return true;
    }
    if (strcasecmp(argv[1], "--help") != 0) {
        return false;
    }
    print_usage();
    for (const option_row& w : option_words()) {
        if (!w.in_usage) {
            std::printf("      %-13s: %s\n", w.word, w.help);
        }
    }
    std::printf("\nsee man cellcut\n");
    return true;
}
