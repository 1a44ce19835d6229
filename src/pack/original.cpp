// The original of a packed sprite (--like): read whole, through cellcut's own reader and
// box, so that its frames are placed exactly where cellcut placed them; its blocks copied
// as they are, or drawn into palette indices to be compared with the edited frames.
#include "pack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Runs `work` with standard output and standard error going to files of their own, and
// returns what it printed there, standard output first: the reader's lines about a
// damaged file, which cellcut-pack says with its own name in front.
std::string capture_output(const std::function<void()>& work) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::FILE* into[2] = {std::tmpfile(), std::tmpfile()};
    int saved[2] = {-1, -1};
    bool redirected = into[0] && into[1];
    for (int k = 0; k < 2 && redirected; ++k) {
        saved[k] = dup(k + 1);
        redirected = saved[k] >= 0 && dup2(fileno(into[k]), k + 1) >= 0;
    }
    if (redirected) {
        work();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::string said;
    for (int k = 0; k < 2; ++k) {
        if (saved[k] >= 0) {
            dup2(saved[k], k + 1);
            close(saved[k]);
        }
        if (!into[k]) {
            continue;
        }
        std::rewind(into[k]);
        char chunk[4096];
        std::size_t got;
        while (redirected && (got = std::fread(chunk, 1, sizeof chunk, into[k])) > 0) {
            said.append(chunk, got);
        }
        std::fclose(into[k]);
    }
    if (!redirected) {
        work();  // what it says goes where it goes
    }
    return said;
}

// Each line of the text, with the tool's name taken off where it has one.
std::string without_tool_name(const std::string& text) {
    const std::string tool = "cellcut: ";
    std::string out;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(from, end - from);
        if (line.compare(0, tool.size(), tool) == 0) {
            line.erase(0, tool.size());
        }
        out += (out.empty() ? "" : "\n") + line;
        from = end + 1;
    }
    return out;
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
    int failed = 0;
    std::string said = capture_output([&] {
        failed = read_dc6_file(file, body);
        if (!failed && compute_box() != 0) {
            std::printf("%s : no frame to extract\n", name.c_str());
            failed = 1;
        }
        if (!failed && !box_fits(frame_box)) {
            std::printf("%s : the frames span a box of %li x %li pixels, too large to extract\n", name.c_str(),
                        static_cast<long>(frame_box.width), static_cast<long>(frame_box.height));
            failed = 1;
        }
    });
    if (!failed && body.whole) {
        out.bytes.assign(body.bytes.begin(), body.bytes.end());  // the reader has read it whole already
    } else if (!failed) {
        // the rest of a larger file, as it was when the reader measured it
        said = capture_output([&] {
            out.bytes.resize(static_cast<std::size_t>(body.size));
            if (!read_file_bytes(file, body, 0, out.bytes.data(), out.bytes.size())) {
                std::printf("can't read the original %s whole\n", name.c_str());
                failed = 1;
            }
        });
    }
    std::fclose(file);
    out.record = body;
    out.box = frame_box;
    reset_run();
    if (failed) {
        said = without_tool_name(said);
        return said.empty() ? name + " : cannot be read as a DC6 file" : said;
    }
    out.block_starts.assign(out.record.block_ptr.begin(), out.record.block_ptr.end());
    std::sort(out.block_starts.begin(), out.block_starts.end());
    return "";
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
