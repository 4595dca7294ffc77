// Positioned transfers of a handle through a shared mapping of its file.
//
// dos_read_at and dos_write_at pass their bytes here once the fault counters
// have had their say. The first positioned call on a handle of a regular file
// reserves an address range that never moves (2 GiB and 1 MiB, the most an
// index file can reach, inaccessible at first) and maps the file over it with
// MAP_SHARED, a MiB at a time as the file grows. A read or write that lies
// inside the file then copies between the mapping and the caller's buffer:
// no system call. Stores into a shared mapping land in the page cache that
// the file's reads and writes use, so other handles and processes see them
// at once, a killed process loses nothing that a write would have kept, and
// the commit (fsync) writes them to the disk with the rest of the file.
//
// Contract:
// - dos_read_at and dos_write_at give the results they give without the
//   mapping: the number of bytes moved, short only when a read reaches the
//   end of the file, or -1 with errno set.
// - A write that reaches past the end of the file as last seen goes through
//   the file (pwrite), so the length, a full disk and every failure behave as
//   without the mapping. The mapping then grows over the new bytes.
// - Only the bytes below the length last seen are ever touched through the
//   mapping. A read reaching beyond it asks the file for its length first
//   (fstat) and goes through the file when the length is still short.
// - Another holder may shorten the file while it is mapped. Touching a page
//   past its new end raises SIGBUS; the copy catches that signal (a handler
//   is installed with the first mapping, and passes any other SIGBUS on to
//   the previous disposition), learns the new length and does the transfer
//   through the file instead: a read past the real end is short, as it
//   would be without the mapping. The shortening is seen a page at a time:
//   in the page that holds the new end, the bytes past the end read as zeros
//   (an index block read there has a zero first word and is refused as
//   damaged), and a store there lies past the end and is not kept. The
//   file format gives two writers of one index no protection in any case;
//   the point is that no holder can crash another.
// - Pages of the mapping count in the process's resident set. The pages
//   touched so far are let go (MADV_DONTNEED: their contents stay in the
//   page cache and map again when touched) at every step the mapping grows
//   up to 4 MiB and then each time it has doubled, so a program filling an
//   index of a few MiB holds about one step of it.
// - No mapping is made for a pipe or other special file, a handle opened
//   write-only, or when mapping fails; such handles use pread/pwrite always.
// - dos_close drops the handle's mapping (dos_map_forget). A handle must not
//   be closed behind the layer's back while it has a mapping.
// - dos_map_disable (or DOS_MAP=off in the environment, read at the first
//   positioned call) turns mapping off for the rest of the process: every
//   transfer then reaches the file through pread/pwrite, where a layer below
//   can see each one (the power-loss simulation needs that).
#pragma once

#include <cstddef>
#include <vector>

// A transfer done through the handle's mapping: true, with the number of
// bytes moved in *result. False: the caller moves the bytes through the file
// (no mapping, the range reaches past the end as last seen, or the file was
// shortened under the mapping).
bool dos_map_read(int handle, long pos, void* buf, std::size_t n, long* result);
bool dos_map_write(int handle, long pos, const void* buf, std::size_t n, long* result);

// After a write through the file: n bytes now stand at pos.
void dos_map_wrote(int handle, long pos, std::size_t n);

void dos_map_forget(int handle);
void dos_map_disable();

// Whether the handle's transfers currently go through a mapping.
bool dos_map_active(int handle);

// Tests: every positioned transfer that reaches the file or its mapping is
// appended to *log ('r' or 'w', handle, offset, length) until the log is set
// to null. Calls failed by an armed fault are not transfers.
struct DosTransfer {
  char op;
  int handle;
  long pos;
  std::size_t n;
  bool operator==(const DosTransfer&) const = default;
};
void dos_transfer_log(std::vector<DosTransfer>* log);
