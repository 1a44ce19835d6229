// cellcut-export's command line: what each form of it asks for, and the lines of its
// usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "export.h"
#include "option_table.h"

namespace {

// Feeds command lines to parse_export_options and compares the result, the error line and, for a
// line that goes on, the options it filled in. Two parameterized suites do this, one for the
// folder, the formats and their values, one for the atlas settings; both build argv with
// test::Args and share the constants go and bad. A last test needs no command line: it holds the
// option table against the usage text in both directions, so a word added to one alone fails
// there.
struct OptionsCase {
    const char* name;
    std::vector<std::string> args;
    export_parse result;
    const char* error;  // the usage error's line
    // what is asked for, when it goes on
    std::string folder = "";
    // Rows fill these fields by position, so a new field belongs at the end, or every row that
    // reaches this far shifts. Rows that stop at help or an error leave them out, as they are not
    // compared then.
    bool png = false, sheet = false, gif = false, json = false;
    // 0 is what a row expects when --sheet comes without a number.
    int64_t columns = 0;
    // 10 is the delay expected when --gif gives none, in hundredths of a second.
    int delay = 10;
    std::string like = "";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; a failure then prints the row's name instead of the bytes of the struct.
void PrintTo(const OptionsCase& c, std::ostream* out) {
    *out << c.name;
}

class Options : public ::testing::TestWithParam<OptionsCase> {};

// The result is asserted first, with the parser's own message printed on a mismatch, since the
// later comparisons mean little once the outcome differs. The error text is compared for every
// row, also for those that go on or ask for help.
TEST_P(Options, AreReadAsTheyMean) {
    const OptionsCase& c = GetParam();
    test::Args args(c.args, "cellcut-export");
    // A fresh object for each row, so options the row's words do not touch show the defaults the
    // program starts with.
    export_options o;
    std::string error;
    ASSERT_EQ(parse_export_options(args.argc(), args.argv.data(), o, error), c.result) << error;
    EXPECT_EQ(error, c.error);
    // What the parser leaves in the options after help or a usage error is not pinned down here.
    if (c.result != export_parse::go_on) {
        return;
    }
    EXPECT_EQ(o.folder, c.folder);
    EXPECT_EQ(o.png, c.png);
    EXPECT_EQ(o.sheet, c.sheet);
    EXPECT_EQ(o.gif, c.gif);
    EXPECT_EQ(o.json, c.json);
    EXPECT_EQ(o.columns, c.columns);
    EXPECT_EQ(o.delay, c.delay);
    EXPECT_EQ(o.like, c.like);
}

// Short names to keep the rows readable; the atlas rows further down use them too.
constexpr export_parse go = export_parse::go_on;
constexpr export_parse bad = export_parse::usage_error;

// After the error a row reads folder, png, sheet, gif, json, columns, delay, like. In
// values_after_their_flags, "--sheet 012 --gif 25 d" gives 12 columns, the leading zero not making
// it octal, a delay of 25 and the folder d, while png stays false because a format was named. The
// function at the end makes the row's name part of the test's name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Options,
    ::testing::Values(
        OptionsCase{"no_flag_all_three", {"d"}, go, "", "d", true, true, true, false, 0, 10, ""},
        OptionsCase{"like_is_no_format", {"--like", "h.dc6", "d"}, go, "", "d", true, true, true, false, 0, 10, "h.dc6"},
        OptionsCase{"json_brings_the_sheet", {"d", "--json"}, go, "", "d", false, true, false, true, 0, 10, ""},
        OptionsCase{"values_after_their_flags", {"--sheet", "012", "--gif", "25", "d"}, go, "", "d", false, true, true,
                    false, 12, 25, ""},
        // a folder named 12 goes first
        OptionsCase{"a_number_folder", {"12", "--sheet"}, go, "", "12", false, true, false, false, 0, 10, ""},
        OptionsCase{"after_two_dashes_a_folder", {"--png", "--", "--gif"}, go, "", "--gif", true, false, false, false,
                    0, 10, ""},
        OptionsCase{"like_takes_any_next_word", {"d", "--like", "--png"}, go, "", "d", true, true, true, false, 0, 10,
                    "--png"},
        OptionsCase{"help", {"d", "--help"}, export_parse::help, ""},
        OptionsCase{"like_without_a_file", {"d", "--like"}, bad, "--like needs the DC6 file the frames came from"},
        OptionsCase{"no_columns", {"d", "--sheet", "0"}, bad, "--sheet 0: the columns must be 1 or more"},
        OptionsCase{"a_delay_browsers_slow_down", {"d", "--gif", "1"}, bad,
                    "--gif 1: browsers play a delay under 2 hundredths of a second at 10, ten times slower; the delay "
                    "must be 2 to 65535"},
        OptionsCase{"the_shortest_delay_browsers_keep", {"d", "--gif", "2"}, go, "", "d", false, false, true, false, 0,
                    2, ""},
        OptionsCase{"delay_past_sixteen_bits", {"d", "--gif", "65536"}, bad, "--gif 65536: the delay must be 2 to 65535"},
        OptionsCase{"ten_digits", {"d", "--gif", "0001234567890"}, bad, "--gif 0001234567890: too large"},
        OptionsCase{"two_folders", {"a", "b"}, bad, "one folder only: a and b"},
        OptionsCase{"a_lone_dash", {"d", "-"}, bad, "unknown option -"},
        OptionsCase{"a_slip_of_the_keys", {"d", "--shet"}, bad, "unknown option --shet (did you mean --sheet?)"},
        // words in any letter case, values as they are written
        OptionsCase{"a_flag_in_capitals", {"d", "--GIF"}, go, "", "d", false, false, true, false, 0, 10, ""},
        OptionsCase{"flags_in_mixed_case", {"D", "--Png", "--SHEET", "3", "--Gif", "20"}, go, "", "D", true, true,
                    true, false, 3, 20, ""},
        OptionsCase{"help_in_capitals", {"d", "-H"}, export_parse::help, ""},
        OptionsCase{"a_value_keeps_its_case", {"d", "--LIKE", "Hero.DC6"}, go, "", "d", true, true, true, false, 0, 10,
                    "Hero.DC6"},
        OptionsCase{"a_value_that_looks_like_a_flag", {"d", "--like", "--GIF"}, go, "", "d", true, true, true, false, 0,
                    10, "--GIF"},
        // a word after --sheet is no number of columns: it is read as a word
        OptionsCase{"a_word_after_an_optional_number", {"d", "--sheet", "--GIF"}, go, "", "d", false, true, true, false,
                    0, 10, ""},
        OptionsCase{"an_error_names_the_word_as_the_usage_writes_it", {"d", "--MAX-SIZE"}, bad,
                    "--max-size needs the largest side of a sheet in pixels"},
        OptionsCase{"a_slip_in_capitals", {"d", "--SHET"}, bad, "unknown option --SHET (did you mean --sheet?)"},
        OptionsCase{"a_swap_of_two_keys", {"d", "--pgn"}, bad, "unknown option --pgn (did you mean --png?)"},
        OptionsCase{"cut_short", {"d", "--json-arr"}, bad, "unknown option --json-arr (did you mean --json-array?)"},
        // "-h" is no word a near miss is taken for
        OptionsCase{"two_dashes_before_h", {"d", "--h"}, bad, "unknown option --h"},
        OptionsCase{"one_dash_short", {"d", "-json"}, bad, "unknown option -json (did you mean --json?)"},
        OptionsCase{"far_from_every_flag", {"d", "--xyz"}, bad, "unknown option --xyz"},
        OptionsCase{"no_folder", {"--png"}, bad, "no folder given"}),
    [](const ::testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.name); });

