// The words of a program's command line as one table each program reads its arguments
// by, suggests the word a near miss was meant as by, and lists in its usage text by.
// Every program of the family compares words ignoring the case of A to Z ("--PNG" is
// "--png"); what follows a word that takes a value is kept as it is written.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// What an option word takes after it.
enum class option_value {
    none,           // nothing: "--png"
    any,            // the argument after it, whatever it is: "-pal FILE"
    digits_if_any,  // the argument after it when that is all digits: "--sheet [COLUMNS]"
};

// One word of a command line.
struct option_row {
    const char* word;    // as the usage text writes it: "-pal", "--sheet"
    option_value value;  // what it takes after it
    bool in_usage;       // the usage text lists it
    int sets;            // what it sets: a value of the program's own list
    bool suggested = true;       // offered for a near miss
    const char* help = nullptr;  // a word the usage does not list: its line in the longer help

    bool takes_value() const { return value != option_value::none; }
};

using option_table = std::vector<option_row>;

// Whether `arg` is `word`, ignoring the case of A to Z.
bool is_word(const char* arg, const char* word);
// The row `arg` is the word of, or null.
const option_row* find_row(const option_table& table, const char* arg);
// The row that sets `sets`, or null.
const option_row* row_setting(const option_table& table, int sets);
// The words of the table offered for a near miss, in its order.
std::vector<std::string> suggested_words(const option_table& table);

// A word someone may have meant: its text without the dashes, in lower case, and the
// word to suggest ("verbose" for "-v").
struct meant_word {
    std::string stem;
    std::string word;
};
// The words as they are meant: each by itself.
std::vector<meant_word> meant_words_of(const std::vector<std::string>& words);
// The word an argument was most likely meant as, or empty when none is near enough:
// the word itself with dashes too many or missing ("--pal", "pal"); for an argument that
// begins with a dash, a slip of the keys (one edit in a word of up to three letters, two
// in a longer one, always fewer than the shorter word has letters) or the word written
// longer or cut short ("-palette", "-nowin"). Letter case is ignored.
std::string nearest_meant_word(const char* arg, const std::vector<meant_word>& words);
// The same over plain words (each with its dashes, "--sheet").
std::string nearest_word(const char* arg, const std::vector<std::string>& words);

// Whether `text` names `word` as a word of its own: not inside a longer word ("--json"
// is not named by "--json-array"), nor as a part of one ("-pal" is not in "--palette").
bool names_word(const std::string& text, const char* word);
