// cellcut-export: the frames a run of cellcut wrote (out-NNN.tga) turned into PNG frames,
// a sprite sheet with its text and JSON descriptions, and animated GIFs, with libspng,
// zlib, giflib and libimagequant. The pieces are free functions over plain records, so
// that the program's main is one call and the tests reach every piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "option_table.h"
#include "written.h"

// ---- the command line ----

struct export_options {
    std::string folder;      // DIR as given
    bool png = false;
    bool sheet = false;
    bool gif = false;
    bool json = false;       // sheet.json beside the sheet (sets `sheet` too)
    int64_t columns = 0;     // the sheet's; 0: the default layout
    int delay = 10;          // the GIF's, in hundredths of a second
    std::string like;        // --like FILE.dc6, or empty
    std::string palette;     // -pal P: the game palette the frames were converted with, or empty
    bool palette_files = false;  // --palette: palette.gpl and palette.act beside the frames
    bool force = false;      // --force: replace results changed since, or not the family's
    // the atlas for engines
    bool json_array = false;  // sheet.json in the array format instead (sets `sheet` too)
    bool godot = false;       // sheet.tres, Godot's SpriteFrames (sets `sheet` too)
    bool html = false;        // preview.html (sets `sheet` too)
    std::string name;         // --name: the sprite in frame names; empty: the folder's
    int64_t max_size = 4096;  // the largest side of a sheet
    int padding = 0;          // transparent pixels between the cells
    int extrude = 0;          // each cell's edge pixels repeated outwards
    bool trim = false;        // cells cut to the frames' drawn pixels
};

// What parse_export_options found.
enum class export_parse { go_on, help, usage_error };

// What each word of the export's command line sets.
enum class export_word {
    help, png, sheet, gif, json, like, force, palette_files, palette, json_array, godot, html, name, max_size,
    padding, extrude, trim,
};
// The export's words, found ignoring letter case; the batch takes its export flags from it.
const option_table& export_option_table();

// Reads the command line (argv[0] is the program). On a usage error `error` holds the one
// line to print (without the program's name); the usage follows it.
export_parse parse_export_options(int argc, char** argv, export_options& options, std::string& error);
// The shortest GIF delay kept as asked, in hundredths: browsers play a shorter one at 10.
constexpr int min_gif_delay = 2;
// The usage text, every line ending in a line break.
const char* export_usage();
// The most threads the export runs on (worker_count(max_export_jobs) in cellcut.h).
constexpr int max_export_jobs = 64;

// The whole program: returns the exit status, 0 or 1. Results go to standard output one
// line each, a refusal or failure to standard error as one line.
int export_main(int argc, char** argv);

// ---- work shared over threads ----

// Runs task(i) for every i from 0 to count - 1 on up to `jobs` threads (the calling one
// among them). Tasks must not throw.
void run_parallel(int jobs, int64_t count, const std::function<void(int64_t)>& task);

// Runs produce(i) for every i from 0 to count - 1 on up to `jobs` threads, and consume(i)
// on the calling thread in the order of i, each as soon as produce(i) is done; no more
// than `window` items are under way at once (run_ordered_work, ordered_work.h). A non-zero
// value from either ends the work: the first such value in the order of i is returned,
// and consume is called no more. With one job everything runs on the calling thread.
int run_in_order(int jobs, int64_t count, int64_t window, const std::function<int(int64_t)>& produce,
                 const std::function<int(int64_t)>& consume);

// ---- colours ----

// A colour as a key: the RGBA bytes in memory order (red in the low byte, alpha in the
// high one), every pixel of alpha 0 folded into 0. Sorting keys puts the transparent
// ones first.
inline uint32_t colour_key(const uint8_t* rgba) {
    const uint32_t key = uint32_t{rgba[0]} | uint32_t{rgba[1]} << 8 | uint32_t{rgba[2]} << 16 | uint32_t{rgba[3]} << 24;
    return rgba[3] == 0 ? 0 : key;
}

