// A sheet that comes back to the packer: sheet.png with sheet.json (the JSON atlas, its
// frames an array with file names or a hash keyed SPRITE/dN/fNN, trimmed or not) or with
// sheet.txt (the grid, cells laid out as cellcut-export lays them), and each frame's cell
// cut out of the sheet into a picture of the box.
#include "pack.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A sheet's description is a few lines a frame (some 300 bytes in JSON): 16 MiB
// describe tens of thousands of frames, and bound what the parsed JSON takes.
constexpr off_t most_description_bytes = off_t{16} << 20;

std::string path_in(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The whole of a small regular file; false (with `why`) when it cannot be had, and false
// with `why` empty when there is no such file.
bool read_small_file(const std::string& path, std::string& text, std::string& why) {
    // An empty `why` beside a false result is how the caller learns that the file is not there, so
    // text from an earlier call must not stay in it.
    why.clear();
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the type is then checked
    // on the open descriptor.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            why = path + ": cannot be read (" + std::strerror(errno) + ")";
        }
        return false;
    }
    struct stat info;
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // When fstat fails `info` is not filled in; `regular` is false then, and both this test and
    // the message below leave st_size alone.
    if (!regular || info.st_size > most_description_bytes) {
        close(fd);
        why = !regular ? path + " is not a regular file"
                       : path + " is " + std::to_string(info.st_size) + " bytes, more than a sheet's description can be";
        return false;
    }
    try {
        text.resize(static_cast<std::size_t>(info.st_size));
    } catch (const std::bad_alloc&) {
        close(fd);
        why = path + ": not enough memory to read it";
        return false;
    }
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // The message is made before close, which may change errno.
            why = path + ": cannot be read (" + std::strerror(errno) + ")";
            close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    // A file that became shorter since fstat gives what was read, without a tail of zero bytes.
    text.resize(got);
    return true;
}

// A whole number of the JSON value `v` at `key`, within [low, high].
bool json_number(const nlohmann::json& v, const char* key, int64_t low, int64_t high, int64_t& out) {
    if (!v.is_object()) {
        return false;
    }
    const auto it = v.find(key);
    if (it == v.end() || !it->is_number_integer()) {
        return false;
    }
    // is_number_integer holds for signed and unsigned values alike. One above INT64_MAX is held at
    // INT64_MAX so that it meets the range test as a large number instead of turning negative. A
    // value such as 3.0 is a floating-point number in JSON and was refused above.
    const int64_t n = it->is_number_unsigned() ? (it->get<uint64_t>() > INT64_MAX ? INT64_MAX : it->get<int64_t>())
                                               : it->get<int64_t>();
    if (n < low || n > high) {
        return false;
    }
    out = n;
    return true;
}

// The frame number of an atlas frame named SPRITE/dD/fF (D and F decimal digits): D times
// the frames of a direction plus F; -1 for another name.
int64_t hash_frame_number(const std::string& name, int64_t per_direction) {
    // Searches from the end, so a sprite's own name may contain "/d" or "/f". With 8 frames a
    // direction, "SPRITE/d1/f03" has f = 9 and d = 6, and gives 1 * 8 + 3 = 11. A name starting
    // with its "/f" is refused first, since f - 1 would wrap round and search the whole name.
    const std::size_t f = name.rfind("/f");
    const std::size_t d = f == std::string::npos || f == 0 ? std::string::npos : name.rfind("/d", f - 1);
    if (d == std::string::npos) {
        return -1;
    }
    auto digits = [](const std::string& text, int64_t& value) {
        // Nine digits at most keep the arithmetic in range: 999999999 times a 32-bit count of
        // frames still fits in 64 bits.
        if (text.empty() || text.size() > 9) {
            return false;
        }
        value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') {
                return false;
            }
            value = value * 10 + (c - '0');
        }
        return true;
    };
    int64_t direction = 0;
    int64_t frame = 0;
    // A frame at or past the direction's length is refused because its number would belong to the
    // next direction: with 8 frames, d0/f08 would come out as 8, the number of d1/f00.
    if (!digits(name.substr(d + 2, f - d - 2), direction) || !digits(name.substr(f + 2), frame) ||
        frame >= per_direction) {
        return -1;
    }
    return direction * per_direction + frame;
}

