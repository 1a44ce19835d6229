// The batch's command line as one table: the export flags and their values, the cellcut
// options handed to every run (skill words left to the pairing, file names made absolute),
// and the mistakes refused before anything is converted.
#include "batch.h"
#include "export.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

struct ArgumentCase {
    const char* name;
    Words args;  // after the program name
    request_outcome outcome;
    Words mistakes = {};          // refused: their lines
    Words tool_options = {};      // convert: what every run gets
    Words export_arguments = {};
    bool skill_mode = false;
    const char* palette = nullptr;  // the -pal value as given, or none
    bool force = false;
};

void PrintTo(const ArgumentCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<ArgumentCase> cases() {
    return {
        {"help_first", {"-h"}, request_outcome::help, {}, {}, {}},
        {"long_help_first", {"--help", "src"}, request_outcome::help, {}, {}, {}},
        {"help_among_the_options", {"src", "dest", "-v", "-?"}, request_outcome::help, {}, {}, {}},
        {"one_folder_only", {"src"}, request_outcome::usage, {}, {}, {}},
        {"help_after_pack", {"--pack", "-h"}, request_outcome::help},
        {"help_among_the_pack_options", {"--pack", "frames", "dest", "--like", "o", "--help"}, request_outcome::help},
        // options before the folders: "-skill" is no SRC (a folder of that name would be)
        {"options_first", {"-skill", "-pal", "p.dat", "src", "dest"}, request_outcome::misplaced},
        {"an_option_where_dest_goes", {"src", "-v", "dest"}, request_outcome::misplaced},
        {"force_among_the_options",
         {"src", "dest", "-v", "--force", "--png"},
         request_outcome::convert,
         {},
         {"-v", "-nowindow"},
         {"--png"},
         false,
         nullptr,
         true},
        {"nothing", {}, request_outcome::usage, {}, {}, {}},
        {"no_option", {"src", "dest"}, request_outcome::convert, {}, {"-nowindow"}, {}},
        {"relative_palette_made_absolute",
         {"src", "dest", "-PAL", "pal.dat", "-v"},
         request_outcome::convert,
         {},
         {"-PAL", "/here/pal.dat", "-v", "-nowindow"},
         {},
         false,
         "pal.dat"},
        {"absolute_palette_and_background_kept",
         {"src", "dest", "-back", "/b.tga", "-pal", "/p.dat"},
         request_outcome::convert,
         {},
         {"-back", "/b.tga", "-pal", "/p.dat", "-nowindow"},
         {},
         false,
         "/p.dat"},
        // the tool reads the first -pal only: the second file would be ignored by every run
        {"a_second_palette",
         {"src", "dest", "-pal", "a.dat", "-pal", "b.dat"},
         request_outcome::refused,
         {"\"b.dat\": not an option"}},
        {"skill_words_left_to_the_pairing",
         {"src", "dest", "-S", "-blur", "-skill"},
         request_outcome::convert,
         {},
         {"-blur", "-nowindow"},
         {},
         true},
        // a palette named "-s" is a palette, and the tool's search still sees the word
        {"skill_word_as_a_palette_name",
         {"src", "dest", "-pal", "-s"},
         request_outcome::convert,
         {},
         {"-pal", "/here/-s", "-nowindow"},
         {},
         true,
         "-s"},
        {"export_flags_anywhere_with_their_numbers",
         {"src", "dest", "--png", "-from", "2", "--sheet", "3", "--gif", "25", "--json"},
         request_outcome::convert,
         {},
         {"-from", "2", "-nowindow"},
         {"--png", "--sheet", "3", "--gif", "25", "--json"}},
        // a word that is no number is not the flag's value: here the tool's -v
        {"export_flag_before_an_option",
         {"src", "dest", "--sheet", "-v", "--gif"},
         request_outcome::convert,
         {},
         {"-v", "-nowindow"},
         {"--sheet", "--gif"}},
        {"leading_zeros_are_a_number", {"src", "dest", "--gif", "0010"}, request_outcome::convert, {},
         {"-nowindow"}, {"--gif", "0010"}},
        {"mistyped_palette_word",
         {"src", "dest", "--pal", "pal.dat"},
         request_outcome::refused,
         {"\"--pal\": not an option (did you mean -pal?)"}},
        {"export_flags_mistyped",
         {"src", "dest", "-pal", "p.dat", "--sheets", "-gif"},
         request_outcome::refused,
         {"\"--sheets\": not an option (did you mean --sheet?)", "\"-gif\": not an option (did you mean --gif?)"}},
        // the hints cellcut-export gives for its own flags
        {"export_flags_mistyped_as_the_export_reads_them",
         {"src", "dest", "--gf", "--JSNO", "--sheet-columns"},
         request_outcome::refused,
         {"\"--gf\": not an option (did you mean --gif?)", "\"--JSNO\": not an option (did you mean --json?)",
          "\"--sheet-columns\": not an option (did you mean --sheet?)"}},
        // words in any letter case, as the export and the tool read theirs; the export
        // flags handed on as the export's usage writes them, values as they are written
        {"export_flags_in_capitals",
         {"src", "dest", "--PNG", "--Sheet", "3", "--GIF", "-V"},
         request_outcome::convert,
         {},
         {"-V", "-nowindow"},
         {"--png", "--sheet", "3", "--gif"}},
        {"force_in_capitals",
         {"src", "dest", "--FORCE"},
         request_outcome::convert,
         {},
         {"-nowindow"},
         {},
         false,
         nullptr,
         true},
        {"help_in_capitals_first", {"-H", "src"}, request_outcome::help},
        {"long_help_in_capitals", {"src", "dest", "--HELP"}, request_outcome::help},
        // a palette named like an export flag is the tool's palette
        {"palette_named_like_a_flag_in_capitals",
         {"src", "dest", "-pal", "Sheet.PAL", "--Json"},
         request_outcome::convert,
         {},
         {"-pal", "/here/Sheet.PAL", "-nowindow"},
         {"--json"},
         false,
         "Sheet.PAL"},
        {"pack_word_in_capitals_without_its_value",
         {"--pack", "frames", "out", "-pal", "p.dat", "--LIKE"},
         request_outcome::refused,
         {"\"--LIKE\": no value follows it (--like <folder of the original DC6 files>)"}},
        {"pack_word_mistyped",
         {"--pack", "frames", "out", "-pal", "p.dat", "--lkie", "o"},
         request_outcome::refused,
         {"\"--lkie\": not an option of --pack (did you mean --like?)", "\"o\": not an option of --pack (--like "
          "ORIGINALS, -pal PALETTE, --force)"}},
        {"pack_after_the_folders_is_no_mode",
         {"src", "dest", "--pack"},
         request_outcome::refused,
         {"\"--pack\": not an option (did you mean -back?)"}},
        {"force_mistyped",
         {"src", "dest", "--forc"},
         request_outcome::refused,
         {"\"--forc\": not an option (did you mean --force?)"}},
        {"option_without_its_value",
         {"src", "dest", "-v", "-from"},
         request_outcome::refused,
         {"\"-from\": no value follows it (-from <x>)"}},
        {"a_dc6_file_among_the_options",
         {"src", "dest", "-v", "extra.DC6"},
         request_outcome::refused,
         {"\"extra.DC6\": a DC6 file among the options (the batch converts the files under SRC)"}},
        {"no_columns", {"src", "dest", "--sheet", "0"}, request_outcome::refused,
         {"--sheet 0: the columns must be 1 or more"}},
        {"no_delay", {"src", "dest", "--gif", "000"}, request_outcome::refused,
         {"--gif 0: the delay must be 2 to 65535"}},
        {"delay_past_sixteen_bits", {"src", "dest", "--gif", "65536"}, request_outcome::refused,
         {"--gif 65536: the delay must be 2 to 65535"}},
        {"columns_past_any_sheet", {"src", "dest", "--sheet", "12345678901"}, request_outcome::refused,
         {"--sheet 12345678901: too large"}},
        // every mistake is said, the export's and the tool's alike
        {"mistakes_of_both_kinds",
         {"src", "dest", "--sheet", "0", "-fomr", "3"},
         request_outcome::refused,
         {"--sheet 0: the columns must be 1 or more", "\"-fomr\": not an option (did you mean -from?)"}},
    };
}

class BatchArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(BatchArguments, ReadAsTheToolAndTheExportReadThem) {
    const ArgumentCase& c = GetParam();
    batch_request request;
    Words mistakes;
    request_outcome outcome = read_batch_request(c.args, "/here", request, mistakes);
    ASSERT_EQ(static_cast<int>(outcome), static_cast<int>(c.outcome));
    EXPECT_EQ(mistakes, c.mistakes);
    if (outcome != request_outcome::convert) {
        return;
    }
    EXPECT_EQ(request.source, c.args[0]);
    EXPECT_EQ(request.destination, c.args[1]);
    EXPECT_EQ(request.tool_options, c.tool_options);
    EXPECT_EQ(request.export_arguments, c.export_arguments);
    EXPECT_EQ(request.skill_mode, c.skill_mode);
    EXPECT_EQ(request.has_palette, c.palette != nullptr);
    EXPECT_EQ(request.palette, c.palette ? c.palette : "");
    EXPECT_EQ(request.force, c.force);
}

// --pack FRAMES DEST --like ORIGINALS -pal PALETTE: the folders, the originals, and the
// palette made absolute for every pack run, in any order after the folders.
TEST(BatchArguments, PackRequestsAsTheyAreRead) {
    const struct {
        const char* name;
        Words args;
        bool force;
        Words tool_options;
        const char* originals;
    } rows[] = {
        {"in_order", {"--pack", "frames", "out", "--like", "orig", "-pal", "p.dat"}, false, {"-pal", "/here/p.dat"}, "orig"},
        {"palette_first_and_forced",
         {"--pack", "frames", "out", "-PAL", "/abs/p.dat", "--force", "--like", "orig"},
         true,
         {"-pal", "/abs/p.dat"},
         "orig"},
        {"every_word_in_capitals",
         {"--PACK", "frames", "out", "--LIKE", "Orig", "-Pal", "P.dat", "--Force"},
         true,
         {"-pal", "/here/P.dat"},
         "Orig"},
    };
    for (const auto& row : rows) {
        batch_request request;
        Words mistakes;
        ASSERT_EQ(static_cast<int>(read_batch_request(row.args, "/here", request, mistakes)),
                  static_cast<int>(request_outcome::convert))
            << row.name;
        EXPECT_EQ(mistakes, Words{}) << row.name;
        EXPECT_TRUE(request.pack) << row.name;
        EXPECT_EQ(request.source, "frames") << row.name;
        EXPECT_EQ(request.destination, "out") << row.name;
        EXPECT_EQ(request.originals, row.originals) << row.name;
        EXPECT_EQ(request.force, row.force) << row.name;
        EXPECT_EQ(request.tool_options, row.tool_options) << row.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchArguments, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

// The batch's tables are what its usage lists: each word appears in the usage text as a
// word of its own exactly when its table says so; the export's flags it takes are the
// export's own rows.
TEST(BatchArguments, TablesAreWhatTheUsageLists) {
    const std::string usage = batch_usage("cellcut-batch");
    for (const option_table* table : {&batch_option_table(), &batch_pack_option_table()}) {
        for (const option_row& row : *table) {
            EXPECT_EQ(names_word(usage, row.word), row.in_usage) << row.word;
        }
    }
    for (const option_row& row : batch_option_table()) {
        if (row.sets == int(batch_word::export_flag)) {
            const option_row* own = find_row(export_option_table(), row.word);
            ASSERT_NE(own, nullptr) << row.word;
            EXPECT_EQ(static_cast<int>(own->value), static_cast<int>(row.value)) << row.word;
        }
    }
}

}  // namespace
