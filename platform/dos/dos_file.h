// DOS file services on Linux: handles, binary reads and writes, seeks and
// commit, as the system's programs call them.
//
// A handle is a small non-negative integer, like a DOS file handle; -1 means
// failure. Every call that fails returns -1 (or false) and leaves errno set by
// the host. Files are always opened in binary mode here: bytes pass as they are.
// Paths are DOS paths (dos_path.h). Handles take no sharing lock: the files
// opened this way (the indexes) carry no lock of their own; streams
// (dos_stream.h) are the way to open with a sharing mode.
//
// Tests can make the Nth read, write, seek, commit or open fail on demand
// through dos_fault_arm (see below); the programs never call it. A whole
// program can be made to fail the same way from outside: the environment
// variable DOS_FAULT, read at the program's first counted call, holds items
// "op:N" separated by commas, op one of read, write, seek, commit, open, and
// arms each as dos_fault_arm(op, N) would, so DOS_FAULT=write:3 fails the
// program's third write. A malformed item is reported on standard error and
// ignored. dos_fault_reset sets DOS_FAULT aside.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens an existing file for reading and writing; never creates it.
int dos_open_rw(const char* path);

// Creates a file for reading and writing, emptying it when it exists.
int dos_create(const char* path);

// Reads up to n bytes; returns the number read (0 at end of file) or -1.
long dos_read(int handle, void* buf, std::size_t n);

// Writes n bytes; returns the number written or -1.
long dos_write(int handle, const void* buf, std::size_t n);

enum class DosSeek { Set, Current, End };

// Moves the file position; returns the new position from the start, or -1.
long dos_seek(int handle, long offset, DosSeek whence);

// Reads or writes n bytes at byte offset pos, as a seek from the start
// followed by a read or write, in one host call. Each counts as one seek and
// one read (or write) for fault injection, so a fault armed for either fails
// it. The read returns the number read (short at end of file) or -1; the write
// the number written or -1. The handle's file position afterwards is not
// defined: mix these with dos_seek/dos_read only after a fresh dos_seek.
long dos_read_at(int handle, long pos, void* buf, std::size_t n);
long dos_write_at(int handle, long pos, const void* buf, std::size_t n);

// Sets the file's length (the run-time library's chsize): bytes past size
// are cut off, a file shorter than size is extended with zero bytes. Counted
// as a write for fault injection. Returns 0 or -1.
int dos_chsize(int handle, long size);

// Closes the handle; returns 0 or -1.
int dos_close(int handle);

// Commits the file's data to disk (DOS function 68h): returns 0 or -1.
// A host that cannot commit this kind of file (no such service) counts as
// success, as on a DOS older than 3.0.
int dos_commit(int handle);

// Fault injection for tests. Each kind of call is counted from the moment the
// counters are reset; arming (op, n) makes the nth call of that kind from now
// on fail (n = 1: the very next one), once. dos_fault_reset disarms all and
// zeroes the counters.
enum class DosOp { Read, Write, Seek, Commit, Open, Count };
void dos_fault_arm(DosOp op, long nth);
void dos_fault_reset();
long dos_call_count(DosOp op);
