// The atlas for engines: the frames laid out on sheets no side of which passes a texture
// limit, trimmed, padded and extruded when asked, each sheet composed and written with its
// sheet.txt and JSON-Hash atlas. The Godot resource and the preview page are godot.cpp's
// and preview.cpp's.
#include "export.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <limits.h>
#include <stdlib.h>

#include "whole_file.h"

namespace {

// The alpha of pixel i of a frame.
uint8_t alpha_at(const frame_pixels& f, std::size_t i) {
    if (f.rgba) {
        return f.rgba[4 * i + 3];
    }
    // A frame without `rgba` is held as indices into its own colours, whose keys carry the alpha
    // in the top byte.
    return static_cast<uint8_t>(f.colours->keys[f.indices[i]] >> 24);
}

// The rectangle of a frame's drawn pixels (alpha above 0); a frame with none keeps one
// transparent pixel at its top-left, so that every frame has a texture.
void drawn_rectangle(const frame_pixels& f, int width, int height, atlas_place& p) {
    // The bounds start inside out, so the first drawn pixel replaces all four, and `right` is
    // still -1 at the end only when nothing was drawn. With pixels drawn from x 2 to x 5 the width
    // comes out as 5 - 2 + 1 = 4.
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y) {
        const std::size_t line = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int x = 0; x < width; ++x) {
            if (alpha_at(f, line + static_cast<std::size_t>(x)) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) {
        p.src_x = p.src_y = 0;
        p.w = p.h = 1;
        return;
    }
    p.src_x = left;
    p.src_y = top;
    p.w = right - left + 1;
    p.h = bottom - top + 1;
}

// Zero has one digit. A negative value would also give 1, because the loop does not run; the
// callers clamp to 0 before they ask.
int digits_of(int64_t value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// Zeros are only added, so a number longer than `digits` keeps all its digits: 7 at two digits
// gives "07", 123 gives "123".
std::string padded(int64_t value, int digits) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < digits) {
        text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
    }
    return text;
}

// Direction and frame in it of frame number `number`: without a known shape every frame
// is of the one direction, numbered as in the folder.
int64_t direction_of(int64_t number, const sprite_shape& shape) {
    // With 8 frames per direction, frame number 19 is in direction 19 / 8 = 2 and is frame 19 % 8
    // = 3 there. The test for a positive count also keeps the division from being by zero.
    return shape.known && shape.frames_per_direction > 0 ? number / shape.frames_per_direction : 0;
}
int64_t frame_in_direction(int64_t number, const sprite_shape& shape) {
    return shape.known && shape.frames_per_direction > 0 ? number % shape.frames_per_direction : number;
}

}  // namespace

// The widths come from the highest direction and frame of the shape, not from the number at hand,
// so the names of a known sprite sort in frame order. With 16 directions of 8 frames, number 19 of
// "hero" becomes "hero/d02/f03": two digits for direction 15, and two as the least for a frame.
std::string atlas_frame_name(const std::string& sprite, int64_t number, const sprite_shape& shape) {
    const int64_t directions = shape.known ? shape.directions : 1;
    const int direction_digits = digits_of(std::max<int64_t>(0, directions - 1));
    // Without a known shape there is no highest frame, so the number sets its own width: 7 gives
    // "f07" and 123 gives "f123".
    const int64_t most = shape.known ? shape.frames_per_direction - 1 : number;
    const int frame_digits = std::max(2, digits_of(std::max<int64_t>(0, most)));
    return sprite + "/d" + padded(direction_of(number, shape), direction_digits) + "/f" +
           padded(frame_in_direction(number, shape), frame_digits);
}

// The direction's digits must be counted just as in atlas_frame_name, so that an animation's name
// is the part of its frames' names before "/f".
std::string atlas_animation_name(const std::string& sprite, int64_t direction, const sprite_shape& shape) {
    const int64_t directions = shape.known ? shape.directions : 1;
    return sprite + "/d" + padded(direction, digits_of(std::max<int64_t>(0, directions - 1)));
}

