// The command line: the help scan and the option table as one table of argument lists,
// the numbers read after "-from" and "-to", the derived skill file name and the usage text;
// the mistakes found on a command line and the option word nearest to a wrong one.
#include "cellcut.h"

#include <gtest/gtest.h>

#include "command_line.h"
#include "in_process.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using test::Args;
using test::usage_text;

struct OptionCase {
    const char* name;
    std::vector<std::string> args;  // after the program name
    bool usage;                     // the usage text and status 1
    int palette_arg;                // argv index palette_name must point at, or -1 for none
    int back_arg;                   // the same for back_name
    int verbose;
    int use_skill;
    int blur;
    int32_t from;
    int32_t to;
    int no_window = 0;
    // A value `from` holds before the parse, so that a row can tell "set to 0" from "left".
    int32_t from_before = 0;
};

// Failures name the row rather than dumping its bytes.
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

// Most rows leave most fields at their defaults.
OptionCase row(const char* name, std::vector<std::string> args) {
    return OptionCase{name, std::move(args), false, -1, -1, 0, 0, 0, 0, -1};
}
OptionCase usage_row(const char* name, std::vector<std::string> args) {
    OptionCase c = row(name, std::move(args));
    c.usage = true;
    return c;
}

std::vector<OptionCase> option_cases() {
    std::vector<OptionCase> cases;
    cases.push_back(usage_row("no_arguments", {}));
    cases.push_back(usage_row("h_as_the_only_argument", {"-h"}));
    cases.push_back(usage_row("capital_h_after_the_name", {"hero.dc6", "-H"}));
    cases.push_back(usage_row("dash_question_mark", {"hero.dc6", "-?"}));
    cases.push_back(usage_row("question_mark", {"hero.dc6", "?"}));
    cases.push_back(usage_row("question_mark_as_the_file_name", {"?"}));
    cases.push_back(usage_row("help_after_other_options", {"hero.dc6", "-v", "-pal", "p.dat", "-h"}));
    // The help scan looks at every argument, values included.
    cases.push_back(usage_row("help_as_the_palette_value", {"hero.dc6", "-pal", "-h"}));

    cases.push_back(row("file_name_alone", {"hero.dc6"}));
    cases.push_back(row("empty_argument_is_no_help", {"hero.dc6", ""}));
    cases.push_back(row("empty_file_name_is_no_help", {""}));
    cases.push_back(row("help_words_compare_whole_arguments", {"hero.dc6", "-help", "??", "-?x", "h"}));

    OptionCase c = row("capital_words", {"hero.dc6", "-V", "-PAL", "x"});
    c.verbose = -1;
    c.palette_arg = 4;
    cases.push_back(c);

    c = row("mixed_case_words", {"hero.dc6", "-Skill", "-BLUR", "-Back", "bg.tga", "-From", "4", "-tO", "8"});
    c.use_skill = -1;
    c.blur = -1;
    c.back_arg = 5;
    c.from = 4;
    c.to = 8;
    cases.push_back(c);

    // Values are not skipped by the other searches.
    c = row("pal_followed_by_v", {"hero.dc6", "-pal", "-v"});
    c.palette_arg = 3;
    c.verbose = -1;
    cases.push_back(c);

    c = row("from_takes_the_next_word_even_an_option", {"hero.dc6", "-from", "-to", "4"});
    c.from = 0;  // "-to" has no leading digits
    c.to = 4;
    cases.push_back(c);

    cases.push_back(row("pal_as_the_last_argument", {"hero.dc6", "-pal"}));
    cases.push_back(row("back_as_the_last_argument", {"hero.dc6", "-back"}));
    cases.push_back(row("from_as_the_last_argument", {"hero.dc6", "-from"}));
    cases.push_back(row("to_as_the_last_argument", {"hero.dc6", "-to"}));

    c = row("repeated_words_first_wins", {"hero.dc6", "-pal", "a", "-from", "3", "-pal", "b", "-from", "9", "-v", "-v"});
    c.palette_arg = 3;
    c.from = 3;
    c.verbose = -1;
    cases.push_back(c);

    c = row("repeated_pal_last_one_without_value", {"hero.dc6", "-pal", "a", "-pal"});
    c.palette_arg = 3;
    cases.push_back(c);

    // Options count from argv[2] on: argv[1] is the body file name whatever it looks like.
    cases.push_back(row("option_words_as_the_file_name", {"-v"}));
    cases.push_back(row("pal_as_the_file_name", {"-pal", "x"}));
    // "-s" is searched by the input phase, not here; near-words do not match.
    cases.push_back(row("near_words_do_not_match", {"hero.dc6", "-s", "-verbose", "-pa", "-skil", "-blurr", "v"}));

    c = row("from_without_digits", {"hero.dc6", "-from", "abc"});
    c.from_before = 9;
    c.from = 0;  // set to 0, not left as it was
    cases.push_back(c);
    c = row("to_without_digits", {"hero.dc6", "-to", "abc"});
    c.to = 0;  // 0, not the default -1
    cases.push_back(c);
    c = row("from_negative", {"hero.dc6", "-from", "-7"});
    c.from = -7;
    cases.push_back(c);
    c = row("from_blanks_sign_and_tail", {"hero.dc6", "-from", "  +12abc"});
    c.from = 12;
    cases.push_back(c);
    c = row("to_value", {"hero.dc6", "-to", "5"});
    c.to = 5;
    cases.push_back(c);
    c = row("to_minus_sign_alone", {"hero.dc6", "-to", "-"});
    c.to = 0;
    cases.push_back(c);
    c = row("from_just_beyond_the_range", {"hero.dc6", "-from", "2147483648"});
    c.from = INT32_MAX;
    cases.push_back(c);
    c = row("to_far_below_the_range", {"hero.dc6", "-to", "-99999999999"});
    c.to = INT32_MIN;
    cases.push_back(c);
    c = row("range_ends_exactly", {"hero.dc6", "-from", "2147483647", "-to", "-2147483648"});
    c.from = INT32_MAX;
    c.to = INT32_MIN;
    cases.push_back(c);
    c = row("one_past_each_end", {"hero.dc6", "-from", "-2147483649", "-to", "2147483648"});
    c.from = INT32_MIN;
    c.to = INT32_MAX;
    cases.push_back(c);
    c = row("many_digits", {"hero.dc6", "-from", "000000000000000000000000042", "-to", "99999999999999999999999999"});
    c.from = 42;
    c.to = INT32_MAX;
    cases.push_back(c);

    // "-nowindow" is found like the other words and takes no value.
    c = row("nowindow", {"hero.dc6", "-nowindow"});
    c.no_window = -1;
    cases.push_back(c);
    c = row("nowindow_in_capitals_among_others", {"hero.dc6", "-v", "-NOWINDOW", "-skill"});
    c.no_window = -1;
    c.verbose = -1;
    c.use_skill = -1;
    cases.push_back(c);
    c = row("nowindow_as_a_value_counts_too", {"hero.dc6", "-pal", "-nowindow"});
    c.palette_arg = 3;
    c.no_window = -1;
    cases.push_back(c);
    cases.push_back(row("nowindow_as_the_file_name", {"-nowindow"}));
    cases.push_back(row("nowindow_near_words", {"hero.dc6", "-nowin", "-no-window", "nowindow", "-nowindows"}));
    cases.push_back(usage_row("help_beside_nowindow", {"hero.dc6", "-nowindow", "-h"}));
    return cases;
}

