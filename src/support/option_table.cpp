// The option tables of the family's programs: words found ignoring letter case, and the
// word a near miss was meant as.
#include "option_table.h"

#include <algorithm>
#include <cstring>

#include <strings.h>

namespace {

std::string lower(const char* text) {
    std::string s(text);
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// The edit distance of two words: insertions, deletions, replacements and swaps of two
// neighbouring letters count one each ("-pla" is one from "-pal").
std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

bool word_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool is_word(const char* arg, const char* word) {
    return strcasecmp(arg, word) == 0;
}

const option_row* find_row(const option_table& table, const char* arg) {
    for (const option_row& row : table) {
        if (is_word(arg, row.word)) {
            return &row;
        }
    }
    return nullptr;
}

const option_row* row_setting(const option_table& table, int sets) {
    for (const option_row& row : table) {
        if (row.sets == sets) {
            return &row;
        }
    }
    return nullptr;
}

std::vector<std::string> suggested_words(const option_table& table) {
    std::vector<std::string> words;
    for (const option_row& row : table) {
        if (row.suggested) {
            words.push_back(row.word);
        }
    }
    return words;
}

std::vector<meant_word> meant_words_of(const std::vector<std::string>& words) {
    std::vector<meant_word> meant;
    for (const std::string& w : words) {
        const std::size_t dashes = w.find_first_not_of('-');
        meant.push_back({lower(w.c_str() + (dashes == std::string::npos ? w.size() : dashes)), w});
    }
    return meant;
}

std::string nearest_meant_word(const char* arg, const std::vector<meant_word>& words) {
    const char* p = arg;
    while (*p == '-') {
        ++p;
    }
    const std::string stem = lower(p);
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
    std::size_t best_distance = 0;
    for (const meant_word& w : words) {
        const std::size_t longer = std::max(stem.size(), w.stem.size());
        const std::size_t shorter = std::min(stem.size(), w.stem.size());
        const std::size_t limit = longer <= 3 ? 1 : 2;
        // The distance is at least the difference in length: a long argument is not
        // measured at all.
        if (longer - shorter > limit) {
            continue;
        }
        const std::size_t distance = edit_distance(stem, w.stem);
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

std::string nearest_word(const char* arg, const std::vector<std::string>& words) {
    return nearest_meant_word(arg, meant_words_of(words));
}

bool names_word(const std::string& text, const char* word) {
    const std::size_t size = std::strlen(word);
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool starts = at == 0 || !word_character(text[at - 1]);
        const bool ends = at + size == text.size() || !word_character(text[at + size]);
        if (starts && ends) {
            return true;
        }
    }
    return false;
}
