// The command line: the help scan, the option searches and the usage text, the numbers
// read after "-from" and "-to", the derived skill file name and the verbose file banner;
// and the check of a command line for the mistakes people make on it, said on standard
// error while the searches read it as they always have.
#include "cellcut.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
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
    if (find_option(argc, argv, "-v")) {
        options.verbose = -1;
    }
    if (const char* name = option_value(argc, argv, "-pal")) {
        options.palette_name = name;
    }
    if (find_option(argc, argv, "-skill")) {
        options.use_skill = -1;
    }
    if (find_option(argc, argv, "-blur")) {
        options.blur = -1;
    }
    if (const char* name = option_value(argc, argv, "-back")) {
        options.back_name = name;
    }
    if (const char* number = option_value(argc, argv, "-from")) {
        options.from = read_number(number);
    }
    if (const char* number = option_value(argc, argv, "-to")) {
        options.to = read_number(number);
    }
    // Not in the usage text, whose words and bytes stay as they have always been.
    if (find_option(argc, argv, "-nowindow")) {
        options.no_window = -1;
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

const std::vector<option_word>& option_words() {
    // "-s" is searched for after the others, when the body file is opened.
    static const std::vector<option_word> words = {
        {"-v", false, true},
        {"-pal", true, true},
        {"-skill", false, true},
        {"-blur", false, true},
        {"-back", true, true},
        {"-from", true, true},
        {"-to", true, true},
        {"-nowindow", false, false},
        {"-s", false, false},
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
    for (const option_word& w : option_words()) {
        if (strcasecmp(arg, w.word) == 0) {
            return true;
        }
    }
    return false;
}

bool takes_value(const std::string& word) {
    for (const option_word& w : option_words()) {
        if (w.takes_value && word == w.word) {
            return true;
        }
    }
    return false;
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

// The edit distance of two words: insertions, deletions, replacements and swaps of two
// neighbouring letters count one each ("-pla" is one from "-pal").
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// A word someone may have meant: its text without the dash, and the word to suggest.
struct meant_word {
    std::string stem;
    const char* word;
};

// The option words, the long word "-v" stands for, then the help words: "--help" after the
// file name is most likely a call for the usage text, which "-h" gives there.
std::vector<meant_word> meant_words() {
    std::vector<meant_word> words;
    for (const option_word& w : option_words()) {
        words.push_back({w.word + 1, w.word});
    }
    words.push_back({"verbose", "-v"});
    words.push_back({"h", "-h"});
    words.push_back({"help", "-h"});
    words.push_back({"?", "-?"});
    return words;
}

}  // namespace

namespace {

std::string nearest_meant_word(const char* arg, const std::vector<meant_word>& words) {
    const char* p = arg;
    while (*p == '-') {
        ++p;
    }
    const std::string stem = lower_ascii(p);
    if (stem.empty()) {
        return "";
    }
    // The word itself with a dash too many or missing ("--pal", "pal") is surely meant.
    for (const meant_word& w : words) {
        if (stem == w.stem) {
            return w.word;
        }
    }
    // Beyond that only arguments that look like options get a suggestion: a file name is
    // no misspelt option.
    if (p == arg) {
        return "";
    }
    // A slip of the keys: one edit in a word of up to three letters, two in a longer one
    // ("-fomr"), and always fewer edits than the shorter word has letters, so that "-x"
    // is not taken for "-v".
    const meant_word* best = nullptr;
    size_t best_distance = 0;
    for (const meant_word& w : words) {
        const size_t longer = std::max(stem.size(), w.stem.size());
        const size_t shorter = std::min(stem.size(), w.stem.size());
        const size_t limit = longer <= 3 ? 1 : 2;
        // The distance is at least the difference in length: a long argument is not
        // measured at all.
        if (longer - shorter > limit) {
            continue;
        }
        const size_t distance = edit_distance(stem, w.stem);
        if (distance <= limit && distance < shorter && (!best || distance < best_distance)) {
            best = &w;
            best_distance = distance;
        }
    }
    if (best) {
        return best->word;
    }
    // A word written longer ("-palette", "-background") or cut short ("-nowin", "-sk").
    for (const meant_word& w : words) {
        const bool longer_form = w.stem.size() >= 3 && stem.compare(0, w.stem.size(), w.stem) == 0;
        const bool shorter_form = stem.size() >= 2 && w.stem.compare(0, stem.size(), stem) == 0;
        if (longer_form || shorter_form) {
            return w.word;
        }
    }
    return "";
}

}  // namespace

std::string nearest_option_word(const char* arg) {
    return nearest_meant_word(arg, meant_words());
}

std::string nearest_word(const char* arg, const std::vector<std::string>& words) {
    std::vector<meant_word> meant;
    for (const std::string& w : words) {
        const size_t dashes = w.find_first_not_of('-');
        meant.push_back({lower_ascii(w.c_str() + (dashes == std::string::npos ? w.size() : dashes)), w.c_str()});
    }
    return nearest_meant_word(arg, meant);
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
    for (const option_word& w : option_words()) {
        const int k = find_option(argc, argv, w.word);
        if (k == 0 || !w.takes_value) {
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
    for (const option_word& w : option_words()) {
        if (w.in_usage) {
            continue;
        }
        if (std::strcmp(w.word, "-nowindow") == 0) {
            std::printf("      -nowindow    : convert without the window: no display needed, no key to press\n");
        } else if (std::strcmp(w.word, "-s") == 0) {
            std::printf("      -s           : the same as -skill\n");
        } else {
            std::printf("      %s\n", w.word);
        }
    }
    std::printf("\nsee man cellcut\n");
    return true;
}
