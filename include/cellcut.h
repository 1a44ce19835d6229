// cellcut's process-wide records and the free functions that work on them.
// Nothing here draws with Allegro: a run with a window draws through the window module
// (window_module.h), which it opens as the window starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dc6.h"
#include "dc6_file.h"
#include "dc6_reader.h"
#include "descriptors.h"
#include "refusal.h"
#include "workers.h"
#include "dc6_image.h"
#include "option_table.h"

struct whole_file;
struct cellcut_window_table;

// The command-line settings. Flags hold -1 for on and 0 for off.
struct run_options {
    const char* palette_name;  // points at the argument itself, or null
    const char* back_name;     // recorded only
    int verbose;
    int use_skill;
    int blur;
    int32_t from;
    int32_t to;                // -1: up to the last frame
    int no_window;             // "-nowindow": memory bitmaps only, no window and no key wait
};

// The frames to visit: every index from start to end - 1.
struct frame_range {
    int64_t start;
    int64_t end;
};

// Everything one run of the tool holds, from its command line to its last image: a run
// (and each test) makes one and hands it down its phases, which take it by reference,
// const where they only read it; the frame loop's threads read it alone.
struct run_context {
    dc6_file body{};
    dc6_file skill{};
    struct run_options options{};
    struct frame_box frame_box{};
    palette_entry palette[256]{};
    std::FILE* body_f = nullptr;
    std::FILE* skill_f = nullptr;
    // The box of a run whose frames are decoded straight into it (empty otherwise).
    pixel_box box{};
    // The window module once it is open and started (null before, and in a run without a
    // window), and whether it shows a window (else its bitmaps are memory bitmaps only, as
    // tests start it).
    const cellcut_window_table* window = nullptr;
    bool window_shown = false;
    // For tests: the frames go through the window module, whose composer draws and adds
    // them through the library's own calls (alpha drawing with the opacity mend; getpixel,
    // makeacol and putpixel), as it must for a box that is not a 32-bit memory bitmap, also
    // where it would write a 32-bit box's lines directly. The pixels come out the same.
    bool reference_paths = false;
    // For tests: frames are decoded into bitmaps of their own in the window module and
    // composed from them, as in a window run, also where they could go straight into the
    // box. The pixels come out the same.
    bool frame_bitmaps = false;

    run_context() { options.to = -1; }
    run_context(const run_context&) = delete;
    run_context& operator=(const run_context&) = delete;
};

// A box holding more pixels than this is refused rather than asked of the library.
constexpr int64_t max_box_pixels = int64_t{16384} * 16384;
// What the images of one run may take in all unless CELLCUT_MAX_OUTPUT says otherwise.
constexpr int64_t default_max_output = int64_t{4} << 30;

// --- refusals: their words (src/run/refusals.cpp); the values are in refusal.h ---

refusal_lines refusal_text(const refusal& why);
// The one place a refusal is printed: its standard output lines, then, after what
// standard output holds is flushed, each standard error line after "PROGRAM: ".
void say_refusal(const refusal& why, const char* program = "cellcut");
// What a failing function does with its reason: gives it to `why` when there is one,
// for its caller to say in its own words, else says it. Returns `status`.
int refuse(const refusal& reason, refusal* why, int status = 1);

// --- run control (src/run) ---

// Fills `options` from the command line (what it names points into argv). Returns 0 to go
// on, or 1 after printing the usage.
int parse_options(int argc, char** argv, struct run_options& options);
void print_usage();
// `text` with A to Z in lower case, and every other byte as it is.
std::string lower_ascii(const char* text);
// True for the arguments that call up the usage text: "-h" in any case, "-?" and "?".
bool is_help_argument(const char* arg);
// Index of the first argument from argv[2] on equal to `word` (ignoring case), or 0.
int find_option(int argc, char** argv, const char* word);
// A decimal number read as atoi reads it, saturated to the signed 32-bit range.
int32_t read_number(const char* text);
// "nenu3.dc6" gives "nenu3s.dc6"; a name shorter than four characters gives "s.dc6".
std::string derive_skill_name(const std::string& body_name);
// The skill file to open for a derived name: the name itself when it exists; else the
// regular file of its folder whose name is the same ignoring (ASCII) case, the first in
// byte order when several are, named by the folder part as given plus its own name; the
// derived name again when there is none.
std::string find_skill_file(const std::string& derived_name);
void print_file_banner(std::FILE* file, const char* name);
// Opens an input file (body, skill or palette) for binary reading without waiting on a
// FIFO or a device; null when it cannot be opened. Whether it is a regular file is for
// the caller to check.
std::FILE* open_input_file(const char* name);