// The colours of a picture: up to 256 keys, sorted, or `many` past that.
struct colour_set {
    bool many = false;
    std::vector<uint32_t> keys;
};
// When `indices` is given (room for a byte a pixel) and the colours fit, each pixel's
// index into the keys is written there too.
colour_set picture_colours(const uint8_t* rgba, int64_t pixels, uint8_t* indices = nullptr);
// The colours of both sets: `many` when either is or when they make more than 256.
colour_set merge_colours(const colour_set& a, const colour_set& b);

// Looks keys up in a table of at most 256 sorted keys: the index of each.
constexpr uint16_t empty_slot = 0xffff;
struct colour_lookup {
    std::vector<uint32_t> slot_keys;
    std::vector<uint16_t> slot_index;  // empty_slot where no key is
    uint32_t mask = 0;
};
colour_lookup make_lookup(const std::vector<uint32_t>& keys);
// The index of a key of the table (a key that is not in it gives 0).
inline uint8_t lookup_colour(const colour_lookup& table, uint32_t key) {
    uint32_t slot = (key * 2654435761u) >> 8 & table.mask;
    while (table.slot_index[slot] != empty_slot) {
        if (table.slot_keys[slot] == key) {
            return static_cast<uint8_t>(table.slot_index[slot]);
        }
        slot = (slot + 1) & table.mask;
    }
    return 0;
}

// The index of every pixel of `count` RGBA pixels in the table.
void index_pixels(const colour_lookup& table, const uint8_t* rgba, std::size_t count, uint8_t* out);

// A frame as the writers take it: its colours, and its pixels either as RGBA (top line
// first) or, when its colours fit a palette, as one index a pixel into the colours' keys
// (a quarter of the memory, and no colour to look up again). `rgba` is used when it is
// not null.
struct frame_pixels {
    const uint8_t* rgba = nullptr;
    const uint8_t* indices = nullptr;
    const colour_set* colours = nullptr;
};
// The RGBA of pixels [first, first + count) of a frame, into `out` (4 bytes a pixel).
void frame_rgba(const frame_pixels& frame, std::size_t first, std::size_t count, uint8_t* out);

// ---- why writing failed ----

// Writers return 0, an errno value (ENOSPC, EACCES, ENOMEM ...), or this for a library that
// refused the data.
constexpr int export_library_failed = -1;
const char* export_failure_text(int reason);

// ---- PNG ----

// The compression of every PNG written: zlib level 7 (ImageMagick's default) with zlib's
// default strategy (smaller RGBA files than the strategy for filtered data that
// ImageMagick takes). RGBA lines are filtered each by the best of the five filters;
// palette indices (their entries sorted, so that near colours have near indices) by
// Paeth on every line, which makes smaller sprite files than choosing line by line, at a
// fifth of the cost, or not at all (index_filter below). A frame of indices has its
// image data in one IDAT chunk.
constexpr int png_compression_level = 7;
// The level of an indexed sheet. Palette indices, frames and sheets, are deflated with
// zlib's settings for level 7 save that a match is taken whole up to deflate's longest
// (258 bytes, where zlib stops looking at 128): long runs of one index (clear space, flat
// colour) are common, and the longer matches cost next to nothing. A sheet's deflate
// searches half as far back and waits longer for a better match (png.cpp): as small as
// level 7 in three quarters of the time. Level 5, half the time, made sheets a tenth to a
// fifth larger than ImageMagick's (level 7, no filter), level 6 as zlib sets it some a
// few bytes larger. Lines filtered by Paeth go in with the strategy for filtered data,
// which makes them smaller.
constexpr int indexed_sheet_compression_level = 6;

// A whole PNG file of a frame in `out`: indexed (colour type 3, its colours as the
// palette, with tRNS for the entries that are not opaque, the fewest bits a pixel that
// hold its entries) when its colours number 256 or fewer, else RGBA. Returns 0 or why not.
int encode_png(const frame_pixels& frame, int width, int height, std::vector<uint8_t>& out);

// How lines of palette indices are filtered. Where a palette is in no order of colour an
// index says nothing of its neighbours and no filter is best, as PNG advises for
// palettes; a sprite drawn in a palette's ramps has neighbours of near indices, which
// Paeth takes to small differences. Which pays depends on the sprite, not on the format.
enum class index_filter { paeth, none };
int encode_png(const frame_pixels& frame, int width, int height, index_filter filter, std::vector<uint8_t>& out);

