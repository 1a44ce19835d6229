// The reading and decoding of one in-memory DC6 file, as the input phase and the frame
// loop do it, without the window, the palette file or the written images.
#include "read_and_decode.h"

#include <allegro.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "cellcut.h"

namespace fuzzing {

void start_library_without_display() {
    static bool started = false;
    if (started) {
        return;
    }
    install_allegro(SYSTEM_NONE, &errno, std::atexit);
    set_color_depth(32);
    started = true;
}

namespace {

// A stream over a copy of the bytes in a file that lives in memory only. The reader takes
// regular files alone (a folder opens for reading too), and such a file is one.
std::FILE* open_bytes(const uint8_t* data, std::size_t size) {
    int fd = memfd_create("fuzz.dc6", MFD_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    for (std::size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            close(fd);
            return nullptr;
        }
        done += static_cast<std::size_t>(n);
    }
    std::FILE* file = lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        close(fd);
    }
    return file;
}

bool within_limit(const dc6_file& record, int32_t i, const Pass& pass) {
    const dc6_block_header& h = record.dc6blockheader[i];
    return pass.frame_pixel_limit <= 0 || int64_t{h.width} * h.height <= pass.frame_pixel_limit;
}

void decode_one(std::FILE* file, int32_t i, dc6_file& record, const Pass& pass, Outcome& outcome) {
    if (!within_limit(record, i, pass)) {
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
    run_options.verbose = pass.verbose ? -1 : 0;
    run_options.use_skill = pass.skill ? -1 : 0;

    body_f = open_bytes(data, size);
    if (!body_f) {
        return outcome;
    }
    body.name = "fuzz.dc6";
    outcome.body_status = read_dc6_file(body_f, body);
    if (outcome.body_status != 0) {
        release_inputs();
        return outcome;
    }

    if (pass.skill) {
        // as the input phase does it: a skill file that cannot be read turns skill mode off
        skill_f = open_bytes(data, size);
        if (skill_f) {
            skill.name = "fuzzs.dc6";
            outcome.skill_status = read_dc6_file(skill_f, skill);
        }
        if (outcome.skill_status != 0) {
            if (skill_f) {
                std::fclose(skill_f);
                skill_f = nullptr;
            }
            skill = dc6_file{};
            run_options.use_skill = 0;
        }
    }

    outcome.box_status = compute_box();
    outcome.box_accepted = outcome.box_status == 0 && frame_box.width <= max_box_pixels / frame_box.height;

    if (pass.decode) {
        for (int32_t i = 0; i < body.blockcount; ++i) {
            decode_one(body_f, i, body, pass, outcome);
            if (run_options.use_skill && i < skill.blockcount) {
                decode_one(skill_f, i, skill, pass, outcome);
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
