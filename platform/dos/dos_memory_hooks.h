// Internal to platform/dos: where the services hand a call to the memory
// drives (dos_memory.h). Each hook is asked first and answers only for paths
// on a memory drive or handles it gave out.
#pragma once

#include <cstddef>

#include "platform/dos/dos_file.h"
#include "platform/dos/dos_stat.h"

// True when the path lies on a memory drive.
bool dos_memory_owns_path(const char* dos_path);
// True when the handle is one of the memory drives'.
bool dos_memory_owns_handle(int handle);

struct DosMemoryOpen {
  bool read;
  bool write;
  bool create;    // make the file when it is missing
  bool truncate;  // empty it
  bool append;    // every write goes to the end
};
// Opens a file of a memory drive; a handle, or -1 with errno set.
int dos_memory_open(const char* dos_path, const DosMemoryOpen& how);

long dos_memory_read(int handle, void* buf, std::size_t n);
long dos_memory_write(int handle, const void* buf, std::size_t n);
long dos_memory_seek(int handle, long offset, DosSeek whence);
long dos_memory_read_at(int handle, long pos, void* buf, std::size_t n);
long dos_memory_write_at(int handle, long pos, const void* buf, std::size_t n);
int dos_memory_chsize(int handle, long size);
int dos_memory_close(int handle);

bool dos_memory_stat(const char* dos_path, DosStat* st);
int dos_memory_delete(const char* dos_path);
int dos_memory_rename(const char* from, const char* to);
