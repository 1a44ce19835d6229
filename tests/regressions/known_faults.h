// The faults found before the fuzz target kept its own inputs, each as the small DC6
// file that shows it, built in code. make_inputs writes them into this folder, where they
// are replayed like every input the fuzz target keeps; the replay test checks that the
// files there are still the ones built here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace regressions {

struct KnownFault {
    std::string file;  // its name in tests/regressions
    std::string what;  // what the tool once did with it
    std::vector<uint8_t> bytes;
};

std::vector<KnownFault> known_faults();

}  // namespace regressions
