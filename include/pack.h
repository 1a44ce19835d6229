// cellcut-pack: frames as cellcut writes them (out-NNN.tga) or as exported (out-NNN.png),
// edited or not, packed back into a DC6 file that cellcut converts into the same images.
// The command line, the palette, the colours of a picture turned into palette indices,
// the original file (--like) and the placement of each frame; the encoding itself is in
// dc6_encoder.h, the reading of pictures in picture.h.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cellcut.h"
#include "dc6_encoder.h"
#include "picture.h"

// --- the command line

struct pack_options {
    std::string dir;
    std::string output;   // -o
    std::string palette;  // -pal
    std::string like;     // --like, empty without it
    bool has_origin = false;
    int32_t origin_x = 0;  // --origin X,Y: the box pixel of the sprite's origin
    int32_t origin_y = 0;
    bool has_directions = false;
    int32_t directions = 1;  // --directions N
    bool has_key = false;
    std::array<uint8_t, 3> key{};  // --key RRGGBB: red, green, blue
};

enum class pack_command {
    run,
    help,     // -h, -?, ? or --help: the usage on standard output, status 0
    refused,  // a usage error: `why` says what, status 1
};

// What each word of the packer's command line sets; the words that take a value first.
enum class pack_word { output, palette, like, origin, directions, key, help };
// The packer's words, found ignoring letter case.
const option_table& pack_option_table();

// Reads the command line: DIR first, then the options in any order and letter case. On
// refusal `why` is the line to print, without the program's name.
pack_command parse_pack_options(int argc, char** argv, pack_options& options, std::string& why);
void print_pack_usage(std::FILE* out);

// --- the palette

// 256 colours, red, green, blue.
using pack_palette = std::array<std::array<uint8_t, 3>, 256>;

// Reads a palette file: 768 bytes of blue, green, red, entry 0 first; a longer file has
// its extra bytes ignored. Returns "" or why the file cannot be the palette (missing,
// not a regular file, shorter than 768 bytes: refused, where cellcut would read the
// missing bytes as 255).
std::string read_pack_palette(const std::string& name, pack_palette& out);

// --- colours to palette indices

// What the colours of one picture needed.
struct colour_report {
    int64_t nearest = 0;     // drawn pixels whose colour is in no palette entry
    int64_t semi_drawn = 0;  // pixels of alpha 128 to 254, taken as drawn
    int64_t semi_clear = 0;  // pixels of alpha 1 to 127, taken as transparent
    bool kept_indices = false;  // an indexed PNG of the palette: its indices kept
};

// A box-sized frame of palette indices: index[y * width + x] where drawn[...] is 1.
struct indexed_frame {
    int64_t width = 0;
    int64_t height = 0;
    std::vector<uint8_t> index;
    std::vector<uint8_t> drawn;
};

inline indexed_pixels pixels_of(const indexed_frame& frame) {
    return {frame.index.data(), frame.drawn.data(), frame.width, frame.height};
}

// Finds the palette index of a colour: the lowest index of that exact colour, else the
// nearest entry (squared red, green and blue distance, the lowest index of the nearest).
// Each colour's answer is worked out once.
struct free_memory {
    void operator()(void* p) const { std::free(p); }
};
struct colour_matcher {
    pack_palette colours{};
    // One entry per 24-bit colour, red in the low byte: exact_colour | index for a colour
    // of the palette, nearest_colour | index once its nearest entry is known, 0 before.
    std::unique_ptr<uint16_t[], free_memory> table;
};
constexpr uint16_t exact_colour = 0x100;
constexpr uint16_t nearest_colour = 0x200;
// Makes the table; false when the memory cannot be had.
bool prepare_colour_matcher(const pack_palette& palette, colour_matcher& matcher);
// The index for a colour; `exact` says whether the palette holds it.
uint8_t match_colour(colour_matcher& matcher, uint8_t r, uint8_t g, uint8_t b, bool& exact);

// True when the picture is an indexed PNG whose palette is this one: every entry it has
// that is not transparent (alpha 128 or more) holds the colour of the palette's entry of
// the same index.
bool has_palette_indices(const picture& pic, const pack_palette& palette);

// The picture's pixels as palette indices: alpha below 128 is transparent, any other
// pixel drawn, in the index of its colour (or its own index, for an indexed PNG of the
// palette). The colours are the RGBA where the picture has it, else those of its palette
// for its indices (an indexed PNG read without its RGBA), each entry's answer worked out
// once; a picture with neither draws nothing.
void index_picture(const picture& pic, colour_matcher& matcher, indexed_frame& out, colour_report& report);

// --- pictures without alpha