// The game palette (a palette file as cellcut reads it: 256 colours of blue, green, red)
// as red, green, blue.
struct game_palette {
    uint8_t rgb[256][3];
};
// The palette index of each colour key of a frame, when every one is of the game palette:
// the transparent key gives 0, an opaque colour the lowest index above 0 that has it.
// False when a colour is neither transparent nor an opaque colour of the palette (a
// -blur frame, or frames of another palette).
bool game_palette_indices(const game_palette& palette, const colour_set& colours, uint8_t* out);
// A whole PNG file of a frame indexed with the game palette: 8 bits a pixel, all 256
// entries in the palette's order, entry 0 transparent (tRNS), its lines filtered as
// `filter` says.
// `indices` holds one game palette index a pixel, the top line first.
int encode_game_png(const uint8_t* indices, int width, int height, const game_palette& palette,
                    std::vector<uint8_t>& out, index_filter filter = index_filter::none);
// palette.gpl (GIMP, Krita, Aseprite) and palette.act (Photoshop: 768 bytes of colours,
// the count and the transparent index) of the game palette.
std::string palette_gpl(const game_palette& palette, const std::string& name);
std::vector<uint8_t> palette_act(const game_palette& palette);

// ---- the sheet ----

// Where the frames go: frame k of the list at column places[k].column, row places[k].row.
struct sheet_place {
    int64_t column;
    int64_t row;
};
struct sheet_layout {
    int cell_width = 0;
    int cell_height = 0;
    int64_t columns = 0;
    int64_t rows = 0;
    std::vector<sheet_place> places;
};

// What the frames came from, for the layout and the origin: given by --like, else one
// direction of every frame and the origin at the top-left pixel.
struct sprite_shape {
    bool known = false;               // from a DC6 file
    int64_t directions = 1;
    int64_t frames_per_direction = 0;
    int64_t origin_x = 0;             // the box pixel of the sprite's origin
    int64_t origin_y = 0;
};

// The layout of frames numbered `numbers` (increasing) in cells of width x height. With
// `columns` given: a grid of that many columns, the frames in order, left to right and
// then top to bottom. Else with a known shape: one row per direction, a column per frame
// of it, frame k at row k / frames_per_direction and column k % frames_per_direction
// (a missing frame leaves its cell empty). Else the square root of the frame count
// (rounded up) columns, as for a grid.
sheet_layout lay_out_sheet(const std::vector<int64_t>& numbers, int width, int height, int64_t columns,
                           const sprite_shape& shape);
// The largest side a PNG file may have.
constexpr int64_t max_png_side = 2147483647;
// True when the sheet of that layout can be a PNG file: both sides from 1 to max_png_side.
bool sheet_fits(const sheet_layout& layout);

// Writes the sheet as the PNG file `name` through the whole-file writer, built and
// compressed a band of lines at a time (never the whole sheet in memory): cuts of about
// `cut_bytes` of filtered lines deflated on `jobs` threads into one zlib stream, each cut
// primed with the 32 KB before it. The bytes depend on neither `jobs` nor the timing.
// Indexed when `colours` (the frames' colours) and the transparent entry for empty cells
// number 256 or fewer. `before_naming`, when given, runs once every byte is written and
// before the file gets its name; a non-zero value from it abandons the file. Returns 0 or
// why not (nothing is left under the name then).
//
// Its working memory (the bands of lines each thread filters and deflates, and the
// results waiting to be written) stays within `memory_budget` bytes: fewer threads are
// used when all of them would take more (-1: the export's cap, sheet_memory_cap()), and
// one at the least.
int write_sheet(const char* name, const sheet_layout& layout, const std::vector<frame_pixels>& frames,
                const colour_set& colours, int jobs, std::size_t cut_bytes = std::size_t{1} << 20,
                const std::function<int()>& before_naming = {}, int64_t memory_budget = -1,
                index_filter filter = index_filter::paeth);
