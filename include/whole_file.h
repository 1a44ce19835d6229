// Files put in place whole or not at all, for every program of the project: a file is
// written without a name (or under a hidden name beside its own) and gets its name only
// once every byte is written and it is closed. An interrupted program leaves nothing
// half-written under any name.
#pragma once

#include <cstddef>
#include <string>

#include <sys/uio.h>

// A file being written. Made by begin_whole_file, ended by finish_whole_file or
// abandon_whole_file; one thread at a time uses one, several may be in progress at once.
struct whole_file {
    int fd = -1;
    bool unnamed = false;  // open without a name; else written under `partial`
    int slot = -1;         // its entry in the table of names an interrupt removes
    std::string name;      // the name it gets
    std::string folder;    // the folder of that name ("." for a bare name)
    std::string partial;   // the hidden name beside it: ".NAME.PID"
};

// Opens a file that is to get `name`. Returns 0, or the errno value that says why it
// cannot (the folder is missing or cannot be written, the name is too long ...).
int begin_whole_file(const char* name, whole_file& file);
// Appends bytes. Returns 0, or the errno value of the first failed write (ENOSPC, EFBIG,
// EIO ...); the file is then abandoned.
int write_whole_file(whole_file& file, const void* bytes, std::size_t size);
// The same for a list of pieces, as writev takes them; the vectors are used up.
int write_whole_file_vectors(whole_file& file, iovec* vectors, std::size_t count);
// Closes the file and gives it its name, replacing an older file of that name in one
// step. Returns 0, or the errno value of what failed (EISDIR for a folder in the way);
// on failure nothing is left and an older file of the name stays as it was.
int finish_whole_file(whole_file& file);
// Drops a file that is not to be finished: nothing of it is left.
void abandon_whole_file(whole_file& file);
// A whole file from bytes in memory: begin, write, finish. Returns 0 or an errno value.
int put_whole_file(const char* name, const void* bytes, std::size_t size);

// Installs the handlers that remove the files being written when the program is
// interrupted, once per process; begin_whole_file calls it. From then on SIGXFSZ is
// ignored (a write past a file-size limit fails instead of killing the program).
void prepare_whole_file_signals();
