// The reading and decoding of one in-memory DC6 file: the tool's own input phase, then the
// frames decoded as the frame loop does it, without the window, the palette file or the
// written images.
#include "read_and_decode.h"

#include <allegro.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cellcut.h"

namespace fuzzing {

void start_library_without_display() {
    static bool started = false;
    if (started) {
        return;
    }
    run_options.no_window = -1;  // the tool's own start without a display
    started = start_library();
}

namespace {

std::string& folder_made() {
    static std::string folder;
    return folder;
}

void remove_input_folder() {
    const std::string& folder = folder_made();
    if (!folder.empty()) {
        std::remove((folder + "/fuzz.dc6").c_str());
        std::remove((folder + "/fuzzs.dc6").c_str());
        rmdir(folder.c_str());
    }
}

// The folder the passes write their input files in, made once per process and removed
// when it ends.
const std::string& input_folder() {
    static const std::string folder = [] {
        std::string parent = "/dev/shm";
        if (access(parent.c_str(), W_OK) != 0) {
            const char* tmp = std::getenv("TMPDIR");
            parent = tmp && *tmp ? tmp : "/tmp";
        }
        std::string name = parent + "/cellcut-fuzz-XXXXXX";
        if (!mkdtemp(name.data())) {
            return std::string();
        }
        folder_made() = name;
        std::atexit(remove_input_folder);
        return name;
    }();
    return folder;
}

bool write_bytes(const std::string& path, const uint8_t* data, std::size_t size) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        return false;
    }
    bool written = std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && written;
}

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

void decode_one(std::FILE* file, int32_t i, dc6_file& record, const Pass& pass, int64_t& pixels_left,
                Outcome& outcome) {
    if (!within_limit(record, i, pass, pixels_left)) {
        return;
    }
    decode_frame(file, i, record);
    if (record.frame_bmp) {
        ++outcome.frames_decoded;
        destroy_bitmap(record.frame_bmp);
        record.frame_bmp = nullptr;
    }
}

Outcome run_pass(const uint8_t* data, std::size_t size, const Pass& pass) {
    Outcome outcome;
    reset_run();
    // The bytes are the body file and, for a skill pass, also its skill file beside it,
    // found by the name the tool derives.
    const std::string& folder = input_folder();
    const std::string body_name = folder + "/fuzz.dc6";
    const std::string skill_name = folder + "/fuzzs.dc6";
    if (folder.empty() || !write_bytes(body_name, data, size)) {
        return outcome;
    }
    std::remove(skill_name.c_str());
    if (pass.skill && !write_bytes(skill_name, data, size)) {
        return outcome;
    }

    std::vector<std::string> words{"cellcut", body_name};
    if (pass.verbose) {
        words.push_back("-v");
    }
    if (pass.skill) {
        words.push_back("-skill");
    }
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    outcome.open_status = open_inputs(static_cast<int>(words.size()), argv.data());
    if (outcome.open_status == 0) {
        outcome.read_status = read_inputs();
        outcome.skill_read = run_options.use_skill != 0;
    }

    if (pass.decode && body_f) {
        int64_t pixels_left = pass.pixel_budget;
        for (int32_t i = 0; i < frame_count(body); ++i) {
            decode_one(body_f, i, body, pass, pixels_left, outcome);
            if (run_options.use_skill && skill_f && i < frame_count(skill)) {
                decode_one(skill_f, i, skill, pass, pixels_left, outcome);
            }
        }
    }
    release_inputs();
    return outcome;
}

ssize_t count_bytes(void* cookie, const char*, size_t size) {
    *static_cast<int64_t*>(cookie) += static_cast<int64_t>(size);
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
    int64_t printed = 0;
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
    outcome.printed = printed;
    return outcome;
}

}  // namespace fuzzing
