// What the support layer does differently on Windows, for its own files and for the
// programs' frame: UTF-8 names turned into the wide names the system calls take ('/' and
// '\' both separators, drive letters kept), the system's error codes as errno values, the
// command line as UTF-8, and the free space of a folder's disk. Prints nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// `utf8` as UTF-16; false when it is not UTF-8 (`out` is then unspecified).
bool widen(const std::string& utf8, std::wstring& out);
// `count` UTF-16 units as UTF-8 (a lone surrogate becomes U+FFFD).
std::string narrow(const wchar_t* wide, std::size_t count);
inline std::string narrow(const std::wstring& wide) {
    return narrow(wide.data(), wide.size());
}
// A UTF-8 path as the wide calls take it: '/' turned into '\', and a long absolute path
// given the "\\?\" form that lifts the limit of MAX_PATH. False for a path that is not
// UTF-8, or holds a NUL.
bool wide_path(const std::string& utf8, std::wstring& out);

// Where the last component of a path starts: after its last '/' or '\', or after the
// "C:" of a drive-relative name; 0 when it has neither.
std::size_t name_start(const std::string& path);
// The folder of a path as whole_file.h says it: "." for a bare name, the root itself for a
// name in a root ("C:\", "\", "C:" for a drive-relative one), else the path up to its last
// separator.
std::string folder_of(const std::string& path);

// The errno value for a system error code (GetLastError), EIO for one not known here.
int errno_of(unsigned long error);

// The arguments of a command line as CommandLineToArgvW splits it, in UTF-8.
std::vector<std::string> arguments_of(const wchar_t* command_line);
// The process's own command line (GetCommandLineW) in UTF-8, for main's argc and argv in
// place of the ones the C runtime made in the ANSI code page: the strings live until the
// process ends. False when the command line cannot be had (argc and argv are then left).
bool utf8_command_line(int& argc, char**& argv);

// Standard input, output and error in binary mode, so that what the programs print is
// byte for byte what they print on Linux ("\n" never turned into "\r\n", no byte 26 taken
// for the end of input). For the programs' frame, first thing.
void binary_standard_streams();

// The bytes free to this user on the disk of `folder` (GetDiskFreeSpaceExW, quotas
// counted), or -1 with errno set when the system cannot say.
int64_t free_space_of(const std::string& folder);

// The name of the file `path` as the (case-insensitive) file system has it on disk, in
// the folder of `path`: "HERO.DC6" given for a file saved as "Hero.dc6" gives the path
// with "Hero.dc6". The path as given when no such file is found.
std::string name_as_on_disk(const std::string& path);
