// Composes one output image in the window module: the body frame and, in skill mode, the
// skill frame drawn into the common box at their own placements (the skill frame by
// alpha drawing, or added colour by colour with "-blur"), previewed in the window and
// written as out-NNN.tga. Every pixel a frame draws is opaque in the written file; every
// pixel no frame draws stays black with alpha 0.
#include "cellcut.h"

#include <cerrno>

#include "window_module.h"

namespace {

// Set for tests: the frames are drawn and added through the library's own pixel calls,
// as they are in a 24-bit window, even where the box's lines could be written directly.
bool by_library_calls = false;

struct placement {
    int x;
    int y;
};

// Where frame i of a record lands in the box. Every frame lies inside the box, which is
// itself bounded, so the result fits an int.
placement place(const dc6_file& record, int32_t i) {
    const dc6_block_header& h = record.dc6blockheader[i];
    return {static_cast<int>(int64_t{h.offset_x} - frame_box.min_x),
            static_cast<int>(int64_t{h.offset_y} - h.height - frame_box.min_y)};
}

}  // namespace

void use_reference_paths(bool on) {
    by_library_calls = on;
    if (window_module) {
        window_module->use_library_calls(on ? 1 : 0);
    }
}

bool using_reference_paths() { return by_library_calls; }

bool blur_line_due(int32_t i) { return run_options.blur && i < frame_count(skill); }

void compose_box(int32_t i) {
    if (!window_module) {
        return;
    }
    const bool with_body = i < frame_count(body);
    const bool with_skill = i < frame_count(skill);
    const bool add = blur_line_due(i);
    if (add) {
        std::printf("BLUR\n");
    }
    const placement b = with_body ? place(body, i) : placement{0, 0};
    const placement s = with_skill ? place(skill, i) : placement{0, 0};
    window_module->compose(with_body, b.x, b.y, with_skill, s.x, s.y, add);
}

int report_image_write(int32_t i, int error) {
    if (error == 0) {
        return 0;
    }
    refusal why{refusal_code::image_not_written, image_name(i)};
    why.error = error;
    why.width = frame_box.width;
    why.height = frame_box.height;
    say_refusal(why);
    return 1;
}

int write_box_image(int32_t i) {
    pixel_lines lines{};
    const int error = box_lines(lines) ? write_tga(image_name(i).c_str(), lines) : EINVAL;
    return report_image_write(i, error);
}

int compose_frame(int32_t i) {
    compose_box(i);
    return write_box_image(i);
}
