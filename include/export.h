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
// than `window` results wait at once. A non-zero value from either ends the work: the
// first such value in the order of i is returned, and consume is called no more.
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
// default strategy (smaller files than the strategy for filtered data that ImageMagick
// takes). RGBA lines are filtered each by the best of the five filters; palette indices
// (their entries sorted, so that near colours have near indices) by Paeth on every line,
// which makes smaller sprite files than choosing line by line, at a fifth of the cost.
constexpr int png_compression_level = 7;
// The level of an indexed sheet: one byte a pixel over a whole sprite compresses to a
// fraction of the frames' own files already, and level 5 deflates it in two thirds of the
// time level 7 takes, for a file a quarter larger.
constexpr int indexed_sheet_compression_level = 5;

// A whole PNG file of a frame in `out`: indexed (colour type 3, its colours as the
// palette, with tRNS for the entries that are not opaque, the fewest bits a pixel that
// hold its entries) when its colours number 256 or fewer, else RGBA. Returns 0 or why not.
int encode_png(const frame_pixels& frame, int width, int height, std::vector<uint8_t>& out);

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
int write_sheet(const char* name, const sheet_layout& layout, const std::vector<frame_pixels>& frames,
                const colour_set& colours, int jobs, std::size_t cut_bytes = std::size_t{1} << 20,
                const std::function<int()>& before_naming = {});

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
// written. Returns 0 or why not.
struct atlas_file {
    std::string name;
    std::string bytes;
};
int write_atlas_sheets(const std::string& folder, atlas_plan& plan, const std::vector<frame_pixels>& frames, int jobs,
                       const std::function<std::vector<atlas_file>(std::size_t)>& describe, std::string& failed);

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

// ---- --like ----

// The shape of the sprite in a DC6 file, as the tool reads it: its directions (the header's
// unknown3 when more than 1), frames per direction (blockcount), and the origin for
// frames of width x height: the box of the file alone, or, when that is not the frames'
// size, the box of the file and its skill file (frames made with -skill). Returns true,
// or false with the one line that says why in `error` (the reader's own for a damaged
// file). Prints nothing. Uses the tool's process-wide records, which it leaves reset.
bool read_sprite_shape(const std::string& path, int width, int height, sprite_shape& shape, std::string& error);
