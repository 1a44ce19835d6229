// The text of every status the library returns, and its version. One table; nothing here
// prints.
#include "cellcut/cellcut.h"

#include <cstddef>

namespace {

// Indexed directly by status value, so the order is the numbering: a text inserted or moved shifts
// the meaning of those after it.
const char* const texts[] = {
    "success",
    "invalid argument",
    "not enough memory",
    "the file cannot be opened",
    "the file could not be read whole",
    "not a regular file",
    "the input is larger than 2 GiB",
    "the file header is cut short",
    "the frame count is negative",
    "more directions and frames than can be counted",
    "the block pointers reach past the end of the file",
    "more frames than a sprite may have",
    "a block lies outside the file",
    "a block header is cut short",
    "no frame of that number",
    "a frame larger than a picture may be",
    "the buffer is too small",
    "no frame to make a box of",
    "the frames span a box too large",
    "the file would be larger than its block offsets can reach",
    "not an overlay mode",
};

}  // namespace

const char* cellcut_strerror(int error) {
    // With 21 texts, 0 to 20 are found; 21 or -1 gives the fallback. Either way the string is
    // static and must not be freed.
    if (error < 0 || static_cast<std::size_t>(error) >= sizeof texts / sizeof texts[0]) {
        return "unknown error";
    }
    return texts[error];
}

#define CELLCUT_TEXT(x) #x
// The extra macro level matters: # does not expand its argument, so the version macros must be
// expanded here first. Numbers 1, 2, 3 become adjacent literals that join as "1.2.3".
#define CELLCUT_VERSION_TEXT(a, b, c) CELLCUT_TEXT(a) "." CELLCUT_TEXT(b) "." CELLCUT_TEXT(c)

const char* cellcut_version(void) {
    return CELLCUT_VERSION_TEXT(CELLCUT_VERSION_MAJOR, CELLCUT_VERSION_MINOR, CELLCUT_VERSION_PATCH);
}