// What each option word of the tool sets.
enum class cellcut_word { verbose, palette, skill, blur, back, from, to, no_window, skill_again };
// One option word of the command line.
using option_word = option_row;
// Every option word of the tool, in the order its searches run; the usage text lists
// those marked so ("-nowindow" and "-s" are not).
const option_table& option_words();
// A mistake on a command line: an argument the tool reads differently from what its
// writer most likely meant.
struct argument_mistake {
    enum kind_t { not_an_option, missing_value, option_first, several_files } kind;
    int index;            // the argument's place in argv
    std::string nearest;  // not_an_option: the nearest option word ("-pal" for "--pal"), or empty
};
// The mistakes of a command line as the tool reads it: argv[1] the body file, the options
// from argv[2] on, a value the argument right after its option word (as the searches take
// it). Help arguments are no mistakes. When argv[1] is an option word, that is the only
// mistake given. In argv order; empty for a command line without mistakes.
std::vector<argument_mistake> check_arguments(int argc, char** argv);
// The line of a mistake without the program's name and without a line break, e.g.
// `ignored "--pal": not an option (did you mean -pal?)`. argv as given to check_arguments.
std::string mistake_text(const argument_mistake& mistake, char** argv);
// The option word nearest to an argument, ignoring letter case and the number of leading
// dashes, or empty when none is near enough to be meant.
std::string nearest_option_word(const char* arg);
// The same rules over the option words of another program of the family (each with its
// dashes, "--sheet"): the word an argument was most likely meant as, or empty.
std::string nearest_word(const char* arg, const std::vector<std::string>& words);

// Prints the line of every mistake of check_arguments on standard error, "cellcut: "
// first, and one line for a "-blur" without "-skill" or "-s".
void report_argument_mistakes(int argc, char** argv);
// "--help" as the first argument: the usage text, then the option words it does not list
// and where to read more; "--version": the version. Both on standard output. Returns true
// when it printed either (the run ends there, with status 0).
bool print_information(int argc, char** argv);
// "--version" as the first argument, in any case, for every program of the family.
bool asks_for_version(int argc, char** argv);
// "PROGRAM VERSION" on standard output; the exit status: 1 when standard output could not
// take it.
int print_version(const char* program);
// What a run says on standard error about its frames before the frame loop: a range that
// selects no frame of the body file's `frames`, and, when standard error is a terminal,
// a run without a palette.
void report_frame_choice(const run_context& run, frame_range range, int32_t frames);
// Whether the file NAME is a DC6 file by its header (version 6, a frame at least, its
// table of block pointers inside the file): what a palette file never is.
bool file_is_dc6(const char* name);
// What a run says on standard error once its palette is loaded: that the -pal file is a
// DC6 file (its bytes are the colours all the same).
void report_palette_file(const run_context& run);
// What a window run says on standard error once its last image is done: that it waits
// for a key in the window.
void report_key_wait();

// The first half of the input phase: the command line and the body file opened (its name
// in run.body.name). Returns 0 to go on, or 1 after the usage text or the "not found" line.
int open_inputs(run_context& run, int argc, char** argv);
// The second half: the body file read, in skill mode the skill file derived, opened and
// read, and the box computed and checked. Returns 0 to go on with the render phase, or 1
// when the run must end with status 1 (a line has been printed; nothing is released).
// It is read_body_file, the skill file found and given to use_skill_file, then
// check_inputs.
int read_inputs(run_context& run);
// The open body file (body_f, named body.name) read, with its verbose banner. Returns 0,
// or 1 when the run must end (a line has been printed).
int read_body_file(run_context& run);
// In skill mode: `file`, opened under `name` (null when it could not be), becomes skill_f
// and is read into skill. A missing or damaged skill file turns skill mode off. Returns
// 0 to go on, or 1 when the run must end: the skill frames asked for cannot be had for
// want of memory, or the file changed while it was read (a line has been printed).
int use_skill_file(run_context& run, std::FILE* file, const std::string& name);
// The box over the frames read, its limit and the output budget: check_box for the body
// file, then check_output_budget. Returns 0 to go on, or 1 with the refusal given to
// `why`, or said when there is none.
int check_inputs(run_context& run, refusal* why = nullptr);
// Computes frame_box over the frames read and checks it can be made (box_fits). Returns
// 0, or 1 with `name`, the body file's, refused as holding no frame or frames that span
// a box too large (given to `why`, or said when there is none).
int check_box(run_context& run, const std::string& name, refusal* why = nullptr);
// For a body file read into `body` (and no skill file read): the skill file a run with
// -skill lays over it (derived from body.name and found as that run finds it) read into
// `skill`, skill mode on, and check_box over both files' frames, so that frame_box is the
// box that run gives its images. Returns 0, or 1 with the refusal given to `why` (or
// said): no such file, a skill file that run would not use (`skill` left empty, skill mode
// off), or the box refused. For the programs that take frames a run made back.
int read_skill_box(run_context& run, refusal* why = nullptr);
// Both halves; on failure everything is released before it returns 1.
int input_phase(run_context& run, int argc, char** argv);
// True when a box can be made into a bitmap: neither side 0 or less, and no more pixels
// than max_box_pixels.
bool box_fits(const struct frame_box& box_size);
// The bytes of one 32-bit TGA image of a box: its header and 4 bytes a pixel.
int64_t tga_image_bytes(const struct frame_box& box_size);
// A size as CELLCUT_MAX_OUTPUT takes it: decimal digits, then optionally K, M, G or T
// (either case) for that many KiB, MiB, GiB or TiB. False for anything else, or a size
// past the 64-bit range.
bool parse_size(const char* text, int64_t& bytes);
// Refuses, before any image is written, a run whose images would take more than its cap
// (CELLCUT_MAX_OUTPUT, else default_max_output) or more than the free space of the
// working folder's file system; also an unusable CELLCUT_MAX_OUTPUT. Returns 0, or 1 with
// the refusal given to `why`, or said (one line on standard error) when there is none.
int check_output_budget(const run_context& run, refusal* why = nullptr);