std::string default_sprite_name(const std::string& folder) {
    std::string path = folder;
    // realpath turns "." or a link into the folder's real path, so that the last part is a name
    // worth using. Given a null buffer it allocates the result, which has to be freed here. When
    // it fails, the path is used as it was given.
    char* real = realpath(folder.c_str(), nullptr);
    if (real) {
        path = real;
        std::free(real);
    }
    // The root keeps its one slash; the name after it is then empty and falls back to "sprite"
    // below.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        return "sprite";
    }
    // kept to what a frame name, a path of an engine and a page's title take as it is
    for (char& c : name) {
        // The test goes byte by byte, so a letter that takes two bytes in UTF-8 becomes two
        // underscores.
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.';
        c = fits ? c : '_';
    }
    return name;
}

// Fills `plan` from scratch; places[k] belongs to frames[k], and numbers[k] must be that frame's
// number. It returns false with `error` set in two cases: one extruded cell passes the limit, or
// the columns asked for do not fit. Anything else too large is wrapped or split over sheets. The
// frames' pixels are read only when trimming.
bool plan_atlas(const sheet_layout& grid, const std::vector<frame_pixels>& frames, const std::vector<int64_t>& numbers,
                const sprite_shape& shape, const export_options& options, atlas_plan& plan, std::string& error) {
    plan = atlas_plan{};
    plan.cell_width = grid.cell_width;
    plan.cell_height = grid.cell_height;
    plan.padding = options.padding;
    plan.extrude = options.extrude;
    plan.trimmed = options.trim;
    const int64_t limit = options.max_size;
    const int64_t e = options.extrude, pad = options.padding;
    // A slot is the cell with its extruded border on both sides. Padding lies between slots only,
    // not at the sheet's edges.
    const int64_t slot_w = grid.cell_width + 2 * e, slot_h = grid.cell_height + 2 * e;
    if (slot_w > limit || slot_h > limit) {
        error = "a frame of " + std::to_string(grid.cell_width) + " x " + std::to_string(grid.cell_height) +
                (e > 0 ? " (" + std::to_string(slot_w) + " x " + std::to_string(slot_h) + " extruded)" : "") +
                " is larger than a sheet may be (--max-size " + std::to_string(limit) + ")";
        return false;
    }
    // n slots take n * slot + (n - 1) * pad pixels, so adding one pad to the limit lets a plain
    // division count them. With a limit of 2048, slots of 100 and a pad of 2, 2050 / 102 gives 20,
    // which take 2038 pixels; 21 would take 2140. Since a slot is known to fit by now, the result
    // is at least 1 and can be divided by below.
    const int64_t fit_columns = (limit + pad) / (slot_w + pad);
    const int64_t fit_rows = (limit + pad) / (slot_h + pad);
    // Asking for a number of columns gives up the one row for each direction, even when the shape
    // is known.
    const bool by_direction = options.columns == 0 && shape.known && shape.frames_per_direction > 0;
    // Only columns that were asked for are refused. A width that follows from the frames is
    // wrapped instead.
    if (grid.columns > fit_columns && options.columns != 0) {
        error = "--sheet " + std::to_string(options.columns) + ": " + std::to_string(options.columns) +
                " columns of " + std::to_string(slot_w) + " pixels are wider than a sheet may be (--max-size " +
                std::to_string(limit) + ")";
        return false;
    }
    // The grid wrapped: a direction's row onto `wraps` rows, or the cells in order onto
    // rows of fewer columns.
    const int64_t columns = std::min(grid.columns, fit_columns);
    // Rounded up: 30 frames on 20 columns take 2 rows. The cell at column 25 of row 3 then goes to
    // column 25 % 20 = 5 of row 3 * 2 + 25 / 20 = 7.
    const int64_t wraps = by_direction ? (grid.columns + columns - 1) / columns : 1;
    plan.direction_rows = wraps;
    std::vector<sheet_place> cells(grid.places.size());
    int64_t rows;
    for (std::size_t k = 0; k < grid.places.size(); ++k) {
        const sheet_place& g = grid.places[k];
        if (by_direction) {
            cells[k] = {g.column % columns, g.row * wraps + g.column / columns};
        } else {
            // The cell's place in reading order. When the columns were not cut down, this gives
            // back the column and row it came from.
            const int64_t at = g.row * grid.columns + g.column;
            cells[k] = {at % columns, at / columns};
        }
    }
    // the cells of a plain grid follow one another: as many rows as they fill
    rows = by_direction ? grid.rows * wraps : (static_cast<int64_t>(cells.size()) + columns - 1) / columns;
    // a direction's rows stay on one sheet when they fit on one
    const int64_t rows_per_sheet = by_direction && wraps <= fit_rows ? fit_rows / wraps * wraps : fit_rows;
    plan.places.resize(frames.size());
    if (!options.trim) {
        // Rounded up: 13 rows at 6 to a sheet make 3 sheets, and the min below leaves the last one
        // 13 - 2 * 6 = 1 row.
        const int64_t sheets = std::max<int64_t>(1, (rows + rows_per_sheet - 1) / rows_per_sheet);
        plan.sheets.resize(static_cast<std::size_t>(sheets));
        for (std::size_t s = 0; s < plan.sheets.size(); ++s) {
            atlas_sheet& sheet = plan.sheets[s];
            sheet.columns = columns;
            sheet.rows = std::min(rows_per_sheet, rows - static_cast<int64_t>(s) * rows_per_sheet);
            sheet.width = columns * slot_w + (columns - 1) * pad;
            sheet.height = sheet.rows * slot_h + (sheet.rows - 1) * pad;
        }
        for (std::size_t k = 0; k < frames.size() && k < cells.size(); ++k) {
            atlas_place& p = plan.places[k];
            // With 6 rows to a sheet, row 7 is row 1 of sheet 1. The place is that of the cell's
            // own first pixel; the extruded border lies `e` pixels before it, hence the `+ e` in x
            // and y.
            p.sheet = static_cast<std::size_t>(cells[k].row / rows_per_sheet);
            p.x = cells[k].column * (slot_w + pad) + e;
            p.y = cells[k].row % rows_per_sheet * (slot_h + pad) + e;
            p.w = grid.cell_width;
            p.h = grid.cell_height;
            plan.sheets[p.sheet].frames.push_back(k);
        }
        return true;
    }
    // Trimmed: shelves in frame order no wider than the untrimmed sheet would be, a new
    // one for each direction, a new sheet when the next shelf would pass the limit.
    const int64_t shelf_width = columns * slot_w + (columns - 1) * pad;
    // `x` and `y` are where the next slot starts, border included, and `shelf_count` counts the
    // shelves of the current sheet only.
    int64_t x = 0, y = 0, shelf_height = 0, shelf_count = 0;
    int64_t last_direction = -1;
    plan.sheets.emplace_back();
    for (std::size_t k = 0; k < frames.size(); ++k) {
        atlas_place& p = plan.places[k];
        drawn_rectangle(frames[k], grid.cell_width, grid.cell_height, p);
        const int64_t w = p.w + 2 * e, h = p.h + 2 * e;
        // Taken from the frame's number and not from its position in the list, so that a gap in
        // the numbers does not shift the directions.
        const int64_t direction = by_direction ? numbers[k] / shape.frames_per_direction : 0;
        // a frame taller than the room left below the shelf's top starts a shelf too
        const bool new_shelf = shelf_count == 0 || x + w > shelf_width || direction != last_direction || y + h > limit;
        // The first shelf of a sheet starts at the top, so there is nothing to move past.
        if (new_shelf && shelf_count > 0) {
            y += shelf_height + pad;
            x = 0;
            shelf_height = 0;
        }
        // Tested again after the move down. With a limit of 2048, a shelf at 1900 holding frames
        // 100 high and a next frame 160 high, the frame would end at 2060; the new shelf lies
        // lower still, so a new sheet is begun. `x` and `shelf_height` are already 0 here: a sheet
        // without a shelf has `y` at 0, where any slot fits.
        if (new_shelf && y + h > limit) {
            plan.sheets.emplace_back();
            y = 0;
            shelf_count = 0;
        }
        if (new_shelf) {
            // Counted after a possible new sheet has set the count to 0, so that sheet's first
            // shelf is its shelf 1.
            ++shelf_count;
        }
        last_direction = direction;
        atlas_sheet& sheet = plan.sheets.back();
        p.sheet = plan.sheets.size() - 1;
        p.x = x + e;
        p.y = y + e;
        x += w + pad;
        shelf_height = std::max(shelf_height, h);
        // The sheet grows only as far as the last border, so a trimmed sheet can be smaller than
        // the limit and has no padding at its right or bottom edge.
        sheet.width = std::max(sheet.width, p.x + p.w + e);
        sheet.height = std::max(sheet.height, p.y + p.h + e);
        // The columns stay those of the untrimmed grid, while the rows are the shelves made so
        // far.
        sheet.columns = columns;
        sheet.rows = shelf_count;
        sheet.frames.push_back(k);
    }
    return true;
}