// The pixels of a picture that says nothing of transparency (picture::alpha false) that
// are of the key colour made transparent: the colour of palette entry 0 (what the game's
// palettes keep for transparency), or `key` where `given`. In an indexed picture of the
// palette without a given key, the pixels of index 0 alone. Returns how many pixels it
// made transparent; a picture with alpha is left as it is (0).
int64_t apply_key_colour(picture& pic, const pack_palette& palette, bool given, const std::array<uint8_t, 3>& key);

// --- the files of the frames

enum class frame_kind { tga, png, bmp, pcx, sheet };

// Where a frame lies on a sheet: the rectangle w x h at x, y of the sheet holds the
// frame's pixels at at_x, at_y of a frame of width x height (the box); outside it, a
// trimmed frame is transparent.
struct sheet_cell {
    int64_t number = 0;
    int64_t x = 0;
    int64_t y = 0;
    int64_t w = 0;
    int64_t h = 0;
    int64_t at_x = 0;
    int64_t at_y = 0;
    int64_t width = 0;
    int64_t height = 0;
    std::size_t sheet = 0;  // which sheet of a set holds it
};

// One file of a frame in the folder, or its cell of the sheet.
struct frame_file_of {
    std::string path;  // "frames/out-003.png", "frames/sheet.png (frame 3)"
    frame_kind kind;
    sheet_cell cell = {};  // for a cell of the sheet
};

// A frame of the folder and its files: one each of the kinds the folder holds for it, in
// the order TGA, PNG, BMP, PCX.
struct frame_source {
    int64_t number;
    std::vector<frame_file_of> files;
};

// The frames of the folder by number, the lines to say about it (names in other letter
// case, frames in a format that is not read) in `lines`. A frame file in a format that is
// not read (out-006.jpg) refuses the run where the frame would come from a file changed
// before it, or from the original `like` (not empty with --like). Returns "" or why the
// folder cannot be packed.
std::string gather_frames(const std::string& dir, const std::string& like, std::vector<frame_source>& out,
                          std::vector<std::string>& lines);

// True when two box-sized frames show the same picture: the same pixels drawn, in the
// same indices where `indices` is set, else in the same colours. An edited frame that is
// the same picture as the original's keeps the original's block.
bool same_picture(const indexed_frame& a, const indexed_frame& b, bool indices, const pack_palette& palette);

// Which of the pictures of one frame (each a file of it, of one size) to pack. With the
// original's frame (`original` not null): the one that differs from it; the first when
// none does; when pictures that differ from each other both differ from it, none. Without
// it: the first when all are the same picture, else none. `kept[k]` says whether picture
// k kept its own indices (an indexed picture of the palette), so that it is compared by
// index rather than colour.
struct frame_choice {
    int chosen = 0;        // -1: none, `first` and `second` differ
    bool differed = false;  // some pictures were not the same: the choice was a real one
    int first = -1;        // the two pictures that refuse the choice, or for a choice the
    int second = -1;       // chosen one and one that is like the original
};
frame_choice choose_picture(const std::vector<const indexed_frame*>& pictures, const std::vector<bool>& kept,
                            const indexed_frame* original, const pack_palette& palette);

// --- the shape of the sprite, beside its frames

// A file of lines KEY=VALUE: the values of the keys asked for that it holds.
struct key_file {
    bool present = false;
    std::map<std::string, int64_t> values;
};

// Reads such a file (sprite.txt, sheet.txt): the lines of `keys`, each value a whole
// number; other lines are passed over. A file that is not there is not present, and no
// refusal. Returns "" or why the file cannot be used (not a regular file, too long to be
// such a file, a value that is no whole number).
std::string read_key_file(const std::string& path, const std::vector<std::string>& keys, key_file& out);

// The sprite's shape as the export writes it in DIR/sprite.txt: directions=N,
// frames_per_direction=N, origin_x=X, origin_y=Y (--origin's box pixel of the origin).
struct sprite_shape_file {
    std::string path;  // "frames/sprite.txt"
    bool present = false;
    int32_t directions = 1;
    int32_t frames_per_direction = 1;
    int32_t origin_x = 0;
    int32_t origin_y = 0;
};

// Reads DIR/sprite.txt; without it `out.present` is false. Returns "" or why it cannot be
// used (one of the four lines missing, a shape of no frames, an origin past 32 bits).
std::string read_sprite_shape(const std::string& dir, sprite_shape_file& out);

// --- a sheet

