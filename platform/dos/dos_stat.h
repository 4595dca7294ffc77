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
// Something that is neither (a device, a pipe) exists with both flags clear.
bool dos_stat(const char* path, DosStat* st);

// Deletes a file; a directory is not deleted. Returns 0 on success, -1 on
// failure (also when the file does not exist).
int dos_delete(const char* path);

// Renames a file; returns 0 on success, -1 on failure. Unlike DOS, which
// refused a target that exists, an existing target is replaced in one atomic
// step, so that a queue file can be rewritten without a moment in which it
// does not exist. Sharing modes do not stop a rename or a delete: a holder
// keeps reading and writing the file it opened.
int dos_rename(const char* from, const char* to);

// Commits the directory that holds the file at path to disk, so that a
// rename or a creation in it survives a crash (DOS wrote its directory
// sectors at once; Linux may not). Counted as a commit for fault injection.
// Returns 0 or -1. A host that cannot commit a directory counts as success.
int dos_commit_directory(const char* path);
