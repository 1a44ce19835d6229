// Runs one program to its end and reports its wall-clock time, the time it spent waiting
// for a key (as recorded by the key-wait library, when it is preloaded) and its peak
// memory (maximum resident set size, from wait4).
// Usage: cellcut_bench_run RESULT_FILE PROGRAM ARGS...
// The program inherits the working folder, standard output and standard error. A
// line "seconds=S key_wait=W run=R cpu=C max_rss_kb=K status=N" is written to
// RESULT_FILE, where R = S - W is the time the run took without the wait and C the
// processor time (user and system) the program used.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The nanoseconds the program spent in readkey, summed over every call; 0 when nothing
// was recorded.
long long recorded_wait(const std::string& path) {
    std::ifstream in(path);
    long long total = 0;
    long long ns = 0;
    while (in >> ns) {
        total += ns;
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RESULT_FILE PROGRAM ARGS...\n", argv[0]);
        return 2;
    }
    const char* wait_file = std::getenv("CELLCUT_BENCH_KEYWAIT_FILE");
    if (wait_file) {
        std::remove(wait_file);
    }

    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 1;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[2], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("wait4");
            return 1;
        }
    }
    auto end = std::chrono::steady_clock::now();

    double seconds = std::chrono::duration<double>(end - start).count();
    double key_wait = wait_file ? static_cast<double>(recorded_wait(wait_file)) / 1e9 : 0.0;
    double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "seconds=%.6f key_wait=%.6f run=%.6f cpu=%.6f max_rss_kb=%ld status=%d\n", seconds,
                 key_wait, seconds - key_wait, cpu, usage.ru_maxrss, code);
    std::fclose(out);
    return code == 0 ? 0 : 1;
}
