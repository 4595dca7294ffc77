// Memory drives: a drive letter whose files live in this process's memory,
// for driving the system's readers and writers from a byte buffer through
// the same calls the programs make, with no host file system in the loop.
//
// Once a letter is made a memory drive, every DOS path on it ("M:\X.DAT",
// any letter case, '\' or '/') is served here by the file services
// (dos_file.h), streams (dos_stream.h) and dos_stat, dos_delete and
// dos_rename (dos_stat.h); every other path goes to the host as before.
// Names are compared without regard to the case of ASCII letters; "." is
// dropped and ".." goes up one component, stopping at the root. Every
// directory of a memory drive exists and holds whatever files have names
// under it; there is nothing else to create. Sharing modes are not kept
// (a memory drive belongs to one process), and a commit has nothing to do.
// Fault injection counts and fails memory calls exactly as host calls.
//
// Memory handles are numbers from DOS_MEMORY_HANDLE_BASE up, above any host
// descriptor the programs hold and within a 16-bit handle.
#pragma once

#include <cstddef>
#include <string>

constexpr int DOS_MEMORY_HANDLE_BASE = 20000;
constexpr int DOS_MEMORY_HANDLES = 256;

// Makes drive letter (A-Z, either case) a memory drive, or a host drive
// again; the files of a drive given back are dropped.
void dos_memory_drive(char letter, bool on);

// Sets a file's whole content, creating it; false when the path is not on a
// memory drive.
bool dos_memory_put(const char* dos_path, const void* data, std::size_t n);

// A file's whole content; false when it does not exist.
bool dos_memory_get(const char* dos_path, std::string* bytes);

// Drops every file of every memory drive; open handles keep their files.
void dos_memory_clear();

// Handles and streams of memory files still open.
int dos_memory_open_handles();
