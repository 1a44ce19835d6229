// Composes one output image in the window module: the body frame and, in skill mode, the
// skill frame drawn into the common box at their own placements (the skill frame by
// alpha drawing, or added colour by colour with "-blur"), previewed in the window and
// written as out-NNN.tga. Every pixel a frame draws is opaque in the written file; every
// pixel no frame draws stays black with alpha 0.
#include "cellcut.h"

#include <cerrno>

#include "window_module.h"

namespace {

struct placement {
    int x;
    int y;
};

// Where frame i of a record lands in the box. Every frame lies inside the box, which is
// itself bounded, so the result fits an int.
placement place(const run_context& run, const dc6_file& record, int32_t i) {
    const dc6_block_header& h = record.dc6blockheader[i];
    return {static_cast<int>(int64_t{h.offset_x} - run.frame_box.min_x),
            static_cast<int>(int64_t{h.offset_y} - h.height - run.frame_box.min_y)};
}

}  // namespace

bool blur_line_due(const run_context& run, int32_t i) { return run.options.blur && i < frame_count(run.skill); }

void compose_box(const run_context& run, int32_t i) {
    if (!run.window) {
        return;
    }
    const bool with_body = i < frame_count(run.body);
    const bool with_skill = i < frame_count(run.skill);
    const bool add = blur_line_due(run, i);
    if (add) {
        std::printf("BLUR\n");
    }
    const placement b = with_body ? place(run, run.body, i) : placement{0, 0};
    const placement s = with_skill ? place(run, run.skill, i) : placement{0, 0};
    run.window->compose(with_body, b.x, b.y, with_skill, s.x, s.y, add);
}

int report_image_write(const run_context& run, int32_t i, int error) {
    if (error == 0) {
        return 0;
    }
    refusal why{refusal_code::image_not_written, image_name(i)};
    why.error = error;
    why.width = run.frame_box.width;
    why.height = run.frame_box.height;
    say_refusal(why);
    return 1;
}

int write_box_image(const run_context& run, int32_t i) {
    pixel_lines lines{};
    const int error = box_lines(run, lines) ? write_tga(image_name(i).c_str(), lines) : EINVAL;
    return report_image_write(run, i, error);
}

int compose_frame(const run_context& run, int32_t i) {
    compose_box(run, i);
    return write_box_image(run, i);
}
