// How many workers (threads, or child processes) a program of the family runs at once
// (Windows): CELLCUT_JOBS, else one per processor of the process's affinity. Reads the
// environment and the process's affinity only.
#include "cellcut.h"

#include <bitset>
#include <cstdlib>
#include <cstring>

#include <windows.h>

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
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        return at_most(static_cast<long>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count()), most);
    }
    const DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return all > 0 ? at_most(static_cast<long>(all), most) : 1;
}