// One frame of a JSON atlas: its rectangle on the sheet and where that lies in the frame.
std::string json_cell(const nlohmann::json& v, int64_t number, const std::string& path, sheet_cell& cell) {
    // Each coordinate and size is held to 32 bits, so the sums of two of them further down cannot
    // overflow 64 bits.
    constexpr int64_t side = INT32_MAX;
    const std::string what = path + ": frame " + std::to_string(number);
    if (!v.is_object()) {
        return what + " is not described by an object";
    }
    const auto rotated = v.find("rotated");
    if (rotated != v.end() && rotated->is_boolean() && rotated->get<bool>()) {
        return what + " is rotated on the sheet, which is not read back";
    }
    // The width and height may be 0 here, as for a frame whose pixels were all trimmed away.
    const auto frame = v.find("frame");
    if (frame == v.end() || !json_number(*frame, "x", 0, side, cell.x) || !json_number(*frame, "y", 0, side, cell.y) ||
        !json_number(*frame, "w", 0, side, cell.w) || !json_number(*frame, "h", 0, side, cell.h)) {
        return what + " has no \"frame\": {\"x\", \"y\", \"w\", \"h\"} of whole numbers";
    }
    // Starts as an untrimmed cell, whose box is the size of its rectangle. "sourceSize" then
    // replaces the box and "spriteSourceSize" the place in it; an atlas may leave out either one.
    cell.number = number;
    cell.at_x = 0;
    cell.at_y = 0;
    cell.width = cell.w;
    cell.height = cell.h;
    const auto source = v.find("sourceSize");
    const auto placed = v.find("spriteSourceSize");
    if (source != v.end() &&
        (!json_number(*source, "w", 1, side, cell.width) || !json_number(*source, "h", 1, side, cell.height))) {
        return what + " has a \"sourceSize\" that is no {\"w\", \"h\"} of whole numbers";
    }
    if (placed != v.end()) {
        int64_t w = 0;
        int64_t h = 0;
        if (!json_number(*placed, "x", 0, side, cell.at_x) || !json_number(*placed, "y", 0, side, cell.at_y) ||
            !json_number(*placed, "w", 0, side, w) || !json_number(*placed, "h", 0, side, h)) {
            return what + " has a \"spriteSourceSize\" that is no {\"x\", \"y\", \"w\", \"h\"} of whole numbers";
        }
        // The pixels are copied one for one, so the rectangle must have the same size on the sheet
        // and in the box.
        if (w != cell.w || h != cell.h) {
            return what + ": its \"spriteSourceSize\" is not the size of its \"frame\" (a scaled frame is not read back)";
        }
    }
    // cut_sheet_cell writes each row at this place without a bounds check, so the rectangle must
    // fit in the box. In a box 16 wide, a rectangle 10 wide may start at 6 at most.
    if (cell.at_x + cell.w > cell.width || cell.at_y + cell.h > cell.height) {
        return what + " lies outside its \"sourceSize\"";
    }
    return "";
}

