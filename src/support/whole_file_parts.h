// What the whole-file writer's platform files (src/support/posix, src/support/windows)
// and its shared part (whole_file.cpp) give one another.
#pragma once

#include <string>

#include "whole_file.h"

// The file given up: closed, and its hidden name, if it has one, removed; its slot freed.
void drop_whole_file(whole_file& f);
// The final name a hidden name stands for, or "" when `hidden` is not of that form:
// "." FINAL "." PID, or "." FINAL "." PID "-" K.
std::string final_name_of(const std::string& hidden);
