// cellcut-export from start to end: the folder's frames read and checked, then the PNG
// frames, the sheet with its descriptions and the GIFs written, each whole. Every check
// that can refuse the folder comes before anything is written.
#include "export.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <malloc.h>
#include <sys/stat.h>

#include "cellcut.h"
#include "pack.h"
#include "picture.h"
#include "whole_file.h"

namespace {

const char* const me = "cellcut-export";

bool fail(const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", me, line.c_str());
    return false;
}

// The first error a write on standard output met (0: none), said at the end.
int output_error = 0;

void say(const std::string& line) {
    if (std::printf("%s\n", line.c_str()) < 0 || std::fflush(stdout) != 0) {
        output_error = output_error != 0 ? output_error : (errno != 0 ? errno : EIO);
    }
}

// The folder as the lines name it: as given, less trailing slashes.
std::string shown_folder(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

// A frame read: RGBA while its colours are more than a palette holds, else its indices
// into them alone.
struct frame_data {
    frame_file file;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    std::vector<uint8_t> indices;
    colour_set colours;
    picture_error error = picture_error::none;

    frame_pixels pixels() const {
        frame_pixels p;
        p.rgba = rgba.empty() ? nullptr : rgba.data();
        p.indices = indices.data();
        p.colours = &colours;
        return p;
    }
};

// The picture each thread reads its frames into, its memory kept from one to the next.
thread_local picture frame_read;

// Reads one frame of up to `max_pixels` pixels and keeps it the smaller way. A frame
// refused as too large keeps its size for the message.
picture_error read_frame(const std::string& path, frame_data& f, int64_t max_pixels) {
    picture& read = frame_read;
    const picture_error error = read_picture(path, read, max_pixels);
    f.width = read.width;
    f.height = read.height;
    if (error != picture_error::none) {
        return error;
    }
    const std::size_t pixels = static_cast<std::size_t>(read.width) * static_cast<std::size_t>(read.height);
    f.indices.resize(pixels);
    f.colours = picture_colours(read.rgba.data(), static_cast<int64_t>(pixels), f.indices.data());
    if (f.colours.many) {
        f.rgba.swap(read.rgba);
        f.indices = std::vector<uint8_t>();
    }
    return picture_error::none;
}

struct export_run {
    export_options options;
    int jobs = 1;
    std::string shown;  // the folder in lines and paths
    std::vector<frame_data> frames;
    int width = 0;
    int height = 0;
    sprite_shape shape;
    std::string frames_text;  // "5 frames of 5 x 4"
    int64_t cap = 0;          // of the frames held in memory, and of the sheet's pixels
    // with -pal, when every frame's colours are of the game palette: the palette, and for
    // each frame the game index of each of its colours
    bool game = false;
    game_palette palette{};
    std::vector<std::array<uint8_t, 256>> game_indices;
    // how the lines of palette indices are filtered, in the frames and the sheet
    index_filter filter = index_filter::paeth;
};

std::string path_of(const export_run& run, const std::string& name) {
    return run.shown + "/" + name;
}

std::string count_text(std::size_t count, int width, int height) {
    return std::to_string(count) + (count == 1 ? " frame of " : " frames of ") + std::to_string(width) + " x " +
           std::to_string(height);
}

// "1 row", "3 rows".
std::string counted(int64_t count, const char* thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// The line of a result that could not be written.
bool write_failed(const export_run& run, const std::string& what, int reason) {
    if (reason == EACCES || reason == EPERM || reason == EROFS) {
        return fail("cannot write in " + run.shown);
    }
    return fail("could not make " + what + " in " + run.shown + ": " + export_failure_text(reason));
}

// The export holds every frame in memory: no more than a run of cellcut may write, each
// frame counted as the 32-bit TGA it wrote, 18 + width x height x 4 bytes. The cap is
// CELLCUT_MAX_OUTPUT's, else default_max_output; false (said) when that is no size.
bool memory_cap(int64_t& cap) {
    cap = default_max_output;
    const char* setting = std::getenv("CELLCUT_MAX_OUTPUT");
    if (setting && *setting && !parse_size(setting, cap)) {
        return fail(refusal_text(refusal{refusal_code::output_cap_unreadable, setting}).err.front());
    }
    return true;
}

// The most pixels each of `count` frames may have under the cap.
int64_t most_frame_pixels(int64_t cap, int64_t count) {
    const int64_t each = cap / count;
    return each < 18 ? 0 : (each - 18) / 4;
}

bool over_memory_cap(const export_run& run, int width, int height, int64_t cap) {
    const int64_t count = static_cast<int64_t>(run.frames.size());
    const int64_t each = 18 + int64_t{width} * height * 4;
    const std::string bytes =
        each > INT64_MAX / count ? "more than " + std::to_string(INT64_MAX) : std::to_string(each * count);
    return fail(run.shown + ": " + count_text(run.frames.size(), width, height) + " would take " + bytes +
                " bytes of memory, more than the " + std::to_string(cap) +
                " an export may hold (CELLCUT_MAX_OUTPUT sets another cap)");
}

// The frames of the folder, by number, read and of one size.
bool read_frames(export_run& run) {
    struct stat info;
    if (stat(run.options.folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return fail(run.shown + " is not a folder");
    }
    frame_listing listing;
    const int listed = list_frames(run.options.folder, "tga", listing);
    if (listed != 0) {
        return fail("cannot enter " + run.shown);
    }
    if (!listing.not_frames.empty()) {
        std::vector<std::string> bad = listing.not_frames;
        std::sort(bad.begin(), bad.end());
        std::string more;
        if (bad.size() > 1) {
            more = " (and " + std::to_string(bad.size() - 1) + " more)";
        }
        return fail(path_of(run, bad.front()) + more +
                    ": not a frame name (out-NNN.tga, NNN the frame number in at least three digits); rename or "
                    "remove it");
    }
    if (listing.frames.empty()) {
        return fail("no frames (out-NNN.tga) in " + run.shown);
    }
    // the frames are exported without them; a refusal stays one line
    for (const std::string& name : listing.other_case) {
        fail(path_of(run, name) + " is not read: frame names are in lower case (" + lower_ascii(name.c_str()) + ")");
    }
    // a FIFO or a folder of a frame's name would hang or stop the export half-way
    for (const frame_file& f : listing.frames) {
        if (stat(path_of(run, f.name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return fail(path_of(run, f.name) + " is not a regular file");
        }
    }
    try {
        run.frames.resize(listing.frames.size());
    } catch (const std::bad_alloc&) {
        return fail("not enough memory for the frames of " + run.shown);
    }
    for (std::size_t k = 0; k < listing.frames.size(); ++k) {
        run.frames[k].file = listing.frames[k];
    }
    // The first frame sets the size of every other: a frame claiming more pixels than the
    // cap leaves each frame, or than the first (a few bytes of run-length TGA can claim a
    // whole box), is refused before anything is allocated for it.
    std::atomic<bool> stop{false};
    const auto read_one = [&](int64_t k, int64_t max_pixels) {
        frame_data& f = run.frames[static_cast<std::size_t>(k)];
        if (stop) {
            return;  // a frame already failed: the export ends with its line
        }
        try {
            f.error = read_frame(path_of(run, f.file.name), f, max_pixels);
        } catch (const std::bad_alloc&) {
            f.error = picture_error::no_memory;
        }
        if (f.error != picture_error::none) {
            stop = true;
        }
    };
    if (!memory_cap(run.cap)) {
        return false;
    }
    const int64_t cap = run.cap;
    read_one(0, std::min(max_box_pixels, most_frame_pixels(cap, static_cast<int64_t>(run.frames.size()))));
    const frame_data& first = run.frames.front();
    if (first.error == picture_error::too_large && first.width > 0 &&
        int64_t{first.width} * first.height <= max_box_pixels) {
        return over_memory_cap(run, first.width, first.height, cap);
    }
    const int64_t first_pixels = int64_t{first.width} * first.height;
    run_parallel(run.jobs, static_cast<int64_t>(run.frames.size()) - 1,
                 [&](int64_t k) { read_one(k + 1, first_pixels); });
    // the helpers' pictures went with their threads; this one's would stay while the
    // results are written
    frame_read = picture{};
    for (const frame_data& f : run.frames) {
        const bool larger = f.error == picture_error::too_large && &f != &first && f.width > 0 &&
                            int64_t{f.width} * f.height <= max_box_pixels;
        if (f.error == picture_error::not_a_regular_file) {
            return fail(path_of(run, f.file.name) + " is not a regular file");
        }
        if (f.error != picture_error::none && !larger) {
            return fail(path_of(run, f.file.name) + ": " + picture_error_text(f.error));
        }
    }
    run.width = first.width;
    run.height = first.height;
    for (const frame_data& f : run.frames) {
        if (f.width != run.width || f.height != run.height) {
            return fail("frames of different sizes in " + run.shown + ": " + first.file.name + " is " +
                        std::to_string(run.width) + " x " + std::to_string(run.height) + ", " + f.file.name + " is " +
                        std::to_string(f.width) + " x " + std::to_string(f.height));
        }
    }
    run.frames_text = count_text(run.frames.size(), run.width, run.height);
    return true;
}

bool read_shape(export_run& run) {
    if (run.options.like.empty()) {
        return true;
    }
    std::string error;
    if (!read_sprite_shape(run.options.like, run.width, run.height, run.shape, error)) {
        return fail(error);
    }
    const int64_t total = run.shape.directions * run.shape.frames_per_direction;
    for (const frame_data& f : run.frames) {
        if (f.file.number >= total) {
            return fail(path_of(run, f.file.name) + " is past the last frame of " + run.options.like + " (" +
                        std::to_string(run.shape.directions) +
                        (run.shape.directions == 1 ? " direction of " : " directions of ") +
                        std::to_string(run.shape.frames_per_direction) + " frames)");
        }
    }
    return true;
}

// The GIFs to write: one of every frame, or one per direction that has frames.
struct gif_target {
    std::string name;
    int64_t direction;  // -1: every frame
    std::vector<std::size_t> frames;
};

std::vector<gif_target> gif_targets(const export_run& run) {
    std::vector<gif_target> targets;
    if (!run.shape.known || run.shape.directions == 1) {
        gif_target all{"anim.gif", -1, {}};
        for (std::size_t k = 0; k < run.frames.size(); ++k) {
            all.frames.push_back(k);
        }
        targets.push_back(all);
        return targets;
    }
    for (std::size_t k = 0; k < run.frames.size(); ++k) {
        const int64_t direction = run.frames[k].file.number / run.shape.frames_per_direction;
        if (targets.empty() || targets.back().direction != direction) {
            targets.push_back({"anim-" + std::to_string(direction) + ".gif", direction, {}});
        }
        targets.back().frames.push_back(k);
    }
    return targets;
}

std::vector<int64_t> frame_numbers(const export_run& run) {
    std::vector<int64_t> numbers;
    for (const frame_data& f : run.frames) {
        numbers.push_back(f.file.number);
    }
    return numbers;
}

// A folder under a result's name would stop the export only after other results were
// in place.
bool nothing_in_the_way(const export_run& run, const std::vector<gif_target>& gifs) {
    std::vector<std::string> names;
    if (run.options.png) {
        for (const frame_data& f : run.frames) {
            names.push_back(image_name(f.file.number, "png"));
        }
    }
    if (run.options.sheet) {
        names.insert(names.end(), {"sheet.png", "sheet.txt"});
        if (run.options.json) {
            names.push_back("sheet.json");
        }
    }
    if (run.options.gif) {
        for (const gif_target& g : gifs) {
            names.push_back(g.name);
        }
    }
    if (run.shape.known) {
        names.push_back("sprite.txt");
    }
    if (run.options.palette_files) {
        names.insert(names.end(), {"palette.gpl", "palette.act"});
    }
    for (const std::string& name : names) {
        struct stat info;
        if (lstat(path_of(run, name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            return fail(path_of(run, name) + " is a folder, in the way of the result of that name");
        }
    }
    return true;
}

// The frames' colours in the game palette (-pal): a folder whose frames are all of it gets
// PNG frames indexed with it; any other keeps colours of its own, with a line that says so.
bool read_game_palette(export_run& run) {
    if (run.options.palette.empty()) {
        return true;
    }
    pack_palette colours;
    const std::string why = read_pack_palette(run.options.palette, colours);
    if (!why.empty()) {
        return fail(why);
    }
    for (int k = 0; k < 256; ++k) {
        for (int c = 0; c < 3; ++c) {
            run.palette.rgb[k][c] = colours[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)];
        }
    }
    run.game_indices.resize(run.frames.size());
    for (std::size_t k = 0; k < run.frames.size(); ++k) {
        if (!game_palette_indices(run.palette, run.frames[k].colours, run.game_indices[k].data())) {
            if (run.options.png) {
                std::fprintf(stderr, "%s: %s has colours that are not of the palette %s: the PNG frames keep colours "
                             "of their own\n", me, path_of(run, run.frames[k].file.name).c_str(),
                             run.options.palette.c_str());
            }
            run.game_indices.clear();
            return true;
        }
    }
    run.game = true;
    return true;
}

// One frame as a PNG file: indexed with the game palette, else in colours of its own.
int encode_frame(const export_run& run, std::size_t k, index_filter filter, std::vector<uint8_t>& bytes) {
    const frame_data& f = run.frames[k];
    if (!run.game) {
        return encode_png(f.pixels(), run.width, run.height, filter, bytes);
    }
    thread_local std::vector<uint8_t> indices;
    try {
        indices.resize(f.indices.size());
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    const std::array<uint8_t, 256>& game = run.game_indices[k];
    for (std::size_t p = 0; p < indices.size(); ++p) {
        indices[p] = game[f.indices[p]];
    }
    return encode_game_png(indices.data(), run.width, run.height, run.palette, bytes, filter);
}

// The filter of the run's palette indices: of no filter and Paeth, the one that makes the
// first frame of a palette the smaller file (no filter on a tie, the cheaper). The frames
// of a sprite are drawn alike, and one choice for all keeps the files the same at any
// thread count.
bool choose_filter(export_run& run) {
    for (std::size_t k = 0; k < run.frames.size(); ++k) {
        if (!run.game && run.frames[k].colours.many) {
            continue;  // RGBA: its lines get the best of the five filters each
        }
        std::vector<uint8_t> paeth, none;
        const int reason = encode_frame(run, k, index_filter::paeth, paeth);
        const int other = reason != 0 ? reason : encode_frame(run, k, index_filter::none, none);
        if (other != 0) {
            return write_failed(run, "the PNG frames", other);
        }
        run.filter = none.size() <= paeth.size() ? index_filter::none : index_filter::paeth;
        return true;
    }
    return true;
}

// The files a run keeps, said in one line for each reason: the first by name and how
// many more.
void say_kept(const export_run& run, const std::vector<std::pair<std::string, std::string>>& kept) {
    std::vector<std::string> reasons;
    for (const auto& [name, reason] : kept) {
        if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) {
            reasons.push_back(reason);
        }
    }
    for (const std::string& reason : reasons) {
        std::string first;
        std::size_t count = 0;
        for (const auto& [name, why] : kept) {
            if (why == reason) {
                first = count++ == 0 ? name : first;
            }
        }
        const std::string more = count > 1 ? " (and " + std::to_string(count - 1) + " more)" : "";
        std::fprintf(stderr, "%s: %s%s %s: kept (--force replaces %s)\n", me, path_of(run, first).c_str(),
                     more.c_str(), reason.c_str(), count > 1 ? "them" : "it");
    }
}

// The PNG frames: encoded and written into the run's hidden folder on every thread, then
// all named at once by this one.
bool write_pngs(const export_run& run, result_folder& dest) {
    std::vector<std::size_t> todo;
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> kept;
    for (std::size_t k = 0; k < run.frames.size(); ++k) {
        const std::string name = image_name(run.frames[k].file.number, "png");
        const std::string reason = kept_reason(dest, name);
        if (reason.empty()) {
            todo.push_back(k);
            names.push_back(name);
        } else {
            kept.emplace_back(name, reason);
        }
    }
    say_kept(run, kept);
    if (todo.empty()) {
        return true;
    }
    staged_set set;
    int reason = begin_staged_set(dest, names, set);
    if (reason != 0) {
        return write_failed(run, "the PNG frames", reason);
    }
    std::vector<int> reasons(todo.size(), 0);
    std::atomic<bool> stop{false};
    run_parallel(run.jobs, static_cast<int64_t>(todo.size()), [&](int64_t i) {
        if (stop) {
            return;  // a frame already failed: the set is abandoned
        }
        const std::size_t k = static_cast<std::size_t>(i);
        thread_local std::vector<uint8_t> bytes;
        int why = 0;
        try {
            why = encode_frame(run, todo[k], run.filter, bytes);
        } catch (const std::bad_alloc&) {
            why = ENOMEM;
        }
        why = why != 0 ? why : stage_file(set, k, bytes.data(), bytes.size());
        if (why != 0) {
            reasons[k] = why;
            stop = true;
        }
    });
    for (int why : reasons) {
        reason = reason != 0 ? reason : why;
    }
    if (reason == 0) {
        reason = finish_staged_set(dest, set);
    } else {
        abandon_staged_set(set);
    }
    if (reason != 0) {
        return write_failed(run, "the PNG frames", reason);
    }
    const std::string text = count_text(todo.size(), run.width, run.height);
    if (names.size() == 1) {
        say("written " + path_of(run, names.front()) + ": " + text);
    } else {
        say("written " + path_of(run, names.front()) + " ... " + names.back() + ": " + text);
    }
    return true;
}

// The sheet in the array format of before: one sheet of plain cells only.
bool array_layout(const export_run& run, const atlas_plan& plan, sheet_layout& layout) {
    if (plan.sheets.size() != 1 || plan.trimmed || plan.padding != 0 || plan.extrude != 0) {
        return fail("--json-array describes one sheet of plain cells: no --trim, --padding or --extrude, and a sheet "
                    "within --max-size");
    }
    layout.cell_width = plan.cell_width;
    layout.cell_height = plan.cell_height;
    layout.columns = plan.sheets[0].columns;
    layout.rows = plan.sheets[0].rows;
    for (const atlas_place& p : plan.places) {
        layout.places.push_back({p.x / run.width, p.y / run.height});
    }
    return true;
}

// The files of the sprite's shape and its palette, beside the frames.
bool write_small_files(const export_run& run, result_folder& dest) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    if (run.shape.known) {
        const std::string text = "directions=" + std::to_string(run.shape.directions) +
                                 "\nframes_per_direction=" + std::to_string(run.shape.frames_per_direction) +
                                 "\norigin_x=" + std::to_string(run.shape.origin_x) +
                                 "\norigin_y=" + std::to_string(run.shape.origin_y) + "\n";
        files.emplace_back("sprite.txt", std::vector<uint8_t>(text.begin(), text.end()));
    }
    if (run.options.palette_files) {
        std::string name = run.options.palette;
        const std::size_t slash = name.rfind('/');
        name = slash == std::string::npos ? name : name.substr(slash + 1);
        // the name is one line of the GIMP file
        std::replace_if(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '_');
        const std::string gpl = palette_gpl(run.palette, name);
        files.emplace_back("palette.gpl", std::vector<uint8_t>(gpl.begin(), gpl.end()));
        files.emplace_back("palette.act", palette_act(run.palette));
    }
    int palettes = 0;
    for (const auto& [name, bytes] : files) {
        const int reason = put_export_file(dest, name, bytes.data(), bytes.size());
        if (reason == export_file_kept) {
            continue;
        }
        if (reason != 0) {
            return write_failed(run, name, reason);
        }
        palettes += name.rfind("palette.", 0) == 0 ? 1 : 0;
    }
    if (palettes == 2) {
        std::fprintf(stderr, "%s: %s and palette.act hold the palette %s\n", me, path_of(run, "palette.gpl").c_str(),
                     run.options.palette.c_str());
    }
    return true;
}

// The bytes of the frames held in memory while the sheet is made.
int64_t held_bytes(const export_run& run) {
    int64_t held = 0;
    for (const frame_data& f : run.frames) {
        held += static_cast<int64_t>(f.rgba.size() + f.indices.size());
    }
    return held;
}

// The bytes of a file this run has just written.
bool read_back(const std::string& path, std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return false;
    }
    char block[65536];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        bytes.append(block, got);
    }
    const bool read = !std::ferror(file);
    std::fclose(file);
    return read;
}

// Every file of the atlas passes here once it has its name: the sheets, their
// descriptions, sheet.tres and preview.html go into the folder's record.
bool atlas_file_written(const export_run& run, result_folder& dest, const std::string& name) {
    const int reason = note_export_file(dest, name);
    return reason == 0 || write_failed(run, written_record_name, reason);
}

// sheet.tres or preview.html, whole, under its name, and recorded.
bool put_atlas_file(const export_run& run, result_folder& dest, const std::string& name, const std::string& bytes) {
    const int why = put_export_file(dest, name, bytes.data(), bytes.size());
    return why == 0 || why == export_file_kept || write_failed(run, name, why);
}

// The names of every file the atlas of `plan` writes.
std::vector<std::string> atlas_names(const export_run& run, const atlas_plan& plan) {
    std::vector<std::string> names;
    for (std::size_t k = 0; k < plan.sheets.size(); ++k) {
        names.push_back(atlas_sheet_name(plan, k, "png"));
        names.push_back(atlas_sheet_name(plan, k, "txt"));
        if (run.options.json || run.options.json_array) {
            names.push_back(atlas_sheet_name(plan, k, "json"));
        }
    }
    if (run.options.godot) {
        names.push_back("sheet.tres");
    }
    if (run.options.html) {
        names.push_back("preview.html");
    }
    return names;
}

bool write_sheet_files(const export_run& run, atlas_plan& plan, result_folder& dest) {
    // the sheets and their descriptions go together: one of them kept keeps them all
    for (const std::string& name : atlas_names(run, plan)) {
        const std::string reason = kept_reason(dest, name);
        if (!reason.empty()) {
            std::fprintf(stderr, "%s: %s %s: kept, and no new sheet written beside it (--force replaces it)\n", me,
                         path_of(run, name).c_str(), reason.c_str());
            return true;
        }
    }
    const std::vector<int64_t> numbers = frame_numbers(run);
    const std::string sprite = run.options.name.empty() ? default_sprite_name(run.options.folder) : run.options.name;
    sheet_layout array;
    if (run.options.json_array && !array_layout(run, plan, array)) {
        return false;
    }
    std::vector<frame_pixels> pixels;
    for (const frame_data& f : run.frames) {
        pixels.push_back(f.pixels());
    }
    // Each sheet's descriptions go in place once the sheet is written and before it is
    // named: a sheet beside them always has its sizes there, and a sheet that cannot be
    // written leaves the old descriptions with the old sheet.
    const auto describe = [&](std::size_t k) {
        std::vector<atlas_file> files{{atlas_sheet_name(plan, k, "txt"), atlas_text(plan, k, numbers, run.shape)}};
        if (run.options.json) {
            files.push_back({atlas_sheet_name(plan, k, "json"),
                             atlas_json(plan, k, numbers, run.shape, sprite, run.options.delay)});
        } else if (run.options.json_array) {
            std::vector<std::string> names;
            for (const frame_data& f : run.frames) {
                names.push_back(f.file.name);
            }
            files.push_back({"sheet.json", sheet_json(array, names, run.shape, plan.sheets[k].indexed)});
        }
        return files;
    };
    std::string failed;
    // the frames are held beside the sheet's work, within the one cap
    const int reason = write_atlas_sheets(run.shown + "/", plan, pixels, run.jobs, describe, failed,
                                          std::max<int64_t>(0, run.cap - held_bytes(run)), run.filter);
    if (reason != 0) {
        return write_failed(run, failed, reason);
    }
    for (std::size_t k = 0; k < plan.sheets.size(); ++k) {
        if (!atlas_file_written(run, dest, atlas_sheet_name(plan, k, "png")) ||
            !atlas_file_written(run, dest, atlas_sheet_name(plan, k, "txt")) ||
            ((run.options.json || run.options.json_array) &&
             !atlas_file_written(run, dest, atlas_sheet_name(plan, k, "json")))) {
            return false;
        }
    }
    for (std::size_t k = 0; k < plan.sheets.size(); ++k) {
        const atlas_sheet& sheet = plan.sheets[k];
        const std::string what =
            plan.sheets.size() == 1 ? run.frames_text : count_text(sheet.frames.size(), run.width, run.height);
        if (plan.trimmed) {
            say("written " + path_of(run, atlas_sheet_name(plan, k, "png")) + ": " + what + ", trimmed, on " +
                std::to_string(sheet.width) + " x " + std::to_string(sheet.height) + " (see " +
                atlas_sheet_name(plan, k, run.options.json || run.options.json_array ? "json" : "txt") + ")");
        } else {
            say("written " + path_of(run, atlas_sheet_name(plan, k, "png")) + ": " + what + " in " +
                counted(sheet.columns, "column") + ", " + counted(sheet.rows, "row") + " (see " +
                atlas_sheet_name(plan, k, "txt") + ")");
        }
        if (run.options.json || run.options.json_array) {
            say("written " + path_of(run, atlas_sheet_name(plan, k, "json")) + ": the atlas of " +
                atlas_sheet_name(plan, k, "png"));
        }
    }
    if (run.options.godot) {
        const std::string text = atlas_godot(plan, numbers, run.shape, sprite, run.options.delay);
        if (!put_atlas_file(run, dest, "sheet.tres", text)) {
            return false;
        }
        say("written " + path_of(run, "sheet.tres") + ": Godot's SpriteFrames of " +
            (plan.sheets.size() == 1 ? std::string("sheet.png") : "sheet-0.png ... " +
                                                                     atlas_sheet_name(plan, plan.sheets.size() - 1, "png")));
    }
    if (run.options.html) {
        std::vector<std::string> pngs(plan.sheets.size());
        for (std::size_t k = 0; k < plan.sheets.size(); ++k) {
            if (!read_back(path_of(run, atlas_sheet_name(plan, k, "png")), pngs[k])) {
                return fail("cannot read back " + path_of(run, atlas_sheet_name(plan, k, "png")) + " for preview.html");
            }
        }
        const std::string page = atlas_preview(plan, numbers, run.shape, sprite, run.options.delay, pngs);
        if (!put_atlas_file(run, dest, "preview.html", page)) {
            return false;
        }
        say("written " + path_of(run, "preview.html") + ": the sheet played by direction");
    }
    return true;
}

// The files of an earlier atlas that this one does not replace (sheet.png beside
// sheet-0.png ..., or sheet-K.png past this atlas's last sheet): one line names them, so
// that nobody loads an old atlas for the new one. Nothing is removed.
void say_earlier_atlas(const export_run& run, const atlas_plan& plan) {
    std::vector<std::string> names;
    const auto present = [&](const std::string& name) {
        struct stat info;
        return lstat(path_of(run, name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
    };
    for (const char* extension : {"png", "json", "txt"}) {
        const std::string one = std::string("sheet.") + extension;
        if (plan.sheets.size() > 1 && present(one)) {
            names.push_back(path_of(run, one));
        }
        // sheet-K past this atlas's, up to the first that is not there
        for (std::size_t k = plan.sheets.size() > 1 ? plan.sheets.size() : 0;; ++k) {
            const std::string name = "sheet-" + std::to_string(k) + "." + extension;
            if (!present(name)) {
                break;
            }
            names.push_back(path_of(run, name));
        }
    }
    if (names.empty()) {
        return;
    }
    std::string line = names[0];
    for (std::size_t k = 1; k < names.size(); ++k) {
        line += ", " + names[k];
    }
    fail(line + (names.size() == 1 ? " is" : " are") + " left from an earlier export: this atlas is " +
         (plan.sheets.size() == 1 ? std::string("sheet.png")
                                  : "sheet-0.png ... " + atlas_sheet_name(plan, plan.sheets.size() - 1, "png")));
}

// A folder under the name of a file of the atlas would stop the export half-way.
bool atlas_in_the_way(const export_run& run, const atlas_plan& plan) {
    std::vector<std::string> names{"sheet.tres", "preview.html"};
    for (std::size_t k = 0; k < plan.sheets.size(); ++k) {
        for (const char* extension : {"png", "txt", "json"}) {
            names.push_back(atlas_sheet_name(plan, k, extension));
        }
    }
    for (const std::string& name : names) {
        struct stat info;
        if (lstat(path_of(run, name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            return fail(path_of(run, name) + " is a folder, in the way of the result of that name");
        }
    }
    return true;
}

bool write_gifs(const export_run& run, const std::vector<gif_target>& targets, result_folder& dest) {
    if (run.shape.known && run.shape.directions > 1 && static_cast<int64_t>(targets.size()) < run.shape.directions) {
        // the directions without a frame, the first few of them by number
        const int64_t missing = run.shape.directions - static_cast<int64_t>(targets.size());
        constexpr int64_t most_named = 8;
        std::string named;
        std::size_t t = 0;
        int64_t count = 0;
        for (int64_t d = 0; d < run.shape.directions && count < most_named; ++d) {
            if (t < targets.size() && targets[t].direction == d) {
                ++t;
            } else {
                named += (count++ == 0 ? "" : ", ") + std::to_string(d);
            }
        }
        if (missing > most_named) {
            named += " and " + std::to_string(missing - most_named) + " more";
        }
        std::fprintf(stderr, "%s: no frames of direction%s %s in %s: no GIF for %s\n", me, missing == 1 ? "" : "s",
                     named.c_str(), run.shown.c_str(), missing == 1 ? "it" : "them");
    }
    for (const gif_target& target : targets) {
        if (!may_replace(dest, target.name)) {
            continue;
        }
        std::vector<frame_pixels> frames;
        for (std::size_t k : target.frames) {
            frames.push_back(run.frames[k].pixels());
        }
        const int reason = write_gif(path_of(run, target.name).c_str(), run.width, run.height, frames,
                                     run.options.delay, run.jobs);
        if (reason != 0) {
            return write_failed(run, target.name, reason);
        }
        const int noted = note_export_file(dest, target.name);
        if (noted != 0) {
            return write_failed(run, written_record_name, noted);
        }
        std::string what = count_text(frames.size(), run.width, run.height);
        if (target.direction >= 0) {
            what = "direction " + std::to_string(target.direction) + ", " + what;
        }
        say("written " + path_of(run, target.name) + ": " + what + ", " + std::to_string(run.options.delay) +
            "/100 s each, looping");
    }
    return true;
}

bool export_folder(export_run& run) {
    if (!read_frames(run) || !read_shape(run) || !read_game_palette(run) ||
        ((run.options.png || run.options.sheet) && !choose_filter(run))) {
        return false;
    }
    const std::vector<gif_target> gifs = gif_targets(run);
    if (!nothing_in_the_way(run, gifs)) {
        return false;
    }
    sheet_layout layout;
    atlas_plan plan;
    if (run.options.sheet) {
        layout = lay_out_sheet(frame_numbers(run), run.width, run.height, run.options.columns, run.shape);
        if (!sheet_fits(layout)) {
            return fail("sheet.png would be " + std::to_string(layout.columns) + " x " +
                        std::to_string(layout.rows) + " cells of " + std::to_string(run.width) + " x " +
                        std::to_string(run.height) + ", more than a PNG file holds (" + std::to_string(max_png_side) +
                        " pixels a side)");
        }
        // Every cell is composed, filtered and deflated, drawn or not: a grid that --like or
        // COLUMNS makes far larger than the frames would take hours. One of up to twice the
        // frames' cells (a square grid's, or rows of COLUMNS) is the frames' own cost;
        // beyond that its pixels, counted as the frames are (4 bytes each), are held to
        // the frames' cap.
        const int64_t cells = layout.columns * layout.rows;
        const int64_t cell_bytes = int64_t{run.width} * run.height * 4;
        if (cells > 2 * static_cast<int64_t>(run.frames.size()) && cells > run.cap / cell_bytes) {
            return fail("sheet.png would be " + std::to_string(layout.columns) + " x " +
                        std::to_string(layout.rows) + " cells of " + std::to_string(run.width) + " x " +
                        std::to_string(run.height) + ", more than the " + std::to_string(run.cap) +
                        " bytes of pixels an export may make (CELLCUT_MAX_OUTPUT sets another cap)");
        }
        std::vector<frame_pixels> pixels;
        for (const frame_data& f : run.frames) {
            pixels.push_back(f.pixels());
        }
        std::string error;
        if (!plan_atlas(layout, pixels, frame_numbers(run), run.shape, run.options, plan, error)) {
            return fail(error);
        }
        // A sheet is composed whole before it is written, beside the frames: as for the
        // cells above, one of up to twice the frames' pixels is their own cost, a larger one
        // is held to what the cap leaves beside them. Its lines are made a band at a time
        // within what is left then (no sheet is wider than --max-size).
        const int64_t frame_bytes = cell_bytes * static_cast<int64_t>(run.frames.size());
        const int64_t room = std::max<int64_t>(0, run.cap - held_bytes(run));
        if (atlas_memory(plan) > 2 * frame_bytes && atlas_memory(plan) > room) {
            return fail("a sheet of " + std::to_string(atlas_memory(plan) / 4) + " pixels would take " +
                        std::to_string(atlas_memory(plan)) + " bytes of memory, more than the " +
                        std::to_string(room) + " an export may hold beside its frames (CELLCUT_MAX_OUTPUT sets " +
                        "another cap)");
        }
        sheet_layout array;
        if ((run.options.json_array && !array_layout(run, plan, array)) || !atlas_in_the_way(run, plan)) {
            return false;
        }
    }
    result_folder dest;
    const int reason = open_export_folder(run.options.folder, run.shown, run.options.force, dest);
    if (reason != 0) {
        return write_failed(run, written_record_name, reason);
    }
    if (!(!run.options.png || write_pngs(run, dest)) || !write_small_files(run, dest) ||
        !(!run.options.sheet || write_sheet_files(run, plan, dest))) {
        return false;
    }
    if (run.options.sheet) {
        say_earlier_atlas(run, plan);
    }
    return !run.options.gif || write_gifs(run, gifs, dest);
}

}  // namespace

namespace {

// The options that shape a sheet, given for a run that makes none: one line names them.
void say_unused_sheet_options(const export_options& options) {
    if (options.sheet) {
        return;
    }
    std::vector<std::string> given;
    if (options.trim) {
        given.push_back("--trim");
    }
    if (options.padding != 0) {
        given.push_back("--padding");
    }
    if (options.extrude != 0) {
        given.push_back("--extrude");
    }
    if (options.max_size != export_options{}.max_size) {
        given.push_back("--max-size");
    }
    if (given.empty()) {
        return;
    }
    std::string names = given[0];
    for (std::size_t k = 1; k < given.size(); ++k) {
        names += (k + 1 == given.size() ? " and " : ", ") + given[k];
    }
    std::fprintf(stderr, "%s: %s shape%s a sheet, and this run makes none (--sheet asks for one)\n", me,
                 names.c_str(), given.size() == 1 ? "s" : "");
}

}  // namespace

int export_main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Every frame's encoders take and give back the same large buffers: kept for reuse
    // instead of being mapped and unmapped each time, a page fault for every page.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
    // a closed descriptor 0, 1 or 2 would be taken by the first file opened, and the
    // lines meant for standard output written into a result
    open_standard_descriptors();
    // before any file is written: the handler that removes the PNG frames not yet named
    prepare_export_signals();
    output_error = 0;
    if (asks_for_version(argc, argv)) {
        return print_version("cellcut-export");
    }
    export_run run;
    std::string error;
    switch (parse_export_options(argc, argv, run.options, error)) {
    case export_parse::help:
        std::fputs(export_usage(), stdout);
        return 0;
    case export_parse::usage_error:
        // one line, as every line the program says
        fail(error + " (cellcut-export --help shows the usage)");
        return 1;
    case export_parse::go_on:
        break;
    }
    say_unused_sheet_options(run.options);
    run.jobs = worker_count(max_export_jobs);
    run.shown = shown_folder(run.options.folder);
    int status = 1;
    try {
        status = export_folder(run) ? 0 : 1;
    } catch (const std::bad_alloc&) {
        fail("not enough memory to export " + run.shown);
    }
    if (output_error != 0 || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // the results are there, but whoever reads these lines did not get them all
        fail(std::string("standard output: ") + std::strerror(output_error != 0 ? output_error : EIO));
        status = 1;
    }
    return status;
}