class OptionTable : public testing::TestWithParam<OptionCase> {
protected:
    run_context run;
};

TEST_P(OptionTable, FillsRunOptionsOrShowsUsage) {
    const OptionCase& c = GetParam();
    Args args(c.args);
    run.options.from = c.from_before;
    test::Printed r = test::capture_stdout([&] { return parse_options(args.argc(), args.argv.data(), run.options); });

    if (c.usage) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage_text);
        return;
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The text fields point at the argument strings themselves.
    if (c.palette_arg < 0) {
        EXPECT_EQ(run.options.palette_name, nullptr);
    } else {
        EXPECT_EQ(run.options.palette_name, args.argv[c.palette_arg]);
    }
    if (c.back_arg < 0) {
        EXPECT_EQ(run.options.back_name, nullptr);
    } else {
        EXPECT_EQ(run.options.back_name, args.argv[c.back_arg]);
    }
    EXPECT_EQ(run.options.verbose, c.verbose);
    EXPECT_EQ(run.options.use_skill, c.use_skill);
    EXPECT_EQ(run.options.blur, c.blur);
    EXPECT_EQ(run.options.from, c.from);
    EXPECT_EQ(run.options.to, c.to);
    EXPECT_EQ(run.options.no_window, c.no_window);
}

INSTANTIATE_TEST_SUITE_P(Table, OptionTable, testing::ValuesIn(option_cases()),
                         [](const testing::TestParamInfo<OptionCase>& info) { return info.param.name; });

