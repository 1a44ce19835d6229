// The frame every program of the family runs in: the standard descriptors made safe, the
// allocator set for frame-sized buffers, "--version", one printer for the program's lines
// on standard error, no exception out of main, standard output looked at last, and the
// exit status. A program's main is one call:
//
//     int main(int argc, char** argv) {
//         return run_program({"cellcut-export", export_main}, argc, argv);
//     }
#pragma once

#include <string>

struct program_info {
    const char* name;                  // the program's own name: "cellcut-export"
    int (*body)(int argc, char** argv);  // the program itself: its exit status
    // The lines carry the name a wrapper starts the program by (exec -a scripts/batch);
    // else always its own name, whatever path it is started by.
    bool wrapper_name = false;
};

// Runs `program` in the frame, in this order: descriptors 0, 1 and 2 opened on /dev/null
// when closed; the allocator set; "--version" first (any case) answered with "NAME
// VERSION" on standard output; else the body. An exception that leaves the body is one
// line ("not enough memory" for a memory failure, else its text) and status 1. At the
// end standard output is flushed and looked at: a write to it that failed, which the body
// did not say itself, is one line and makes a status of 0 into 1. Returns the status to
// exit with, 0 to 255. A program run from another's code (a forked copy) goes through it
// the same way, for the same lines and status as when it is started as itself.
int run_program(const program_info& program, int argc, char** argv);

// The name a program's lines carry: `own`, unless `wrapper_name` and the program was
// started by another name than its own (`given`, argv[0], by any path).
std::string shown_program_name(const char* own, const char* given, bool wrapper_name);
// The name of the program running in the frame ("cellcut" outside it).
const std::string& program_name();
// "NAME: TEXT" and a line break on standard error, in one write, so that lines of
// several threads or processes sharing the descriptor never interleave. Standard output
// is flushed first, for the lines to come out in the order they were said.
void say_line(const std::string& text);

// Descriptors 0, 1 and 2 that are closed are opened on /dev/null, read-only, so that no
// file or connection the run opens takes their place, while a write to standard output
// or standard error still fails as on a closed descriptor.
void open_standard_descriptors();
// Every frame's buffers are allocated and freed once per frame at the same sizes: what
// is freed is kept for reuse instead of going back to the system to be faulted in again.
void keep_freed_memory_for_reuse();
// Flushes standard output; the first error it or any earlier write met is kept for
// finish_standard_output.
void flush_standard_output();
// Standard output flushed and looked at: a write that failed on it (a full disk, a
// closed descriptor or pipe) gets its line, once, and makes a `status` of 0 into 1.
// Returns the status to exit with.
int finish_standard_output(int status);
// A status the shell sees as a failure when it is one: 0 to 255 as they are, anything
// else (a negative number, 256, which the shell would take for 0) 1.
int exit_status(int status);

// "--version" as the first argument, in any case.
bool asks_for_version(int argc, char** argv);
// "PROGRAM VERSION" on standard output; the exit status: 1 when standard output could not
// take it (said on standard error).
int print_version(const char* program);
