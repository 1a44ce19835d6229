// cellcut-batch: every DC6 file under a folder converted into a folder of its own, one
// cellcut run per file as a child process, several at once, each folder exported when
// asked. The rules of the tool (its options, the skill file's name, the image names) come
// from the tool's own functions in cellcut.h; this header holds what the batch adds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "option_table.h"

// The command line of a batch, read and checked.
struct batch_request {
    std::string source;       // SRC as given
    std::string destination;  // DEST as given
    // The export flags with their values, as they are handed to the export program.
    std::vector<std::string> export_arguments;
    // The options every run gets: the cellcut options as given, less the skill words, the
    // file names of -pal and -back made absolute (every run works in its own folder).
    std::vector<std::string> tool_options;
    bool skill_mode = false;  // "-skill" or "-s" among the options, as the tool reads them
    bool has_palette = false;
    std::string palette;      // the -pal value as given, relative to the batch's folder
    // --force: results that were changed since the family wrote them, or that it never
    // wrote, are replaced and removed like the others instead of kept.
    bool force = false;
    // --pack FRAMES DEST --like ORIGINALS: the folders of frames under SRC (FRAMES) packed
    // back into DC6 files under DEST, each like its original under `originals`.
    bool pack = false;
    std::string originals;  // ORIGINALS as given
};

// What read_batch_request found.
enum class request_outcome {
    convert,  // go on
    help,     // the usage was asked for (-h or --help)
    usage,    // too few arguments: the usage on standard error, status 1
    refused,  // mistakes in the options: their lines, status 2, nothing converted
    misplaced,  // options where SRC or DEST go: one line and the usage's first, status 2
};

// What each word of the batch's command line sets: its own words, the flags it takes
// from the export's table (handed on to every export), and the words after --pack.
enum class batch_word { help, force, pack, export_flag, like, palette };
// The batch's words, found ignoring letter case: its own and the export's flags it hands on.
const option_table& batch_option_table();
// The words of --pack FRAMES DEST: --like, -pal and --force.
const option_table& batch_pack_option_table();

// Reads `args` (the arguments after the program name) into `request`. `folder` is the
// folder the batch was started in, for the names given with -pal and -back. Each mistake
// gets one line in `mistakes`: an option word the tool does not know, an option without
// its value, a second DC6 file, an export flag with a value it cannot take ("--sheet 0").
request_outcome read_batch_request(const std::vector<std::string>& args, const std::string& folder,
                                   batch_request& request, std::vector<std::string>& mistakes);

// The usage text, every line ending in a line break; `name` is the program's name.
std::string batch_usage(const std::string& name);

// --- the files and their folders ---

// One file to convert.
struct batch_item {
    std::string body;    // its path under SRC
    std::string skill;   // its skill file's path under SRC, or empty
    std::string folder;  // its output folder's path under DEST
    // Set when the folder is not the path less ".dc6" because another file, `shares_with`,
    // has that folder: the folder then keeps the extension ("a.DC6" and "a.dc6" give "a"
    // and "a.dc6").
    std::string shares_with;
};

// The paths under `source` (an absolute folder) of every regular file whose name ends in
// ".dc6" in any letter case, at any depth (links are not followed), in byte order. A
// folder that cannot be read gets a line in `unreadable` and is left out.
std::vector<std::string> list_dc6_files(const std::string& source, std::vector<std::string>& unreadable);

// The files to convert, in byte order of their paths. In skill mode a file whose skill
// file (as the tool finds it from its path under `source`) is among `files` is converted
// with it, and that skill file is converted on its own no more; a file that is itself
// paired with a skill file is no other file's skill file.
std::vector<batch_item> plan_batch(const std::string& source, const std::vector<std::string>& files, bool skill_mode);

// --- the results in a folder ---

