// cellcut-pack's command line: what is read from it, and each way of getting it wrong
// refused with a line that says what.
#include "pack.h"

#include "command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Runs the packer's command line parser over a table of argument lists and compares the table of
// option words with the usage text. Each row pairs the words typed with the command they must lead
// to, and with either a piece of the refusal or the complete set of options. The small builders
// below nest to make those options: one fills in the paths, and the others add a layout or a
// colour key to a copy. The last test needs no row, as it prints the usage to a temporary file and
// checks words in both directions.
struct OptionsCase {
    const char* name;
    std::vector<std::string> args;  // after the program's name
    pack_command command;
    std::string why;  // a part of the refusal
    pack_options expected;
};

// gtest looks for this overload in the namespace of the type, so it has to stay beside
// OptionsCase. A failing row is then shown by its name instead of a dump of its members.
void PrintTo(const OptionsCase& c, std::ostream* out) {
    *out << c.name;
}

// Members that are not set here keep the defaults of pack_options. A row that expects a plain run
// therefore also checks that the parser left the origin, directions and key as they were.
pack_options read_as(const std::string& dir, const std::string& output, const std::string& palette,
                     const std::string& like = "") {
    pack_options o;
    o.dir = dir;
    o.output = output;
    o.palette = palette;
    o.like = like;
    return o;
}

// The options come in by value, so the caller's are untouched and calls can be nested. Each flag
// is set together with its values: "--origin -40,95 --directions 8" is expected as true, -40, 95,
// true, 8.
pack_options with_layout(pack_options o, bool origin, int32_t x, int32_t y, bool directions, int32_t n) {
    o.has_origin = origin;
    o.origin_x = x;
    o.origin_y = y;
    o.has_directions = directions;
    o.directions = n;
    return o;
}

// Takes the key as three bytes in the order they are typed, so "Ff0080" is expected as 0xff, 0x00,
// 0x80, and "#0a0b0c" as 10, 11, 12.
pack_options with_key(pack_options o, uint8_t r, uint8_t g, uint8_t b) {
    o.has_key = true;
    o.key = {r, g, b};
    return o;
}

class CommandLine : public testing::TestWithParam<OptionsCase> {};

TEST_P(CommandLine, IsReadOrRefused) {
    const OptionsCase& c = GetParam();
    // The rows leave out the program's name, so it is supplied here. The object is a named local
    // because the parser is handed pointers that it holds.
    test::Args args(c.args, "cellcut-pack");
    pack_options got;
    std::string why;
    const pack_command command = parse_pack_options(args.argc(), args.argv.data(), got, why);
    // Compared as int so that a failure prints plain numbers. It has to be an ASSERT: the branches
    // below choose by the command, and with a wrong one they would look at columns the row never
    // filled in.
    ASSERT_EQ(static_cast<int>(command), static_cast<int>(c.command)) << why;
    if (command == pack_command::refused) {
        // Only a part of the line is looked for, so a row can leave out wording it does not care
        // about. An empty string is found in any text, so a refused row has to give a piece that
        // is not empty.
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        return;
    }
    // Each member is compared, set or not, so an option that spills into another's member is
    // noticed. A help row ends without reaching these checks, and its empty options are never
    // looked at.
    if (command == pack_command::run) {
        const pack_options& e = c.expected;
        EXPECT_EQ(got.dir, e.dir);
        EXPECT_EQ(got.output, e.output);
        EXPECT_EQ(got.palette, e.palette);
        EXPECT_EQ(got.like, e.like);
        EXPECT_EQ(got.has_origin, e.has_origin);
        EXPECT_EQ(got.origin_x, e.origin_x);
        EXPECT_EQ(got.origin_y, e.origin_y);
        EXPECT_EQ(got.has_directions, e.has_directions);
        EXPECT_EQ(got.directions, e.directions);
        EXPECT_EQ(got.has_key, e.has_key);
        EXPECT_EQ(got.key, e.key);
    }
}

// Short names for the three outcomes, which keep the rows of the table readable.
const pack_command run = pack_command::run;
const pack_command help = pack_command::help;
const pack_command refused = pack_command::refused;