TEST(Options, UsageIsPrintedByteForByte) {
    test::Printed r = test::capture_stdout([] {
        print_usage();
        return 0;
    });
    EXPECT_EQ(r.out, usage_text);
}

struct SkillNameCase {
    std::string body;
    std::string skill;
};

TEST(Options, SkillNameDropsFourCharactersAndAppendsSuffix) {
    const std::string long_stem(296, 'k');
    const std::vector<SkillNameCase> cases = {
        {"nenu3.dc6", "nenu3s.dc6"},
        {"HERO.DC6", "HEROs.dc6"},  // any four characters go, the suffix stays lower case
        {"a.b.c.xyz", "a.b.cs.dc6"},
        {"dir/hero.dc6", "dir/heros.dc6"},
        {"abcde", "as.dc6"},
        {"abcd", "s.dc6"},
        {"abc", "s.dc6"},
        {"ab", "s.dc6"},
        {"a", "s.dc6"},
        {"", "s.dc6"},
        {long_stem + ".dc6", long_stem + "s.dc6"},  // 300 characters in, 301 out
    };
    for (const SkillNameCase& c : cases) {
        EXPECT_EQ(derive_skill_name(c.body), c.skill) << "body name \"" << c.body << "\"";
    }
}

// --- mistakes on the command line ---

using Kind = argument_mistake::kind_t;

struct Mistake {
    Kind kind;
    int index;
    std::string nearest;
};

bool operator==(const Mistake& a, const argument_mistake& b) {
    return a.kind == b.kind && a.index == b.index && a.nearest == b.nearest;
}

std::string describe(const std::vector<argument_mistake>& found) {
    std::string text;
    for (const argument_mistake& m : found) {
        text += "{kind " + std::to_string(m.kind) + ", index " + std::to_string(m.index) + ", \"" + m.nearest + "\"} ";
    }
    return text;
}

struct MistakeCase {
    const char* name;
    std::vector<std::string> args;  // after the program name
    std::vector<Mistake> mistakes;
};

void PrintTo(const MistakeCase& c, std::ostream* os) {
    *os << c.name;
}

const Kind not_an_option = argument_mistake::not_an_option;
const Kind missing_value = argument_mistake::missing_value;
const Kind option_first = argument_mistake::option_first;
const Kind several_files = argument_mistake::several_files;