// True for the names an earlier conversion and its export leave in a folder: the images
// (out-NNN.tga) and what an export makes of them (out-NNN.png, sheet.png, sheet.txt,
// sheet.json, anim.gif, anim-N.gif).
bool is_result_name(const std::string& name);
// A result kept in its folder: changed since the family wrote it, or never written by it.
struct kept_result {
    std::string name;
    bool changed = false;  // else not the family's
};
// Removes the result files in `folder` that are as the family wrote them (by the folder's
// record of written files; every one with `force`), and the hidden files of results whose
// writers are gone (a run killed outright), and those a batch killed outright left (its
// mark is there, unlocked); the others are kept and listed in `kept`.
// Holds the folder's lock meanwhile, without waiting for it. Returns 0, or the errno value
// of what failed (EWOULDBLOCK: another program holds the folder), with the name of the
// file in `failed` when a removal failed; a missing folder holds nothing.
int clear_results(const std::string& folder, bool force, std::vector<kept_result>& kept, std::string& failed);
// Notes in the folder's record, under its lock, the result files that are there now and
// whose names are not in `before` (the names there before a run started): the files that
// run wrote. A file the record already holds as it is stays as it is. Returns 0 or errno.
int note_new_results(const std::string& folder, const std::vector<std::string>& before);
// The mark of a batch's run under way in a folder, `.cellcut-run`: a file that the batch
// holds locked while the folder's conversion and export run, listing the results it kept
// there. A batch killed outright leaves it unlocked; the next one knows by it that the
// other results not in the record are what the dead runs wrote, and removes them.
struct run_mark {
    int fd = -1;
    std::string path;
};
extern const char* const run_mark_name;
// Returns 0 or errno.
int mark_run(const std::string& folder, const std::vector<std::string>& kept, run_mark& mark);
// Removes the mark and lets it go.
void unmark_run(run_mark& mark);
// The names of the result files in `folder`, in byte order.
std::vector<std::string> result_names(const std::string& folder);
// Removes the result files of `folder` whose names are not in `keep`, with the hidden files
// of results whose writers are gone, and forgets them in the record: what a run cut short
// left. Returns 0 or errno.
int remove_results_but(const std::string& folder, const std::vector<std::string>& keep);
// The images a conversion of the DC6 file at `path` writes at most (its directions times
// its frames per direction, from its header), or -1 when the header cannot be read.
int64_t images_of_dc6(const std::string& path);
// Whether an export with `export_arguments` (--png, --sheet, --gif ...) writes a result of
// this name when its frames are enough.
bool export_would_write(const std::string& name, const std::vector<std::string>& export_arguments);
// The number of images (out-NNN.tga) in `folder`.
int count_images(const std::string& folder);

// --- what the runs say ---

// A name as the batch's lines show it: control characters (a line break, a tab ...)
// written as \n, \t, \r or \xHH, so that each line stays one line.
std::string shown_text(const std::string& name);

// True for a line a conversion prints on its way whatever happens: "BLUR", "opening
// palette : NAME", the release lines ending in " ...ok", and blank lines.
bool is_progress_line(const std::string& line);
// What an export reports it made, from its "written FOLDER/NAME: ..." lines:
// "out-000.png ... out-007.png, sheet.png, anim.gif". Empty when it reports nothing.
std::string exported_names(const std::vector<std::string>& lines);

// Checks a skill file with the tool's own reader, as a run would read it before its
// frames. Returns an empty string when the file can be used, else the line the tool
// prints when it refuses it ("units/heros.dc6 : damaged file, ..."). Prints nothing.
std::string check_skill_file(const std::string& path);
// The tool's line for a palette it cannot open: "can't open palette : NAME".
std::string palette_refusal(const std::string& name);
// The tool's line for a DC6 file given as the palette, which it takes as one all the same
// ("-pal hero.dc6: a DC6 file, not a palette: ..."), or an empty string for any other
// file.
std::string palette_dc6_line(const std::string& name);

// --- the program ---

// The whole of cellcut-batch. Returns the exit status.
int batch_main(int argc, char** argv);