// Descriptors 0, 1 and 2 that are closed are opened on /dev/null, read-only, so that no
// file or connection the run opens takes their place, while a write to standard output
// or standard error still fails as on a closed descriptor. First thing in a run.
void open_standard_descriptors();
// Flushes standard output; the first error it or any earlier write met is kept for
// finish_standard_output.
void flush_standard_output();
// At the end of a run: standard output flushed and looked at. A write that failed on it
// (a full disk, a closed descriptor or pipe) gets a line on standard error and makes a
// `status` of 0 into 1. Returns the status to exit with.
int finish_standard_output(int status);

// Starts what run_options ask for. For a window run: the window module, opened (as
// open_window_module does), and through it the system driver, the keyboard and the 640 x
// 480 window at 32 bits, else 24. With "-nowindow": nothing of the library at all, only
// the run's handling of signals. Returns false when the window cannot be had (a module
// that cannot be opened is said on standard error).
bool start_library(run_context& run);
// The run's handling of signals (src/run/signals.cpp), with the hidden images of killed
// runs in the working folder removed first: before_library_start and after_library_start
// go around the start of the library's system driver, which puts handlers of its own in;
// start_run_signals is both, for a run that starts no library.
void before_library_start();
void after_library_start();
void start_run_signals();

// Opens the window module: `path` when it is given, else cellcut-window.so in the folder
// of the running program, else in the installed tree the program is in (its lib/cellcut),
// else where it was installed. Null, with why in `error`, when
// none can be opened or it is of another build.
const cellcut_window_table* open_window_module(const char* path, std::string& error);
// The folder the module is installed in.
const char* installed_window_module();
// True when the frames go through the window module's bitmaps: in a window run, and
// where the tests ask for the frame bitmaps or the library's calls.
bool frames_through_window(const run_context& run);
int start_system_driver(int system_id);

// How the render phase ended: the run's exit status, and whether the library came up
// (what the run holds is then released with its progress lines).
struct render_outcome {
    int status;
    bool started;
};
// The library, the window, the palette, the box, the frame loop and the closing prompt.
render_outcome render_phase(run_context& run);
// The whole tool: input phase, render phase, release. Returns the exit status.
int cellcut_main(int argc, char** argv);