// Fills `out` from the meta first, because the names in a hash atlas need framesPerDirection to
// become numbers, and then adds one cell a frame. The first frame that cannot be read ends it with
// a message, and `out` then holds the cells before it.
std::string read_json(const std::string& path, const std::string& text, sheet_description& out) {
    // With exceptions turned off, text that is no JSON comes back as a discarded value. Running
    // out of memory can still throw, which read_described catches.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        return path + " is not JSON text of an atlas";
    }
    const auto frames = doc.find("frames");
    if (frames == doc.end() || (!frames->is_array() && !frames->is_object())) {
        return path + " has no \"frames\"";
    }
    const auto meta = doc.find("meta");
    int64_t directions = 0;
    int64_t per_direction = 0;
    // Both counts are needed: without a valid "directions", framesPerDirection is not looked at
    // and stays 0. The origin is optional and adds shape_known to count_known. The number tests
    // also prove that meta is an object before it is searched for "origin".
    if (meta != doc.end() && json_number(*meta, "directions", 1, INT32_MAX, directions) &&
        json_number(*meta, "framesPerDirection", 1, INT32_MAX, per_direction)) {
        out.directions = static_cast<int32_t>(directions);
        out.frames_per_direction = static_cast<int32_t>(per_direction);
        out.count_known = true;
        const auto origin = meta->find("origin");
        int64_t x = 0;
        int64_t y = 0;
        if (origin != meta->end() && json_number(*origin, "x", INT32_MIN, INT32_MAX, x) &&
            json_number(*origin, "y", INT32_MIN, INT32_MAX, y)) {
            out.shape_known = true;
            out.origin_x = static_cast<int32_t>(x);
            out.origin_y = static_cast<int32_t>(y);
        }
    }
    if (meta != doc.end() && meta->is_object()) {
        const auto related = meta->find("related_multi_packs");
        if (related != meta->end() && related->is_array()) {
            for (const auto& name : *related) {
                if (!name.is_string()) {
                    return path + ": its meta's \"related_multi_packs\" holds something that is no file name";
                }
                out.related.push_back(name.get<std::string>());
            }
        }
    }
    for (auto it = frames->begin(); it != frames->end(); ++it) {
        int64_t number = -1;
        std::string name;
        if (frames->is_object()) {
            name = it.key();
            // Without the frames of a direction a hash name has no number, and the atlas is
            // refused below.
            number = per_direction > 0 ? hash_frame_number(name, per_direction) : -1;
        } else if (it->is_object() && it->contains("filename") && (*it)["filename"].is_string()) {
            name = (*it)["filename"].get<std::string>();
            number = image_number(name, "png");
            // An array's file names are tried as .png and then as .tga; a name that is neither
            // leaves a negative number.
            number = number >= 0 ? number : image_number(name, "tga");
        }
        if (number < 0) {
            return path + ": the frame " + (name.empty() ? "without a name" : "\"" + name.substr(0, 60) + "\"") +
                   " is no frame of a sprite (" +
                   (frames->is_object() ? "SPRITE/dN/fNN, with the meta's framesPerDirection" : "out-NNN.png") + ")";
        }
        sheet_cell cell;
        const std::string why = json_cell(*it, number, path, cell);
        if (!why.empty()) {
            return why;
        }
        out.cells.push_back(cell);
    }
    return "";
}

