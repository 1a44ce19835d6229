// The frame of every program of the family: what each main does before and after the
// program itself.
#include "program.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Standard output is one stream for the whole process, and so is what is known of it:
// set before the program starts any thread, read and written by its main thread.
struct standard_output_state {
    bool failed = false;  // a flush failed
    int error = 0;        // the errno of the first flush that failed (0: none kept)
    bool said = false;    // its line has been said
};

standard_output_state& output_state() {
    static standard_output_state state;
    return state;
}

std::string& running_name() {
    static std::string name = "cellcut";
    return name;
}

}  // namespace

std::string shown_program_name(const char* own, const char* given, bool wrapper_name) {
    if (!wrapper_name || !given || !given[0]) {
        return own;
    }
    const char* slash = std::strrchr(given, '/');
    const char* base = slash ? slash + 1 : given;
    return std::strcmp(base, own) == 0 ? std::string(own) : std::string(given);
}

const std::string& program_name() {
    return running_name();
}

void say_line(const std::string& text) {
    flush_standard_output();
    const std::string line = running_name() + ": " + text + "\n";
    // a line cut short is carried on; nothing is left to say a failed one with
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
}

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // Every descriptor below this one is open, so the lowest free one, which open
        // gives, is this one. Read-only, a write to it fails (EBADF) as it did when it
        // was closed, and that is said for standard output at the end.
        int opened = open("/dev/null", O_RDONLY);
        if (opened < 0) {
            opened = open("/", O_RDONLY | O_DIRECTORY);
        }
        if (opened >= 0 && opened != fd) {
            close(opened);
        }
    }
}

void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
    // By default the C library gives the freed top of its heap back to the system after
    // each frame and takes it again for the next, a page fault for every page of every
    // buffer: most of a large run's time. Keeping it costs no more than the largest
    // frame's needs, which the run has to have anyway.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

void flush_standard_output() {
    standard_output_state& state = output_state();
    errno = 0;
    if (std::fflush(stdout) != 0 && !state.failed) {
        state.failed = true;
        state.error = errno;
    }
}

int finish_standard_output(int status) {
    flush_standard_output();
    standard_output_state& state = output_state();
    // A write that failed inside a print (its buffer full) left only the stream's error
    // flag; the stream drops what it could not write, so a later flush may go through.
    if (!state.failed && !std::ferror(stdout)) {
        return status;
    }
    if (!state.said) {
        state.said = true;
        say_line(std::string("standard output: ") + (state.error != 0 ? std::strerror(state.error) : "write error"));
    }
    return status == 0 ? 1 : status;
}

int exit_status(int status) {
    return status >= 0 && status <= 255 ? status : 1;
}

bool asks_for_version(int argc, char** argv) {
    return argc >= 2 && strcasecmp(argv[1], "--version") == 0;
}

int print_version(const char* program) {
    std::printf("%s %s\n", program, CELLCUT_VERSION);
    return finish_standard_output(0);
}

int run_program(const program_info& program, int argc, char** argv) {
    // before anything is opened: a file the program opens must not become its standard
    // output or error, nor a line said land in it
    open_standard_descriptors();
    keep_freed_memory_for_reuse();
    output_state() = standard_output_state{};
    running_name() = shown_program_name(program.name, argc > 0 ? argv[0] : nullptr, program.wrapper_name);
    if (asks_for_version(argc, argv)) {
        return print_version(program.name);
    }
    int status = 1;
    try {
        status = program.body(argc, argv);
    } catch (const std::bad_alloc&) {
        say_line("not enough memory");
        status = 1;
    } catch (const std::exception& failure) {
        say_line(failure.what());
        status = 1;
    } catch (...) {
        say_line("stopped by an unknown failure");
        status = 1;
    }
    // A program that looked at its standard output itself and failed for it has said so;
    // one that ended well without looking had not.
    if (status == 0) {
        status = finish_standard_output(status);
    }
    return exit_status(status);
}