// The start and end of the frame loop; never reaches past the last of the body's frames.
frame_range compute_frame_range(int32_t from, int32_t to, int32_t frames);
// True when frame i has a skill frame to lay over the body frame: skill mode is on and i
// is below the skill file's frame count.
bool skill_frame_of(const run_context& run, int32_t i);
// One turn of the frame loop for frame i (below the body's frame count): the body frame
// decoded, the skill frame too when skill_frame_of(i), both composed into the box (and
// previewed in a window run), the image written as out-NNN.tga and the frame bitmaps
// released. Where decodes_into_box() the frames are decoded straight into the box
// instead, with the same pixels and the same lines printed. Returns 0, or 1 when a frame
// could not be decoded (no image is written then) or the image could not be written (a
// line has been printed either way).
int convert_frame(run_context& run, int32_t i);
// A range of fewer pixels in all (its images times the box's pixels) is decoded and
// written in less time than starting threads and handing its images to them takes.
constexpr int64_t overlap_min_pixels = 524288;
// The most images whose files a run without a window has begun and not yet named at any
// moment (each has its own whole file; a run killed outright can leave as many hidden
// images as this, which the next run in the folder removes).
constexpr int images_in_flight = 48;
// The boxes a run without a window draws its images into at once, all together, at most
// (however many threads it has; two boxes whatever their size): 256 MiB.
constexpr int64_t boxes_in_flight_bytes = int64_t{256} << 20;
// The pixels of the images a thread of the frame loop is handed at once, about: several
// small images a task, so that handing them over costs little against drawing them.
constexpr int64_t task_pixels = 262144;
// How convert_frames shares a range's images: `slots` tasks in flight (a box each), each
// of `images_per_task` images that follow one another, on `threads` threads.
struct frame_loop_shape {
    int slots = 2;
    int images_per_task = 1;
    int threads = 1;
};
// The shape for `frames` images of a box of `box_pixels` pixels on at most `workers`
// threads with at most `files` files open at once (2 or more): a slot for each worker and
// two more, as many as boxes_in_flight_bytes holds (two at least) and no more than
// `files`; task_pixels of images a task, and no more images in flight in all than `files`
// (for small images, fewer slots, six at least, where that lets a task hold more of
// them); no more threads than tasks, or than slots less the main thread's.
frame_loop_shape frame_loop_shape_of(int64_t box_pixels, int64_t frames, int workers, int files = images_in_flight);
// The files convert_frames may hold open at once: images_in_flight, or fewer where the
// limit of open files leaves less room beside the descriptors open now (and a few kept
// for the run's other files); 0 when it leaves too little for more than one.
int frame_loop_files();
// convert_frame for every frame of the range, in increasing order. Where
// decodes_into_box() and the range's images have overlap_from_pixels pixels or more in
// all, the frames of the images are read on this thread and decoded into boxes of their
// own and written on others (frame_loop_workers()), several images at once; every file
// is begun and named on this thread, in frame order, and every line is printed in the
// order and on the stream convert_frame would print it. Returns 0, or 1 when any turn
// failed.
int convert_frames(run_context& run, frame_range range, int64_t overlap_from_pixels = overlap_min_pixels);
// The threads convert_frames draws and writes images on: the main thread's processor
// left out of worker_count's (CELLCUT_JOBS, else the cores the process may run on), at
// least one and at most images_in_flight - 2.
int frame_loop_workers();
// Closes both files, destroys the box and frees every table, in the shutdown's order,
// each release announced by its progress line when `announce` is set.
void release_run(run_context& run, bool announce);
// release_run without the progress lines.
void release_inputs(run_context& run);

// --- the tool's part of DC6 reading (src/run, src/dc6) ---

// The sink of the verbose dump: standard output with "-v", else none.
dump_sink verbose_dump(const run_options& options);
// Computes frame_box over body and, in skill mode, skill (common_box, with the verbose
// dump). Returns 0, or 1 when no frame
// took part (the extremes keep their start values, width and height are 0).
int compute_box(run_context& run);

// Decodes block i of record into the window module's frame bitmap of `slot` and previews
// it. A frame with no pixels leaves the slot empty. Returns 0, or 1 when the frame's
// bitmap cannot be created or its data cannot be read (the slot is empty and a line has
// been printed).
int decode_window_frame(const run_context& run, std::FILE* file, int32_t i, dc6_file& record, int slot);

// --- image output (src/image) ---

// The name of the image of frame `index`: "out-000.tga" for 0 with "tga", "out-1234.png"
// for 1234 with "png".
std::string image_name(int64_t index, const char* extension = "tga");
// The frame index a name of that form gives, or -1 for any other name (out-12.tga,
// out-0001.tga, out-12a.tga, OUT-000.TGA, a number past the 32-bit range).
int64_t image_number(const std::string& name, const char* extension = "tga");

// Fills the run's palette from its options' palette_name. Returns 0 (also when none is named),
// or 1 when the file cannot be opened (palette_not_opened, given to `why` or said).
int load_palette(run_context& run, refusal* why = nullptr);
// True when composing frame i prints its "BLUR" line: "-blur" is on and i is below the
// skill file's frame count.
bool blur_line_due(const run_context& run, int32_t i);
// Composes frame i into the window module's box from its frame bitmaps and previews it:
// compose_frame without the writing.
void compose_box(const run_context& run, int32_t i);
// Composes frame i into the window module's box, previews it and writes out-NNN.tga.
// Returns 0, or 1 when the image could not be written (a line has been printed).
int compose_frame(const run_context& run, int32_t i);
// Writes the run's box (box_lines) as the image of frame i. Returns 0, or 1 after the lines of a failed write.
int write_box_image(const run_context& run, int32_t i);
// The lines of an image of frame i whose write gave `error` (an errno value, as write_tga
// returns): "can't write image : out-NNN.tga" and its reason. Returns 0 when `error` is 0
// (nothing is printed then), else 1.
int report_image_write(const run_context& run, int32_t i, int error);