// The most memory the working of write_sheet for that layout and colours takes on
// `jobs` threads, and the most threads (1 or more, at most `jobs`) it may run on within
// `budget` (0 when not even one fits).
int64_t sheet_working_memory(const sheet_layout& layout, const colour_set& colours, int jobs,
                             std::size_t cut_bytes = std::size_t{1} << 20);
int sheet_jobs_within(const sheet_layout& layout, const colour_set& colours, int jobs, int64_t budget,
                      std::size_t cut_bytes = std::size_t{1} << 20);
// What one thread's lines and one waiting result take, zlib's own state aside: the least
// the sheet's size makes its working take.
int64_t sheet_least_memory(const sheet_layout& layout, const colour_set& colours,
                           std::size_t cut_bytes = std::size_t{1} << 20);
// The export's cap of memory: CELLCUT_MAX_OUTPUT when it is a size, else default_max_output.
int64_t sheet_memory_cap();

// sheet.txt: key=value lines of the cell size, the grid, the frame count and the first
// and last frame number; with a known shape also the directions, the frames of each and
// the origin.
std::string sheet_text(const sheet_layout& layout, const std::vector<int64_t>& numbers, const sprite_shape& shape);
// sheet.json: the JSON-array atlas (frames in order with their cells, and meta with the
// image, its size, its format (INDEXED8 for a sheet with a palette, else RGBA8888) and
// the sprite's directions and origin).
std::string sheet_json(const sheet_layout& layout, const std::vector<std::string>& names, const sprite_shape& shape,
                       bool indexed = false);
// A text as a JSON string, quoted.
std::string json_string(const std::string& text);
// part / whole as JSON: the shortest decimal that reads back as the same double.
std::string fraction(int64_t part, int64_t whole);

// ---- the atlas for engines ----

// Where one frame is stored: on sheet `sheet`, its rectangle of w x h pixels at (x, y),
// which holds the frame's pixels from (src_x, src_y) (all of the frame, or with trimming
// the rectangle of its drawn pixels).
struct atlas_place {
    std::size_t sheet = 0;
    int64_t x = 0;
    int64_t y = 0;
    int src_x = 0;
    int src_y = 0;
    int w = 0;
    int h = 0;
};
// One sheet of the atlas: its size, the grid it was laid out on (for sheet.txt; with
// trimming the shelves' count for rows), and its frames, indices into the frame list.
struct atlas_sheet {
    int64_t width = 0;
    int64_t height = 0;
    int64_t columns = 0;
    int64_t rows = 0;
    std::vector<std::size_t> frames;
    bool indexed = false;  // set by the writer once its colours are known
};
struct atlas_plan {
    int cell_width = 0;
    int cell_height = 0;
    int padding = 0;
    int extrude = 0;
    bool trimmed = false;
    int64_t direction_rows = 1;  // the rows a direction's frames take (more when wrapped)
    std::vector<atlas_sheet> sheets;
    std::vector<atlas_place> places;  // one per frame, in the frames' order
};

// Lays the frames (numbered `numbers`, of cells width x height) out on sheets no side of
// which passes options.max_size: the grid of `grid` (lay_out_sheet's) with a row that is
// too wide wrapped onto more rows (a direction's rows kept together on one sheet when
// they fit), the rows past the limit on further sheets; with options.trim each frame
// kept as the rectangle of its drawn pixels, packed on shelves in frame order (a new
// shelf for each direction). Cells are options.padding apart, each with options.extrude
// pixels around it. Returns false with the one line that says why (a frame larger than
// the limit; COLUMNS wider than it) in `error`.
bool plan_atlas(const sheet_layout& grid, const std::vector<frame_pixels>& frames, const std::vector<int64_t>& numbers,
                const sprite_shape& shape, const export_options& options, atlas_plan& plan, std::string& error);
