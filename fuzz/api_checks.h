// The C library taken through its opening and decoding of any bytes and compared with a
// plain decoder of the rules. The fuzz target and the replay of kept inputs share it, so
// that a kept input replays exactly the calls on which it once failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

// Opens `size` bytes at `data` as a sprite from memory; decodes every frame of up to
// 65,536 pixels (no more than 262,144 pixels in all) to indices with and without the
// drawn mask and to RGBA, and where the box holds at most 65,536 pixels composes the first
// four frames into it, each compared pixel by pixel with what the rules draw from the
// input bytes. "" when every call agrees (or the bytes are refused, with no sprite given),
// else the first call that does not, the frame and how.
std::string check_library(const uint8_t* data, std::size_t size);

}  // namespace fuzzing