// A sheet in the folder and where its frames lie: sheet.png with sheet.json (a JSON
// atlas: "frames" an array of {"filename": "out-NNN.png", "frame", ...} or a hash keyed
// "SPRITE/dN/fNN" with meta's framesPerDirection; "frame", "spriteSourceSize",
// "sourceSize" as sprite packers write them, trimmed or not, never rotated) or with
// sheet.txt (cell_width, cell_height, columns, rows, frames, first_frame; margin and
// spacing between cells; with directions and frames_per_direction and as many columns
// and rows, a row a direction).
struct sheet_description {
    std::string image_path;    // "frames/sheet.png"; empty without a sheet that is described
    std::string described_by;  // "frames/sheet.json" or "frames/sheet.txt"
    bool unread = false;       // sheet.png is there without a description
    std::vector<sheet_cell> cells;
    bool shape_known = false;  // what the description says of the sprite's shape
    int32_t directions = 1;
    int32_t frames_per_direction = 1;
    int32_t origin_x = 0;
    int32_t origin_y = 0;
    bool count_known = false;  // directions and frames per direction were given
    std::vector<std::string> related;  // the JSON's other descriptions of its set
    int64_t sheets = 0;                // sheet.txt's count of the sheets of its set (0: none said)
    int64_t sheet = -1;                // and which of them it is
};

// Reads DIR/sheet.json, else DIR/sheet.txt, when DIR/sheet.png is there. Returns "" or
// why the description cannot be used (one line).
std::string read_sheet_description(const std::string& dir, sheet_description& out);
// "" when every cell lies inside a sheet of width x height, else the line that says
// which does not.
std::string check_sheet_cells(const sheet_description& sheet, int64_t width, int64_t height);
// The picture of one frame cut from the sheet (checked with check_sheet_cells): its RGBA,
// and its indices where the sheet has them (and, for a trimmed cell, an entry that is
// transparent).
void cut_sheet_cell(const picture& sheet, const sheet_cell& cell, picture& out);
// Adds each cell of the sheet to its frame in `frames` (sorted by number, as
// gather_frames leaves them), after the frame's files. Returns "" or why it cannot (two
// cells of one frame).
std::string add_sheet_cells(const sheet_description& sheet, std::vector<frame_source>& frames);

// The sheets of DIR: sheet.png, or the set sheet-0.png, sheet-1.png ... (each with its
// sheet-K.json or sheet-K.txt), none where there is neither. A set is refused where a
// sheet or its description is missing, where the descriptions name a sheet that is not
// there, or where a frame of the sprite they describe is on no sheet. The cells of sheet K
// have `sheet` K. Names of sheet files in another letter case get a line each in `lines`.
// Returns "" or the one line that refuses the folder.
std::string read_sheets(const std::string& dir, std::vector<sheet_description>& out, std::vector<std::string>& lines);
// Adds the cells of every sheet of a set to their frames, as add_sheet_cells does; two
// sheets that describe one frame refuse the set.
std::string add_set_cells(const std::vector<sheet_description>& sheets, std::vector<frame_source>& frames);

// --- frames and their rectangles

// The smallest rectangle that holds every drawn pixel of the frame; width 0 when none is.
pixel_rect drawn_bounds(const indexed_frame& frame);
// The rectangle a frame packed with --like gets: its original one when every drawn pixel
// lies inside it (or none is drawn), else the smallest one that holds both the original
// rectangle and the drawn pixels, so that the box of the sprite and its origin stay
// where they were. An original rectangle of no width or height holds nothing.
pixel_rect like_rect(const pixel_rect& original, const pixel_rect& drawn);

// Draws encoded frame data as cellcut's decoder draws it (from the bottom line up, a run
// past the right edge cut there, nothing above the top line), into a frame of indices:
// the frame is frame_width x frame_height pixels with its top-left pixel at `at` of
// `into`; what falls outside the frame or outside `into` is drawn nowhere.
void decode_frame_indices(const uint8_t* data, std::size_t size, int64_t frame_width, int64_t frame_height,
                          int64_t at_x, int64_t at_y, indexed_frame& into);


// --- the original (--like)

// The open file of an original, read by one thread at a time.
struct original_source;

struct original_sprite {
    dc6_file record;          // its header and block headers, as cellcut reads them
    struct frame_box box;     // its box, as cellcut computes it for the file alone
    std::shared_ptr<original_source> source;  // its bytes, read where they are needed
    std::vector<int64_t> block_starts;  // every block's offset, sorted
};

