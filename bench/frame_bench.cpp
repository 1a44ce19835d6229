// Micro-benchmarks of the frame decoder and the composer on memory bitmaps, in pixels per
// second: decode_frame_data on a frame's encoded bytes, decode_frame from a DC6 file,
// compose_frame through the window module (each frame drawn into the module's frame
// bitmap, then composed) with no skill frame, with one laid over plainly and with one
// added ("-blur"), and on DC6 files the frames decoded straight into the box (compose_into_box)
// and the tool's whole turn of the frame loop (convert_frame). compose_frame writes its out-NNN.tga like the tool does, so the TGA writer
// alone is measured beside it as the floor, and the library's save_bitmap for comparison.
//
// By default the library runs without a display: no window, so the decoder and the
// composer skip their previews and the retrace wait. With --window (a display is
// needed) the real 640 x 480 window is opened first, as cellcut opens it, and the
// previews and the retrace wait count too.
// The program works in a temporary folder of its own; cellcut's console lines ("BLUR")
// are sent to /dev/null, the benchmark's report goes to the original standard output.
#include <allegro.h>
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bitmaps.h"
#include "cellcut.h"
#include "dc6_builder.h"
#include "window_module.h"
#include "sprites.h"

namespace {

// The benchmarks' run: one for the whole program, as the tool has one for its run.
run_context run;

// Frames cycled through by each benchmark, so that one frame's data is not all it sees.
constexpr int frame_cycle = 8;

dc6_block_header header_of(const test::Dc6Frame& f, size_t length) {
    dc6_block_header h{};
    h.width = f.width;
    h.height = f.height;
    h.offset_x = f.offset_x;
    h.offset_y = f.offset_y;
    h.length = static_cast<int32_t>(length);
    return h;
}

void load_bench_palette() {
    std::vector<uint8_t> bytes = bench::palette_file();
    for (int i = 0; i < 256; ++i) {
        run.palette[i].b = bytes[static_cast<size_t>(3 * i)];
        run.palette[i].g = bytes[static_cast<size_t>(3 * i + 1)];
        run.palette[i].r = bytes[static_cast<size_t>(3 * i + 2)];
    }
}

struct EncodedFrame {
    dc6_block_header header;
    std::vector<uint8_t> data;
};

EncodedFrame encode(const test::Dc6Frame& f) {
    std::vector<uint8_t> data = test::encode_rows(f.rows);
    return {header_of(f, data.size()), data};
}

std::vector<EncodedFrame> encoded_frames(bench::SpriteKind kind, bool skill_frames) {
    std::vector<EncodedFrame> frames;
    for (int i = 0; i < frame_cycle; ++i) {
        frames.push_back(encode(skill_frames ? bench::skill_frame(kind, i) : bench::body_frame(kind, i)));
    }
    return frames;
}

void count_pixels(benchmark::State& state, int64_t pixels_per_iteration) {
    state.counters["pixels_per_second"] = benchmark::Counter(
        static_cast<double>(pixels_per_iteration) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// decode_frame_data into a cleared bitmap of the frame's size (the clear included, as
// decode_frame does it before every frame).
void decode_data(benchmark::State& state, bench::SpriteKind kind, bool skill_frames) {
    std::vector<EncodedFrame> frames = encoded_frames(kind, skill_frames);
    std::vector<BITMAP*> bitmaps;
    for (const EncodedFrame& f : frames) {
        bitmaps.push_back(create_bitmap(f.header.width, f.header.height));
    }
    int64_t pixels = 0;
    size_t k = 0;
    for (auto _ : state) {
        const EncodedFrame& f = frames[k];
        clear_to_color(bitmaps[k], frame_background_pixel());
        decode_frame_data(run.palette, f.data.data(), f.data.size(), bitmaps[k]);
        benchmark::DoNotOptimize(bitmaps[k]->line[0]);
        pixels += int64_t{f.header.width} * f.header.height;
        k = (k + 1) % frames.size();
    }
    state.counters["pixels_per_second"] = benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kIsRate);
    for (BITMAP* b : bitmaps) {
        destroy_bitmap(b);
    }
}

void BM_decode_frame_data_body(benchmark::State& state) {
    decode_data(state, bench::SpriteKind::large, false);
}
void BM_decode_frame_data_skill(benchmark::State& state) {
    decode_data(state, bench::SpriteKind::large, true);
}
BENCHMARK(BM_decode_frame_data_body);
BENCHMARK(BM_decode_frame_data_skill);

// decode_frame from an open DC6 file: bitmap creation, the file read, the decoding (and
// the preview with --window), then the bitmap destroyed as the frame loop does.
void BM_decode_frame(benchmark::State& state) {
    test::Dc6Builder sprite = bench::body_sprite(bench::SpriteKind::large, frame_cycle);
    test::write_file("bench-body.dc6", sprite.build());
    std::FILE* file = std::fopen("bench-body.dc6", "rb");
    dc6_file record{};
    record.name = "bench-body.dc6";
    if (!file || read_dc6_file(file, record) != 0) {
        state.SkipWithError("the benchmark sprite cannot be read");
        return;
    }
    int64_t pixels = 0;
    int32_t i = 0;
    for (auto _ : state) {
        decode_frame(run.palette, file, i, record);
        pixels += int64_t{record.dc6blockheader[i].width} * record.dc6blockheader[i].height;
        destroy_bitmap(frame_bitmap_of(record));
        frame_bitmap_of(record) = nullptr;
        i = (i + 1) % record.blockcount;
    }
    state.counters["pixels_per_second"] = benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kIsRate);
    std::fclose(file);
}
BENCHMARK(BM_decode_frame);

enum class Overlay { none, plain, blur };

// Sets the process-wide records up as the input phase would for the frames given: each
// record holds the headers of the cycled frames, and the box is computed over them.
void set_up_records(const std::vector<EncodedFrame>& bodies, const std::vector<EncodedFrame>& skills) {
    run.body = dc6_file{};
    run.skill = dc6_file{};
    for (const EncodedFrame& f : bodies) {
        run.body.dc6blockheader.push_back(f.header);
    }
    run.body.blockcount = static_cast<int32_t>(bodies.size());
    for (const EncodedFrame& f : skills) {
        run.skill.dc6blockheader.push_back(f.header);
    }
    run.skill.blockcount = static_cast<int32_t>(skills.size());

    run.options = run_options{};
    run.options.to = -1;
    run.options.use_skill = skills.empty() ? 0 : -1;
    compute_box(run);
}

// compose_frame, the image file written included, over frames decoded beforehand.
void compose(benchmark::State& state, bench::SpriteKind kind, Overlay overlay) {
    std::vector<EncodedFrame> bodies = encoded_frames(kind, false);
    std::vector<EncodedFrame> skills;
    if (overlay != Overlay::none) {
        skills = encoded_frames(kind, true);
    }
    set_up_records(bodies, skills);
    run.options.blur = overlay == Overlay::blur ? -1 : 0;
    run.frame_bitmaps = true;
    if (!create_box(run)) {
        state.SkipWithError("no box");
        run.frame_bitmaps = false;
        return;
    }
    const unsigned char* colours = reinterpret_cast<const unsigned char*>(run.palette);
    auto draw = [&](int slot, const EncodedFrame& f) {
        if (run.window->make_frame(slot, f.header.width, f.header.height) == 0) {
            run.window->draw_frame(slot, f.data.data(), f.data.size(), colours);
        }
    };

    int32_t i = 0;
    for (auto _ : state) {
        draw(cellcut_body_slot, bodies[static_cast<size_t>(i)]);
        if (!skills.empty()) {
            draw(cellcut_skill_slot, skills[static_cast<size_t>(i)]);
        }
        if (compose_frame(run, i) != 0) {
            state.SkipWithError("an image could not be written");
            break;
        }
        i = (i + 1) % run.body.blockcount;
    }
    count_pixels(state, run.frame_box.width * run.frame_box.height);

    run.window->release_frame(cellcut_body_slot);
    run.window->release_frame(cellcut_skill_slot);
    destroy_box(run);
    run.frame_bitmaps = false;
}

void BM_compose_frame_body_only(benchmark::State& state) {
    compose(state, bench::SpriteKind::large, Overlay::none);
}
void BM_compose_frame_skill_plain(benchmark::State& state) {
    compose(state, bench::SpriteKind::large, Overlay::plain);
}
void BM_compose_frame_skill_blur(benchmark::State& state) {
    compose(state, bench::SpriteKind::large, Overlay::blur);
}
void BM_compose_frame_small_body_only(benchmark::State& state) {
    compose(state, bench::SpriteKind::small, Overlay::none);
}
BENCHMARK(BM_compose_frame_body_only);
BENCHMARK(BM_compose_frame_skill_plain);
BENCHMARK(BM_compose_frame_skill_blur);
BENCHMARK(BM_compose_frame_small_body_only);

// One turn of the tool's frame loop (convert_frame) over a sprite written as DC6 files and
// read as the input phase reads them: the frames' data read, decoded (straight into the
// box without a window) and composed, the image written.
// With `write` unset, only the decoding into the box (compose_into_box) is timed.
void convert(benchmark::State& state, bench::SpriteKind kind, Overlay overlay, bool write = true) {
    release_inputs(run);
    run.body = dc6_file{};
    run.skill = dc6_file{};
    run.options = run_options{};
    run.options.to = -1;
    test::write_file("bench-turn.dc6", bench::body_sprite(kind, frame_cycle).build());
    run.body.name = "bench-turn.dc6";
    run.body_f = open_input_file(run.body.name.c_str());
    bool read = run.body_f && read_dc6_file(run.body_f, run.body) == 0;
    if (overlay != Overlay::none) {
        test::write_file("bench-turns.dc6", bench::skill_sprite(kind, frame_cycle).build());
        run.options.use_skill = -1;
        run.options.blur = overlay == Overlay::blur ? -1 : 0;
        run.skill.name = "bench-turns.dc6";
        run.skill_f = open_input_file(run.skill.name.c_str());
        read = read && run.skill_f && read_dc6_file(run.skill_f, run.skill) == 0;
    }
    if (!read || compute_box(run) != 0) {
        state.SkipWithError("the benchmark sprite cannot be read");
        release_inputs(run);
        return;
    }
    load_bench_palette();
    create_box(run);
    int32_t i = 0;
    for (auto _ : state) {
        if ((write ? convert_frame(run, i) : compose_into_box(run, i)) != 0) {
            state.SkipWithError("a frame could not be converted");
            break;
        }
        benchmark::DoNotOptimize(run.box.pixels());
        i = (i + 1) % frame_count(run.body);
    }
    count_pixels(state, run.frame_box.width * run.frame_box.height);
    destroy_box(run);
    release_inputs(run);
}

void BM_convert_frame_skill_blur(benchmark::State& state) {
    convert(state, bench::SpriteKind::large, Overlay::blur);
}
void BM_convert_frame_skill_plain(benchmark::State& state) {
    convert(state, bench::SpriteKind::large, Overlay::plain);
}
void BM_convert_frame_small_body_only(benchmark::State& state) {
    convert(state, bench::SpriteKind::small, Overlay::none);
}
void BM_compose_into_box_skill_blur(benchmark::State& state) {
    convert(state, bench::SpriteKind::large, Overlay::blur, false);
}
void BM_compose_into_box_skill_plain(benchmark::State& state) {
    convert(state, bench::SpriteKind::large, Overlay::plain, false);
}
// The dense sprite: every pixel drawn, long literal runs.
void BM_compose_into_box_dense_blur(benchmark::State& state) {
    convert(state, bench::SpriteKind::dense, Overlay::blur, false);
}
BENCHMARK(BM_compose_into_box_skill_blur);
BENCHMARK(BM_compose_into_box_skill_plain);
BENCHMARK(BM_compose_into_box_dense_blur);
BENCHMARK(BM_convert_frame_skill_blur);
BENCHMARK(BM_convert_frame_skill_plain);
BENCHMARK(BM_convert_frame_small_body_only);

// The floor under compose_frame: the tool's TGA writer alone (write_tga, as
// compose_frame calls it), on an opaque bitmap of the large sprite's box; beside it the
// library's save_bitmap on the same bitmap, which the tool wrote with before.
template <typename Write>
void write_only(benchmark::State& state, Write write) {
    set_up_records(encoded_frames(bench::SpriteKind::large, false), {});
    BITMAP* image = create_bitmap(static_cast<int>(run.frame_box.width), static_cast<int>(run.frame_box.height));
    clear_to_color(image, makeacol32(0, 0, 0, 255));
    int i = 0;
    for (auto _ : state) {
        // the same names as compose_frame writes, in the same turn
        char name[32];
        std::snprintf(name, sizeof name, "out-%03i.tga", i);
        i = (i + 1) % frame_cycle;
        if (!write(name, image)) {
            state.SkipWithError("an image could not be written");
            break;
        }
    }
    count_pixels(state, run.frame_box.width * run.frame_box.height);
    destroy_bitmap(image);
}

void BM_write_tga(benchmark::State& state) {
    write_only(state, [](const char* name, BITMAP* image) { return write_tga(name, image) == 0; });
}
BENCHMARK(BM_write_tga);

void BM_save_bitmap(benchmark::State& state) {
    write_only(state, [](const char* name, BITMAP* image) { return save_bitmap(name, image, nullptr) == 0; });
}
BENCHMARK(BM_save_bitmap);

// The tool's own start with the window, and the window's background; without it, the
// window module of the build started without a display, as the tests start it.
bool start(bool window) {
    run.options.no_window = window ? 0 : -1;
    if (window) {
        if (!start_library(run)) {
            return false;
        }
        run.window->clear_screen();
        return true;
    }
    std::string error;
    const cellcut_window_table* module = open_window_module(CELLCUT_WINDOW_MODULE, error);
    if (!module || module->start(0, nullptr, nullptr) != cellcut_window_started) {
        std::cerr << "cellcut_frame_bench: " << error << "\n";
        return false;
    }
    run.window = module;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool window = false;
    std::vector<char*> args;
    for (int k = 0; k < argc; ++k) {
        if (std::strcmp(argv[k], "--window") == 0) {
            window = true;
        } else {
            args.push_back(argv[k]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }

    // The report keeps the original standard output; cellcut's own lines go nowhere.
    int report_fd = dup(STDOUT_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    if (report_fd < 0 || null_fd < 0) {
        std::perror("cellcut_frame_bench");
        return 1;
    }
    std::fflush(stdout);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
    __gnu_cxx::stdio_filebuf<char> report_buf(report_fd, std::ios::out);
    std::ostream report(&report_buf);

    if (!start(window)) {
        std::cerr << "cellcut_frame_bench: the library cannot start" << (window ? " a 640 x 480 window" : "") << "\n";
        return 1;
    }
    load_bench_palette();

    test::TempDir folder;
    if (chdir(folder.path.c_str()) != 0) {
        std::perror(folder.path.c_str());
        return 1;
    }

    benchmark::ConsoleReporter reporter(isatty(report_fd) ? benchmark::ConsoleReporter::OO_Defaults
                                                          : benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    report.flush();
    if (chdir("/") != 0) {
        return 1;
    }
    return 0;
}
