// libFuzzer target: any bytes opened as a sprite by the C library, every frame decoded
// both ways and the first frames composed, each compared with a plain decoder of the
// rules. A call that draws otherwise aborts with the call and the frame named.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string said = fuzzing::check_library(data, size);
    if (!said.empty()) {
        std::fprintf(stderr, "==ERROR: cellcut: api-differs: %s\n", said.c_str());
        std::abort();
    }
    return 0;
}
