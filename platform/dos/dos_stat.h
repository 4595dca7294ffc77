// DOS file status, delete and rename, on DOS path names (see dos_path.h).
#pragma once

#include <cstdint>

struct DosStat {
  bool is_regular;
  bool is_directory;
  int64_t size;
  int64_t mtime;  // seconds since 1970-01-01 00:00 UTC
};

// Fills *st and returns true when the path names an existing file or
// directory; false when it does not (names with '*' or '?' never exist).
bool dos_stat(const char* path, DosStat* st);

// Returns 0 on success, -1 on failure.
int dos_delete(const char* path);
int dos_rename(const char* from, const char* to);
