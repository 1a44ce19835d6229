// The cores the process may run on, for each platform (src/support/posix/cores.cpp,
// src/support/windows/cores.cpp): its CPU set or affinity, else every online processor;
// 0 when the system cannot say.
#pragma once

long usable_cores();
