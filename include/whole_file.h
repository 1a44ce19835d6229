// Files put in place whole or not at all, for every program of the project: a file is
// written without a name (or under a hidden name beside its own) and gets its name only
// once every byte is written and it is closed. An interrupted program leaves nothing
// half-written under any name.
//
// A hidden name is ".NAME.PID" (".NAME.PID-K" when that one is held by a live writer of
// another PID namespace). Its writer holds a lock on it (an open-file-description lock)
// for as long as the name exists, so any process can tell a live writer's file from one
// whose writer is gone: the lock can be had without waiting only when nobody holds it. A
// hidden file is removed only by its own writer, or by another process that holds its
// lock and has checked that the name still is the file it locked.
//
// On Windows every file goes through its hidden name (made hidden for Explorer too until it
// is named), the lock is a byte-range lock (LockFileEx) that the system drops with its
// writer, the move over the final name is MoveFileExW's, and the interrupts are the
// console's events (Ctrl-C, Ctrl-Break, the console closed, log-off, shutdown). Names are
// UTF-8, with '/' or '\' between folders.
//
// For tests: when the environment holds CELLCUT_TEST_NO_TMPFILE with a value other than
// "" or "0" when a process writes its first file, that process never writes files
// without a name, as on a file system that cannot, and every file goes through its
// hidden name.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#ifdef _WIN32
#include <sys/types.h>
// What the POSIX calls take, for the declarations below (MinGW names sigset_t only for
// _POSIX, and has no writev).
typedef _sigset_t sigset_t;
struct iovec {
    void* iov_base;
    std::size_t iov_len;
};
#else
#include <signal.h>
#include <sys/uio.h>
#endif

// A file being written. Made by begin_whole_file, ended by finish_whole_file or
// abandon_whole_file; one thread at a time uses one, several may be in progress at once.
struct whole_file {
    int fd = -1;
    bool unnamed = false;  // open without a name; else written under `partial`
    int slot = -1;         // its entry in the table of names an interrupt removes
    std::string name;      // the name it gets
    std::string folder;    // the folder of that name ("." for a bare name)
    std::string partial;   // the hidden name beside it: ".NAME.PID" (or ".NAME.PID-K")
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
// interrupted (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE), once per process;
// begin_whole_file calls it. A signal ignored then stays ignored. After the removal the
// signal takes the course it had when this was first called: the handler found then is
// called, or the process ends by the signal. From then on SIGXFSZ is ignored (a write
// past a file-size limit fails instead of killing the program).
void prepare_whole_file_signals();
// Puts those handlers back after a library has put its own in their place (a program
// that starts one calls prepare_whole_file_signals before it and this after it): each
// signal that was ignored when prepare_whole_file_signals was first called is ignored
// again, the others get the removing handler again, with the course found then.
void restore_whole_file_signals();
// In a copy of the process made by fork without exec, before it runs a program's main:
// the writes under way are the parent's (the copy's handler leaves their files alone), every
// signal the parent catches is back at its default (an ignored one stays ignored), and the
// handler is put in place again by the copy's first write, over what the program sets up.
// Only calls a single-threaded copy may make.
void start_whole_files_afresh();
// Blocks those signals in the calling thread (a thread that must not take them, or a
// stretch in which a library puts its own handlers in), its mask before kept in `before`
// for pthread_sigmask(SIG_SETMASK, before, nullptr) to put back. False when the mask
// could not be changed (`before` is then unspecified).
bool block_whole_file_signals(sigset_t* before);

// Removes from `folder` the hidden files whose writers are gone (killed outright, or of
// a run that ended without its cleanup), of the final names for which `wanted` is true:
// each is removed only after its lock was had without waiting and the name was checked to
// still be the locked file. A live writer's file, and any name that cannot be proved
// abandoned (not a regular file, a file that cannot be opened or locked), is left. Call
// it before writing into a folder. Returns how many were removed, or -1 (errno set) when
// the folder cannot be read.
int sweep_dead_partials(const char* folder, const std::function<bool(const std::string& final_name)>& wanted);
