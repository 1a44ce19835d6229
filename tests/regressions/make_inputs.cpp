// Writes the inputs of known_faults.cpp into a folder, to be kept in tests/regressions.
// Usage: cellcut_regression_inputs <folder>   (the folder must exist)
#include <cstdio>
#include <exception>
#include <string>

#include "dc6_builder.h"
#include "known_faults.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    try {
        for (const regressions::KnownFault& fault : regressions::known_faults()) {
            test::write_file(std::string(argv[1]) + "/" + fault.file, fault.bytes);
            std::printf("%s (%zu bytes): %s\n", fault.file.c_str(), fault.bytes.size(), fault.what.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