// The name of a row becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores. Several rows turn on what may follow an option: "-a.dc6" and "-40,95"
// are taken as values despite the dash, "-PAL" after -o is refused as an option word, and "-pall"
// there is reported as an unknown option. The origin 3000000000 is refused because it exceeds
// 2147483647, the largest int32_t.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    testing::Values(
        OptionsCase{"plain", {"frames", "-o", "a.dc6", "-pal", "p.dat"}, run, "", read_as("frames", "a.dc6", "p.dat")},
        OptionsCase{"any_order_and_case", {"frames", "-PAL", "p.dat", "--Like", "orig.dc6", "-O", "a.dc6"}, run, "",
                    read_as("frames", "a.dc6", "p.dat", "orig.dc6")},
        OptionsCase{"origin_and_directions",
                    {"f", "-o", "a.dc6", "-pal", "p", "--origin", "-40,95", "--directions", "8"}, run, "",
                    with_layout(read_as("f", "a.dc6", "p"), true, -40, 95, true, 8)},
        OptionsCase{"key", {"f", "-o", "a", "-pal", "p", "--KEY", "Ff0080"}, run, "",
                    with_key(read_as("f", "a", "p"), 0xff, 0x00, 0x80)},
        OptionsCase{"key_with_hash", {"f", "-o", "a", "-pal", "p", "--key", "#0a0b0c"}, run, "",
                    with_key(read_as("f", "a", "p"), 10, 11, 12)},
        OptionsCase{"key_too_short", {"f", "-o", "a", "-pal", "p", "--key", "ff00f"}, refused, "--key wants a colour",
                    {}},
        OptionsCase{"key_not_hex", {"f", "-o", "a", "-pal", "p", "--key", "ff00fg"}, refused, "--key wants a colour",
                    {}},
        OptionsCase{"key_mistyped", {"f", "-o", "a", "-pal", "p", "--kye", "ff00ff"}, refused,
                    "unknown option --kye (did you mean --key?)", {}},
        // every word in any letter case, every value as it is written
        OptionsCase{"words_in_capitals_values_keep_theirs",
                    {"Frames", "-O", "Out.DC6", "-Pal", "P.Dat", "--ORIGIN", "3,4", "--DIRECTIONS", "2"}, run, "",
                    with_layout(read_as("Frames", "Out.DC6", "P.Dat"), true, 3, 4, true, 2)},
        OptionsCase{"help_in_capitals", {"frames", "--HELP"}, help, "", {}},
        OptionsCase{"short_help_in_capitals", {"frames", "-H"}, help, "", {}},
        OptionsCase{"given_twice_in_two_cases", {"f", "-o", "a", "-pal", "p", "-O", "b"}, refused, "-o is given twice",
                    {}},
        OptionsCase{"a_slip_in_capitals", {"f", "-o", "a", "-pal", "p", "--KYE", "ff00ff"}, refused,
                    "unknown option --KYE (did you mean --key?)", {}},
        OptionsCase{"a_word_in_capitals_as_value", {"frames", "-o", "-PAL", "p"}, refused,
                    "-o wants a value after it (-PAL came instead)", {}},
        OptionsCase{"help", {"frames", "-o", "a.dc6", "--help"}, help, "", {}},
        OptionsCase{"short_help_anywhere", {"-h"}, help, "", {}},
        OptionsCase{"nothing", {}, refused, "no folder of frames", {}},
        OptionsCase{"option_first", {"-o", "a.dc6", "frames", "-pal", "p"}, refused, "the folder of frames comes first",
                    {}},
        OptionsCase{"no_output", {"frames", "-pal", "p"}, refused, "no -o FILE.dc6", {}},
        OptionsCase{"no_palette", {"frames", "-o", "a.dc6"}, refused, "no -pal PALETTE", {}},
        OptionsCase{"value_missing_at_the_end", {"frames", "-pal", "p", "-o"}, refused, "-o wants a value", {}},
        OptionsCase{"option_word_as_value", {"frames", "-o", "-pal", "p"}, refused, "-o wants a value after it (-pal",
                    {}},
        OptionsCase{"mistyped_option", {"frames", "-o", "a", "-pal", "p", "--lkie", "x.dc6"}, refused,
                    "unknown option --lkie (did you mean --like?)", {}},
        OptionsCase{"far_from_every_word", {"frames", "-o", "a", "-pal", "p", "--zz"}, refused,
                    "unknown option --zz (cellcut-pack --help shows the usage)", {}},
        // a word not understood is said before anything it leaves missing, wherever it is
        OptionsCase{"unknown_option_alone", {"--bogus"}, refused,
                    "unknown option --bogus (cellcut-pack --help shows the usage)", {}},
        OptionsCase{"unknown_option_before_the_folder", {"--bogus", "frames", "-o", "a", "-pal", "p"}, refused,
                    "unknown option --bogus (", {}},
        OptionsCase{"mistyped_option_in_place_of_the_folder", {"-pall", "p", "frames", "-o", "a"}, refused,
                    "unknown option -pall (did you mean -pal?)", {}},
        OptionsCase{"mistyped_option_after_an_option_without_value", {"frames", "-o", "-pall", "p"}, refused,
                    "unknown option -pall (did you mean -pal?)", {}},
        OptionsCase{"two_dashes_after_an_option", {"frames", "-o", "--lik", "o.dc6", "-pal", "p"}, refused,
                    "unknown option --lik (did you mean --like?)", {}},
        OptionsCase{"unknown_option_after_a_value_missing", {"frames", "-o", "-pal", "p", "--zz"}, refused,
                    "unknown option --zz", {}},
        OptionsCase{"mistyped_option_before_missing_output", {"frames", "-pal", "p", "--ouput", "a.dc6"}, refused,
                    "unknown option --ouput", {}},
        OptionsCase{"option_without_dash", {"frames", "-o", "a.dc6", "pal", "p"}, refused,
                    "unknown argument pal (did you mean -pal?)", {}},
        OptionsCase{"a_lone_dash", {"frames", "-", "-o", "a", "-pal", "p"}, refused, "unknown option -", {}},
        OptionsCase{"second_folder", {"frames", "more", "-o", "a", "-pal", "p"}, refused, "unknown argument more", {}},
        OptionsCase{"folder_whose_name_begins_with_a_dash", {"./-f", "-o", "-a.dc6", "-pal", "p"}, run, "",
                    read_as("./-f", "-a.dc6", "p")},
        OptionsCase{"option_first_without_folder", {"-pal", "p", "-o", "a"}, refused,
                    "the folder of frames comes first", {}},
        OptionsCase{"an_empty_value", {"frames", "-o", "", "-pal", "p"}, refused, "-o wants a value after it", {}},
        OptionsCase{"given_twice", {"frames", "-o", "a", "-pal", "p", "-o", "b"}, refused, "-o is given twice", {}},
        OptionsCase{"origin_without_comma", {"f", "-o", "a", "-pal", "p", "--origin", "40"}, refused,
                    "--origin wants X,Y", {}},
        OptionsCase{"origin_with_junk", {"f", "-o", "a", "-pal", "p", "--origin", "4x,5"}, refused,
                    "--origin wants X,Y", {}},
        OptionsCase{"origin_out_of_range", {"f", "-o", "a", "-pal", "p", "--origin", "0,3000000000"}, refused,
                    "--origin wants X,Y", {}},
        OptionsCase{"no_directions", {"f", "-o", "a", "-pal", "p", "--directions", "0"}, refused,
                    "--directions wants a number of directions, 1 or more", {}},
        OptionsCase{"directions_with_like", {"f", "-o", "a", "-pal", "p", "--like", "o.dc6", "--directions", "2"},
                    refused, "--directions is taken from the original", {}},
        OptionsCase{"origin_with_like", {"f", "-o", "a", "-pal", "p", "--like", "o.dc6", "--origin", "1,2"}, refused,
                    "--origin is taken from the original", {}}),
    [](const testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.name); });