// The options of the atlas for engines: each brings the sheet, the numbers are checked
// against the sizes a texture and a sheet take.
struct AtlasOptionsCase {
    const char* name;
    std::vector<std::string> args;
    export_parse result;
    // Compared in full, so rewording a message in the parser means changing its row here.
    std::string error;
    // Also filled by position: a row that sets trim has to spell out the five flags before it.
    bool sheet = false, json = false, json_array = false, godot = false, html = false, trim = false;
    // Compared with the option called name; the field name is already taken by the row's own.
    std::string sprite = "";
    // The default side of a sheet, expected wherever a row gives no other.
    int64_t max_size = 4096;
    int padding = 0, extrude = 0;
};

void PrintTo(const AtlasOptionsCase& c, std::ostream* out) {
    *out << c.name;
}

// A fixture of its own, because a parameterized suite takes a single parameter type.
class AtlasOptions : public ::testing::TestWithParam<AtlasOptionsCase> {};

// Folder and png are not compared here, though rows pass them; the Options suite covers those.
TEST_P(AtlasOptions, AreReadAsTheyMean) {
    const AtlasOptionsCase& c = GetParam();
    test::Args args(c.args, "cellcut-export");
    export_options o;
    std::string error;
    ASSERT_EQ(parse_export_options(args.argc(), args.argv.data(), o, error), c.result) << error;
    EXPECT_EQ(error, c.error);
    if (c.result != export_parse::go_on) {
        return;
    }
    EXPECT_EQ(o.sheet, c.sheet);
    EXPECT_EQ(o.json, c.json);
    EXPECT_EQ(o.json_array, c.json_array);
    EXPECT_EQ(o.godot, c.godot);
    EXPECT_EQ(o.html, c.html);
    EXPECT_EQ(o.trim, c.trim);
    EXPECT_EQ(o.name, c.sprite);
    EXPECT_EQ(o.max_size, c.max_size);
    EXPECT_EQ(o.padding, c.padding);
    EXPECT_EQ(o.extrude, c.extrude);
}

