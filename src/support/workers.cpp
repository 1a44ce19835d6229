// How many workers (threads, or child processes) a program of the family runs at once:
// CELLCUT_JOBS, else one per core the process may run on (cores.h, for each platform).
// Reads the environment and the process's CPU set only.
#include "cellcut.h"
#include "cores.h"

#include <cstdlib>
#include <cstring>

namespace {

bool all_digits(const char* text) {
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
    }
    return true;
}

int at_most(long value, int most) {
    return value > most ? most : static_cast<int>(value);
}

}  // namespace

int worker_count(int most) {
    if (most < 1) {
        most = 1;
    }
    const char* text = std::getenv("CELLCUT_JOBS");
    if (text && *text) {
        if (!all_digits(text)) {
            return 1;
        }
        while (text[0] == '0' && text[1] != '\0') {
            ++text;
        }
        // more digits than a long surely holds: far past any `most`
        if (std::strlen(text) > 9) {
            return most;
        }
        const long value = std::strtol(text, nullptr, 10);
        return value < 1 ? 1 : at_most(value, most);
    }
    const long cores = usable_cores();
    return cores > 0 ? at_most(cores, most) : 1;
}
