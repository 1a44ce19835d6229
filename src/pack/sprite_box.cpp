// The boxes of a sprite read back: common_box over the caller's records, refused as the
// tool refuses a box it cannot make.
#include "sprite_box.h"

#include <cstdio>

bool sprite_box(const dc6_file& record, const std::string& name, struct frame_box& box, refusal& why) {
    if (!common_box({{"body", &record.dc6blockheader}}, box)) {
        why = refusal{refusal_code::no_frame, name};
        return false;
    }
    // The box is already filled at this point, so one that is too large stays in `box` after the
    // refusal: only a true return makes it usable.
    if (!box_fits(box)) {
        why = refusal{refusal_code::box_too_large, name};
        why.width = box.width;
        why.height = box.height;
        return false;
    }
    return true;
}

// Needs the block headers of `body` already read. A skill file that cannot be opened or read
// leaves `skill` empty, but a refusal over the box leaves it filled.
bool skill_run_box(const dc6_file& body, dc6_file& skill, struct frame_box& box, refusal& why) {
    skill = dc6_file{};
    const std::string name = find_skill_file(derive_skill_name(body.name));
    std::FILE* file = open_input_file(name.c_str());
    if (!file) {
        why = refusal{refusal_code::not_found, name};
        return false;
    }
    skill.name = name;
    const int status = read_dc6_file(file, skill, why);
    // Closed before the status is looked at, so both outcomes release it.
    std::fclose(file);
    if (status != 0) {
        // Drops whatever a failed read left behind; `why` stays as the reader left it.
        skill = dc6_file{};
        return false;
    }
    if (!common_box({{"body", &body.dc6blockheader}, {"skill", &skill.dc6blockheader}}, box)) {
        why = refusal{refusal_code::no_frame, body.name};
        return false;
    }
    if (!box_fits(box)) {
        why = refusal{refusal_code::box_too_large, body.name};
        why.width = box.width;
        why.height = box.height;
        return false;
    }
    return true;
}
