// The cores the process may run on: its CPU set, else the processors online.
#include "cores.h"

#include <sched.h>
#include <unistd.h>

long usable_cores() {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0) {
        return CPU_COUNT(&cpus);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? online : 0;
}
