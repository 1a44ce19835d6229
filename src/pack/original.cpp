// The original of a packed sprite (--like): read through cellcut's own reader and box
// rules, into records of its own, so
// that its frames are placed exactly where cellcut placed them, and kept open: its blocks
// are read where they are needed, as cellcut reads them, a piece at a time and never the
// whole file; copied with every byte that follows them, or drawn into palette indices to
// be compared with the edited frames.
#include "pack.h"
#include "sprite_box.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include <sys/statvfs.h>

struct original_source {
    std::FILE* file = nullptr;
    dc6_file record;  // as the reader left it: the whole file when it is small
    std::mutex lock;  // the reader's record notes a change, and is one thread's at a time
    std::string failure;
    ~original_source() {
        if (file) {
            std::fclose(file);
        }
    }
};

namespace {

// Every line of a refusal, standard output's first, without the line breaks, one line
// each: what cellcut-pack says with its own name in front.
std::string refusal_lines_of(const refusal& why) {
    const refusal_lines said = refusal_text(why);
    std::string lines = said.out;
    if (!lines.empty() && lines.back() == '\n') {
        lines.pop_back();
    }
    for (const std::string& line : said.err) {
        lines += (lines.empty() ? "" : "\n") + line;
    }
    return lines;
}

constexpr int64_t block_header_size = 32;

int64_t data_length(const original_sprite& o, int32_t i) {
    const int32_t length = o.record.dc6blockheader[static_cast<std::size_t>(i)].length;
    return length > 0 ? length : 0;
}

int64_t block_start(const original_sprite& o, int32_t i) {
    return o.record.block_ptr[static_cast<std::size_t>(i)];
}

int64_t file_size(const original_sprite& o) {
    return o.record.size;
}

// The end of block i's data, or of the file where it ends first.
int64_t data_end(const original_sprite& o, int32_t i) {
    return std::min(block_start(o, i) + block_header_size + data_length(o, i), file_size(o));
}

// Where the bytes after block i's data end: at the next block that starts at or after the
// end of its data, else at the end of the file.
int64_t tail_end(const original_sprite& o, int32_t i) {
    const int64_t end = data_end(o, i);
    auto next = std::lower_bound(o.block_starts.begin(), o.block_starts.end(), end);
    return next != o.block_starts.end() && *next < file_size(o) ? *next : file_size(o);
}

bool read_from(original_source& s, int64_t offset, uint8_t* out, std::size_t count) {
    std::lock_guard<std::mutex> hold(s.lock);
    refusal why;
    if (read_file_bytes(s.file, s.record, offset, out, count, why)) {
        return true;
    }
    if (s.failure.empty()) {
        const std::string said = refusal_lines_of(why);
        s.failure = said.empty() ? s.record.name + ": the file changed while it was read" : said;
    }
    return false;
}

// Reads of the original from `base` on, as copied_bytes and the frame walk take them; a
// block copied keeps the file open until it is written.
frame_byte_reader reader_of(const original_sprite& o, int64_t base) {
    std::shared_ptr<original_source> from = o.source;
    return [from, base](int64_t at, unsigned char* out, std::size_t count) {
        return read_from(*from, base + at, out, count);
    };
}

}  // namespace

std::string read_original(const std::string& name, original_sprite& out) {
    out = original_sprite{};
    std::FILE* file = open_input_file(name.c_str());
    if (!file) {
        return "can't open the original " + name + " (" + std::strerror(errno) + ")";
    }
    auto source = std::make_shared<original_source>();
    source->file = file;
    source->record.name = name;
    refusal why;
    if (read_dc6_file(file, source->record, why) != 0 || !sprite_box(source->record, name, out.box, why)) {
        const std::string said = refusal_lines_of(why);
        return said.empty() ? name + " : cannot be read as a DC6 file" : said;
    }
    out.record = source->record;
    out.record.bytes = {};  // the headers only: the source keeps the bytes, and reads them
    out.record.whole = false;
    out.source = std::move(source);
    out.block_starts.assign(out.record.block_ptr.begin(), out.record.block_ptr.end());
    std::sort(out.block_starts.begin(), out.block_starts.end());
    return "";
}

bool read_original_bytes(const original_sprite& o, int64_t offset, uint8_t* out, std::size_t count) {
    return read_from(*o.source, offset, out, count);
}

std::string original_failure(const original_sprite& o) {
    if (!o.source) {
        return "";
    }
    std::lock_guard<std::mutex> hold(o.source->lock);
    return o.source->failure;
}

bool original_made_with_skill(const original_sprite& original, int64_t width, int64_t height) {
    dc6_file skill;
    struct frame_box box {};
    refusal unused;
    return skill_run_box(original.record, skill, box, unused) && box.width == width && box.height == height;
}

pixel_rect original_rect(const original_sprite& o, int32_t i) {
    const dc6_block_header& h = o.record.dc6blockheader[static_cast<std::size_t>(i)];
    return {int64_t{h.offset_x} - o.box.min_x, int64_t{h.offset_y} - h.height - o.box.min_y, h.width, h.height};
}

bool original_block_whole(const original_sprite& o, int32_t i) {
    return data_length(o, i) <= file_size(o) - block_start(o, i) - block_header_size;
}

