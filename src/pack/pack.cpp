// cellcut-pack's run: the palette, the original (--like), the frames of the folder, each
// read, turned into palette indices, placed and encoded on its own, on as many threads as
// there are jobs, and the DC6 file put together in the order of the frames and written
// whole at the end. Everything it says goes to standard error, in the order of the
// frames; a run that fails writes nothing.
#include "pack.h"

#include "whole_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

void say(const std::string& line) {
    std::fprintf(stderr, "cellcut-pack: %s\n", line.c_str());
}

// Says every line of a text.
void say_lines(const std::string& text) {
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) {
            end = text.size();
        }
        say(text.substr(from, end - from));
        from = end + 1;
    }
}

std::string number_text(int64_t n) {
    return std::to_string(n);
}

// The line for a frame whose colours were not all exact and opaque; "" when they were.
std::string colour_line(const std::string& path, const colour_report& r) {
    std::string line;
    if (r.nearest > 0) {
        line = number_text(r.nearest) + (r.nearest == 1 ? " pixel's colour is" : " pixels' colours are") +
               " not in the palette: the nearest entries taken";
    }
    const int64_t semi = r.semi_drawn + r.semi_clear;
    if (semi > 0) {
        line += (line.empty() ? "" : "; ") + number_text(semi) + " semi-transparent pixel" + (semi == 1 ? "" : "s") +
                ": " + number_text(r.semi_drawn) + " drawn (alpha 128 or more), " + number_text(r.semi_clear) +
                " transparent";
    }
    return line.empty() ? "" : path + ": " + line;
}

