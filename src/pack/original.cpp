// The original of a packed sprite (--like): read whole, through cellcut's own reader and
// box, so that its frames are placed exactly where cellcut placed them; its blocks copied
// as they are, or drawn into palette indices to be compared with the edited frames.
#include "pack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <sys/mman.h>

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

// Appends `size` bytes of the original from `start`, held where they are, and `after`.
void add_block_bytes(dc6_blocks& blocks, const original_sprite& o, int64_t start, int64_t size,
                     const std::array<uint8_t, 3>& after) {
    add_held_block(blocks, o.bytes.data() + start, static_cast<std::size_t>(size), after.data(), after.size());
}

// Files from this size on are given memory of their own from the system.
constexpr std::size_t large_file = std::size_t{4} << 20;

}  // namespace

void* allocate_file_memory(std::size_t size) {
    if (size < large_file) {
        void* p = std::malloc(size > 0 ? size : 1);
        if (!p) {
            throw std::bad_alloc();
        }
        return p;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        throw std::bad_alloc();
    }
#if defined(MADV_HUGEPAGE)
    madvise(p, size, MADV_HUGEPAGE);  // where the system does not, ordinary pages
#endif
    return p;
}

void free_file_memory(void* p, std::size_t size) {
    if (size < large_file) {
        std::free(p);
    } else {
        munmap(p, size);
    }
}

std::string read_original(const std::string& name, original_sprite& out) {
    out = original_sprite{};
    std::FILE* file = open_input_file(name.c_str());
    if (!file) {
        return "can't open the original " + name + " (" + std::strerror(errno) + ")";
    }
    reset_run();
    body.name = name;
    refusal why;
    bool failed = read_dc6_file(file, body, &why) != 0 || check_box(name, &why) != 0;
    if (!failed && body.whole) {
        out.bytes.assign(body.bytes.begin(), body.bytes.end());  // the reader has read it whole already
    } else if (!failed) {
        // the rest of a larger file, as it was when the reader measured it
        out.bytes.resize(static_cast<std::size_t>(body.size));
        failed = !read_file_bytes(file, body, 0, out.bytes.data(), out.bytes.size(), &why);
        if (failed && refusal_text(why).err.empty()) {
            why = refusal{refusal_code::failure, "can't read the original " + name + " whole"};
        }
    }
    std::fclose(file);
    out.record = body;
    out.box = frame_box;
    reset_run();
    if (failed) {
        const std::string said = refusal_lines_of(why);
        return said.empty() ? name + " : cannot be read as a DC6 file" : said;
    }
    out.block_starts.assign(out.record.block_ptr.begin(), out.record.block_ptr.end());
    std::sort(out.block_starts.begin(), out.block_starts.end());
    return "";
}

bool original_made_with_skill(const original_sprite& original, int64_t width, int64_t height) {
    reset_run();
    body = original.record;
    refusal unused;
    const bool made = read_skill_box(&unused) == 0 && frame_box.width == width && frame_box.height == height;
    reset_run();
    return made;
}

pixel_rect original_rect(const original_sprite& o, int32_t i) {
    const dc6_block_header& h = o.record.dc6blockheader[static_cast<std::size_t>(i)];
    return {int64_t{h.offset_x} - o.box.min_x, int64_t{h.offset_y} - h.height - o.box.min_y, h.width, h.height};
}

bool same_as_original_data(const original_sprite& o, int32_t i, const uint8_t* data, std::size_t size) {
    const int64_t start = int64_t{o.record.block_ptr[static_cast<std::size_t>(i)]} + block_header_size;
    return original_block_whole(o, i) && static_cast<int64_t>(size) == data_length(o, i) &&
           std::memcmp(o.bytes.data() + start, data, size) == 0;
}

bool original_block_whole(const original_sprite& o, int32_t i) {
    const int64_t start = o.record.block_ptr[static_cast<std::size_t>(i)];
    return data_length(o, i) <= static_cast<int64_t>(o.bytes.size()) - start - block_header_size;
}

std::array<uint8_t, 3> original_terminator(const original_sprite& o, int32_t i) {
    std::array<uint8_t, 3> bytes{default_block_terminator[0], default_block_terminator[1],
                                 default_block_terminator[2]};
    const int64_t end = o.record.block_ptr[static_cast<std::size_t>(i)] + block_header_size + data_length(o, i);
    // the bytes after the data, up to the next block or the end of the file
    auto next = std::lower_bound(o.block_starts.begin(), o.block_starts.end(), end);
    int64_t limit = static_cast<int64_t>(o.bytes.size());
    if (next != o.block_starts.end() && *next < limit) {
        limit = *next;
    }
    for (int64_t k = 0; k < 3 && end + k < limit; ++k) {
        bytes[static_cast<std::size_t>(k)] = o.bytes[static_cast<std::size_t>(end + k)];
    }
    return bytes;
}

void copy_original_block(const original_sprite& o, int32_t i, dc6_blocks& blocks) {
    const int64_t start = o.record.block_ptr[static_cast<std::size_t>(i)];
    const std::array<uint8_t, 3> after = original_terminator(o, i);
    if (original_block_whole(o, i)) {
        add_block_bytes(blocks, o, start, block_header_size + data_length(o, i), after);
        return;
    }
    // Data cut short by the end of the file: cellcut draws the bytes there are, and so it
    // does from a block whose length is what the file holds of them.
    const int64_t available = static_cast<int64_t>(o.bytes.size()) - start - block_header_size;
    std::vector<uint8_t> tail(o.bytes.begin() + start + 28, o.bytes.end());
    const uint32_t length = static_cast<uint32_t>(available);
    for (int k = 0; k < 4; ++k) {
        tail[static_cast<std::size_t>(k)] = static_cast<uint8_t>(length >> (8 * k));
    }
    tail.insert(tail.end(), after.begin(), after.end());
    add_held_block(blocks, o.bytes.data() + start, 28, tail.data(), tail.size());
}

void decode_original_frame(const original_sprite& o, int32_t i, indexed_frame& into) {
    into.width = o.box.width;
    into.height = o.box.height;
    const std::size_t count = static_cast<std::size_t>(into.width * into.height);
    into.index.assign(count, 0);
    into.drawn.assign(count, 0);
    const dc6_block_header& h = o.record.dc6blockheader[static_cast<std::size_t>(i)];
    const int64_t start = int64_t{o.record.block_ptr[static_cast<std::size_t>(i)]} + block_header_size;
    // data that runs past the end of the file is drawn as far as the file goes, and no
    // further than the frame can use, as cellcut reads it
    int64_t length = data_length(o, i);
    const int64_t available = static_cast<int64_t>(o.bytes.size()) - start;
    if (length > available) {
        length = available > 0 ? available : 0;
    }
    const int64_t bound = frame_data_bound(h.width, h.height);
    if (length > bound) {
        length = bound;
    }
    const pixel_rect at = original_rect(o, i);
    decode_frame_indices(o.bytes.data() + (length > 0 ? start : 0), static_cast<std::size_t>(length), h.width,
                         h.height, at.x, at.y, into);
}
