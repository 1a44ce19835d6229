// libFuzzer target: any bytes as a TGA, PNG, BMP and PCX file held in memory, read by the
// readers edited frames come back through, at most a small budget of pixels a picture;
// what each read gives must be what the readers promise (picture_checks.h). No file is
// read or written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "picture_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzzing::PictureOutcome outcome = fuzzing::read_pictures(data, size);
    if (!outcome.fault.empty()) {
        std::fprintf(stderr, "==ERROR: cellcut: inconsistent-picture: %s (%zu bytes of input)\n", outcome.fault.c_str(),
                     size);
        std::abort();
    }
    return 0;
}