// The largest sheet alone counts, because write_atlas_sheets holds one composed sheet at a time.
// Four bytes a pixel is the upper bound; an indexed sheet takes a quarter of it.
int64_t atlas_memory(const atlas_plan& plan) {
    int64_t most = 0;
    for (const atlas_sheet& s : plan.sheets) {
        most = std::max(most, s.width * s.height * 4);
    }
    return most;
}

// The number appears only when there are several sheets, so going from one to two turns
// "sheet.png" into "sheet-0.png" and "sheet-1.png". The writer and both descriptions take their
// names from here, which keeps them in agreement.
std::string atlas_sheet_name(const atlas_plan& plan, std::size_t k, const char* extension) {
    if (plan.sheets.size() == 1) {
        return std::string("sheet.") + extension;
    }
    return "sheet-" + std::to_string(k) + "." + extension;
}

namespace {

// Gives every transparent pixel of the rectangle the colour of its nearest drawn pixel
// (by steps left, right, up and down), its alpha left 0: filtering that samples past a
// drawn edge then blends in the edge's colour, not black.
void bleed(uint8_t* sheet, int64_t sheet_width, const atlas_place& p) {
    const std::size_t w = static_cast<std::size_t>(p.w), h = static_cast<std::size_t>(p.h);
    auto at = [&](std::size_t x, std::size_t y) {
        return sheet + 4 * ((static_cast<std::size_t>(p.y) + y) * static_cast<std::size_t>(sheet_width) +
                            static_cast<std::size_t>(p.x) + x);
    };
    // A pixel is marked when it is queued, not when it is taken out, so each enters the queue at
    // most once and the reserved w * h entries are enough.
    std::vector<uint8_t> reached(w * h, 0);
    std::vector<std::size_t> queue;
    queue.reserve(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            if (at(x, y)[3] != 0) {
                reached[y * w + x] = 1;
                queue.push_back(y * w + x);
            }
        }
    }
    // A breadth-first walk: all drawn pixels are queued first, then those one step away, then two,
    // so the first colour to reach a pixel is from a nearest one. The queue grows while it is
    // walked, hence the index and not an iterator. A rectangle with nothing drawn leaves the queue
    // empty and stays as it was.
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const std::size_t x = queue[next] % w, y = queue[next] / w;
        const uint8_t* from = at(x, y);
        static const int steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (const auto& step : steps) {
            // past an edge the unsigned sum wraps to a value past w or h
            const std::size_t nx = x + static_cast<std::size_t>(step[0]), ny = y + static_cast<std::size_t>(step[1]);
            // Both bounds have to be tested before `reached` is read, since a wrapped value would
            // index far outside it.
            if (nx >= w || ny >= h || reached[ny * w + nx]) {
                continue;
            }
            reached[ny * w + nx] = 1;
            uint8_t* to = at(nx, ny);
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 0;
            queue.push_back(ny * w + nx);
        }
    }
}