std::vector<MistakeCase> mistake_cases() {
    return {
        {"no_arguments", {}, {}},
        {"file_alone", {"hero.dc6"}, {}},
        {"every_word_with_its_value",
         {"hero.dc6", "-pal", "p.dat", "-skill", "-from", "2", "-to", "5", "-nowindow", "-v", "-s", "-blur", "-back",
          "b.tga"},
         {}},
        {"words_in_capitals", {"hero.dc6", "-PAL", "p.dat", "-NoWindow", "-FROM", "1"}, {}},
        // As the searches read it: "-pal -v" names the palette "-v" and turns -v on.
        {"option_word_as_a_value", {"hero.dc6", "-pal", "-v"}, {}},
        {"help_words_are_no_mistakes", {"hero.dc6", "-H", "?", "-?"}, {}},
        {"double_dash", {"hero.dc6", "--pal", "p.dat", "-nowindow"}, {{not_an_option, 2, "-pal"}}},
        {"long_form", {"hero.dc6", "-palette", "p.dat"}, {{not_an_option, 2, "-pal"}}},
        {"plural", {"hero.dc6", "-skills", "p.dat"}, {{not_an_option, 2, "-skill"}, {not_an_option, 3, ""}}},
        // The value of a mistyped word goes with it, but an option word after it stays one.
        {"mistyped_word_before_an_option", {"hero.dc6", "--pal", "-nowindow"}, {{not_an_option, 2, "-pal"}}},
        {"stray_file", {"hero.dc6", "p.dat"}, {{not_an_option, 2, ""}}},
        {"empty_argument", {"hero.dc6", ""}, {{not_an_option, 2, ""}}},
        {"dashes_alone", {"hero.dc6", "-", "--"}, {{not_an_option, 2, ""}, {not_an_option, 3, ""}}},
        {"long_help_after_the_file", {"hero.dc6", "-nowindow", "--help"}, {{not_an_option, 3, "-h"}}},
        {"long_version_after_the_file", {"hero.dc6", "--version"}, {{not_an_option, 2, ""}}},
        // Only the first of a repeated word is read, so the second one's value is not.
        {"second_palette", {"hero.dc6", "-pal", "a.dat", "-pal", "b.dat"}, {{not_an_option, 5, ""}}},
        {"value_missing_at_the_end", {"hero.dc6", "-v", "-pal"}, {{missing_value, 3, ""}}},
        {"mistakes_in_argument_order", {"hero.dc6", "-to", "3", "-x", "-from"},
         {{not_an_option, 4, ""}, {missing_value, 5, ""}}},
        {"every_value_word_last", {"hero.dc6", "-back"}, {{missing_value, 2, ""}}},
        {"option_first", {"-pal", "p.dat", "hero.dc6"}, {{option_first, 1, ""}}},
        {"option_first_in_capitals", {"-NOWINDOW", "hero.dc6", "--pal"}, {{option_first, 1, ""}}},
        {"option_first_alone", {"-s"}, {{option_first, 1, ""}}},
        {"several_files", {"a.dc6", "b.dc6", "C.DC6", "-nowindow", "d.dc6"}, {{several_files, 2, ""}}},
        {"several_files_after_options", {"a.dc6", "-pal", "p.dat", "b.DC6", "x"},
         {{several_files, 4, ""}, {not_an_option, 5, ""}}},
        {"dc6_file_as_a_value", {"a.dc6", "-back", "b.dc6"}, {}},
        {"a_name_of_dot_dc6_alone_is_no_file", {"a.dc6", ".dc6"}, {{not_an_option, 2, ""}}},
    };
}

class MistakeTable : public testing::TestWithParam<MistakeCase> {};