// Reads the original's headers and box through cellcut's reader, and keeps the file open
// to read its blocks as cellcut reads them, a piece at a time, never whole. Returns "" or
// the lines that say why it cannot be used (one line each, without the program's name).
std::string read_original(const std::string& name, original_sprite& out);
// `count` bytes at `offset` of the original as it was when it was read; false when they
// cannot be had (it changed since: original_failure says so). Safe on any thread.
bool read_original_bytes(const original_sprite& original, int64_t offset, uint8_t* out, std::size_t count);
// The line that says why a read of the original failed, "" while none has.
std::string original_failure(const original_sprite& original);
// True when frames of width x height are what cellcut makes of the original with -skill:
// the box of its frames and its skill file's. Reads the skill file; says nothing.
bool original_made_with_skill(const original_sprite& original, int64_t width, int64_t height);
// Where frame i of the original lies in its box (its rectangle; no width or height for a
// frame of none).
pixel_rect original_rect(const original_sprite& original, int32_t i);
// True when block i, its header and its data, lies whole inside the file.
bool original_block_whole(const original_sprite& original, int32_t i);
// True when block i is whole and its data is these bytes.
bool same_as_original_data(const original_sprite& original, int32_t i, const uint8_t* data, std::size_t size);
// Appends block i as the original holds it: its header, its data and every byte after the
// data up to the next block (or the end of the file), so that a sprite packed of its own
// frames is its original byte for byte. Data cut short by the end of the file is taken as
// far as it goes, with the length the file holds: cellcut draws the same frame from it.
// The bytes are read from the original as the block is written, which it must outlive.
void copy_original_block(const original_sprite& original, int32_t i, dc6_blocks& blocks);
// The bytes copy_original_block gives block i.
int64_t original_block_size(const original_sprite& original, int32_t i);
// The three bytes the original carries after the data of block i (EE where it has fewer
// before the next block or the end of the file): what a frame encoded anew is given.
std::array<uint8_t, 3> original_terminator(const original_sprite& original, int32_t i);
// Frame i of the original drawn into a box-sized frame (cleared first), its data read as
// cellcut reads it: as far as its length and the file go, a piece at a time.
void decode_original_frame(const original_sprite& original, int32_t i, indexed_frame& into);

// --- the packed file's budget

// What a packed file may take, as the images of a run of cellcut: no more than the cap
// (CELLCUT_MAX_OUTPUT, else default_max_output), nor than the free space of its folder's
// file system when the file is begun (an older file of its name is replaced only once
// the new one is whole).
struct packed_budget {
    int64_t cap = default_max_output;
    int64_t free_space = INT64_MAX;  // INT64_MAX when the file system does not say
    int64_t unit = 1;                // its block size
    std::string folder;
};
// The budget of a file to be written as `name`. False, with the line that says why, when
// CELLCUT_MAX_OUTPUT is no size.
bool packed_file_budget(const std::string& name, packed_budget& budget, std::string& why);
// "" when a packed file of `bytes` bytes (or more) fits the budget; else the line that
// refuses it.
std::string packed_file_refusal(const std::string& name, int64_t bytes, const packed_budget& budget);

// --- the work shared over threads

// The most threads the frames are packed on (worker_count(max_pack_jobs) in cellcut.h).
constexpr int max_pack_jobs = 64;

// The memory the frames packed at once may take: CELLCUT_MAX_OUTPUT's size, else
// default_max_output, the cap of what cellcut-export holds. Returns "" or the line that
// refuses an unreadable setting.
std::string pack_memory_cap(int64_t& cap);
// The bytes one thread holds while it packs a frame of `pixels` box pixels read from
// `files` files: the picture read (4 a pixel), each file's palette indices and drawn
// pixels (2), the original's frame to compare with (2, with --like), and the block
// encoded (about 1), counted as a 32-bit TGA image of the frame is, with its 18 bytes.
int64_t frame_work_bytes(int64_t pixels, int64_t files, bool like);
// How many of `jobs` threads may pack at once, each holding `each` bytes, within `cap`:
// at least 1 when one fits, 0 when not even one does.
int jobs_within_cap(int64_t cap, int64_t each, int jobs);

// Runs work(i, worker) for every i from `first` to count - 1 on up to `jobs` threads, each
// thread with a worker number of its own from 0 to jobs - 1, and take(i) on the calling
// thread in the order of i, each as soon as work(i) and every take before it are done.
// The frames are handed out in order, and at most 16 x jobs (256 at least) are under way
// (run_ordered_work, ordered_work.h). When
// work(i) returns false, take(i) is the last take, and no work past i is started once
// that is known (work already under way finishes; its take never comes). With one job,
// or when no thread can be started, everything runs on the calling thread as worker 0,
// work(i) then take(i), frame after frame.
void run_in_order(int jobs, int64_t first, int64_t count, const std::function<bool(int64_t, int)>& work,
                  const std::function<void(int64_t)>& take);

// --- the program

// The whole of cellcut-pack. Returns the exit status: 0, or 1 after one line on standard
// error and with no file written.
int pack_main(int argc, char** argv);
