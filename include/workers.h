// How many workers a program of the family runs at once (src/support/workers.cpp).
#pragma once

// How many workers (threads, or child processes) to run at once: CELLCUT_JOBS when it is
// a number from 1 up (leading zeros allowed; one past `most`, however long, counts as
// `most`), 1 when it is set to anything else; unset or empty, one per core the process
// may run on, at most `most`. Every program of the family that shares its work asks here.
int worker_count(int most);