TEST_P(MistakeTable, FindsTheMistakesTheSearchesMake) {
    const MistakeCase& c = GetParam();
    Args args(c.args);
    const std::vector<argument_mistake> found = check_arguments(args.argc(), args.argv.data());
    ASSERT_EQ(found.size(), c.mistakes.size()) << describe(found);
    for (size_t k = 0; k < found.size(); ++k) {
        EXPECT_TRUE(c.mistakes[k] == found[k]) << "mistake " << k << " of " << describe(found);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MistakeTable, testing::ValuesIn(mistake_cases()),
                         [](const testing::TestParamInfo<MistakeCase>& info) { return info.param.name; });

struct NearestCase {
    const char* arg;
    const char* nearest;  // "" for none
};

TEST(Options, NearestOptionWord) {
    const std::vector<NearestCase> cases = {
        {"--pal", "-pal"},          {"pal", "-pal"},           {"-PAL", "-pal"},
        {"---nowindow", "-nowindow"}, {"-palette", "-pal"},    {"-PALETTE", "-pal"},
        {"-skills", "-skill"},      {"-skil", "-skill"},       {"-sklil", "-skill"},
        {"-pla", "-pal"},           {"-pl", "-pal"},           {"-fomr", "-from"},
        {"-from3", "-from"},        {"-fr", "-from"},          {"-tp", "-to"},
        {"-ot", "-to"},             {"-bluur", "-blur"},       {"-bl", "-blur"},
        {"-ba", "-back"},           {"-background", "-back"},  {"-nowin", "-nowindow"},
        {"-no-window", "-nowindow"}, {"-nowindows", "-nowindow"}, {"-verbose", "-v"},
        {"--help", "-h"},           {"-hlep", "-h"},           {"--?", "-?"},
        {"--s", "-s"},              {"s", "-s"},
        // Too far from every word to be meant.
        {"-x", ""},                 {"-vv", ""},               {"-t", ""},
        {"-b", ""},                 {"-zzzzzz", ""},           {"--version", ""},
        {"", ""},                   {"--", ""},
        // Names of files: only a word itself without its dash is taken for it.
        {"hero.pal", ""},           {"back.tga", ""},          {"skil", ""},
    };
    for (const NearestCase& c : cases) {
        EXPECT_EQ(nearest_option_word(c.arg), c.nearest) << "argument \"" << c.arg << "\"";
    }
}

struct TextCase {
    std::vector<std::string> args;
    const char* text;  // the line of the first mistake
};

TEST(Options, MistakeTexts) {
    const std::vector<TextCase> cases = {
        {{"hero.dc6", "--pal", "p.dat"}, "ignored \"--pal\": not an option (did you mean -pal?)"},
        {{"hero.dc6", "p.dat"}, "ignored \"p.dat\": not an option"},
        {{"hero.dc6", "-FROM"}, "ignored \"-FROM\": no value follows it (-from <x>)"},
        {{"hero.dc6", "-to"}, "ignored \"-to\": no value follows it (-to <y>)"},
        {{"hero.dc6", "-pal"}, "ignored \"-pal\": no value follows it (-pal <file>)"},
        {{"-pal", "p.dat", "hero.dc6"},
         "\"-pal\" is taken as the DC6 file: the DC6 file comes first, the options after it "
         "(cellcut <file.dc6> [options])"},
        {{"inv/a.dc6", "inv/b.dc6", "inv/c.dc6"},
         "only the first DC6 file, \"inv/a.dc6\", is converted: \"inv/b.dc6\" and any after it are ignored "
         "(cellcut-batch, or scripts/batch, converts every DC6 file of a folder)"},
    };
    for (const TextCase& c : cases) {
        Args args(c.args);
        const std::vector<argument_mistake> found = check_arguments(args.argc(), args.argv.data());
        ASSERT_FALSE(found.empty()) << c.text;
        EXPECT_EQ(mistake_text(found[0], args.argv.data()), c.text);
    }
}

// The word list is what the tool reads: a word that takes a value makes its next argument
// no mistake, a word without one leaves it a mistake, and the usage text lists exactly the
// words marked so.
TEST(Options, OptionWordsAreTheToolsWords) {
    const std::vector<std::string> expected = {"-v", "-pal", "-skill", "-blur", "-back", "-from", "-to", "-nowindow", "-s"};
    std::vector<std::string> words;
    for (const option_word& w : option_words()) {
        words.push_back(w.word);
        Args with_next({"hero.dc6", w.word, "next"});
        const size_t mistakes = check_arguments(with_next.argc(), with_next.argv.data()).size();
        EXPECT_EQ(mistakes, w.takes_value() ? 0u : 1u) << w.word;

        run_context run;
        Args parsed({"hero.dc6", w.word, "7"});
        test::capture_stdout([&] { return parse_options(parsed.argc(), parsed.argv.data(), run.options); });
        const bool value_read = (run.options.palette_name || run.options.back_name || run.options.from == 7 ||
                                 run.options.to == 7);
        EXPECT_EQ(value_read, w.takes_value()) << w.word;

        const std::string line = std::string("\n      ") + w.word + " ";
        EXPECT_EQ(std::string(usage_text).find(line) != std::string::npos, w.in_usage) << w.word;
    }
    EXPECT_EQ(words, expected);
}

}  // namespace
