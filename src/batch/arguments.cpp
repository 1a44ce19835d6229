// The batch's command line: SRC and DEST, the export flags with their values (the
// export's own words, from its table), and the cellcut options, read and checked with the
// tool's own option code before anything is converted, so that a mistyped option stops
// the batch instead of every run ignoring it. Words in any letter case, as in every
// program of the family.
#include "batch.h"

#include "cellcut.h"
#include "export.h"

#include <sys/stat.h>

namespace {

bool all_digits(const std::string& word) {
    if (word.empty()) {
        return false;
    }
    for (char c : word) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool is_skill_word(const char* word) {
    return is_word(word, "-skill") || is_word(word, "-s");
}

// The row of `word` in the batch's table that sets `sets`, or null.
const option_row* batch_row(const std::string& word, batch_word sets) {
    const option_row* row = find_row(batch_option_table(), word.c_str());
    return row && row->sets == int(sets) ? row : nullptr;
}

// The words of the batch's table that set `sets`.
std::vector<std::string> words_setting(const option_table& table, batch_word sets) {
    std::vector<std::string> words;
    for (const option_row& row : table) {
        if (row.sets == int(sets) && row.suggested) {
            words.push_back(row.word);
        }
    }
    return words;
}

// The export flag a word was most likely meant as ("-gif", "--sheets"), by the rules
// cellcut-export itself suggests its flags with; empty when none is near.
std::string nearest_export_flag(const char* word) {
    return nearest_word(word, words_setting(batch_option_table(), batch_word::export_flag));
}

// The tool's line for a mistake, as the batch refuses it: the batch converts nothing
// instead of ignoring the word.
std::string mistake_line(argument_mistake mistake, char** argv) {
    if (mistake.kind == argument_mistake::several_files) {
        return "\"" + std::string(argv[mistake.index]) +
               "\": a DC6 file among the options (the batch converts the files under SRC)";
    }
    if (mistake.kind == argument_mistake::not_an_option && mistake.nearest.empty()) {
        mistake.nearest = nearest_export_flag(argv[mistake.index]);
    }
    if (mistake.kind == argument_mistake::not_an_option) {
        // the batch's own word before the tool's
        const std::string force =
            nearest_word(argv[mistake.index], words_setting(batch_option_table(), batch_word::force));
        if (!force.empty()) {
            mistake.nearest = force;
        }
    }
    std::string text = mistake_text(mistake, argv);
    const std::string ignored = "ignored ";
    if (text.compare(0, ignored.size(), ignored) == 0) {
        text.erase(0, ignored.size());
    }
    return text;
}

// --pack FRAMES DEST --like ORIGINALS -pal PALETTE [--force]
request_outcome read_pack_request(const std::vector<std::string>& args, const std::string& folder,
                                  batch_request& request, std::vector<std::string>& mistakes) {
    request.pack = true;
    if (args.size() < 3) {
        mistakes.push_back("--pack FRAMES DEST: the folder of frames and the folder of the DC6 files to write");
        return request_outcome::refused;
    }
    request.source = args[1];
    request.destination = args[2];
    bool has_like = false;
    for (size_t k = 3; k < args.size(); ++k) {
        const std::string& word = args[k];
        const option_row* row = find_row(batch_pack_option_table(), word.c_str());
        if (row && row->sets == int(batch_word::force)) {
            request.force = true;
        } else if (row && k + 1 >= args.size()) {
            mistakes.push_back("\"" + word + "\": no value follows it (" + row->word +
                               (row->sets == int(batch_word::like) ? " <folder of the original DC6 files>)" : " <file>)"));
        } else if (row && row->sets == int(batch_word::like)) {
            has_like = true;
            request.originals = args[++k];
        } else if (row) {
            request.has_palette = true;
            request.palette = args[++k];
        } else {
            const std::string meant = nearest_word(word.c_str(), suggested_words(batch_pack_option_table()));
            mistakes.push_back("\"" + word + "\": not an option of --pack" +
                               (meant.empty() ? " (--like ORIGINALS, -pal PALETTE, --force)" : " (did you mean " + meant + "?)"));
        }
    }
    if (mistakes.empty() && !has_like) {
        mistakes.push_back("--pack needs --like ORIGINALS: the folder of the original DC6 files, mirrored by FRAMES");
    }
    if (mistakes.empty() && !request.has_palette) {
        mistakes.push_back("--pack needs -pal PALETTE: the palette the frames were converted with");
    }
    if (!mistakes.empty()) {
        return request_outcome::refused;
    }
    // the palette is handed to each pack run, which works in no folder of its own but
    // is given absolute names anyway
    request.tool_options = {"-pal", request.palette[0] == '/' ? request.palette : folder + "/" + request.palette};
    return request_outcome::convert;
}

}  // namespace

const option_table& batch_option_table() {
    static const option_table table = [] {
        option_table rows = {
            {"--force", option_value::none, true, int(batch_word::force)},
            {"--pack", option_value::none, true, int(batch_word::pack)},
            {"-h", option_value::none, false, int(batch_word::help), false},
            {"--help", option_value::none, false, int(batch_word::help)},
        };
        // the export's flags that shape what every export of the batch writes, as the
        // export reads them: their words and what follows them
        for (export_word flag : {export_word::png, export_word::sheet, export_word::gif, export_word::json}) {
            option_row row = *row_setting(export_option_table(), int(flag));
            row.sets = int(batch_word::export_flag);
            rows.push_back(row);
        }
        return rows;
    }();
    return table;
}

const option_table& batch_pack_option_table() {
    static const option_table table = {
        {"--like", option_value::any, true, int(batch_word::like)},
        {"-pal", option_value::any, true, int(batch_word::palette)},
        {"--force", option_value::none, true, int(batch_word::force)},
    };
    return table;
}

std::string batch_usage(const std::string& name) {
    return "usage: " + name + " SRC DEST [--png] [--sheet [COLUMNS]] [--gif [DELAY]] [--json] [--force] [cellcut options]\n" +
           "       " + name + " --pack FRAMES DEST --like ORIGINALS -pal PALETTE [--force]\n" +
           "  converts every .dc6 file under SRC into DEST/<its path under SRC without .dc6>/,\n"
           "  one cellcut run per file, one run per core at once (CELLCUT_JOBS), and exports\n"
           "  each folder with cellcut-export and the flags given (--json: sheet.json beside\n"
           "  sheet.txt); results an earlier batch wrote there are replaced, others kept\n"
           "  --force: results changed since the batch wrote them, or that it never wrote,\n"
           "  replaced and removed too (else each is kept and named on standard error)\n"
           "  --pack: each folder of FRAMES whose frames were changed since they were\n"
           "  converted is packed by cellcut-pack into DEST/<its path under FRAMES>.dc6, like\n"
           "  ORIGINALS/<the same path>.dc6, with the palette it was converted with; a DC6\n"
           "  file in DEST changed since the batch wrote it, or not its own, is kept unless\n"
           "  --force\n"
           "  (see man cellcut-batch, or README.md, for the details)\n";
}

request_outcome read_batch_request(const std::vector<std::string>& args, const std::string& folder,
                                   batch_request& request, std::vector<std::string>& mistakes) {
    request = batch_request{};
    auto help_word = [](const std::string& word) {
        return batch_row(word, batch_word::help) || is_help_argument(word.c_str());
    };
    if (!args.empty() && batch_row(args[0], batch_word::help)) {
        return request_outcome::help;
    }
    const bool pack = !args.empty() && batch_row(args[0], batch_word::pack);
    if (pack) {
        for (size_t k = 1; k < args.size(); ++k) {
            if (help_word(args[k])) {
                return request_outcome::help;
            }
        }
    }
    if (args.size() < 2) {
        return request_outcome::usage;
    }
    for (size_t k = 2; k < args.size(); ++k) {
        if (help_word(args[k])) {
            return request_outcome::help;
        }
    }
    // "cellcut-batch -skill -pal P SRC DEST": the options where SRC and DEST go
    for (size_t k = 0; k < 2; ++k) {
        struct stat info;
        if (args[k].size() > 1 && args[k][0] == '-' && !(k == 0 && pack) &&
            stat(args[k].c_str(), &info) != 0) {
            return request_outcome::misplaced;
        }
    }
    if (pack) {
        return read_pack_request(args, folder, request, mistakes);
    }
    request.source = args[0];
    request.destination = args[1];

    // The export flags, anywhere among the options; a number right after --sheet or
    // --gif is theirs. Everything else is the tool's.
    std::vector<std::string> words{"cellcut", "body.dc6"};
    for (size_t k = 2; k < args.size(); ++k) {
        const std::string& word = args[k];
        if (batch_row(word, batch_word::force)) {
            request.force = true;
        } else if (const option_row* flag = batch_row(word, batch_word::export_flag)) {
            // handed on as the export's usage writes it
            request.export_arguments.push_back(flag->word);
            if (flag->value == option_value::digits_if_any && k + 1 < args.size() && all_digits(args[k + 1])) {
                request.export_arguments.push_back(args[++k]);
            }
        } else {
            words.push_back(word);
        }
    }
    // The flags as the export will read them, with their values.
    if (!request.export_arguments.empty()) {
        std::vector<std::string> flags{"cellcut-export", "."};
        flags.insert(flags.end(), request.export_arguments.begin(), request.export_arguments.end());
        std::vector<char*> flag_argv;
        for (std::string& flag : flags) {
            flag_argv.push_back(&flag[0]);
        }
        flag_argv.push_back(nullptr);
        export_options options;
        std::string error;
        if (parse_export_options(static_cast<int>(flags.size()), flag_argv.data(), options, error) !=
            export_parse::go_on) {
            mistakes.push_back(error);
        }
    }

    // The options as the tool would take them: argv[1] is the body file.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    for (const argument_mistake& mistake : check_arguments(argc, argv.data())) {
        mistakes.push_back(mistake_line(mistake, argv.data()));
    }
    if (!mistakes.empty()) {
        return request_outcome::refused;
    }