// Repeats the rectangle's edge pixels `e` pixels outwards, corners included.
void extrude(uint8_t* sheet, int64_t sheet_width, std::size_t bytes, const atlas_place& p, int e) {
    const int64_t left = p.x, top = p.y, right = p.x + p.w - 1, bottom = p.y + p.h - 1;
    for (int64_t y = top - e; y <= bottom + e; ++y) {
        // Clamping finds the nearest edge pixel: with `top` at 10 and `e` at 2, rows 8 and 9 both
        // copy from row 10. Where x and y are both clamped, the source is a corner pixel. Sources
        // lie inside the rectangle and targets outside it, so the order of copying does not
        // matter.
        const int64_t from_y = std::min(std::max(y, top), bottom);
        for (int64_t x = left - e; x <= right + e; ++x) {
            // Jumps over the inside of the row; the loop's own step then goes on at right + 1.
            if (y >= top && y <= bottom && x >= left && x <= right) {
                x = right;
                continue;
            }
            const int64_t from_x = std::min(std::max(x, left), right);
            std::memcpy(sheet + bytes * static_cast<std::size_t>(y * sheet_width + x),
                        sheet + bytes * static_cast<std::size_t>(from_y * sheet_width + from_x), bytes);
        }
    }
}

}  // namespace

// Fills `pixels` and `colours` for sheet `k` and returns 0, or ENOMEM when the pixels or the
// bleeding cannot get memory. It also sets the sheet's `indexed` in the plan, so whatever reads
// that, such as atlas_json, has to run afterwards.
int compose_atlas_sheet(atlas_plan& plan, std::size_t k, const std::vector<frame_pixels>& frames,
                        std::vector<uint8_t>& pixels, colour_set& colours) {
    atlas_sheet& sheet = plan.sheets[k];
    colours = colour_set{};
    // The area of the slots. Two frames of 10 x 10 with a padding of 2 cover 200 of the sheet's 22
    // x 10 = 220 pixels, so 20 pixels between them need a colour of their own.
    int64_t covered = 0;
    const int64_t e = plan.extrude;
    for (std::size_t f : sheet.frames) {
        colours = merge_colours(colours, *frames[f].colours);
        covered += (plan.places[f].w + 2 * e) * (plan.places[f].h + 2 * e);
    }
    if (covered < sheet.width * sheet.height) {
        // the transparent entry, for the pixels between the cells
        colour_set clear;
        clear.keys.push_back(0);
        colours = merge_colours(colours, clear);
    }
    // One byte a pixel is possible only while the merged colours are still a list of keys;
    // otherwise the whole sheet is RGBA, frames held as indices included.
    sheet.indexed = !colours.many && !colours.keys.empty();
    const std::size_t bytes = sheet.indexed ? 1 : 4;
    const std::size_t width = static_cast<std::size_t>(sheet.width);
    try {
        // Pixels outside the slots are not written again. On an RGBA sheet zero is transparent; on
        // an indexed one it means entry 0, so the gaps rely on merge_colours putting the
        // transparent key first.
        pixels.assign(width * static_cast<std::size_t>(sheet.height) * bytes, 0);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    colour_lookup table;
    if (sheet.indexed) {
        table = make_lookup(colours.keys);
    }
    const std::size_t cell_width = static_cast<std::size_t>(plan.cell_width);
    for (std::size_t f : sheet.frames) {
        const atlas_place& p = plan.places[f];
        const frame_pixels& frame = frames[f];
        // From the frame's own indices to the sheet's. It is made anew for each frame, because two
        // frames may give the same colour different indices.
        std::array<uint8_t, 256> remap{};
        if (sheet.indexed) {
            const std::vector<uint32_t>& keys = frame.colours->keys;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                remap[i] = lookup_colour(table, keys[i]);
            }
        }
        for (int y = 0; y < p.h; ++y) {
            // The source rows are a full cell wide even when the frame is trimmed. With src_x 3,
            // src_y 2 and cells 64 wide, the first row starts at pixel 2 * 64 + 3 = 131.
            const std::size_t first = static_cast<std::size_t>(p.src_y + y) * cell_width + static_cast<std::size_t>(p.src_x);
            uint8_t* to = pixels.data() + bytes * ((static_cast<std::size_t>(p.y) + static_cast<std::size_t>(y)) * width +
                                                   static_cast<std::size_t>(p.x));
            if (!sheet.indexed) {
                frame_rgba(frame, first, static_cast<std::size_t>(p.w), to);
            } else {
                // an indexed sheet is made only of frames held as indices
                for (int x = 0; x < p.w; ++x) {
                    to[x] = remap[frame.indices[first + static_cast<std::size_t>(x)]];
                }
            }
        }
        // An index has no room for a colour beside its transparency, so only RGBA sheets are bled.
        // It has to come before the extruding, which then repeats the bled colours in the border
        // as well.
        if (!sheet.indexed) {
            try {
                bleed(pixels.data(), sheet.width, p);
            } catch (const std::bad_alloc&) {
                return ENOMEM;
            }
        }
        if (e > 0) {
            extrude(pixels.data(), sheet.width, bytes, p, plan.extrude);
        }
    }
    return 0;
}