// The table is what the usage lists: every word of it appears in the usage text as a
// word of its own exactly when the table says so, and every option word of the usage is
// in the table ("--version", which the program frame answers, and the words of cellcut it
// speaks of apart).
TEST(OptionTable, IsWhatTheUsageLists) {
    // Words are listed with their dashes, as the scan below cuts them out. A word the usage
    // mentions without the packer taking it has to be added here, or the scan reports it.
    const std::vector<std::string> not_the_packers{"--version", "-skill", "-v"};
    // The usage is printed to a FILE, so a temporary one collects it; it is deleted by itself when
    // closed.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    print_pack_usage(file);
    // The position after printing is the length of the text, so it has to be taken before the
    // rewind. The rewind is also what allows reading after writing on the same stream.
    std::string usage(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    ASSERT_EQ(std::fread(&usage[0], 1, usage.size(), file), usage.size());
    std::fclose(file);
    // From the table to the usage. Comparing with in_usage works both ways: a listed word that is
    // missing fails, and so does a word the table keeps out of the usage but which turns up there.
    for (const option_row& row : pack_option_table()) {
        EXPECT_EQ(names_word(usage, row.word), row.in_usage) << row.word;
    }
    // From the usage to the table: each dash is a possible start of an option word.
    std::size_t at = 0;
    while ((at = usage.find('-', at)) != std::string::npos) {
        std::size_t end = at;
        // A word runs over dashes and small letters only, so it ends before a space, a bracket or
        // a capital: "--origin X,Y" yields "--origin".
        while (end < usage.size() && (usage[end] == '-' || (usage[end] >= 'a' && usage[end] <= 'z'))) {
            ++end;
        }
        const std::string word = usage.substr(at, end - at);
        // A dash inside a word starts no option. In "cellcut-pack" the character before the dash
        // is a "t", so "-pack" is passed over.
        const bool starts_a_word = at == 0 || usage[at - 1] == ' ' || usage[at - 1] == '[' || usage[at - 1] == '(';
        const bool others = std::find(not_the_packers.begin(), not_the_packers.end(), word) != not_the_packers.end();
        // A single dash used as punctuation has length 1 and is left out.
        if (starts_a_word && word.size() > 1 && !others) {
            EXPECT_NE(find_row(pack_option_table(), word.c_str()), nullptr) << word << " is in the usage only";
        }
        // The character at the start is a dash, so end is at least one further on and the loop
        // always advances.
        at = end;
    }
}

}  // namespace