// Works out each cell from the grid alone, since sheet.txt holds no rectangles. `json_name` serves
// the message about trimmed cells. The keys listed here are those the grid may carry; six of them
// must be there, and the others have a fallback.
std::string read_text(const std::string& path, const std::string& json_name, sheet_description& out) {
    key_file file;
    const std::vector<std::string> keys{"cell_width", "cell_height", "columns", "rows",  "frames",
                                        "first_frame", "last_frame", "directions", "frames_per_direction",
                                        "origin_x", "origin_y", "margin", "spacing", "trimmed", "sheets", "sheet",
                                        "rows_per_direction"};
    std::string why = read_key_file(path, keys, file);
    if (!why.empty()) {
        return why;
    }
    auto& v = file.values;
    for (const char* key : {"cell_width", "cell_height", "columns", "rows", "frames", "first_frame"}) {
        if (!v.count(key)) {
            return path + " has no " + key + "= line";
        }
    }
    // Trimmed cells differ in size and place, which the lines of a grid cannot say.
    if (v.count("trimmed") && v["trimmed"] != 0) {
        return path + ": its cells are trimmed, and their places are in " + json_name + ", which is not there";
    }
    if (v.count("sheets")) {
        out.sheets = v["sheets"];
        // A missing "sheet" line becomes -1, which matches no place in a set, so read_sheets
        // refuses it if `sheets` is not 0.
        out.sheet = v.count("sheet") ? v["sheet"] : -1;
    }
    const int64_t w = v["cell_width"];
    const int64_t h = v["cell_height"];
    const int64_t columns = v["columns"];
    const int64_t rows = v["rows"];
    const int64_t count = v["frames"];
    const int64_t first = v["first_frame"];
    const int64_t margin = v.count("margin") ? v["margin"] : 0;
    const int64_t spacing = v.count("spacing") ? v["spacing"] : 0;
    constexpr int64_t side = INT32_MAX;
    // The order matters: columns and rows are known to be within 32 bits before they are
    // multiplied, so the product fits in 64. The grid may have more cells than frames, as when the
    // last row is not full.
    if (w < 1 || w > side || h < 1 || h > side || columns < 1 || columns > side || rows < 1 || rows > side ||
        count < 1 || count > columns * rows || first < 0 || first > side || margin < 0 || margin > side ||
        spacing < 0 || spacing > side) {
        return path + ": its cells (" + std::to_string(w) + " x " + std::to_string(h) + ", " +
               std::to_string(columns) + " columns, " + std::to_string(rows) + " rows, " + std::to_string(count) +
               " frames) are no grid of frames";
    }
    // Both counts together make a shape; with one of them alone the frames are laid out row by row
    // as if neither were given.
    const bool shaped = v.count("directions") && v.count("frames_per_direction");
    if (shaped) {
        const int64_t d = v["directions"];
        const int64_t per = v["frames_per_direction"];
        if (d < 1 || d > side || per < 1 || per > side) {
            return path + ": " + std::to_string(d) + " directions of " + std::to_string(per) +
                   " frames is no sprite's shape";
        }
        out.directions = static_cast<int32_t>(d);
        out.frames_per_direction = static_cast<int32_t>(per);
        out.count_known = true;
        // An origin that is missing or beyond 32 bits does not refuse the sheet: the counts stay
        // known and only the origin is left unknown.
        if (v.count("origin_x") && v.count("origin_y") && v["origin_x"] >= INT32_MIN && v["origin_x"] <= INT32_MAX &&
            v["origin_y"] >= INT32_MIN && v["origin_y"] <= INT32_MAX) {
            out.shape_known = true;
            out.origin_x = static_cast<int32_t>(v["origin_x"]);
            out.origin_y = static_cast<int32_t>(v["origin_y"]);
        }
    }
    // A sheet of a known shape has a row a direction, each frame in the column of its
    // place in the direction; otherwise the frames follow each other row by row.
    const bool by_shape = shaped && out.sheets <= 1 && columns == out.frames_per_direction && rows == out.directions;
    // A sheet whose directions were wrapped (rows_per_direction=) keeps each direction on
    // rows of its own, starting a row: its rows run from its first frame's to its last's.
    const int64_t per = out.frames_per_direction;
    // Rounds up: 10 frames a direction in 4 columns take (10 + 3) / 4 = 3 rows. Without a shape
    // `per` may be 0, which must not reach the divisions; set_row is called for by_direction
    // alone, and that implies a shape.
    const int64_t wraps = per > 0 ? (per + columns - 1) / columns : 1;
    const bool by_direction = shaped && v.count("rows_per_direction") && v["rows_per_direction"] > 1;
    // The stated rows must agree with those worked out, or the cells would be cut from wrong
    // places. The second test bounds the row numbers set_row can reach before they are multiplied.
    if (by_direction && (v["rows_per_direction"] != wraps || wraps > side / (first + count))) {
        return path + ": rows_per_direction=" + std::to_string(v["rows_per_direction"]) + " is not the " +
               std::to_string(wraps) + " rows a direction of " + std::to_string(per) + " frames takes in " +
               std::to_string(columns) + " columns";
    }
    // The row of frame `n` counted from the sprite's frame 0. With 10 frames a direction, 4
    // columns and 3 rows, frame 13 gives 1 * 3 + 3 / 4 = 3, and its column is 13 % 10 % 4 = 3.
    auto set_row = [&](int64_t n) { return n / per * wraps + n % per / columns; };
    for (int64_t k = 0; k < count; ++k) {
        sheet_cell cell;
        cell.number = first + k;
        const int64_t in_grid = by_shape ? cell.number : k;
        const int64_t column = by_direction ? cell.number % per % columns : in_grid % columns;
        // The sheet starts on the row of its first frame, so that row is subtracted. In the same
        // example a sheet that begins with frame 10 has frame 13 on its row 0 and frame 20 on its
        // row 3.
        const int64_t row = by_direction ? set_row(cell.number) - set_row(first) : in_grid / columns;
        // The frame count alone does not ensure a row: wrapped directions leave cells empty at
        // their ends, and a sheet laid out by shape may start late in the grid.
        if (row >= rows) {
            return path + ": frame " + std::to_string(cell.number) + " has no cell in its " + std::to_string(rows) +
                   " rows";
        }
        cell.x = margin + column * (w + spacing);
        cell.y = margin + row * (h + spacing);
        cell.w = w;
        cell.h = h;
        cell.width = w;
        cell.height = h;
        out.cells.push_back(cell);
    }
    return "";
}