// Composes, describes and writes the sheets one after another, and stops at the first failure with
// its error number and the file's name in `failed`. Sheets written before that stay where they
// are. File names are appended to `folder` directly, so it must end in a slash.
int write_atlas_sheets(const std::string& folder, atlas_plan& plan, const std::vector<frame_pixels>& frames, int jobs,
                       const std::function<std::vector<atlas_file>(std::size_t)>& describe, std::string& failed,
                       int64_t memory_budget, index_filter filter) {
    // A negative budget asks for the default cap; 0 is taken as a real budget.
    const int64_t budget = memory_budget < 0 ? sheet_memory_cap() : memory_budget;
    for (std::size_t k = 0; k < plan.sheets.size(); ++k) {
        std::vector<uint8_t> pixels;
        colour_set colours;
        // Set ahead of the work, so that a failure in composing or writing names the image.
        // put_descriptions replaces it when a description is what failed.
        failed = atlas_sheet_name(plan, k, "png");
        int reason = compose_atlas_sheet(plan, k, frames, pixels, colours);
        if (reason != 0) {
            return reason;
        }
        // the composed sheet as one cell of the sheet writer
        sheet_layout whole;
        whole.cell_width = static_cast<int>(plan.sheets[k].width);
        whole.cell_height = static_cast<int>(plan.sheets[k].height);
        whole.columns = whole.rows = 1;
        whole.places.push_back({0, 0});
        frame_pixels composed;
        // The cell only points at `colours` and `pixels`, so both must outlive the call of
        // write_sheet. Just one of its two pixel pointers is set, according to the form the sheet
        // was composed in.
        composed.colours = &colours;
        (plan.sheets[k].indexed ? composed.indices : composed.rgba) = pixels.data();
        // Called after composing, so that the descriptions can tell whether this sheet came out
        // indexed.
        const std::vector<atlas_file> descriptions = describe(k);
        // Works in two passes: every description is begun and written in full first, and only when
        // all of that succeeded are they finished. A failed write thus abandons the whole set
        // instead of leaving some of the files finished.
        const auto put_descriptions = [&] {
            std::vector<whole_file> files(descriptions.size());
            std::size_t begun = 0;
            int why = 0;
            while (begun < descriptions.size()) {
                const atlas_file& d = descriptions[begun];
                why = begin_whole_file((folder + d.name).c_str(), files[begun]);
                if (why != 0) {
                    failed = d.name;
                    break;
                }
                // Counted before the write, so that a file whose write fails is among those
                // abandoned below, while one that could not be begun is not.
                ++begun;
                why = write_whole_file(files[begun - 1], d.bytes.data(), d.bytes.size());
                if (why != 0) {
                    failed = d.name;
                    break;
                }
            }
            for (std::size_t d = 0; d < begun; ++d) {
                // If finishing one file fails, `why` is set and the rest are abandoned; the ones
                // finished before it remain.
                if (why == 0) {
                    why = finish_whole_file(files[d]);
                    failed = why != 0 ? descriptions[d].name : failed;
                } else {
                    abandon_whole_file(files[d]);
                }
            }
            return why;
        };
        // the composed sheet is held while its lines are made
        const int64_t left = std::max<int64_t>(0, budget - static_cast<int64_t>(pixels.size()));
        reason = write_sheet((folder + atlas_sheet_name(plan, k, "png")).c_str(), whole, {composed}, colours, jobs,
                             std::size_t{1} << 20, put_descriptions, left, filter);
        if (reason != 0) {
            return reason;
        }
    }
    // It still holds the last image's name, although nothing failed.
    failed.clear();
    return 0;
}

