// cellcut-export's command line: what each form of it asks for, and the lines of its
// usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "export.h"

namespace {

// Each row is an aggregate filled in member order, so a new field goes at the end or every row
// shifts. Rows that end in help or a usage error stop after `error` and leave the rest at its
// defaults, which are not compared for them.
struct OptionsCase {
    const char* name;
    std::vector<std::string> args;
    export_parse result;
    const char* error;  // the usage error's line
    // what is asked for, when it goes on
    std::string folder = "";
    bool png = false, sheet = false, gif = false, json = false;
    int64_t columns = 0;
    // The delay expected when --gif comes without a number; the rows that go on spell it out
    // because `like` stands after it.
    int delay = 10;
    std::string like = "";
};

// googletest finds this by argument-dependent lookup and prints the row's name in a failure, not
// the raw bytes of the struct.
void PrintTo(const OptionsCase& c, std::ostream* out) {
    *out << c.name;
}

class Options : public ::testing::TestWithParam<OptionsCase> {};

// The result is asserted first, with the parser's own message shown on a mismatch. The error line
// is compared for every result, so success and help must leave it empty. The options count only
// when parsing goes on, hence the early return.
TEST_P(Options, AreReadAsTheyMean) {
    const OptionsCase& c = GetParam();
    test::Args args(c.args, "cellcut-export");
    export_options o;
    std::string error;
    ASSERT_EQ(parse_export_options(args.argc(), args.argv.data(), o, error), c.result) << error;
    EXPECT_EQ(error, c.error);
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

constexpr export_parse go = export_parse::go_on;
constexpr export_parse bad = export_parse::usage_error;

// A number is taken as a flag's value only straight after the flag: "012" after --sheet is 12 in
// decimal, not octal 10, while a leading "12" is the folder. --sheet without a number leaves
// columns at 0. The two errors for a large delay differ: 65536 is one past the range and gets the
// range message, while 0001234567890 still has ten digits without its leading zeros and is called
// too large.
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
        OptionsCase{"delay_past_sixteen_bits", {"d", "--gif", "65536"}, bad, "--gif 65536: the delay must be 1 to 65535"},
        OptionsCase{"ten_digits", {"d", "--gif", "0001234567890"}, bad, "--gif 0001234567890: too large"},
        OptionsCase{"two_folders", {"a", "b"}, bad, "one folder only: a and b"},
        OptionsCase{"a_lone_dash", {"d", "-"}, bad, "unknown option -"},
        OptionsCase{"a_slip_of_the_keys", {"d", "--shet"}, bad, "unknown option --shet (did you mean --sheet?)"},
        OptionsCase{"a_flag_in_capitals", {"d", "--GIF"}, bad, "unknown option --GIF (did you mean --gif?)"},
        OptionsCase{"one_dash_short", {"d", "-json"}, bad, "unknown option -json (did you mean --json?)"},
        OptionsCase{"far_from_every_flag", {"d", "--xyz"}, bad, "unknown option --xyz"},
        OptionsCase{"no_folder", {"--png"}, bad, "no folder given"}),
    [](const ::testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.name); });

}  // namespace
