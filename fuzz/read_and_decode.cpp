// The reading and decoding of one in-memory DC6 file: the tool's own input phase, then the
// frames decoded into bitmaps of their own, and for a run the tool would go on with the
// first frames through its own turn of the frame loop, without the window or the palette
// file, writing into a folder of the process's own.
#include "read_and_decode.h"
#include "reference.h"

#include <allegro.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bitmaps.h"
#include "cellcut.h"
#include "pack.h"

namespace fuzzing {

void start_library_without_display() {
    static bool started = false;
    if (started) {
        return;
    }
    started = start_memory_bitmaps();
}

namespace {

bool within_limit(const dc6_file& record, int32_t i, const Pass& pass, int64_t& pixels_left) {
    const dc6_block_header& h = record.dc6blockheader[i];
    const int64_t pixels = h.width > 0 && h.height > 0 ? int64_t{h.width} * h.height : 0;
    if (pass.frame_pixel_limit > 0 && pixels > pass.frame_pixel_limit) {
        return false;
    }
    if (pass.pixel_budget > 0) {
        if (pixels > pixels_left) {
            return false;
        }
        pixels_left -= pixels;
    }
    return true;
}

// The folder the turns of the frame loop write their images in: made once per process
// (in /dev/shm where it can be, else the temporary folder), removed when it ends.
std::string& scratch_folder() {
    static std::string folder;
    return folder;
}

void remove_scratch_folder() {
    if (!scratch_folder().empty()) {
        rmdir(scratch_folder().c_str());
    }
}

const std::string& images_folder() {
    if (scratch_folder().empty()) {
        std::string parent = "/dev/shm";
        if (access(parent.c_str(), W_OK) != 0) {
            const char* tmp = std::getenv("TMPDIR");
            parent = tmp && *tmp ? tmp : "/tmp";
        }
        std::string name = parent + "/cellcut-fuzz-XXXXXX";
        if (mkdtemp(name.data())) {
            scratch_folder() = name;
            std::atexit(remove_scratch_folder);
        }
    }
    return scratch_folder();
}

// The first frames of the range a run would visit, each through convert_frame in the
// images folder, the images removed afterwards. Returns the turns taken.
int64_t convert_first_frames(run_context& run, const Pass& pass) {
    const std::string& folder = images_folder();
    const int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.empty() || back < 0 || chdir(folder.c_str()) != 0) {
        if (back >= 0) {
            close(back);
        }
        return 0;
    }
    int64_t turns = 0;
    if (create_box(run)) {
        const frame_range range = compute_frame_range(run.options.from, run.options.to, frame_count(run.body));
        for (int64_t k = range.start; k < range.end && k - range.start < pass.convert_frames; ++k) {
            convert_frame(run, static_cast<int32_t>(k));
            std::remove(image_name(k).c_str());
            ++turns;
        }
    }
    destroy_box(run);
    if (fchdir(back) != 0) {
        std::abort();  // the fuzzer's own files would go astray
    }
    close(back);
    return turns;
}

// The input bytes, as the reference reads them.
struct input_bytes {
    const uint8_t* data;
    std::size_t size;
};

// The pixels frame i of a record draws by the rules alone: the palette index of each, -1
// where nothing is drawn, lines top first. Its data is `length` bytes 32 bytes after the
// block's pointer, or what the input holds of them.
std::vector<int> reference_frame(const input_bytes& input, const dc6_file& record, int32_t i) {
    const dc6_block_header& h = record.dc6blockheader[i];
    return ::reference_frame(input.data, input.size, int64_t{record.block_ptr[i]} + 32, h.length, h.width, h.height);
}

// A 32-bit bitmap of the frame's size read back as indices: the palette is one of
// distinct colours, and the undrawn pixels hold `undrawn`.
std::vector<int> indices_of(const palette_entry* palette, BITMAP* bitmap, uint32_t undrawn) {
    std::unordered_map<uint32_t, int> index_of;
    for (int p = 0; p < 256; ++p) {
        index_of[static_cast<uint32_t>(palette_pixel(palette[p]))] = p;
    }
    index_of[undrawn] = -1;
    std::vector<int> out;
    for (int y = 0; y < bitmap->h; ++y) {
        const uint32_t* line = reinterpret_cast<const uint32_t*>(bitmap->line[y]);
        for (int x = 0; x < bitmap->w; ++x) {
            const auto found = index_of.find(line[x]);
            out.push_back(found == index_of.end() ? -2 : found->second);
        }
    }
    return out;
}

std::string difference(const char* path, const dc6_file& record, int32_t i) {
    const dc6_block_header& h = record.dc6blockheader[i];
    return std::string(path) + " draws frame " + std::to_string(i) + " of " + record.name + " (" +
           std::to_string(h.width) + " x " + std::to_string(h.height) + ", length " + std::to_string(h.length) +
           ") otherwise than the rules";
}

// Frame i of the record, whose frame bitmap has just been decoded, by every path against
// the reference: "" when all draw the same, else the first that does not.
std::string compare_with_reference(run_context& run, const input_bytes& input, std::FILE* file, dc6_file& record, int32_t i) {
    const std::vector<int> want = reference_frame(input, record, i);
    if (bitmap_color_depth(frame_bitmap_of(record)) == 32 &&
        indices_of(run.palette, frame_bitmap_of(record), static_cast<uint32_t>(frame_background_pixel())) != want) {
        return difference("the frame bitmap", record, i);
    }
    const dc6_block_header& h = record.dc6blockheader[i];
    std::vector<unsigned char> data;
    refusal why;
    if (read_frame_data(file, record, i, data, why) != 0) {
        say_refusal(why);
        return "";
    }
    indexed_frame indices;
    indices.width = h.width;
    indices.height = h.height;
    indices.index.assign(want.size(), 0);
    indices.drawn.assign(want.size(), 0);
    decode_frame_indices(data.data(), data.size(), h.width, h.height, 0, 0, indices);
    for (std::size_t k = 0; k < want.size(); ++k) {
        if ((indices.drawn[k] ? indices.index[k] : -1) != want[k]) {
            return difference("the frame of palette indices", record, i);
        }
    }
    if (&record != &run.body) {
        return "";  // the box takes the body's header of the index
    }
    // straight into a box of the frame's own size and place
    const struct frame_box kept = run.frame_box;
    run.frame_box.min_x = h.offset_x;
    run.frame_box.min_y = int64_t{h.offset_y} - h.height;
    pixel_box target;
    std::string said;
    if (target.make(h.width, h.height)) {
        image_frames frames;
        frames.index = i;
        frames.body_read = true;
        frames.body = std::move(data);
        draw_image_frames(run, frames, target);
        pixel_lines lines = target.lines();
        BITMAP* copy = create_bitmap_ex(32, h.width, h.height);
        if (copy) {
            for (int y = 0; y < h.height; ++y) {
                std::memcpy(copy->line[y], lines.lines[y], static_cast<std::size_t>(h.width) * 4);
            }
            if (indices_of(run.palette, copy, 0) != want) {
                said = difference("the decode into the box", record, i);
            }
            destroy_bitmap(copy);
        }
    }
    run.frame_box = kept;
    return said;
}

void decode_one(run_context& run, const input_bytes& input, std::FILE* file, int32_t i, dc6_file& record, const Pass& pass,
                int64_t& pixels_left, Outcome& outcome) {
    if (!within_limit(record, i, pass, pixels_left)) {
        return;
    }
    decode_frame(run.palette, file, i, record);
    const dc6_block_header& h = record.dc6blockheader[i];
    if (frame_bitmap_of(record) && pass.against_reference && outcome.differs.empty() &&
        int64_t{h.width} * h.height <= pass.reference_pixel_limit) {
        outcome.differs = compare_with_reference(run, input, file, record, i);
    }
    if (frame_bitmap_of(record)) {
        ++outcome.frames_decoded;
        destroy_bitmap(frame_bitmap_of(record));
        frame_bitmap_of(record) = nullptr;
    }
}

// The bytes as a stream in memory, which the reader takes like an opened file.
std::FILE* memory_file(const uint8_t* data, std::size_t size) {
    // read-only: fmemopen never writes to the buffer it is given
    return fmemopen(const_cast<uint8_t*>(data), size, "rb");
}

Outcome run_pass(const uint8_t* data, std::size_t size, const Pass& pass) {
    Outcome outcome;
    run_context run;
    // The command line a run would have; the body file is the bytes, and for a skill pass
    // the same bytes are the skill file found beside it.
    std::vector<std::string> words{"cellcut", "fuzz.dc6"};
    if (pass.verbose) {
        words.push_back("-v");
    }
    if (pass.skill) {
        words.push_back("-skill");
    }
    if (pass.blur) {
        words.push_back("-blur");
    }
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    outcome.open_status = parse_options(static_cast<int>(words.size()), argv.data(), run.options);
    if (pass.against_reference) {
        for (int p = 0; p < 256; ++p) {
            run.palette[p] = palette_entry{static_cast<unsigned char>(p), static_cast<unsigned char>(255 - p),
                                       static_cast<unsigned char>((p * 7 + 11) & 0xFF), 0};
        }
    }
    run.body_f = memory_file(data, size);
    if (outcome.open_status != 0 || !run.body_f) {
        outcome.open_status = -1;
        release_inputs(run);
        return outcome;
    }
    run.body.name = "fuzz.dc6";
    outcome.read_status = read_body_file(run);
    if (outcome.read_status == 0 && run.options.use_skill) {
        outcome.read_status = use_skill_file(run, memory_file(data, size), "fuzzs.dc6");
    }
    if (outcome.read_status == 0) {
        outcome.read_status = check_inputs(run);
    }
    outcome.skill_read = run.options.use_skill != 0;

    if (pass.decode) {
        int64_t pixels_left = pass.pixel_budget;
        const input_bytes input{data, size};
        for (int32_t i = 0; i < frame_count(run.body); ++i) {
            decode_one(run, input, run.body_f, i, run.body, pass, pixels_left, outcome);
            if (skill_frame_of(run, i) && run.skill_f) {
                decode_one(run, input, run.skill_f, i, run.skill, pass, pixels_left, outcome);
            }
        }
    }
    if (pass.convert_frames > 0 && outcome.read_status == 0 && run.frame_box.width * run.frame_box.height <= pass.convert_box_limit) {
        outcome.frames_converted = convert_first_frames(run, pass);
    }
    release_inputs(run);
    return outcome;
}

struct printed_bytes {
    int64_t count = 0;
    std::string* text = nullptr;  // where they are kept, if anywhere
};

ssize_t count_bytes(void* cookie, const char* bytes, size_t size) {
    printed_bytes& printed = *static_cast<printed_bytes*>(cookie);
    printed.count += static_cast<int64_t>(size);
    if (printed.text) {
        printed.text->append(bytes, size);
    }
    return static_cast<ssize_t>(size);
}

}  // namespace