// The limits are tried with the first value outside them: 0 and 65537 for the side, 257 for
// extrude. The side of twenty digits does not fit 64 bits and must still end in the range message,
// not wrap round to a number that passes. "--name --trim" is refused, whereas --like in the suite
// above takes "--png" as its file.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, AtlasOptions,
    ::testing::Values(
        AtlasOptionsCase{"defaults", {"d", "--sheet"}, go, "", true},
        AtlasOptionsCase{"json_array_brings_the_sheet", {"d", "--json-array"}, go, "", true, false, true},
        AtlasOptionsCase{"godot_and_html_bring_the_sheet", {"d", "--godot", "--html"}, go, "", true, false, false, true,
                         true},
        AtlasOptionsCase{"everything", {"d", "--json", "--name", "hero", "--max-size", "02048", "--padding", "2",
                                        "--extrude", "1", "--trim"},
                         go, "", true, true, false, false, false, true, "hero", 2048, 2, 1},
        // trimming and the sizes shape the sheet asked for, and ask for none
        AtlasOptionsCase{"trim_alone_asks_for_no_sheet", {"d", "--png", "--trim", "--max-size", "64"}, go, "", false,
                         false, false, false, false, true, "", 64},
        AtlasOptionsCase{"both_jsons", {"d", "--json", "--json-array"}, bad,
                         "--json and --json-array both write sheet.json: one of them"},
        AtlasOptionsCase{"name_without_a_word", {"d", "--name"}, bad,
                         "--name needs the sprite's name (letters, digits, - _ . and no slash)"},
        AtlasOptionsCase{"name_with_a_slash", {"d", "--name", "a/b"}, bad,
                         "--name needs the sprite's name (letters, digits, - _ . and no slash)"},
        AtlasOptionsCase{"name_like_an_option", {"d", "--name", "--trim"}, bad,
                         "--name needs the sprite's name (letters, digits, - _ . and no slash)"},
        AtlasOptionsCase{"no_max_size", {"d", "--max-size"}, bad, "--max-size needs the largest side of a sheet in pixels"},
        AtlasOptionsCase{"max_size_zero", {"d", "--max-size", "0"}, bad, "--max-size 0: the sheet's side must be 1 to 65536"},
        AtlasOptionsCase{"max_size_past_the_limit", {"d", "--max-size", "65537"}, bad,
                         "--max-size 65537: the sheet's side must be 1 to 65536"},
        AtlasOptionsCase{"max_size_of_many_digits", {"d", "--max-size", "99999999999999999999"}, bad,
                         "--max-size 99999999999999999999: the sheet's side must be 1 to 65536"},
        AtlasOptionsCase{"padding_not_a_number", {"d", "--padding", "x"}, bad, "--padding needs a number of pixels"},
        AtlasOptionsCase{"extrude_past_the_limit", {"d", "--extrude", "257"}, bad, "--extrude 257: must be 0 to 256"},
        AtlasOptionsCase{"a_slip_of_the_keys", {"d", "--extrud", "1"}, bad,
                         "unknown option --extrud (did you mean --extrude?)"}),
    [](const ::testing::TestParamInfo<AtlasOptionsCase>& info) { return std::string(info.param.name); });

// The table is what the usage lists: every word of it appears in the usage text as a
// word of its own exactly when the table says so, and every option word of the usage is
// in the table ("--version", which the program frame answers, apart).
TEST(OptionTable, IsWhatTheUsageLists) {
    const std::string usage = export_usage();
    // By reference, because the lookup below compares addresses: a copy of the row would never
    // equal what find_row returns.
    for (const option_row& row : export_option_table()) {
        // Checked both ways: a row marked as not in the usage fails if its word turns up there.
        EXPECT_EQ(names_word(usage, row.word), row.in_usage) << row.word;
        // and each word is read as itself, in any case
        std::string upper = row.word;
        // Only a to z are shifted, so the dashes stay and the locale plays no part: "--max-size"
        // becomes "--MAX-SIZE".
        for (char& c : upper) {
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        // The same row, not just some row, must come back, so two words differing only in case
        // could not both pass.
        EXPECT_EQ(find_row(export_option_table(), upper.c_str()), &row) << upper;
    }
    // The other direction: walks the usage from dash to dash and looks up each option word found.
    std::size_t at = 0;
    while ((at = usage.find('-', at)) != std::string::npos) {
        std::size_t end = at;
        // Takes dashes and small letters, so "[--json-array]" yields "--json-array" and the
        // bracket ends the word.
        while (end < usage.size() && (usage[end] == '-' || (usage[end] >= 'a' && usage[end] <= 'z'))) {
            ++end;
        }
        const std::string word = usage.substr(at, end - at);
        // A dash inside ordinary text, as in "top-left", follows a letter and so starts no option.
        const bool starts_a_word = at == 0 || usage[at - 1] == ' ' || usage[at - 1] == '[' || usage[at - 1] == '(';
        // The size test drops a dash standing alone as punctuation.
        if (starts_a_word && word.size() > 1 && word != "--version") {
            EXPECT_NE(find_row(export_option_table(), word.c_str()), nullptr) << word << " is in the usage only";
        }
        // Going on from the end skips the word's other dashes, and end is at least one past at,
        // since the character at at is a dash, so the loop always advances.
        at = end;
    }
}

}  // namespace
