// Buffered streams over the DOS file services, as the DOS run-time library
// offered them: text and binary modes and DOS sharing modes.
//
// Paths are DOS paths (dos_path.h). Modes are the run-time library's strings:
// "r", "w", "a", "r+", "w+", "a+", each optionally with "b" (binary) or "t"
// (text, the default). "w" creates or empties, "a" creates and writes every
// output at the end; an append stream starts positioned at the end. Text mode
// reads CR LF as '\n' (a CR alone stays a CR, a lone LF is a '\n') and ends
// the file at the first Ctrl-Z (0x1A), which stays unread; it writes '\n' as
// CR LF. Binary mode passes bytes as they are. Positions (dos_ftell,
// dos_fseek) are byte offsets in the file in either mode. A stream may switch
// between reading and writing at any time; it repositions itself.
//
// Sharing modes work between processes and within one process: every open
// takes an open-file-description lock on the whole file, never blocking. A
// read-only open with DenyWrite takes a read lock; an open with write access
// or with DenyReadWrite takes a write lock; a read-only open in Compat mode
// takes none, so it is never refused and keeps nobody out. A lock that cannot
// be had makes the open fail at once (a sharing violation). An open that
// empties the file ("w") takes its lock first and truncates after, and every
// open checks after locking that the name still names the file it locked (a
// rename may have replaced it), and starts again if not. The lock lasts until
// dos_fclose. (A read-only DenyReadWrite open of a file it may not write, such
// as one on a CD-ROM, can only take a read lock: it keeps out writers but not
// DenyWrite readers.)
//
// All input and output goes through the counted services of dos_file.h, so
// fault injection reaches streams too: an open counts as DosOp::Open, a
// buffer refill as a read, a buffer flush as a write, a reposition (an append
// stream going to the end, a seek, a position asked of the handle) as a seek.
#pragma once

#include <cstddef>

enum class DosShare { Compat, DenyWrite, DenyReadWrite };

struct DosStream;

// Opens a stream; null on failure (missing file, sharing violation, bad mode,
// a directory), with errno set (EACCES for a sharing violation).
DosStream* dos_fopen(const char* path, const char* mode, DosShare share = DosShare::Compat);

// Flushes and closes; returns 0, or -1 when the flush or the close failed or
// when any earlier write of this stream was lost. The stream is gone either way.
int dos_fclose(DosStream* s);

// As C's fgets: reads at most n-1 characters, stopping after a newline, which
// is kept; returns buf, or null at end of file with nothing read, or on an
// error. With n = 1 it stores an empty string and returns buf.
char* dos_fgets(char* buf, int n, DosStream* s);

// Returns the next character as unsigned char, or -1 at end of file or error.
int dos_fgetc(DosStream* s);

// As fread and fwrite: return the number of whole items transferred.
std::size_t dos_fread(void* buf, std::size_t size, std::size_t count, DosStream* s);
std::size_t dos_fwrite(const void* buf, std::size_t size, std::size_t count, DosStream* s);

// Writes one character; returns it as unsigned char, or -1.
int dos_fputc(int c, DosStream* s);

// Writes the string; returns a non-negative number or -1.
int dos_fputs(const char* text, DosStream* s);

// printf-style output; returns the number of characters written or -1.
int dos_fprintf(DosStream* s, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Origins as in fseek: 0 start, 1 current, 2 end. Returns 0 or -1. A seek
// clears the end-of-file indicator (a Ctrl-Z can be read past by seeking).
int dos_fseek(DosStream* s, long offset, int origin);
long dos_ftell(DosStream* s);

// Writes buffered output to the file; 0, or -1 when a write of this stream
// has failed, now or earlier.
int dos_fflush(DosStream* s);

// Flushes, then commits the file to disk (DOS function 68h); 0 or -1.
int dos_fcommit(DosStream* s);

// Sets the file's length (dos_chsize) after dropping any output not yet
// written: the way to take back a failed write while the file is still
// held. The stream's position is then not defined until a dos_fseek, and
// a write lost before it no longer makes dos_fclose fail. 0 or -1.
int dos_fchsize(DosStream* s, long size);

// The indicators: end of file reached (or a text-mode Ctrl-Z), and an error
// in a read, a write or a reposition of this stream.
bool dos_feof(DosStream* s);
bool dos_ferror(DosStream* s);