// Reads DIR/STEM.json, else DIR/STEM.txt, when DIR/STEM.png is there.
std::string read_described(const std::string& dir, const std::string& stem, sheet_description& out) {
    // Three results come without a message: no image leaves image_path empty, an image with no
    // description sets `unread`, and otherwise the cells are filled in. Callers have to tell them
    // apart.
    out = sheet_description{};
    const std::string image = path_in(dir, stem + ".png");
    struct stat info;
    if (stat(image.c_str(), &info) != 0) {
        return "";
    }
    out.image_path = image;
    std::string text;
    std::string why;
    const std::string json = path_in(dir, stem + ".json");
    // The JSON is preferred because it can describe trimmed cells. Once it has been opened and
    // read, a fault in its content is reported and does not fall back to the text file.
    if (read_small_file(json, text, why)) {
        out.described_by = json;
        try {
            why = read_json(json, text, out);
        } catch (const std::exception&) {
            why = json + ": not enough memory to read it";
        }
        // The JSON's meta gives a shape even where the export knew none (one direction,
        // the origin at the corner); sheet.txt has the shape's lines only where it knew it.
        key_file grid;
        const std::vector<std::string> keys{"directions", "frames_per_direction", "origin_x", "origin_y"};
        // Here the text file is asked just for which shape lines it has; its values are not used.
        // If it cannot be read or is not there, the JSON's word stands. With fewer than all four
        // keys shape_known is dropped, while count_known stays.
        if (why.empty() && read_key_file(path_in(dir, stem + ".txt"), keys, grid).empty() && grid.present) {
            out.shape_known = out.shape_known && grid.values.size() == keys.size();
        }
        return why;
    }
    // A JSON that is there but cannot be read stops the reading; an empty `why` means it is
    // absent, and the text file is tried.
    if (!why.empty()) {
        return why;
    }
    const std::string grid = path_in(dir, stem + ".txt");
    if (stat(grid.c_str(), &info) != 0) {
        // The path is cleared so that an image without a description is not taken for a usable
        // sheet; `unread` keeps the fact that it was seen.
        out.image_path.clear();
        out.described_by.clear();
        out.unread = true;
        return "";
    }
    out.described_by = grid;
    return read_text(grid, stem + ".json", out);
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// True for a lower-case name of a sheet file: sheet.png, .json or .txt, or the same of
// sheet-K (K without a leading zero).
bool sheet_file_name(const std::string& lower) {
    const std::size_t dot = lower.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    const std::string ext = lower.substr(dot + 1);
    if (ext != "png" && ext != "json" && ext != "txt") {
        return false;
    }
    const std::string stem = lower.substr(0, dot);
    if (stem == "sheet") {
        return true;
    }
    // "sheet-" is six characters, so seven is the shortest with a digit: "sheet-0" passes,
    // "sheet-01" does not.
    if (stem.size() < 7 || stem.compare(0, 6, "sheet-") != 0 || (stem[6] == '0' && stem.size() > 7)) {
        return false;
    }
    for (std::size_t k = 6; k < stem.size(); ++k) {
        if (stem[k] < '0' || stem[k] > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

// Reads the single sheet alone and leaves sets to read_sheets. The caller has to look at
// image_path and `unread` as well as at the message.
std::string read_sheet_description(const std::string& dir, sheet_description& out) {
    return read_described(dir, "sheet", out);
}

// Chooses between the single sheet and a set, reads the descriptions, and for a set checks that
// they agree and together cover the sprite. `lines` gets notices that do not stop the reading; the
// returned message does. After a failure `out` may hold the sheets read so far.
std::string read_sheets(const std::string& dir, std::vector<sheet_description>& out, std::vector<std::string>& lines) {
    out.clear();
    // names of sheet files in another letter case are not read
    std::vector<std::string> other_case;
    if (DIR* folder = opendir(dir.c_str())) {
        while (const struct dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            const std::string lower = lower_ascii(name.c_str());
            if (lower != name && sheet_file_name(lower)) {
                other_case.push_back(name);
            }
        }
        closedir(folder);
        // Sorted because readdir gives names in no fixed order, and the notices should come out
        // the same each time.
        std::sort(other_case.begin(), other_case.end());
        for (const std::string& name : other_case) {
            lines.push_back(path_in(dir, name) + " is not read: frame names are in lower case (" +
                            lower_ascii(name.c_str()) + ")");
        }
    }
    // Any one of the three files counts, so that a description whose picture is missing is
    // reported instead of being passed over.
    auto any_of_stem = [&dir](const std::string& stem) {
        return exists(path_in(dir, stem + ".png")) || exists(path_in(dir, stem + ".json")) ||
               exists(path_in(dir, stem + ".txt"));
    };
    const bool set = any_of_stem("sheet-0");
    if (!set && any_of_stem("sheet-1")) {
        for (const char* ext : {".png", ".json", ".txt"}) {
            if (exists(path_in(dir, std::string("sheet-1") + ext))) {
                return path_in(dir, std::string("sheet-1") + ext) +
                       " is there without sheet-0.png: the set misses its first sheet";
            }
        }
    }
    if (!set) {
        sheet_description one;
        const std::string why = read_described(dir, "sheet", one);
        if (!why.empty()) {
            return why;
        }
        // An unread single sheet is handed on to the caller, where an unread sheet of a set is
        // refused further down. With neither picture nor description `out` stays empty, which is
        // no failure.
        if (!one.image_path.empty() || one.unread) {
            out.push_back(std::move(one));
        }
        return "";
    }
    if (exists(path_in(dir, "sheet.png"))) {
        return dir + " holds sheet.png and sheet-0.png ...: one sheet or one set is packed, move the other away";
    }
    // The set ends at the first number for which none of the three files exists. The checks after
    // the loop compare the number of sheets found with what the descriptions say.
    for (std::size_t k = 0; any_of_stem("sheet-" + std::to_string(k)); ++k) {
        const std::string stem = "sheet-" + std::to_string(k);
        if (!exists(path_in(dir, stem + ".png"))) {
            // One of the two is there, or the loop would have ended: the picture was just found
            // missing.
            const std::string by = exists(path_in(dir, stem + ".json")) ? stem + ".json" : stem + ".txt";
            std::string there;
            for (const std::string& name : other_case) {
                if (lower_ascii(name.c_str()) == stem + ".png") {
                    there = " (" + path_in(dir, name) + " is: sheet names are in lower case)";
                }
            }
            return path_in(dir, by) + " describes " + stem + ".png, which is not there" + there;
        }
        sheet_description sheet;
        const std::string why = read_described(dir, stem, sheet);
        if (!why.empty()) {
            return why;
        }
        if (sheet.unread) {
            return path_in(dir, stem + ".png") + " is not read: no " + stem + ".json or " + stem +
                   ".txt beside it says where its frames are";
        }
        for (sheet_cell& c : sheet.cells) {
            // add_set_cells uses this as an index into the vector of sheets, so it must equal the
            // place at which the sheet is pushed below.
            c.sheet = k;
        }
        out.push_back(std::move(sheet));
    }
    const std::string last = "sheet-" + std::to_string(out.size() - 1) + ".png";
    for (std::size_t k = 0; k < out.size(); ++k) {
        const sheet_description& sheet = out[k];
        for (const std::string& name : sheet.related) {
            // A related name has to be a plain file name in this folder; one with a '/' is refused
            // without looking for it.
            if (name.find('/') != std::string::npos || !exists(path_in(dir, name))) {
                return sheet.described_by + " names " + name.substr(0, 60) + ", which is not there";
            }
        }
        // A description that states no number of sheets has 0 here and is not checked. Otherwise
        // both the size of the set and the sheet's own place in it, counted from 0, must match.
        if (sheet.sheets != 0 && (sheet.sheets != static_cast<int64_t>(out.size()) ||
                                  sheet.sheet != static_cast<int64_t>(k))) {
            return sheet.described_by + " says it is sheet " + std::to_string(sheet.sheet) + " of " +
                   std::to_string(sheet.sheets) + ", and " + dir + " holds sheet-0.png ... " + last;
        }
    }
    // every frame of the sprite they describe on some sheet
    const sheet_description& first = out.front();
    for (const sheet_description& sheet : out) {
        // Compared where both sheets state their counts; a sheet that states none takes no part.
        if (sheet.count_known && first.count_known &&
            (sheet.directions != first.directions || sheet.frames_per_direction != first.frames_per_direction)) {
            return sheet.described_by + " says " + std::to_string(sheet.directions) +
                   (sheet.directions == 1 ? " direction of " : " directions of ") +
                   std::to_string(sheet.frames_per_direction) + " frames, and " + first.described_by + " " +
                   std::to_string(first.directions) + " of " + std::to_string(first.frames_per_direction);
        }
    }
    std::vector<bool> on_sheet;
    int64_t total = 0;
    if (first.count_known) {
        total = int64_t{first.directions} * first.frames_per_direction;  // both within 32 bits
    }
    const bool said = total > 0 && first.count_known;
    int64_t most = -1;
    for (const sheet_description& sheet : out) {
        for (const sheet_cell& c : sheet.cells) {
            most = std::max(most, c.number);
        }
    }
    // Without stated counts the sprite is taken to end at the highest frame described, so a gap
    // below it is still found, but frames missing after it cannot be.
    if (!said) {
        total = most + 1;
    }
    // The marks are sized by the frames described, not by the total stated: if the counts say
    // 1000000 frames and the highest is 9, ten marks are enough, and frame 10 is reported as
    // missing when 0 to 9 are there.
    const int64_t counted = std::min<int64_t>(total, most + 1);
    on_sheet.assign(static_cast<std::size_t>(std::max<int64_t>(counted, 0)), false);
    for (const sheet_description& sheet : out) {
        for (const sheet_cell& c : sheet.cells) {
            if (c.number < counted) {
                on_sheet[static_cast<std::size_t>(c.number)] = true;
            }
        }
    }
    for (int64_t n = 0; n < total; ++n) {
        if (n >= counted || !on_sheet[static_cast<std::size_t>(n)]) {
            return "frame " + std::to_string(n) + " is on no sheet of " + path_in(dir, "sheet-0.png") + " ... " + last +
                   " (their descriptions say " + std::to_string(first.directions) +
                   (first.directions == 1 ? " direction of " : " directions of ") +
                   std::to_string(first.frames_per_direction) +
                   (first.frames_per_direction == 1 ? " frame)" : " frames)");
        }
    }
    return "";
}

// Holds the cells against the real size of the picture, which the descriptions were not compared
// with. It has to pass before cut_sheet_cell, which reads the sheet without bounds checks.
std::string check_sheet_cells(const sheet_description& sheet, int64_t width, int64_t height) {
    for (const sheet_cell& c : sheet.cells) {
        // Subtracts instead of adding, and tests the start first so that the difference is not
        // negative. In a sheet 256 wide, a cell at 200 that is 64 wide fails, since 64 is more
        // than the 56 left.
        if (c.x > width || c.w > width - c.x || c.y > height || c.h > height - c.y) {
            return sheet.described_by + ": the cell of frame " + std::to_string(c.number) + " (" +
                   std::to_string(c.w) + " x " + std::to_string(c.h) + " at " + std::to_string(c.x) + "," +
                   std::to_string(c.y) + ") lies outside " + sheet.image_path + " (" + std::to_string(width) + " x " +
                   std::to_string(height) + ")";
        }
    }
    return "";
}

// Needs a cell that passed check_sheet_cells for this sheet. `out` must be another picture than
// `sheet`, whose size and pixels are still read after `out` has been changed.
void cut_sheet_cell(const picture& sheet, const sheet_cell& cell, picture& out) {
    out.width = static_cast<int>(cell.width);
    out.height = static_cast<int>(cell.height);
    out.alpha = sheet.alpha;
    const std::size_t count = static_cast<std::size_t>(cell.width) * static_cast<std::size_t>(cell.height);
    const bool trimmed = cell.w != cell.width || cell.h != cell.height;
    // an indexed sheet gives indices where the cell has a transparent entry for what the
    // trimming left out (an untrimmed cell needs none)
    int clear_entry = trimmed ? -1 : 0;
    for (std::size_t e = 0; trimmed && e < sheet.palette.size() && clear_entry < 0; ++e) {
        if (sheet.palette[e][3] == 0) {
            clear_entry = static_cast<int>(e);
        }
    }
    const bool indexed = !sheet.indices.empty() && clear_entry >= 0;
    out.palette = indexed ? sheet.palette : std::vector<std::array<uint8_t, 4>>{};
    out.indices.assign(indexed ? count : 0, static_cast<uint8_t>(clear_entry < 0 ? 0 : clear_entry));
    // Zero bytes are transparent pixels, so what the copy below does not reach is already right
    // for a trimmed cell.
    out.rgba.assign(count * 4, 0);
    if (trimmed) {
        out.alpha = true;  // what trimming left out is transparent, whatever the sheet says
    }
    const std::size_t sheet_width = static_cast<std::size_t>(sheet.width);
    // Copies row by row. For a sheet 128 wide, a cell at 32,0 and a place of 3,2 in a box 16 wide,
    // row 1 is read from 1 * 128 + 32 = 160 and written at (2 + 1) * 16 + 3 = 51. These are
    // pixels; the RGBA copy multiplies them by 4.
    for (int64_t y = 0; y < cell.h; ++y) {
        const std::size_t from = static_cast<std::size_t>(cell.y + y) * sheet_width + static_cast<std::size_t>(cell.x);
        const std::size_t to = static_cast<std::size_t>(cell.at_y + y) * static_cast<std::size_t>(cell.width) +
                               static_cast<std::size_t>(cell.at_x);
        const std::size_t n = static_cast<std::size_t>(cell.w);
        std::memcpy(out.rgba.data() + to * 4, sheet.rgba.data() + from * 4, n * 4);
        if (indexed) {
            std::memcpy(out.indices.data() + to, sheet.indices.data() + from, n);
        }
    }
}

// The sheet becomes a set of one, so its cells must carry the sheet index 0.
std::string add_sheet_cells(const sheet_description& sheet, std::vector<frame_source>& frames) {
    return add_set_cells({sheet}, frames);
}

// Merges the cells into `frames`, which must already be in ascending order of number. Frames 0 and
// 2 with cells 1 and 2 give 0, 1 and 2, where 2 keeps its files and gets the sheet as one more. A
// frame with several sources is not judged here.
std::string add_set_cells(const std::vector<sheet_description>& sheets, std::vector<frame_source>& frames) {
    std::vector<sheet_cell> cells;
    for (const sheet_description& sheet : sheets) {
        cells.insert(cells.end(), sheet.cells.begin(), sheet.cells.end());
    }
    // Sorting brings cells of the same number next to each other for the check below; being
    // stable, it keeps the order of the sheets, so the message names the earlier one first.
    std::stable_sort(cells.begin(), cells.end(),
                     [](const sheet_cell& a, const sheet_cell& b) { return a.number < b.number; });
    for (std::size_t k = 1; k < cells.size(); ++k) {
        if (cells[k].number == cells[k - 1].number) {
            const std::string& a = sheets[cells[k - 1].sheet].described_by;
            const std::string& b = sheets[cells[k].sheet].described_by;
            // This returns before anything is moved out of `frames`, which is therefore unchanged
            // when a frame is described twice.
            return a == b ? a + " describes frame " + std::to_string(cells[k].number) + " twice"
                          : a + " and " + b + " both describe frame " + std::to_string(cells[k].number);
        }
    }
    std::vector<frame_source> merged;
    merged.reserve(frames.size() + cells.size());
    std::size_t f = 0;
    for (const sheet_cell& cell : cells) {
        while (f < frames.size() && frames[f].number < cell.number) {
            merged.push_back(std::move(frames[f++]));
        }
        // The loop above stopped at a frame whose number is not below the cell's, so either it is
        // the same frame or the cell needs a new one.
        if (f == frames.size() || frames[f].number != cell.number) {
            merged.push_back(frame_source{cell.number, {}});
        } else {
            merged.push_back(std::move(frames[f++]));
        }
        merged.back().files.push_back(
            {sheets[cell.sheet].image_path + " (frame " + std::to_string(cell.number) + ")", frame_kind::sheet, cell});
    }
    // The frames numbered above the last cell, or all of them when there are no cells.
    while (f < frames.size()) {
        merged.push_back(std::move(frames[f++]));
    }
    frames = std::move(merged);
    return "";
}