// True when the frames are decoded straight into the plain box: it is made, and the
// frames do not go through the window module (frames_through_window).
bool decodes_into_box(const run_context& run);
// The box of frame_box's size: the window module's bitmap where the frames go through
// it, else the plain box. False when it cannot be made.
bool create_box(run_context& run);
// Destroys whichever box there is.
void destroy_box(run_context& run);
// The lines of the run's box into `out`; false when there is none.
bool box_lines(const run_context& run, pixel_lines& out);
// The encoded data of the frames of one image, as read_image_frames reads it.
struct image_frames {
    int32_t index = 0;
    bool body_read = false;
    bool with_skill = false;  // skill_frame_of(index)
    bool skill_read = false;
    std::vector<unsigned char> body;
    std::vector<unsigned char> skill;
    std::vector<refusal> refusals;  // why a frame could not be read, when they are kept
};
// The data of body frame i and, when skill_frame_of(i), of skill frame i (the vectors keep
// their memory from image to image). Why a frame cannot be read is said, or with `keep`
// kept in frames.refusals, in the order it would have been said, for the caller to say
// later. Returns 0, or 1 when the data of a frame cannot be read.
int read_image_frames(run_context& run, int32_t i, image_frames& frames, bool keep = false);
// The frames read decoded straight into `target`, a plain box of the box's
// size, at their placements: the body frame over a box it clears where it does not draw,
// the skill frame over it or, with "-blur", added to it. Reads only the records' headers,
// the box, the palette and the options, and writes only `target`, so that frames of
// several images can be drawn at once on several threads. Prints nothing.
void draw_image_frames(const run_context& run, const image_frames& frames, pixel_box& target);
// The body frame i and, when skill_frame_of(i), the skill frame i decoded straight into
// the cleared box at their placements (the skill frame over the body frame, or added to
// it with "-blur"): the very pixels decode_frame and compose_box give. Prints nothing but
// what reading a frame's data may say. Returns 0, or 1 when the data of a frame cannot be
// read (a line has been printed; the box then holds what could be drawn). It is
// read_image_frames, then draw_image_frames into box.
int compose_into_box(run_context& run, int32_t i);

// The TGA file the library's save_bitmap writes for a 24- or 32-bit bitmap of these
// lines, byte for byte, in `file`. False (and `file` unspecified) for any other depth,
// no lines, a side longer than the format's 65535 pixels, or when the memory cannot be
// had.
bool encode_tga(const pixel_lines& image, std::vector<unsigned char>& file);
// Writes the same file as `name`, through the whole-file writer (whole_file.h): the file
// gets that name only once every byte is written and it is closed, replacing an older
// file of the name; on any failure nothing is left under the name or beside it, and an
// older file stays as it was. Returns 0, or the errno value that says why the image
// could not be written (EINVAL for a bitmap the format cannot hold); prints nothing.
int write_tga(const char* name, const pixel_lines& image);
// write_tga in its three steps, for a caller that writes the bytes on another thread
// than the one that opens and names the file: begin_tga checks that the bitmap can be a
// TGA file (EINVAL if not) and begins `file` for `name`; write_tga_bytes writes the
// file's bytes into it (on failure the file is abandoned); finish_whole_file gives it its
// name. Each returns 0 or the errno value, as write_tga does.
int begin_tga(const char* name, const pixel_lines& image, whole_file& file);
int write_tga_bytes(whole_file& file, const pixel_lines& image);

// The ways the TGA writer has of turning a line of 32-bit pixels that keep red in their
// lowest byte into the file's blue, green, red, alpha: one plain loop, and byte shuffles
// that the writer picks instead when the processor has them. Listed for tests, so that
// each one can be checked whatever processor the writer runs on.
struct tga_swap_variant {
    const char* name;     // "plain", "ssse3", "avx2"
    const char* missing;  // null when this processor can run it, else why it cannot
    void (*swap_line)(const uint32_t* source, int width, unsigned char* out);  // null when missing
};
std::vector<tga_swap_variant> tga_swap_variants();
