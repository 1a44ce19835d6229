// Measures the writing of the large sprite's images three ways: the library's save_bitmap,
// cellcut's own writer (write_tga, the function the tool calls, with its unnamed or
// partial file and its rename), and the floor: the very same bytes with one plain fwrite
// each to a new file. Each image is made once by the tool's own turn of the frame loop,
// as "cellcut sprite.dc6 -pal pal.dat -skill -blur" makes it (not timed), and then
// written the three ways, each into a folder of its own, in an order that turns from
// image to image; only the writes are timed. Every run writes to new files (the images of the run before are removed first).
// The box is the plain box of a run without a window (blue in the lowest byte, as the
// file stores it, so the writer writes the box's own lines); the library's save_bitmap
// writes a bitmap copy of it, in the same layout.
// Usage: cellcut_write_bench [FOLDER [IMAGES [RUNS]]]
//   FOLDER  where the images are written (default: $TMPDIR or /tmp); a folder of the
//           bench's own is made in it and removed at the end
//   IMAGES  images per run (default 1000), RUNS the number of runs (default 5)
// Prints, for each layout, the median time of each way over the runs and the ratio
// writer / floor (the median of the ratios within each run).
// Exit status: 0 when every write succeeded and the three ways gave the same bytes.
#include <allegro.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "bitmaps.h"
#include "cellcut.h"
#include "sprites.h"

