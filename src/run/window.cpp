// The window module as the tool sees it: opened when a window run starts, beside the
// running program or where it is installed, and the frames and the box of a run that
// go through it. A run without a window never opens it.
#include "cellcut.h"

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include "window_module.h"

#ifndef CELLCUT_WINDOW_INSTALLED
#define CELLCUT_WINDOW_INSTALLED "/usr/local/lib/cellcut"
#endif
#ifndef CELLCUT_WINDOW_FROM_PROGRAMS
#define CELLCUT_WINDOW_FROM_PROGRAMS "../lib/cellcut"
#endif

namespace {

// The module's handle, kept for the life of the process.
void* opened_module = nullptr;

// The folder of the running program, with its last slash; empty when it cannot be read.
std::string program_folder() {
    std::vector<char> path(PATH_MAX + 1);
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) {
        return {};
    }
    std::string name(path.data(), static_cast<std::size_t>(n));
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string{} : name.substr(0, slash + 1);
}

const cellcut_window_table* open_one(const std::string& path, std::string& error) {
    // The library and its own libraries stay out of the program's symbol scope: only the
    // table is taken from the module. It is never closed (the library's exit handler
    // lives in it).
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* said = dlerror();
        error = said ? said : path + ": cannot be opened";
        return nullptr;
    }
    opened_module = module;
    auto entry = reinterpret_cast<cellcut_window_entry>(dlsym(module, CELLCUT_WINDOW_ENTRY));
    const cellcut_window_table* table = entry ? entry() : nullptr;
    if (!table || table->abi != CELLCUT_WINDOW_ABI) {
        error = path + ": not the window module of this build";
        return nullptr;
    }
    return table;
}

}  // namespace

const char* installed_window_module() { return CELLCUT_WINDOW_INSTALLED; }

const cellcut_window_table* open_window_module(const char* path, std::string& error) {
    if (path) {
        return open_one(path, error);
    }
    // beside the program (the build folder), then in the installed tree the program is
    // in, wherever it was moved, then where it was installed
    const std::string folder = program_folder();
    if (!folder.empty()) {
        for (const std::string& place : {folder, folder + CELLCUT_WINDOW_FROM_PROGRAMS + "/"}) {
            if (access((place + CELLCUT_WINDOW_FILE).c_str(), F_OK) == 0) {
                return open_one(place + CELLCUT_WINDOW_FILE, error);
            }
        }
    }
    return open_one(std::string(CELLCUT_WINDOW_INSTALLED) + "/" + CELLCUT_WINDOW_FILE, error);
}

bool frames_through_window(const run_context& run) {
    return run.window && (run.window_shown || run.frame_bitmaps || run.reference_paths);
}

bool create_box(run_context& run) {
    destroy_box(run);
    const int w = static_cast<int>(run.frame_box.width);
    const int h = static_cast<int>(run.frame_box.height);
    if (frames_through_window(run)) {
        run.window->use_library_calls(run.reference_paths ? 1 : 0);
        return run.window->make_box(w, h) == 0;
    }
    return run.box.make(w, h);
}

void destroy_box(run_context& run) {
    run.box.clear();
    if (run.window) {
        run.window->destroy_box();
    }
}

bool box_lines(const run_context& run, pixel_lines& out) {
    if (!run.box.empty()) {
        out = run.box.lines();
        return true;
    }
    return run.window && run.window->box_lines(&out) == 0;
}

int decode_window_frame(const run_context& run, std::FILE* file, int32_t i, dc6_file& record, int slot) {
    run.window->release_frame(slot);
    const dc6_block_header& h = record.dc6blockheader[i];
    // A frame with no pixels is simply empty. In a run no frame is larger than the box,
    // which box_fits has bounded.
    if (h.width <= 0 || h.height <= 0 || int64_t{h.width} * h.height > max_box_pixels) {
        return 0;
    }
    if (run.window->make_frame(slot, h.width, h.height) != 0) {
        refusal why{refusal_code::frame_bitmap, record.name};
        why.width = h.width;
        why.height = h.height;
        why.frame = i;
        say_refusal(why);
        return 1;
    }
    std::vector<unsigned char> data;
    refusal why;
    if (read_frame_data(file, record, i, data, why) != 0) {
        say_refusal(why);
        run.window->release_frame(slot);
        return 1;
    }
    run.window->draw_frame(slot, data.data(), data.size(), reinterpret_cast<const unsigned char*>(run.palette));
    return 0;
}