// The bytes of the pixels that writing the atlas holds at once: its largest sheet's.
int64_t atlas_memory(const atlas_plan& plan);
// The file names of sheet k of the plan ("sheet.png" or "sheet-0.png" ...), with the
// extension given ("png", "txt", "json").
std::string atlas_sheet_name(const atlas_plan& plan, std::size_t k, const char* extension);
// The name of frame k (number `number`): SPRITE/dD/fFF, D its direction and FF its frame
// in it, both padded to the digits of the largest.
std::string atlas_frame_name(const std::string& sprite, int64_t number, const sprite_shape& shape);
// The name of a direction's animation: SPRITE/dD.
std::string atlas_animation_name(const std::string& sprite, int64_t direction, const sprite_shape& shape);
// The sprite's name when --name gives none: the folder's own name (of its real path for
// "." and the like), else "sprite".
std::string default_sprite_name(const std::string& folder);

// Sheet k's pixels composed: each frame's rectangle, the transparent pixels of an RGBA
// sheet given the colour of their nearest drawn pixel (alpha kept 0), the extrusion; into
// `pixels` (4 bytes a pixel, or for an indexed sheet one index a pixel into
// `colours`' keys). Sets the sheet's `indexed`. Returns 0 or ENOMEM.
int compose_atlas_sheet(atlas_plan& plan, std::size_t k, const std::vector<frame_pixels>& frames,
                        std::vector<uint8_t>& pixels, colour_set& colours);
// Writes every sheet of the plan as PNG files in `folder` (a path prefix ending in '/'),
// each with its descriptions (`describe(k)` gives the name and bytes of each), put in place
// once the sheet is written and before it is named. `failed` names the file that could not be
// written. The working of each sheet's lines stays within `memory_budget` bytes beside the
// composed sheet (-1: the export's cap), its palette indices filtered with `filter`.
// Returns 0 or why not.
struct atlas_file {
    std::string name;
    std::string bytes;
};
int write_atlas_sheets(const std::string& folder, atlas_plan& plan, const std::vector<frame_pixels>& frames, int jobs,
                       const std::function<std::vector<atlas_file>(std::size_t)>& describe, std::string& failed,
                       int64_t memory_budget = -1, index_filter filter = index_filter::paeth);

// sheet.txt of sheet k: sheet_text's lines for its grid and frames, and, only when they are
// not the plain grid's, spacing, margin, trimmed, sheets and sheet.
std::string atlas_text(const atlas_plan& plan, std::size_t k, const std::vector<int64_t>& numbers,
                       const sprite_shape& shape);
// The JSON-Hash atlas of sheet k, as PixiJS and Phaser load it: frames by name (in frame
// order) with anchor, pivot and duration (`delay` hundredths, in ms), an animation per
// direction of the frames on the sheet, and meta with the other sheets as
// related_multi_packs.
std::string atlas_json(const atlas_plan& plan, std::size_t k, const std::vector<int64_t>& numbers,
                       const sprite_shape& shape, const std::string& sprite, int delay);
// Godot's SpriteFrames (.tres, format 2, which Godot 3 and 4 both load): an animation per
// direction at the GIF's rate, looping, each frame an AtlasTexture of its sheet's region
// (with the trimmed margin), the offset of the origin noted for the AnimatedSprite node.
std::string atlas_godot(const atlas_plan& plan, const std::vector<int64_t>& numbers, const sprite_shape& shape,
                        const std::string& sprite, int delay);
// preview.html: the sheets' atlases embedded with the sheets as data: URLs, no other file
// or network needed; plays a direction at the GIF's rate with the origin as a cross.
std::string atlas_preview(const atlas_plan& plan, const std::vector<int64_t>& numbers, const sprite_shape& shape,
                          const std::string& sprite, int delay, const std::vector<std::string>& sheet_pngs);

// ---- GIF ----

// Writes an animated GIF of frames of width x height through the whole-file writer:
// every frame `delay` hundredths of a second, disposed to the transparent background,
// looping forever. Each frame is stored as the smallest rectangle that holds its drawn
// (not transparent) pixels, placed by its left and top (a frame with none: one
// transparent pixel at 0, 0); with the disposal, every viewer shows the same pictures as
// for whole frames, from a smaller file. One global colour table, exact, when the
// frames' opaque colours number 255 or fewer between them; else a table per frame,
// exact for a frame of 255 or fewer, beyond that 224 colours chosen by libimagequant,
// without dithering (fewer than a table holds, for a smaller file, still nearer the
// frame's colours than ImageMagick's). A pixel of alpha below 128 is transparent. Frames
// are encoded on `jobs` threads; the bytes do not depend on their number. Returns 0 or
// why not.
int write_gif(const char* name, int width, int height, const std::vector<frame_pixels>& frames, int delay, int jobs);