namespace {

// The benchmarks' run: one for the whole program, as the tool has one for its run.
run_context run;

using Clock = std::chrono::steady_clock;

enum way { library, writer, floor_write, way_count };
const char* const way_names[way_count] = {"library save_bitmap", "cellcut write_tga", "floor: one fwrite"};
const char* const way_folders[way_count] = {"library", "writer", "floor"};

// The channel shifts of the two pixel layouts, set before anything is decoded.
struct pixel_layout {
    const char* name;
    int r;
    int g;
    int b;
};
const pixel_layout layouts[] = {{"the plain box (blue in the lowest byte)", 16, 8, 0}};
// The box copied for the library's writer.
BITMAP* picture = nullptr;

std::FILE* report = stderr;
const char* program = "cellcut_write_bench";

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool write_plain(const std::string& name, const std::vector<unsigned char>& bytes) {
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (!file) {
        return false;
    }
    bool whole = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && whole;
}

std::vector<unsigned char> file_bytes(const std::string& name) {
    std::vector<unsigned char> bytes;
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (!file) {
        return bytes;
    }
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(file);
    return bytes;
}

// Reads the sprite as the input phase does and makes the box. False after a message.
bool prepare(const std::string& folder) {
    release_inputs(run);
    run.body = dc6_file{};
    run.skill = dc6_file{};
    run.options = run_options{};
    run.options.to = -1;
    run.options.use_skill = -1;
    run.options.blur = -1;
    std::string body_name = folder + "/sprite.dc6";
    std::string skill_name = folder + "/sprites.dc6";
    std::string palette_name = folder + "/pal.dat";
    run.body_f = open_input_file(body_name.c_str());
    run.skill_f = open_input_file(skill_name.c_str());
    run.body.name = body_name;
    run.skill.name = skill_name;
    if (!run.body_f || !run.skill_f || read_dc6_file(run.body_f, run.body) != 0 || read_dc6_file(run.skill_f, run.skill) != 0 ||
        compute_box(run) != 0) {
        std::fprintf(report, "%s: the sprite in %s cannot be read\n", program, folder.c_str());
        return false;
    }
    run.options.palette_name = palette_name.c_str();
    bool loaded = load_palette(run) == 0;
    run.options.palette_name = nullptr;
    if (!loaded) {
        std::fprintf(report, "%s: no palette in %s\n", program, palette_name.c_str());
        return false;
    }
    picture = create_bitmap_ex(32, static_cast<int>(run.frame_box.width), static_cast<int>(run.frame_box.height));
    if (!create_box(run) || !picture) {
        std::fprintf(report, "%s: no box\n", program);
        return false;
    }
    return true;
}

void release() {
    destroy_box(run);
    if (picture) {
        destroy_bitmap(picture);
        picture = nullptr;
    }
    release_inputs(run);
}

// The box's pixels into the library's bitmap.
void copy_box() {
    const pixel_lines lines = run.box.lines();
    for (int y = 0; y < lines.height; ++y) {
        std::memcpy(picture->line[y], lines.lines[y], static_cast<std::size_t>(lines.width) * 4);
    }
}

// The image of frame i in the box, as the tool's frame loop makes it (which also writes
// it in the working folder, not timed).
bool compose(int32_t i) {
    return convert_frame(run, i) == 0;
}

std::string image_name(int32_t i) {
    return "/" + ::image_name(i);
}

// One run: every image composed and written the three ways. Adds the time each way took
// to `spent`. False after a message.
bool run_once(const std::string& work, int images, int turn, double spent[way_count]) {
    for (const char* folder : way_folders) {
        std::error_code ignored;
        std::filesystem::remove_all(work + "/" + folder, ignored);
        std::filesystem::create_directory(work + "/" + folder);
    }
    std::vector<unsigned char> bytes;
    for (int32_t i = 0; i < images; ++i) {
        // the floor's bytes are made right after the box, so that they are as fresh in
        // the caches as the box is
        if (!compose(i) || !encode_tga(run.box.lines(), bytes)) {
            std::fprintf(report, "%s: frame %i cannot be composed\n", program, static_cast<int>(i));
            return false;
        }
        copy_box();
        for (int k = 0; k < way_count; ++k) {
            const way w = static_cast<way>((k + i + turn) % way_count);
            const std::string path = work + "/" + way_folders[w] + image_name(i);
            const Clock::time_point start = Clock::now();
            bool written = w == library  ? save_bitmap(path.c_str(), picture, nullptr) == 0
                           : w == writer ? write_tga(path.c_str(), run.box.lines()) == 0
                                         : write_plain(path, bytes);
            spent[w] += std::chrono::duration<double>(Clock::now() - start).count();
            if (!written) {
                std::fprintf(report, "%s: %s cannot write %s\n", program, way_names[w], path.c_str());
                return false;
            }
        }
    }
    for (int32_t i : {0, images / 2, images - 1}) {
        const std::vector<unsigned char> reference = file_bytes(work + "/library" + image_name(i));
        if (reference.empty() || file_bytes(work + "/writer" + image_name(i)) != reference ||
            file_bytes(work + "/floor" + image_name(i)) != reference) {
            std::fprintf(report, "%s: the three ways wrote different bytes for %s\n", program,
                         image_name(i).c_str() + 1);
            return false;
        }
    }
    return true;
}

bool measure(const std::string& work, const std::string& parent, int images, int runs, const pixel_layout& layout) {
    _rgb_r_shift_32 = layout.r;
    _rgb_g_shift_32 = layout.g;
    _rgb_b_shift_32 = layout.b;
    _rgb_a_shift_32 = 24;
    if (!prepare(work)) {
        return false;
    }
    std::vector<double> seconds[way_count];
    for (int run = 0; run < runs; ++run) {
        double spent[way_count] = {};
        if (!run_once(work, images, run, spent)) {
            return false;
        }
        for (int k = 0; k < way_count; ++k) {
            seconds[k].push_back(spent[k]);
        }
    }

    const double size = 18.0 + 4.0 * static_cast<double>(run.box.w) * run.box.h;
    std::fprintf(report, "== %s: %i images of %i x %i pixels at 32 bits (%.0f bytes each) in %s, %i runs\n",
                 layout.name, images, run.box.w, run.box.h, size, parent.c_str(), runs);
    double medians[way_count];
    for (int k = 0; k < way_count; ++k) {
        medians[k] = median(seconds[k]);
        std::fprintf(report, "   %-20s median %8.4f s  %8.1f MB/s   runs (s):", way_names[k], medians[k],
                     images * size / medians[k] / 1e6);
        for (double s : seconds[k]) {
            std::fprintf(report, " %.4f", s);
        }
        std::fprintf(report, "\n");
    }
    // The ways take turns image by image, so the ratio within each run is the steadier
    // figure on a busy machine; its median is the one to go by.
    std::vector<double> writer_ratios;
    std::vector<double> library_ratios;
    for (int run = 0; run < runs; ++run) {
        writer_ratios.push_back(seconds[writer][run] / seconds[floor_write][run]);
        library_ratios.push_back(seconds[library][run] / seconds[floor_write][run]);
    }
    const double ratio = median(writer_ratios);
    std::fprintf(report, "   write_tga takes %.1f us an image more than the floor (medians)\n",
                 (medians[writer] - medians[floor_write]) / images * 1e6);
    std::fprintf(report, "   ratio write_tga / floor (median of the runs): %.3f   goal <= 1.20: %s\n", ratio,
                 ratio <= 1.2 ? "met" : "MISSED");
    std::fprintf(report, "   ratio save_bitmap / floor (median of the runs): %.3f\n", median(library_ratios));
    std::fflush(report);
    release();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    program = argv[0];
    const char* tmp = std::getenv("TMPDIR");
    std::string parent = argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp");
    int images = argc > 2 ? std::atoi(argv[2]) : 1000;
    int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    if (argc > 4 || images < 1 || images > 100000 || runs < 1 || runs > 1000) {
        std::fprintf(stderr, "usage: %s [FOLDER [IMAGES [RUNS]]]   (IMAGES 1 to 100000, RUNS 1 to 1000)\n", argv[0]);
        return 2;
    }

    // The report goes where standard output went; the tool's own lines ("BLUR" for every
    // frame) go nowhere.
    std::fflush(stdout);
    int report_fd = dup(1);
    report = report_fd >= 0 ? fdopen(report_fd, "w") : nullptr;
    if (!report || !std::freopen("/dev/null", "w", stdout)) {
        std::fprintf(stderr, "%s: cannot set up the output\n", argv[0]);
        return 1;
    }

    std::string pattern = parent + "/cellcut-write-bench-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        std::fprintf(report, "%s: no folder in %s: %s\n", argv[0], parent.c_str(), std::strerror(errno));
        return 1;
    }
    const std::string work = buffer.data();
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } cleanup{work};
    // the tool's own images go into a folder of their own
    const std::string tool_folder = work + "/tool";
    if (mkdir(tool_folder.c_str(), 0755) != 0 || chdir(tool_folder.c_str()) != 0) {
        std::fprintf(report, "%s: no folder %s: %s\n", argv[0], tool_folder.c_str(), std::strerror(errno));
        return 1;
    }

    try {
        test::write_file(work + "/sprite.dc6", bench::body_sprite(bench::SpriteKind::large, images).build());
        test::write_file(work + "/sprites.dc6", bench::skill_sprite(bench::SpriteKind::large, images).build());
        test::write_file(work + "/pal.dat", bench::palette_file());
    } catch (const std::exception& e) {
        std::fprintf(report, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    run.options.no_window = -1;
    if (!start_memory_bitmaps()) {
        std::fprintf(report, "%s: the library cannot start\n", argv[0]);
        return 1;
    }
    for (const pixel_layout& layout : layouts) {
        if (!measure(work, parent, images, runs, layout)) {
            return 1;
        }
    }
    return 0;
}
