// The option tables' shared rules: a word in any letter case and nothing else, the word
// a near miss was meant as, and whether a usage text names a word.
#include "option_table.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

enum { png, sheet, pal, help };

const option_table table = {
    {"-h", option_value::none, true, help, false},
    {"--png", option_value::none, true, png},
    {"--sheet", option_value::digits_if_any, true, sheet},
    {"-pal", option_value::any, false, pal},
};

TEST(OptionTable, FindsAWordInAnyLetterCaseAndNothingElse) {
    const struct {
        const char* arg;
        const option_row* row;
    } cases[] = {
        {"--png", &table[1]},   {"--PNG", &table[1]},   {"--pNg", &table[1]}, {"-H", &table[0]},
        {"-Pal", &table[3]},    {"--SHEET", &table[2]}, {"--png ", nullptr},  {"--pn", nullptr},
        {"png", nullptr},       {"---png", nullptr},    {"", nullptr},        {"-pal=x", nullptr},
        // letters beyond A to Z are no other case of anything
        {"-p\xC3\x84l", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_row(table, c.arg), c.row) << "\"" << c.arg << "\"";
    }
    EXPECT_TRUE(is_word("-\xC3\xA4", "-\xC3\xA4"));
    EXPECT_FALSE(is_word("-\xC3\x84", "-\xC3\xA4"));
    EXPECT_EQ(row_setting(table, sheet), &table[2]);
    EXPECT_EQ(row_setting(table, 99), nullptr);
    EXPECT_TRUE(table[3].takes_value());
    EXPECT_TRUE(table[2].takes_value());
    EXPECT_FALSE(table[1].takes_value());
}

TEST(OptionTable, SuggestsTheWordsMarkedSoInTheirOrder) {
    EXPECT_EQ(suggested_words(table), (std::vector<std::string>{"--png", "--sheet", "-pal"}));
}

struct NearCase {
    const char* arg;
    std::vector<std::string> words;
    const char* nearest;
};

void PrintTo(const NearCase& c, std::ostream* os) {
    *os << "\"" << c.arg << "\"";
}

class NearestWord : public testing::TestWithParam<NearCase> {};

TEST_P(NearestWord, IsTheWordMeantOrNone) {
    EXPECT_EQ(nearest_word(GetParam().arg, GetParam().words), GetParam().nearest);
}

const std::vector<std::string> family{"--png", "--sheet", "--gif", "--json", "--json-array", "-pal", "-o"};

INSTANTIATE_TEST_SUITE_P(
    Table, NearestWord,
    testing::Values(
        // dashes too many or missing
        NearCase{"--pal", family, "-pal"}, NearCase{"pal", family, "-pal"}, NearCase{"-png", family, "--png"},
        NearCase{"--o", family, "-o"},
        // in any letter case
        NearCase{"--SHET", family, "--sheet"}, NearCase{"PAL", family, "-pal"},
        // slips of the keys: a swap, a letter missing, one too many, one wrong
        NearCase{"--pgn", family, "--png"}, NearCase{"--shet", family, "--sheet"}, NearCase{"--giff", family, "--gif"},
        NearCase{"--jsom", family, "--json"},
        // the nearest wins, the first of the table among equals
        NearCase{"--json-aray", family, "--json-array"}, NearCase{"--jsn", family, "--json"},
        // written longer or cut short
        NearCase{"--sheets", family, "--sheet"}, NearCase{"--json-arr", family, "--json-array"},
        NearCase{"-palette", family, "-pal"},
        // too far, too short to tell, or no option at all
        NearCase{"--xyz", family, ""}, NearCase{"-x", family, ""}, NearCase{"-", family, ""},
        NearCase{"--", family, ""}, NearCase{"", family, ""}, NearCase{"sheet.png", family, ""},
        NearCase{"--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", family, ""}, NearCase{"--png", {}, ""}),
    [](const testing::TestParamInfo<NearCase>& info) { return "case_" + std::to_string(info.index); });

TEST(NearestWord, TakesWordsMeantByAnotherName) {
    std::vector<meant_word> words = meant_words_of({"-v", "-pal"});
    words.push_back({"verbose", "-v"});
    EXPECT_EQ(nearest_meant_word("--verbose", words), "-v");
    EXPECT_EQ(nearest_meant_word("-VERBOSE", words), "-v");
    EXPECT_EQ(nearest_meant_word("-verbos", words), "-v");
    EXPECT_EQ(nearest_meant_word("-pla", words), "-pal");
    EXPECT_EQ(words[1].stem, "pal");
}

TEST(OptionTable, AUsageNamesAWordAsAWordOfItsOwn) {
    const struct {
        const char* text;
        const char* word;
        bool named;
    } cases[] = {
        {"[--json] [--json-array]", "--json", true},
        {"[--json-array]", "--json", false},
        {"[--palette]", "-pal", false},
        {"[-pal PALETTE [--palette]]", "-pal", true},
        {"cellcut-export -h | --help", "-h", true},
        {"cellcut-export DIR", "-export", false},
        {"(--sheet, COLUMNS columns", "--sheet", true},
        {"--png", "--png", true},
        {"", "--png", false},
        {"sheet-0.png", "-0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names_word(c.text, c.word), c.named) << "\"" << c.word << "\" in \"" << c.text << "\"";
    }
}

}  // namespace
