// Preloaded into a benchmarked cellcut run: wraps the library's readkey and records how
// long each call waited (nanoseconds, one line per call) in the file named by
// CELLCUT_BENCH_KEYWAIT_FILE, so that the wait for the closing key can be taken off the
// run's time. Nothing else of the program is touched.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace

extern "C" int readkey(void) {
    using readkey_fn = int (*)(void);
    static readkey_fn real = reinterpret_cast<readkey_fn>(dlsym(RTLD_NEXT, "readkey"));
    long long start = now_ns();
    int key = real ? real() : 0;
    long long waited = now_ns() - start;
    if (const char* path = std::getenv("CELLCUT_BENCH_KEYWAIT_FILE")) {
        if (std::FILE* out = std::fopen(path, "a")) {
            std::fprintf(out, "%lld\n", waited);
            std::fclose(out);
        }
    }
    return key;
}
