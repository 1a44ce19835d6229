// Where the frames go on the sheet, and the two files that describe it: sheet.txt for
// engines that slice a grid, sheet.json in the JSON-array atlas format sprite packers
// write and game engines read.
#include "export.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Gives each frame a cell of one fixed-size grid and describes that grid as key=value text and as
// JSON. The layout comes first: the other functions take their cell size, columns and rows from
// it, and the JSON its places too. Places are kept in the order of the frame numbers passed in, so
// a caller's list of names must follow that same order. Nothing is drawn or written to disk here;
// both descriptions are returned as strings.
sheet_layout lay_out_sheet(const std::vector<int64_t>& numbers, int width, int height, int64_t columns,
                           const sprite_shape& shape) {
    sheet_layout layout;
    layout.cell_width = width;
    layout.cell_height = height;
    const int64_t count = static_cast<int64_t>(numbers.size());
    layout.places.reserve(numbers.size());
    // With a known shape and no column count asked for, the frame number itself picks the cell, so
    // frames left out leave their cells empty and the others stay in their direction's row. With 8
    // frames per direction, frame 10 goes to column 2 of row 1.
    if (columns == 0 && shape.known && shape.frames_per_direction > 0) {
        layout.columns = shape.frames_per_direction;
        layout.rows = shape.directions;
        for (int64_t number : numbers) {
            layout.places.push_back({number % shape.frames_per_direction, number / shape.frames_per_direction});
        }
        return layout;
    }
    // The smallest square that holds all the frames: 10 frames give 4 columns, since 3 * 3 is too
    // few. No frames give 1 column.
    if (columns == 0) {
        columns = 1;
        while (columns * columns < count) {
            ++columns;
        }
    }
    layout.columns = columns;
    // Rounded up, so a last row partly filled still counts: 10 frames in 4 columns give 13 / 4 = 3
    // rows. No frames give 0 rows, which sheet_fits refuses.
    layout.rows = (count + columns - 1) / columns;
    for (int64_t k = 0; k < count; ++k) {
        layout.places.push_back({k % columns, k / columns});
    }
    return layout;
}

// The sides are compared by dividing the limit, so that a huge column or row count can't overflow
// a product. The tests for more than 0 must stay first: they keep the divisions from dividing by
// zero.
bool sheet_fits(const sheet_layout& l) {
    return l.cell_width > 0 && l.cell_height > 0 && l.columns > 0 && l.rows > 0 &&
           l.columns <= max_png_side / l.cell_width && l.rows <= max_png_side / l.cell_height;
}

std::string sheet_text(const sheet_layout& layout, const std::vector<int64_t>& numbers, const sprite_shape& shape) {
    std::string text = "image=sheet.png\n";
    auto line = [&text](const char* key, int64_t value) {
        text += key;
        text += '=';
        text += std::to_string(value);
        text += '\n';
    };
    line("cell_width", layout.cell_width);
    line("cell_height", layout.cell_height);
    line("columns", layout.columns);
    line("rows", layout.rows);
    line("frames", static_cast<int64_t>(numbers.size()));
    // The ends of the list as given, not its smallest and largest number; an empty list is tested
    // for because it has no front or back to read.
    line("first_frame", numbers.empty() ? 0 : numbers.front());
    line("last_frame", numbers.empty() ? 0 : numbers.back());
    if (shape.known) {
        line("directions", shape.directions);
        line("frames_per_direction", shape.frames_per_direction);
        line("origin_x", shape.origin_x);
        line("origin_y", shape.origin_y);
    }
    return text;
}

// A JSON string of a frame name: the names are the tool's, but quoted all the same.
std::string json_string(const std::string& text) {
    std::string quoted = "\"";
    // Read as unsigned, so bytes from 0x80 up, as in UTF-8 names, pass through unchanged instead
    // of counting as negative and below 0x20.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            quoted += "\\u00";
            quoted += hex[c >> 4];
            quoted += hex[c & 15];
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

// A fraction of a side as JSON: the shortest decimal that reads back as the same double.
std::string fraction(int64_t part, int64_t whole) {
    char text[64];
    const double value = static_cast<double>(part) / static_cast<double>(whole);
    // 24 of 64 is tried as 0.4, then 0.38, and stops at 0.375. 17 digits are enough for any finite
    // double, so the loop ends with an exact text; `whole` must not be 0, as JSON has no infinity
    // or NaN.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) {
            break;
        }
    }
    return text;
}

namespace {

std::string number(int64_t value) {
    return std::to_string(value);
}

}  // namespace

std::string sheet_json(const sheet_layout& layout, const std::vector<std::string>& names, const sprite_shape& shape,
                       bool indexed) {
    const std::string w = number(layout.cell_width), h = number(layout.cell_height);
    std::string json = "{\"frames\": [\n";
    // Names and places are paired by index, and the shorter list ends the loop.
    for (std::size_t k = 0; k < names.size() && k < layout.places.size(); ++k) {
        const sheet_place& p = layout.places[k];
        json += k == 0 ? "" : ",\n";
        json += "{\n\t\"filename\": " + json_string(names[k]) + ",\n";
        // Cell places become pixels here: column 2 of cells 32 wide starts at x = 64.
        json += "\t\"frame\": {\"x\":" + number(p.column * layout.cell_width) + ",\"y\":" +
                number(p.row * layout.cell_height) + ",\"w\":" + w + ",\"h\":" + h + "},\n";
        json += "\t\"rotated\": false,\n\t\"trimmed\": false,\n";
        json += "\t\"spriteSourceSize\": {\"x\":0,\"y\":0,\"w\":" + w + ",\"h\":" + h + "},\n";
        json += "\t\"sourceSize\": {\"w\":" + w + ",\"h\":" + h + "}";
        if (shape.known) {
            // where engines that read a pivot put the frame's anchor: the sprite's origin
            json += ",\n\t\"pivot\": {\"x\":" + fraction(shape.origin_x, layout.cell_width) +
                    ",\"y\":" + fraction(shape.origin_y, layout.cell_height) + "}";
        }
        json += "\n}";
    }
    // Without a known shape, all the names count as one direction, so these keys are always
    // present, unlike the pivot.
    const int64_t directions = shape.known ? shape.directions : 1;
    const int64_t per_direction = shape.known ? shape.frames_per_direction : static_cast<int64_t>(names.size());
    json += "],\n\"meta\": {\n";
    json += "\t\"app\": \"cellcut-export\",\n";
    json += "\t\"image\": \"sheet.png\",\n";
    json += std::string("\t\"format\": ") + (indexed ? "\"INDEXED8\"" : "\"RGBA8888\"") + ",\n";
    // The size of the whole grid, cells without a frame included.
    json += "\t\"size\": {\"w\":" + number(layout.columns * layout.cell_width) + ",\"h\":" +
            number(layout.rows * layout.cell_height) + "},\n";
    json += "\t\"scale\": \"1\",\n";
    json += "\t\"directions\": " + number(directions) + ",\n";
    json += "\t\"framesPerDirection\": " + number(per_direction) + ",\n";
    // In pixels of a cell, where the pivot above gives the same point as fractions of its sides.
    json += "\t\"origin\": {\"x\":" + number(shape.known ? shape.origin_x : 0) + ",\"y\":" +
            number(shape.known ? shape.origin_y : 0) + "}\n";
    json += "}\n}\n";
    return json;
}