// Describes the sheet to sheet_text as a grid of its own, with only the frames that lie on it, and
// appends the lines that only an atlas needs.
std::string atlas_text(const atlas_plan& plan, std::size_t k, const std::vector<int64_t>& numbers,
                       const sprite_shape& shape) {
    const atlas_sheet& sheet = plan.sheets[k];
    sheet_layout grid;
    grid.cell_width = plan.cell_width;
    grid.cell_height = plan.cell_height;
    grid.columns = sheet.columns;
    grid.rows = sheet.rows;
    std::vector<int64_t> on_sheet;
    for (std::size_t f : sheet.frames) {
        on_sheet.push_back(numbers[f]);
    }
    std::string text = sheet_text(grid, on_sheet, shape);
    if (plan.sheets.size() > 1) {
        // Replaces the first line up to its newline, so it relies on sheet_text starting with the
        // image's line.
        text.replace(0, text.find('\n'), "image=" + atlas_sheet_name(plan, k, "png"));
    }
    auto line = [&text](const char* key, int64_t value) {
        text += std::string(key) + "=" + std::to_string(value) + "\n";
    };
    // as a grid slicer takes them: the cells' first pixel, and the pixels between them
    if (plan.padding > 0 || plan.extrude > 0) {
        line("margin", plan.extrude);
        // Between two cells lie the border of the one, the padding and the border of the other: an
        // extrude of 2 and a padding of 1 give a margin of 2 and a spacing of 5.
        line("spacing", 2 * int64_t{plan.extrude} + plan.padding);
    }
    if (plan.trimmed) {
        // the cells are no grid: their rectangles are in the JSON atlas
        line("trimmed", 1);
    }
    if (plan.direction_rows > 1) {
        // each direction starts a row, its frames wrapped onto this many
        line("rows_per_direction", plan.direction_rows);
    }
    if (plan.sheets.size() > 1) {
        line("sheets", static_cast<int64_t>(plan.sheets.size()));
        line("sheet", static_cast<int64_t>(k));
    }
    return text;
}

