// The cores the process may run on (Windows): its affinity, else every active processor.
#include "cores.h"

#include <bitset>

#include <windows.h>

long usable_cores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        return static_cast<long>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
    }
    const DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return static_cast<long>(all);
}