bool same_rect(const pixel_rect& a, const pixel_rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

bool fits_32(int64_t v) {
    return v >= INT32_MIN && v <= INT32_MAX;
}

std::string size_text(int64_t width, int64_t height) {
    return number_text(width) + " x " + number_text(height);
}

// What every frame is packed with: the options, the palette, the original and the box.
struct pack_plan {
    const pack_options* options;
    bool like;
    const original_sprite* original;
    const pack_palette* palette;
    colour_matcher* matcher;
    int64_t width;  // the box; 0 while the first frame has not given it (without --like)
    int64_t height;
    int64_t first_limit;  // the most pixels the first frame may have without --like
    int64_t min_x;  // the sprite coordinates of the box's top-left pixel
    int64_t min_y;
    std::vector<const frame_source*> source_of;  // by frame index; none: the original's frame
    const std::vector<picture>* sheets = nullptr;  // the sheets the cells are cut from
};

// What one thread keeps from one frame to the next.
struct frame_work {
    picture_reader reader;
    picture pic;
    indexed_frame frame;
    indexed_frame before;
    std::vector<indexed_frame> others;  // the other files of a frame there as several
    dc6_blocks blocks;  // its scratch space encodes the frame's block
};

// One frame packed: its block and header, what is said about it, and what the file's
// assembly needs to know of it.
struct packed_frame {
    std::string line;     // the lines said about it (key colour, colours, choice), "" for none
    std::string failure;  // the refusal that ends the run, "" when the frame is packed
    const frame_source* source = nullptr;  // none: the original's frame
    const frame_file_of* file = nullptr;   // the file of it packed
    bool kept = false;    // the original's block as it was
    bool empty = false;   // without --like, a frame of nothing drawn: placed at the end
    bool over_box = false;  // refused as larger than --like's box (its size in width, height)
    bool over_cap = false;  // the first frame refused as larger than the memory cap lets be packed
    pixel_rect drawn{0, 0, 0, 0};
    int64_t width = 0;    // the size of its picture
    int64_t height = 0;
    dc6_block_header header{};
    dc6_block block;      // dropped once written, but an empty frame's
    int64_t size = 0;     // its bytes in the file
};

// Takes the block just added to work.blocks into the frame.
void take_block(frame_work& work, packed_frame& out) {
    out.block = std::move(work.blocks.list.back());
    work.blocks.list.clear();
}

// Reads one file of frame i into `frame` as palette indices, the lines to say about it in
// `lines`. False when it cannot be packed (`out.failure` says why, and `out.file` names
// it).
bool read_frame_file(const pack_plan& plan, const frame_file_of& file, frame_work& work, indexed_frame& frame,
                     colour_report& report, std::string& lines, packed_frame& out) {
    out.file = &file;
    const int64_t limit = plan.width > 0 ? plan.width * plan.height : plan.first_limit;
    picture& pic = work.pic;
    picture_error read = picture_error::none;
    if (file.kind == frame_kind::sheet) {
        cut_sheet_cell((*plan.sheets)[file.cell.sheet], file.cell, pic);
        if (int64_t{pic.width} * pic.height > limit) {
            read = picture_error::too_large;
        }
    } else {
        read = read_picture(file.path, pic, limit, work.reader);
    }
    if (read == picture_error::too_large) {
        out.over_box = plan.like;
        out.over_cap = plan.width == 0 && int64_t{pic.width} * pic.height <= max_box_pixels;
        out.width = pic.width;
        out.height = pic.height;
        out.failure = file.path + ": " +
                      (plan.width > 0 ? "larger than the " + size_text(plan.width, plan.height) + " pixels of the frames"
                                      : "more than the " + number_text(max_box_pixels) +
                                            " pixels of the largest box cellcut converts");
        if (plan.like && pic.width > 0 && pic.height > 0) {
            out.failure += " (the box of " + plan.options->like + "; the picture is " + size_text(pic.width, pic.height) +
                           ")";
        }
        return false;
    }
    if (read != picture_error::none) {
        out.failure = file.path + ": " + picture_error_text(read);
        return false;
    }
    const int64_t width = plan.width > 0 ? plan.width : pic.width;
    const int64_t height = plan.width > 0 ? plan.height : pic.height;
    out.width = pic.width;
    out.height = pic.height;
    if (pic.width != width || pic.height != height || width <= 0 || height <= 0) {
        out.failure = file.path + " is " + size_text(pic.width, pic.height) + ", and the frames are " +
                      size_text(width, height) +
                      (plan.like ? " (the box of " + plan.options->like +
                                       "; were these converted from it, without -skill?)"
                                 : " (the first one's size)");
        return false;
    }
    lines.clear();
    if (!pic.alpha) {
        const int64_t keyed = apply_key_colour(pic, *plan.palette, plan.options->has_key, plan.options->key);
        const std::array<uint8_t, 3> key = plan.options->has_key ? plan.options->key : (*plan.palette)[0];
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02x%02x%02x", key[0], key[1], key[2]);
        lines = file.path + ": no alpha channel: the key colour " + hex +
                (plan.options->has_key ? " (--key)" : " (palette entry 0; --key RRGGBB for another)") + " made " +
                number_text(keyed) + (keyed == 1 ? " pixel" : " pixels") + " transparent";
    }
    index_picture(pic, *plan.matcher, frame, report);
    const std::string colours = colour_line(file.path, report);
    if (!colours.empty()) {
        lines += (lines.empty() ? "" : "\n") + colours;
    }
    return true;
}

// Reads frame i from its files into work.frame: the one file it has, or the one of its
// files chosen by what they show (choose_picture). False when the run must stop there.
bool read_frame(const pack_plan& plan, int64_t i, const frame_source& source, frame_work& work,
                colour_report& report, packed_frame& out) {
    if (!read_frame_file(plan, source.files[0], work, work.frame, report, out.line, out)) {
        return false;
    }
    const std::size_t count = source.files.size();
    if (count == 1) {
        return true;
    }
    if (work.others.size() < count - 1) {
        work.others.resize(count - 1);
    }
    std::vector<const indexed_frame*> pictures{&work.frame};
    std::vector<colour_report> reports{report};
    std::vector<std::string> lines{out.line};
    for (std::size_t k = 1; k < count; ++k) {
        colour_report r;
        std::string said;
        if (!read_frame_file(plan, source.files[k], work, work.others[k - 1], r, said, out)) {
            return false;
        }
        pictures.push_back(&work.others[k - 1]);
        reports.push_back(r);
        lines.push_back(said);
    }
    std::vector<bool> kept;
    for (const colour_report& r : reports) {
        kept.push_back(r.kept_indices);
    }
    const indexed_frame* original = nullptr;
    if (plan.like) {
        decode_original_frame(*plan.original, static_cast<int32_t>(i), work.before);
        original = &work.before;
    }
    const frame_choice choice = choose_picture(pictures, kept, original, *plan.palette);
    if (choice.chosen < 0) {
        const std::string both =
            source.files[static_cast<std::size_t>(choice.first)].path + " and " +
            source.files[static_cast<std::size_t>(choice.second)].path;
        out.file = &source.files[static_cast<std::size_t>(choice.first)];
        out.failure = plan.like ? both + " differ from each other and from frame " + number_text(i) + " of " +
                                      plan.options->like + ": keep the one to pack in the folder and move the other away"
                                : both + " are two different pictures of frame " + number_text(i) +
                                      ": keep the one to pack in the folder and move the other away";
        return false;
    }
    const std::size_t chosen = static_cast<std::size_t>(choice.chosen);
    out.file = &source.files[chosen];
    report = reports[chosen];
    out.line = lines[chosen];
    if (chosen > 0) {
        std::swap(work.frame, work.others[chosen - 1]);
    }
    if (choice.differed && choice.second >= 0) {
        const std::string taken = out.file->path + " taken for frame " + number_text(i) + ": it differs from " +
                                  plan.options->like + ", and " +
                                  source.files[static_cast<std::size_t>(choice.second)].path + " does not";
        out.line += (out.line.empty() ? "" : "\n") + taken;
    }
    return true;
}

// Packs frame i: reads its picture, turns it into palette indices, places and encodes
// it, or takes the original's block. Returns false when the run must stop there
// (`out.failure` says why). Touches nothing shared but the colour table's answers.
bool pack_frame(const pack_plan& plan, int64_t i, frame_work& work, packed_frame& out) {
    const int32_t i32 = static_cast<int32_t>(i);
    const std::size_t at = static_cast<std::size_t>(i);
    const original_sprite& original = *plan.original;
    const frame_source* source = plan.source_of[at];
    out.source = source;
    if (!source) {
        // not in the folder: the original's frame as it is
        out.header = original.record.dc6blockheader[at];
        copy_original_block(original, i32, work.blocks);
        take_block(work, out);
        out.kept = true;
        return true;
    }
    colour_report report;
    if (!read_frame(plan, i, *source, work, report, out)) {
        return false;
    }
    indexed_frame& frame = work.frame;
    const std::string& path = out.file->path;
    const pixel_rect drawn = drawn_bounds(frame);
    out.drawn = drawn;
    if (plan.like) {
        const pixel_rect was = original_rect(original, i32);
        const pixel_rect rect = like_rect(was, drawn);
        dc6_block_header h = original.record.dc6blockheader[at];
        if (!fits_32(rect.x + plan.min_x) || !fits_32(rect.y + rect.height + plan.min_y)) {
            out.failure = path + ": drawn where the offsets of a DC6 frame cannot reach";
            return false;
        }
        h.width = static_cast<int32_t>(rect.width);
        h.height = static_cast<int32_t>(rect.height);
        h.offset_x = static_cast<int32_t>(rect.x + plan.min_x);
        h.offset_y = static_cast<int32_t>(rect.y + rect.height + plan.min_y);
        if (!encode_frame_block(work.blocks, h, pixels_of(frame), rect, original_terminator(original, i32).data())) {
            out.failure = path + ": the frame's data is too long for a DC6 block";
            return false;
        }
        // A frame left as it was keeps its block, byte for byte. Most often its data is
        // the very data just encoded; else the two frames are compared pixel by pixel. A
        // frame drawn beyond its rectangle has changed.
        bool unchanged = false;
        if (same_rect(rect, was)) {
            const std::vector<uint8_t>& encoded = work.blocks.scratch;
            unchanged = same_as_original_data(original, i32, encoded.data() + 32, encoded.size() - 35);
            if (!unchanged) {
                decode_original_frame(original, i32, work.before);
                unchanged = same_picture(frame, work.before, report.kept_indices, *plan.palette);
            }
        }
        if (unchanged) {
            copy_original_block(original, i32, work.blocks);
            out.header = original.record.dc6blockheader[at];
            out.kept = true;
        } else {
            add_encoded_block(work.blocks);
            out.header = h;
        }
        take_block(work, out);
        return true;
    }
    dc6_block_header h{};
    if (drawn.width == 0) {
        // an empty frame: placed once every frame is known
        out.empty = true;
        h.width = h.height = 1;
        out.header = h;
        if (!add_frame_block(work.blocks, h, indexed_pixels{nullptr, nullptr, 0, 0}, {0, 0, 1, 1},
                             default_block_terminator)) {
            out.failure = path + ": the frame's data is too long for a DC6 block";
            return false;
        }
        take_block(work, out);
        return true;
    }
    const int64_t offset_x = drawn.x + plan.min_x;
    const int64_t offset_y = drawn.y + drawn.height + plan.min_y;
    if (!fits_32(offset_x) || !fits_32(offset_y)) {
        out.failure = "--origin " + number_text(plan.options->origin_x) + "," + number_text(plan.options->origin_y) +
                      " puts " + path + " further from the origin than a DC6 file can say";
        return false;
    }
    h.width = static_cast<int32_t>(drawn.width);
    h.height = static_cast<int32_t>(drawn.height);
    h.offset_x = static_cast<int32_t>(offset_x);
    h.offset_y = static_cast<int32_t>(offset_y);
    out.header = h;
    if (!add_frame_block(work.blocks, h, pixels_of(frame), drawn, default_block_terminator)) {
        out.failure = path + ": the frame's data is too long for a DC6 block";
        return false;
    }
    take_block(work, out);
    return true;
}

// The same, with a frame whose memory cannot be had (a picture of the largest box on
// every thread, a block's space) refused like any other frame.
bool pack_frame_or_refuse(const pack_plan& plan, int64_t i, frame_work& work, packed_frame& out) {
    try {
        return pack_frame(plan, i, work, out);
    } catch (const std::bad_alloc&) {
        const frame_source* source = plan.source_of[static_cast<std::size_t>(i)];
        const std::string name = out.file ? out.file->path : source ? source->files[0].path : "frame " + number_text(i);
        out.failure = name + ": not enough memory";
        return false;
    }
}

// The packed file, written while the frames are packed: the blocks in the order of the
// frames as they come, after room for the head (the file header and the pointer table,
// known only once every block is), which goes in last. A failure is kept to be said once
// every frame is packed and the file is known to be sound, as if it were written at the
// end; nothing more is written after one.
struct file_stream {
    whole_file file;
    int failed = 0;     // the errno value of the first failure
    int64_t at = 0;     // where the next block goes
    std::vector<int64_t> starts;  // where each block went
    file_stream() = default;
    file_stream(const file_stream&) = delete;
    file_stream& operator=(const file_stream&) = delete;
    // a run left early (memory that ran out) leaves nothing of the file
    ~file_stream() { abandon_whole_file(file); }
};

// Opens the file and leaves room for a head of `count` blocks. The hidden files of this
// name that killed runs left beside it (where files are written under a hidden name) are
// removed first.
void begin_stream(file_stream& stream, const std::string& name, int64_t count) {
    const std::size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    sweep_dead_partials(folder.c_str(), [&](const std::string& final_name) { return final_name == base; });
    stream.at = 24 + 4 * count;
    stream.starts.reserve(static_cast<std::size_t>(count));
    stream.failed = begin_whole_file(name.c_str(), stream.file);
    if (stream.failed == 0 && stream.at > INT32_MAX) {
        abandon_whole_file(stream.file);
        stream.failed = EFBIG;  // the head alone is past what a DC6 file's pointers reach
    }
    if (stream.failed == 0) {
        const std::vector<uint8_t> room(static_cast<std::size_t>(stream.at), 0);
        stream.failed = write_whole_file(stream.file, room.data(), room.size());
    }
}

// Appends a block, unless it would take the file past its budget (the run is then
// refused with `over`, the line of packed_file_refusal, and the file dropped).
void stream_block(file_stream& stream, const dc6_block& block, const packed_budget& budget, std::string& over) {
    stream.starts.push_back(stream.at);
    if (stream.failed != 0) {
        return;
    }
    stream.at += block_size(block);
    if (stream.at > INT32_MAX) {
        abandon_whole_file(stream.file);
        stream.failed = EFBIG;  // said as a file too large for its pointers, before this
        return;
    }
    over = packed_file_refusal(stream.file.name, stream.at, budget);
    if (!over.empty()) {
        abandon_whole_file(stream.file);
        stream.failed = EFBIG;
        return;
    }
    stream.failed = write_block(stream.file, block);
    if (stream.failed != 0) {
        abandon_whole_file(stream.file);
    }
}

// Writes bytes over what the file holds at `offset`; false (the file dropped, the reason
// kept) when they cannot be written.
bool stream_over(file_stream& stream, int64_t offset, const uint8_t* bytes, std::size_t size) {
    stream.failed = write_all(stream.file.fd, bytes, size, offset);
    if (stream.failed != 0) {
        abandon_whole_file(stream.file);
        return false;
    }
    return true;
}

int pack_sprite(const pack_options& options) {
    // The file is put in place by renaming it over the name: a device, a FIFO or a folder
    // of that name would be replaced, or the rename fail at the end of the work.
    struct stat there;
    if (stat(options.output.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) {
        say("can't write " + options.output +
            (S_ISDIR(there.st_mode) ? " (a folder has that name)" : " (something that is not a regular file has that name)"));
        return 1;
    }
    pack_palette palette{};
    std::string why = read_pack_palette(options.palette, palette);
    if (!why.empty()) {
        say(why);
        return 1;
    }
    colour_matcher matcher;
    if (!prepare_colour_matcher(palette, matcher)) {
        say("not enough memory for the table of colours");
        return 1;
    }
    const bool like = !options.like.empty();
    original_sprite original;
    if (like) {
        why = read_original(options.like, original);
        if (!why.empty()) {
            say_lines(why);
            return 1;
        }
    }
    std::vector<frame_source> frames;
    std::vector<std::string> folder_lines;
    why = gather_frames(options.dir, options.like, frames, folder_lines);
    if (!why.empty()) {
        say(why);
        return 1;
    }
    // A sheet in the folder, or a set of them: their cells are frames too, each read from
    // the picture of its sheet.
    std::vector<sheet_description> sheets;
    why = read_sheets(options.dir, sheets, folder_lines);
    if (!why.empty()) {
        say(why);
        return 1;
    }
    if (sheets.size() == 1 && sheets[0].unread) {
        folder_lines.push_back((!options.dir.empty() && options.dir.back() == '/' ? options.dir : options.dir + "/") +
                               "sheet.png is not read: no sheet.json or sheet.txt beside it says where its frames are");
        sheets.clear();
    }
    int64_t cap = 0;
    why = pack_memory_cap(cap);
    if (!why.empty()) {
        say(why);
        return 1;
    }
    // the sheets are held while the frames are packed: at most a fifth of the cap, their
    // pixels and their indices
    std::vector<picture> sheet_pictures(sheets.size());
    int64_t held = 0;
    for (std::size_t k = 0; k < sheets.size(); ++k) {
        const sheet_description& sheet = sheets[k];
        picture& sheet_picture = sheet_pictures[k];
        picture_reader reader;
        const int64_t most = cap / 5 - held;
        const picture_error read = read_picture(sheet.image_path, sheet_picture, most, reader);
        if (read == picture_error::too_large) {
            say(sheet.image_path + ": a sheet of " + size_text(sheet_picture.width, sheet_picture.height) +
                (k == 0 ? "" : ", with the sheets before it,") + " would take more than the " +
                number_text(cap / 5 * 5) + " bytes of memory a pack may hold (CELLCUT_MAX_OUTPUT sets another cap)");
            return 1;
        }
        if (read != picture_error::none) {
            say(sheet.image_path + ": " + picture_error_text(read));
            return 1;
        }
        why = check_sheet_cells(sheet, sheet_picture.width, sheet_picture.height);
        if (!why.empty()) {
            say(why);
            return 1;
        }
        held += int64_t{sheet_picture.width} * sheet_picture.height * 5;
    }
    if (!sheets.empty()) {
        why = add_set_cells(sheets, frames);
        if (!why.empty()) {
            say(why);
            return 1;
        }
        cap -= held;
    }
    if (frames.empty()) {
        say("no frames in " + options.dir +
            " (out-NNN.tga, .png, .bmp or .pcx, as cellcut names them, or sheet.png with sheet.json or sheet.txt, or "
            "sheet-0.png ... each with its own)");
        return 1;
    }
    for (const std::string& line : folder_lines) {
        say(line);
    }

    // How many frames the file gets, in how many directions.
    int64_t count = 0;
    int64_t directions = 1;
    int64_t origin_x = options.origin_x;
    int64_t origin_y = options.origin_y;
    std::string shape_line;  // what was taken for the shape, where nothing gave it
    if (like) {
        count = frame_count(original.record);
        if (frames.back().number >= count) {
            say(frames.back().files[0].path + " is frame " + number_text(frames.back().number) + ", and " + options.like +
                " has " + number_text(count) + (count == 1 ? " frame" : " frames") + ", numbered 0 to " +
                number_text(count - 1));
            return 1;
        }
    } else {
        for (std::size_t k = 0; k < frames.size(); ++k) {
            if (frames[k].number != static_cast<int64_t>(k)) {
                const int64_t missing = static_cast<int64_t>(k);
                say("frame " + number_text(missing) + " is missing (" + image_name(missing, "tga") + " or " +
                    image_name(missing, "png") + "): without --like the frames are numbered from " +
                    image_name(0, "tga") + " on, without a gap");
                return 1;
            }
        }
        count = static_cast<int64_t>(frames.size());
        directions = options.directions;
        // The shape an export wrote beside the frames, where no option gives another.
        sprite_shape_file shape;
        why = read_sprite_shape(options.dir, shape);
        if (!why.empty()) {
            say(why);
            return 1;
        }
        if (!shape.present && !sheets.empty() && sheets[0].shape_known) {
            const sheet_description& sheet = sheets[0];
            shape.present = true;
            shape.path = sheet.described_by;
            shape.directions = sheet.directions;
            shape.frames_per_direction = sheet.frames_per_direction;
            shape.origin_x = sheet.origin_x;
            shape.origin_y = sheet.origin_y;
        }
        if (shape.present) {
            if (!options.has_origin) {
                origin_x = shape.origin_x;
                origin_y = shape.origin_y;
            }
            if (!options.has_directions) {
                directions = shape.directions;
                const int64_t wanted = int64_t{shape.directions} * shape.frames_per_direction;
                if (wanted != count) {
                    say(shape.path + " says " + number_text(shape.directions) + " direction" +
                        (shape.directions == 1 ? "" : "s") + " of " + number_text(shape.frames_per_direction) +
                        (shape.frames_per_direction == 1 ? " frame" : " frames") + ", and " + options.dir + " holds " +
                        number_text(count) + (count == 1 ? " frame" : " frames") +
                        " (--directions N packs them in another shape)");
                    return 1;
                }
            }
        } else if (!options.has_origin || !options.has_directions) {
            std::string guessed;
            if (!options.has_origin) {
                guessed = "the origin is the box's corner (--origin X,Y for another)";
            }
            if (!options.has_directions) {
                guessed += std::string(guessed.empty() ? "" : " and ") + "the file has " +
                           (directions == 1 ? "one direction" : number_text(directions) + " directions") +
                           " (--directions N for more)";
            }
            // said with the summary: a refused run stays one line
            shape_line = "no --like and no sprite.txt in " + options.dir + ": " + guessed +
                         "; --like ORIGINAL.dc6 takes the shape from the original";
        }
        if (count % directions != 0) {
            say(number_text(count) + " frames do not split into " + number_text(directions) +
                " directions of equal length");
            return 1;
        }
    }

    // The box the frames are pictures of, and the sprite coordinates of its corner: the
    // original's, or the first frame's size with the corner --origin gives.
    pack_plan plan;
    plan.options = &options;
    plan.like = like;
    plan.original = &original;
    plan.palette = &palette;
    plan.matcher = &matcher;
    plan.width = like ? original.box.width : 0;
    plan.height = like ? original.box.height : 0;
    plan.min_x = like ? original.box.min_x : -origin_x;
    plan.min_y = like ? original.box.min_y : -origin_y;
    plan.source_of.assign(static_cast<std::size_t>(count), nullptr);
    for (const frame_source& f : frames) {
        plan.source_of[static_cast<std::size_t>(f.number)] = &f;
    }

    // The memory the frames take at once is capped: each thread holds a frame's work, and
    // no more threads pack at once than the cap has room for.
    plan.sheets = &sheet_pictures;
    int64_t most_files = 1;
    for (const frame_source& f : frames) {
        most_files = std::max<int64_t>(most_files, static_cast<int64_t>(f.files.size()));
    }
    const int64_t per_pixel = frame_work_bytes(1, most_files, like) - 18;
    plan.first_limit = std::min(max_box_pixels, cap < 18 ? 0 : (cap - 18) / per_pixel);
    auto say_over_cap = [&](int64_t width, int64_t height) {
        const int64_t bytes = frame_work_bytes(width * height, most_files, like);
        say(options.dir + ": a frame of " + size_text(width, height) + " would take " + number_text(bytes) +
            " bytes of memory to pack, more than the " + number_text(cap) +
            " a pack may hold (CELLCUT_MAX_OUTPUT sets another cap)");
    };
    int jobs = worker_count(max_pack_jobs);
    if (like) {
        jobs = jobs_within_cap(cap, frame_work_bytes(plan.width * plan.height, most_files, true), jobs);
        if (jobs == 0) {
            say_over_cap(plan.width, plan.height);
            return 1;
        }
    }
    // Each frame is packed on its own, on as many threads as there are jobs; what they say
    // is said, and the first refusal taken, in the order of the frames.
    std::vector<frame_work> work(static_cast<std::size_t>(jobs));
    for (frame_work& w : work) {
        w.reader.rgba_of_indexed = false;
    }
    std::vector<packed_frame> packed(static_cast<std::size_t>(count));
    // What the file takes at least: its head, the blocks copied from the original as they
    // are, and a block of no data for every other frame. Refused over the output budget
    // before anything is written, and at the cap while it is.
    packed_budget budget;
    if (!packed_file_budget(options.output, budget, why)) {
        say(why);
        return 1;
    }
    int64_t least = 24 + 4 * count;
    for (int64_t i = 0; i < count; ++i) {
        const bool copied = like && !plan.source_of[static_cast<std::size_t>(i)];
        least += copied ? original_block_size(original, static_cast<int32_t>(i)) : 35;
    }
    if (least > INT32_MAX) {
        say("the packed file would take " + number_text(least) +
            " bytes or more, larger than the 2 GB a DC6 file's pointers reach");
        return 1;
    }
    why = packed_file_refusal(options.output, least, budget);
    if (!why.empty()) {
        say(why);
        return 1;
    }
    std::string over_budget;
    file_stream stream;
    begin_stream(stream, options.output, count);
    // the frame refused, said once no thread is left to share the records with
    int64_t refused_at = -1;
    auto say_refusal_of = [&](int64_t i) {
        const packed_frame& f = packed[static_cast<std::size_t>(i)];
        abandon_whole_file(stream.file);
        if (f.over_cap) {
            say_over_cap(f.width, f.height);
            return;
        }
        if (f.over_box && original_made_with_skill(original, f.width, f.height)) {
            say(f.file->path + ": " + size_text(f.width, f.height) + " pixels, larger than the " +
                size_text(original.box.width, original.box.height) + " box of " + options.like +
                " (convert it without -skill to pack it back)");
            return;
        }
        say(f.failure);
    };
    auto pack_one = [&](int64_t i, int worker) {
        return pack_frame_or_refuse(plan, i, work[static_cast<std::size_t>(worker)],
                                    packed[static_cast<std::size_t>(i)]);
    };
    auto say_one = [&](int64_t i) {
        packed_frame& f = packed[static_cast<std::size_t>(i)];
        if (!f.failure.empty()) {
            refused_at = i;  // its refusal alone is said of it
            return;
        }
        if (!f.line.empty()) {
            say_lines(f.line);
        }
        stream_block(stream, f.block, budget, over_budget);
        f.size = block_size(f.block);
        if (!f.empty) {
            f.block = dc6_block{};  // in the file: the head needs no more than its size
        }
    };
    int64_t first = 0;
    if (!like) {
        // the first frame gives the box's size to the others
        pack_one(0, 0);
        say_one(0);
        if (refused_at >= 0) {
            say_refusal_of(refused_at);
            return 1;
        }
        plan.width = packed[0].width;
        plan.height = packed[0].height;
        first = 1;
        jobs = jobs_within_cap(cap, frame_work_bytes(plan.width * plan.height, most_files, false), jobs);
    }
    run_in_order(jobs, first, count, pack_one, say_one);
    if (refused_at >= 0) {
        say_refusal_of(refused_at);
        return 1;
    }

    std::vector<int64_t> sizes(static_cast<std::size_t>(count));
    std::vector<dc6_block_header> headers(static_cast<std::size_t>(count));
    // the corner of what the drawn frames span, in box pixels
    int64_t span_x = INT64_MAX;
    int64_t span_y = INT64_MAX;
    int64_t from_kind[5] = {};  // by frame_kind
    int64_t kept = 0;
    for (int64_t i = 0; i < count; ++i) {
        packed_frame& f = packed[static_cast<std::size_t>(i)];
        headers[static_cast<std::size_t>(i)] = f.header;
        sizes[static_cast<std::size_t>(i)] = f.size;
        if (f.file) {
            from_kind[static_cast<int>(f.file->kind)] += 1;
        }
        kept += f.kept;
        if (!like && !f.empty) {
            span_x = f.drawn.x < span_x ? f.drawn.x : span_x;
            span_y = f.drawn.y < span_y ? f.drawn.y : span_y;
        }
    }

    // An empty frame is a 1 x 1 transparent frame at the top-left corner of what the other
    // frames span, where it widens the box by nothing; at the origin when every frame is
    // empty.
    for (int64_t i = 0; i < count; ++i) {
        if (!packed[static_cast<std::size_t>(i)].empty) {
            continue;
        }
        const std::size_t k = static_cast<std::size_t>(i);
        dc6_block_header& h = headers[k];
        const bool alone = span_x == INT64_MAX;
        h.offset_x = static_cast<int32_t>(alone ? 0 : span_x + plan.min_x);
        h.offset_y = static_cast<int32_t>(alone ? 1 : span_y + 1 + plan.min_y);
        set_block_header(packed[k].block, h);
    }

    // the box cellcut gives the file written, by its own rules
    struct frame_box box {};
    common_box({{"body", &headers}}, box);
    if (!box_fits(box)) {
        say("the frames would span a box of " + size_text(box.width, box.height) +
            " pixels, too large for cellcut to convert");
        abandon_whole_file(stream.file);
        return 1;
    }
    if (like && (box.width != original.box.width || box.height != original.box.height ||
                 box.min_x != original.box.min_x || box.min_y != original.box.min_y)) {
        say("pixels drawn in the last column or line of the box make it " + size_text(box.width, box.height) +
            " (it was " + size_text(original.box.width, original.box.height) +
            "): cellcut will write larger images, the origin on the same pixel");
    }

    dc6_file_header header = new_dc6_header(static_cast<int32_t>(directions), static_cast<int32_t>(count / directions));
    if (like) {
        const dc6_file& o = original.record;
        header.version = o.version;
        header.unknown1 = o.unknown1;
        header.unknown2 = o.unknown2;
        for (int k = 0; k < 4; ++k) {
            header.termination[k] = static_cast<uint8_t>(o.termination[k]);
        }
        header.unknown3 = o.unknown3;
        header.blockcount = o.blockcount;
    }
    const std::string original_changed = like ? original_failure(original) : "";
    if (!original_changed.empty()) {
        abandon_whole_file(stream.file);
        say_lines(original_changed);
        return 1;
    }
    if (!over_budget.empty()) {
        say(over_budget);
        return 1;
    }
    std::vector<uint8_t> head;
    if (!dc6_file_head(header, sizes, head)) {
        say("the packed file would be larger than the 2 GB a DC6 file's pointers reach");
        abandon_whole_file(stream.file);
        return 1;
    }
    // the head, and the headers of the empty frames placed since their blocks were written
    bool whole = stream.failed == 0 && stream_over(stream, 0, head.data(), head.size());
    for (int64_t i = 0; whole && i < count; ++i) {
        const packed_frame& f = packed[static_cast<std::size_t>(i)];
        if (f.empty) {
            whole = stream_over(stream, stream.starts[static_cast<std::size_t>(i)], f.block.own.data(), 32);
        }
    }
    if (whole) {
        stream.failed = finish_whole_file(stream.file);  // a failed write has dropped the file already
    }
    if (stream.failed != 0) {
        say("can't write " + options.output + " (" + std::strerror(stream.failed) + ")");
        return 1;
    }

    if (!shape_line.empty()) {
        say(shape_line);
    }
    std::string summary = "wrote " + options.output + ": " + number_text(count) + " frame" + (count == 1 ? "" : "s");
    const int64_t per_direction = like ? original.record.blockcount : count / directions;
    const int64_t direction_count = like ? (original.record.unknown3 > 1 ? original.record.unknown3 : 1) : directions;
    summary += " (" + number_text(direction_count) + " direction" + (direction_count == 1 ? "" : "s") + " of " +
               number_text(per_direction) + "): " + number_text(from_kind[1]) + " from PNG files, " +
               number_text(from_kind[0]) + " from TGA files";
    if (from_kind[2] > 0) {
        summary += ", " + number_text(from_kind[2]) + " from BMP files";
    }
    if (from_kind[3] > 0) {
        summary += ", " + number_text(from_kind[3]) + " from PCX files";
    }
    if (from_kind[4] > 0) {
        summary += ", " + number_text(from_kind[4]) + " from the sheet";
    }
    if (like) {
        const int64_t from_original = count - from_kind[0] - from_kind[1] - from_kind[2] - from_kind[3] - from_kind[4];
        summary += ", " + number_text(from_original) + " from the original; " + number_text(kept) +
                   " as they were, " + number_text(count - kept) + " encoded anew";
        // which file each changed frame came from, the first few by name
        constexpr int64_t named_at_most = 8;
        std::string names;
        int64_t changed = 0;
        for (const packed_frame& f : packed) {
            if (f.file && !f.kept) {
                if (changed < named_at_most) {
                    const std::size_t slash = f.file->path.rfind('/');
                    names += (changed == 0 ? "" : ", ") +
                             (slash == std::string::npos ? f.file->path : f.file->path.substr(slash + 1));
                }
                ++changed;
            }
        }
        if (changed > 0) {
            summary += " (" + names +
                       (changed > named_at_most ? " and " + number_text(changed - named_at_most) + " more" : "") + ")";
        }
    }
    say(summary);
    return 0;
}

// Memory of a frame's size is allocated and freed frame after frame (a picture read
// alone, the space of a block); by default the C library would give it back to the
// system when freed and fault it in again for the next frame.
void keep_freed_memory() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

}  // namespace

int pack_main(int argc, char** argv) {
    // before anything is opened: a file the run opens must not become its standard error
    open_standard_descriptors();
    if (asks_for_version(argc, argv)) {
        return print_version("cellcut-pack");
    }
    pack_options options;
    std::string why;
    switch (parse_pack_options(argc, argv, options, why)) {
    case pack_command::help:
        print_pack_usage(stdout);
        return 0;
    case pack_command::refused:
        say(why);
        return 1;
    case pack_command::run:
        break;
    }
    keep_freed_memory();
    try {
        return pack_sprite(options);
    } catch (const std::bad_alloc&) {
        say("not enough memory");
        return 1;
    }
}