    // The values of the options that take one, as the tool finds them: the argument
    // after the first occurrence of the word.
    std::vector<bool> is_value(words.size(), false);
    std::vector<std::string> handed = words;  // argv points into `words`
    for (const option_word& option : option_words()) {
        if (!option.takes_value()) {
            continue;
        }
        int k = find_option(argc, argv.data(), option.word);
        if (k == 0 || k + 1 >= argc) {
            continue;
        }
        is_value[static_cast<size_t>(k + 1)] = true;
        const bool names_a_file = option.sets == int(cellcut_word::palette) || option.sets == int(cellcut_word::back);
        std::string& value = handed[static_cast<size_t>(k + 1)];
        if (option.sets == int(cellcut_word::palette)) {
            request.has_palette = true;
            request.palette = value;
        }
        if (names_a_file && !value.empty() && value[0] != '/') {
            value = folder + "/" + value;
        }
    }
    request.skill_mode = find_option(argc, argv.data(), "-skill") != 0 || find_option(argc, argv.data(), "-s") != 0;
    // The skill words are handed on per file: only a file with a skill file beside it
    // gets "-skill".
    for (size_t k = 2; k < words.size(); ++k) {
        if (!is_value[k] && is_skill_word(words[k].c_str())) {
            continue;
        }
        request.tool_options.push_back(handed[k]);
    }
    request.tool_options.push_back("-nowindow");
    return request_outcome::convert;
}
