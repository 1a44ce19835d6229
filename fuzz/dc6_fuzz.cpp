// libFuzzer target: any bytes as a DC6 file held in memory, read once in verbose skill
// mode (the dump, the reports of bytes between blocks, the box over both files, the
// output budget) and once plainly with every frame decoded into a memory bitmap and the
// first frames through the tool's turn of the frame loop (their images written in a
// folder of the target's own and removed), every frame decoded also drawn by a plain
// decoder of the rules and by the project's other paths, which must all agree. No window
// is opened.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "read_and_decode.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::start_library_without_display();
    return 0;
}

namespace {

// A dump out of all proportion to the file is a failure of its own: on a file of a few
// megabytes it would print for hours.
void check_printed(const fuzzing::Outcome& outcome, size_t size, const char* pass) {
    if (outcome.printed > fuzzing::printed_bound(size)) {
        std::fprintf(stderr, "==ERROR: cellcut: oversized-dump: the %s pass printed %lld bytes for %zu bytes of input (at most %lld)\n",
                     pass, static_cast<long long>(outcome.printed), size,
                     static_cast<long long>(fuzzing::printed_bound(size)));
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::Pass dump;
    dump.verbose = true;
    dump.skill = true;
    dump.decode = false;
    // a few turns of the frame loop too, with the skill frames added, for a box of up to
    // 65,536 pixels
    dump.blur = true;
    dump.convert_frames = 4;
    check_printed(fuzzing::read_and_decode(data, size, dump), size, "verbose");

    // Frames up to 65,536 pixels (256 x 256, or 4096 x 16) take every path of the decoder;
    // clearing and faulting in larger bitmaps took most of the fuzzer's time.
    fuzzing::Pass plain;
    plain.frame_pixel_limit = 1 << 16;
    plain.pixel_budget = 1 << 18;
    plain.convert_frames = 4;
    plain.against_reference = true;
    const fuzzing::Outcome decoded = fuzzing::read_and_decode(data, size, plain);
    check_printed(decoded, size, "plain");
    // a bound or a shortcut that changes a pixel of what the rules draw
    if (!decoded.differs.empty()) {
        std::fprintf(stderr, "==ERROR: cellcut: decoder-differs: %s\n", decoded.differs.c_str());
        std::abort();
    }
    return 0;
}
