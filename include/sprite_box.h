// The box cellcut gives the frames of a sprite it reads, worked out on records of the
// caller's own (no run's state): the file alone, and the file with the skill file a -skill
// run lays over it. For the programs that take back the frames a run made.
#pragma once

#include <string>

#include "cellcut.h"

// The box of `record`'s frames alone, as cellcut computes and checks it. True, or false
// with the refusal cellcut gives (no_frame, or box_too_large with the box's size), named
// for `name`.
bool sprite_box(const dc6_file& record, const std::string& name, struct frame_box& box, refusal& why);
// The skill file a -skill run over `body` lays over it (derived from body.name and found
// as that run finds it) read into `skill`, and the box of both files' frames. True, or
// false with the refusal: no such file, a skill file the reader refuses (`skill` then
// left empty), or the box refused, named for the body file.
bool skill_run_box(const dc6_file& body, dc6_file& skill, struct frame_box& box, refusal& why);
