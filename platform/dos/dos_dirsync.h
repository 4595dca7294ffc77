// Committing a directory: the creates, renames and deletes made in it reach
// the disk, as a file's data does with dos_commit.
//
// A file that was committed can still vanish in a power cut when the entry
// that names it was not: after a copy is created, or a rename replaces a
// file, the directory holding the name must be committed too before anyone
// is told that the file is there.
#pragma once

// Commits the directory that holds the file named by dos_path (a DOS path,
// dos_path.h; a name without a directory part lies in the current
// directory). Returns 0, or -1 with errno set. A file system that cannot
// commit a directory counts as success, as dos_commit does for files that
// cannot be committed. Counts as DosOp::Commit for fault injection.
int dos_sync_parent(const char* dos_path);