bool same_as_original_data(const original_sprite& o, int32_t i, const uint8_t* data, std::size_t size) {
    if (!original_block_whole(o, i) || static_cast<int64_t>(size) != data_length(o, i)) {
        return false;
    }
    const int64_t start = block_start(o, i) + block_header_size;
    std::vector<uint8_t> piece(std::min(size, copy_piece_bytes));
    for (std::size_t at = 0; at < size;) {
        const std::size_t n = std::min(size - at, piece.size());
        if (!read_original_bytes(o, start + static_cast<int64_t>(at), piece.data(), n) ||
            std::memcmp(piece.data(), data + at, n) != 0) {
            return false;
        }
        at += n;
    }
    return true;
}

std::array<uint8_t, 3> original_terminator(const original_sprite& o, int32_t i) {
    std::array<uint8_t, 3> bytes{default_block_terminator[0], default_block_terminator[1],
                                 default_block_terminator[2]};
    const int64_t end = data_end(o, i);
    const int64_t there = std::min<int64_t>(tail_end(o, i) - end, 3);
    if (there > 0 && !read_original_bytes(o, end, bytes.data(), static_cast<std::size_t>(there))) {
        return {default_block_terminator[0], default_block_terminator[1], default_block_terminator[2]};
    }
    return bytes;
}

int64_t original_block_size(const original_sprite& o, int32_t i) {
    if (original_block_whole(o, i)) {
        return tail_end(o, i) - block_start(o, i);
    }
    return file_size(o) - block_start(o, i);
}

void copy_original_block(const original_sprite& o, int32_t i, dc6_blocks& blocks) {
    const int64_t start = block_start(o, i);
    if (original_block_whole(o, i)) {
        add_copied_block(blocks, {}, copied_bytes{reader_of(o, 0), start, tail_end(o, i) - start});
        return;
    }
    // Data cut short by the end of the file: cellcut draws the bytes there are, and so it
    // does from a block whose length is what the file holds of them.
    std::vector<uint8_t> head(static_cast<std::size_t>(block_header_size));
    const int64_t available = file_size(o) - start - block_header_size;
    if (!read_original_bytes(o, start, head.data(), head.size())) {
        head.assign(head.size(), 0);  // the run fails on the original's change
    }
    const uint32_t length = static_cast<uint32_t>(available);
    for (int k = 0; k < 4; ++k) {
        head[static_cast<std::size_t>(28 + k)] = static_cast<uint8_t>(length >> (8 * k));
    }
    add_copied_block(blocks, std::move(head),
                     copied_bytes{reader_of(o, 0), start + block_header_size, available});
}

void decode_original_frame(const original_sprite& o, int32_t i, indexed_frame& into) {
    into.width = o.box.width;
    into.height = o.box.height;
    const std::size_t count = static_cast<std::size_t>(into.width * into.height);
    into.index.assign(count, 0);
    into.drawn.assign(count, 0);
    const dc6_block_header& h = o.record.dc6blockheader[static_cast<std::size_t>(i)];
    const int64_t start = block_start(o, i) + block_header_size;
    // data that runs past the end of the file is drawn as far as the file goes, as
    // cellcut reads it; a read that fails (the original changed) draws nothing, and the
    // run fails on it
    const int64_t length = start < file_size(o) ? data_end(o, i) - start : 0;
    std::vector<unsigned char> data;
    if (!read_drawn_frame_data(reader_of(o, start), length, h.width, h.height, data)) {
        return;
    }
    const pixel_rect at = original_rect(o, i);
    decode_frame_indices(data.data(), data.size(), h.width, h.height, at.x, at.y, into);
}

bool packed_file_budget(const std::string& name, packed_budget& budget, std::string& why) {
    budget = packed_budget{};
    budget.cap = default_max_output;
    const char* setting = std::getenv("CELLCUT_MAX_OUTPUT");
    if (setting && *setting && !parse_size(setting, budget.cap)) {
        why = refusal_text(refusal{refusal_code::output_cap_unreadable, setting}).err.front();
        return false;
    }
    // Free space as the file system gives it to a user. Without it nothing can be said:
    // the writes say what fails.
    const std::size_t slash = name.rfind('/');
    budget.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    struct statvfs disk;
    if (statvfs(budget.folder.c_str(), &disk) == 0) {
        budget.unit = disk.f_frsize > 0 ? static_cast<int64_t>(disk.f_frsize) : 1;
        budget.free_space = disk.f_bavail > static_cast<uint64_t>(INT64_MAX / budget.unit)
                                ? INT64_MAX
                                : static_cast<int64_t>(disk.f_bavail) * budget.unit;
    }
    return true;
}

std::string packed_file_refusal(const std::string& name, int64_t bytes, const packed_budget& budget) {
    if (bytes > budget.cap) {
        return name + " would take " + std::to_string(bytes) + " bytes or more, more than the " +
               std::to_string(budget.cap) + " a run may write (CELLCUT_MAX_OUTPUT sets another cap)";
    }
    // the file rounded up to the file system's blocks
    const int64_t on_disk = bytes / budget.unit * budget.unit + (bytes % budget.unit != 0 ? budget.unit : 0);
    if (on_disk > budget.free_space) {
        return name + " needs " + std::to_string(on_disk) + " bytes of disk or more, more than the " +
               std::to_string(budget.free_space) + " free in the file system of " + budget.folder;
    }
    return "";
}