namespace {

std::string xy(int64_t x, int64_t y) {
    return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
}
std::string wh(int64_t w, int64_t h) {
    return "{\"w\":" + std::to_string(w) + ",\"h\":" + std::to_string(h) + "}";
}
std::string xywh(int64_t x, int64_t y, int64_t w, int64_t h) {
    return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"w\":" + std::to_string(w) +
           ",\"h\":" + std::to_string(h) + "}";
}

}  // namespace

// Must run after compose_atlas_sheet for the same sheet, since the format below is read from
// `indexed`. Only this sheet's frames are listed, so a direction that runs over two sheets has a
// part of its animation in each file.
std::string atlas_json(const atlas_plan& plan, std::size_t k, const std::vector<int64_t>& numbers,
                       const sprite_shape& shape, const std::string& sprite, int delay) {
    const atlas_sheet& sheet = plan.sheets[k];
    const int cw = plan.cell_width, ch = plan.cell_height;
    const int64_t ox = shape.known ? shape.origin_x : 0, oy = shape.known ? shape.origin_y : 0;
    // Worked out from the whole cell, not the trimmed rectangle, so one anchor serves all the
    // frames.
    const std::string anchor = "{\"x\":" + fraction(ox, cw) + ",\"y\":" + fraction(oy, ch) + "}";
    std::string json = "{\"frames\": {\n";
    // A list and not a map, so that the animations are written in the order of their frames.
    std::vector<std::pair<int64_t, std::vector<std::string>>> animations;
    for (std::size_t n = 0; n < sheet.frames.size(); ++n) {
        const std::size_t f = sheet.frames[n];
        const atlas_place& p = plan.places[f];
        const std::string name = atlas_frame_name(sprite, numbers[f], shape);
        const int64_t direction = direction_of(numbers[f], shape);
        // Compares with the last group only, which needs the frames of a direction to follow one
        // another on the sheet. A direction that came back later would write its name a second
        // time.
        if (animations.empty() || animations.back().first != direction) {
            animations.push_back({direction, {}});
        }
        animations.back().second.push_back(name);
        json += n == 0 ? "" : ",\n";
        json += json_string(name) + ": {\n";
        json += "\t\"frame\": " + xywh(p.x, p.y, p.w, p.h) + ",\n";
        json += "\t\"rotated\": false,\n";
        json += std::string("\t\"trimmed\": ") + (plan.trimmed ? "true" : "false") + ",\n";
        // Where the rectangle lay in the untrimmed cell, so that an engine can put a trimmed frame
        // back in its place.
        json += "\t\"spriteSourceSize\": " + xywh(p.src_x, p.src_y, p.w, p.h) + ",\n";
        json += "\t\"sourceSize\": " + wh(cw, ch) + ",\n";
        json += "\t\"anchor\": " + anchor + ",\n";
        json += "\t\"pivot\": " + anchor + ",\n";
        // Widened before the multiplication, so that a large delay does not overflow an int.
        json += "\t\"duration\": " + std::to_string(int64_t{delay} * 10) + "\n}";
    }
    json += "},\n\"animations\": {\n";
    for (std::size_t a = 0; a < animations.size(); ++a) {
        json += a == 0 ? "" : ",\n";
        json += "\t" + json_string(atlas_animation_name(sprite, animations[a].first, shape)) + ": [";
        for (std::size_t n = 0; n < animations[a].second.size(); ++n) {
            json += (n == 0 ? "" : ", ") + json_string(animations[a].second[n]);
        }
        json += "]";
    }
    json += "\n},\n\"meta\": {\n";
    json += "\t\"app\": \"cellcut-export\",\n";
    json += "\t\"image\": " + json_string(atlas_sheet_name(plan, k, "png")) + ",\n";
    json += std::string("\t\"format\": ") + (sheet.indexed ? "\"INDEXED8\"" : "\"RGBA8888\"") + ",\n";
    json += "\t\"size\": " + wh(sheet.width, sheet.height) + ",\n";
    json += "\t\"scale\": \"1\",\n";
    json += "\t\"directions\": " + std::to_string(shape.known ? shape.directions : 1) + ",\n";
    // Without a known shape all the frames are one direction, so this is the count over all
    // sheets, not just this one.
    json += "\t\"framesPerDirection\": " +
            std::to_string(shape.known ? shape.frames_per_direction : static_cast<int64_t>(numbers.size())) + ",\n";
    // Ends without a comma, because the list of other sheets, which brings its own, may not
    // follow.
    json += "\t\"origin\": " + xy(ox, oy);
    if (plan.sheets.size() > 1) {
        json += ",\n\t\"related_multi_packs\": [";
        // The sheet itself is left out, so for sheet 0 the first name written is that of sheet 1;
        // the position in the loop cannot decide about the comma.
        bool first = true;
        for (std::size_t s = 0; s < plan.sheets.size(); ++s) {
            if (s != k) {
                json += (first ? "" : ", ") + json_string(atlas_sheet_name(plan, s, "json"));
                first = false;
            }
        }
        json += "]";
    }
    json += "\n}\n}\n";
    return json;
}