int64_t printed_bound(std::size_t size) {
    const int64_t bytes = static_cast<int64_t>(size);
    const int64_t blocks = bytes / 4;
    const int64_t per_block = 1024;  // pointer, hole, header and box lines, at their widest
    // every gap shows its bytes, and a gap holds at most the file
    const int64_t hole_bytes = blocks < max_hole_bytes_shown / (bytes > 0 ? bytes : 1) ? blocks * bytes
                                                                                       : max_hole_bytes_shown;
    return 8192 + 2 * (blocks * per_block + 3 * hole_bytes);
}

Outcome read_and_decode(const uint8_t* data, std::size_t size, const Pass& pass) {
    // The tool prints with printf; for the pass, standard output is a stream that counts.
    printed_bytes printed;
    std::string text;
    if (pass.keep_text) {
        printed.text = &text;
    }
    std::fflush(stdout);
    std::FILE* saved = stdout;
    std::FILE* counter = fopencookie(&printed, "w", cookie_io_functions_t{nullptr, count_bytes, nullptr, nullptr});
    if (counter) {
        stdout = counter;
    }
    Outcome outcome = run_pass(data, size, pass);
    if (counter) {
        std::fflush(counter);
        stdout = saved;
        std::fclose(counter);
    }
    outcome.printed = printed.count;
    outcome.text = std::move(text);
    return outcome;
}

}  // namespace fuzzing