// ---- the folder's results ----

// The folder a run writes into, held for the run: its lock (every program of the family
// holds it while it writes there), the record of what the family wrote there
// (FOLDER/.cellcut), and whether results that are not as written may be replaced.
// A result replaces a file of its name only when the file is missing or still as the
// family wrote it, or with --force; any other is kept, with one line that names it.
struct result_folder {
    std::string path;     // as given
    std::string shown;    // as the lines name it
    bool force = false;
    written_record record;
    folder_lock lock;
};
// What put_export_file and the others give for a file that was kept.
constexpr int export_file_kept = -2;

// Locks the folder (waiting for another program of the family that writes there, with
// one line on standard error that says so), reads its record, and removes what writers
// that are gone left behind: hidden files of results, and the folders of PNG frames not
// yet named. Returns 0 or an errno value.
int open_export_folder(const std::string& path, const std::string& shown, bool force, result_folder& folder);
// The line of a file that is kept, or "" when NAME may be replaced.
std::string kept_reason(const result_folder& folder, const std::string& name);
// Whether NAME may be replaced; when not, says on standard error that it is kept.
bool may_replace(result_folder& folder, const std::string& name);
// Writes FOLDER/NAME whole and records it, unless it is kept. Returns 0,
// export_file_kept, or an errno value.
int put_export_file(result_folder& folder, const std::string& name, const void* bytes, std::size_t size);
// Records FOLDER/NAME as it is now, once a writer of its own put it there. Returns 0 or
// an errno value.
int note_export_file(result_folder& folder, const std::string& name);

// A set of results that get their names together, or none of them: each is written whole
// into a hidden folder of the run's own inside the folder, and once all are there they are
// moved to their names (with the interrupts held off) and recorded. An interrupt, a
// failure or a kill before that leaves the old files as they were; the hidden folder of a
// run that was stopped is removed then, or by the next run.
struct staged_set {
    std::string stage;                   // the hidden folder
    int fd = -1;                         // open on it, locked while the run lives
    std::vector<std::string> names;      // the results, as named in the folder
    std::vector<written_file> sums;      // one a result: its size and hash once it is staged
    std::vector<char> staged;            // one a result: whether it is
    std::string paths;                   // every staged path, each ended by a 0 byte
};
// Makes the hidden folder for results of these names. Returns 0 or an errno value.
int begin_staged_set(result_folder& folder, const std::vector<std::string>& names, staged_set& set);
// Writes result k of the set whole into the hidden folder. Several threads may stage
// results of one set at once, each result once. Returns 0 or an errno value.
int stage_file(staged_set& set, std::size_t k, const void* bytes, std::size_t size);
// Moves every result to its name and records them; the hidden folder goes. Returns 0 or
// an errno value (the record then may not hold every result moved).
int finish_staged_set(result_folder& folder, staged_set& set);
// Removes the hidden folder and what it holds.
void abandon_staged_set(staged_set& set);
// Removes the hidden folders of staged results that exports which are gone (killed
// outright) left in FOLDER; a live export's, whose lock is held, stays.
void remove_dead_export_stages(const std::string& folder);
// Installs, once and before the whole-file writer's own, the handler that removes a
// staged set's hidden folder when the run is interrupted.
void prepare_export_signals();

// ---- --like ----

// The shape of the sprite in a DC6 file, as the tool reads it: its directions (the header's
// unknown3 when more than 1), frames per direction (blockcount), and the origin for
// frames of width x height: the box of the file alone, or, when that is not the frames'
// size, the box of the file and its skill file (frames made with -skill). Returns true,
// or false with the one line that says why in `error` (the reader's own for a damaged
// file). Prints nothing. Uses the tool's process-wide records, which it leaves reset.
bool read_sprite_shape(const std::string& path, int width, int height, sprite_shape& shape, std::string& error);
