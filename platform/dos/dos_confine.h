// Whether a DOS path names a regular file that really lies on its drive.
//
// A drive letter stands for a host folder (dos_path.h), and a symbolic link
// inside that folder can lead anywhere on the host. A program that reads or
// hands out files "from drive X:" asks this first, so that a link on a disc
// cannot make it read /etc/hostname or block on a FIFO.
#pragma once

#include <string>

// True when dos_path, translated as every DOS call translates it, names a
// regular file (after following links) and, for a path with a drive letter,
// the file's real path (every link resolved) lies inside the real path of
// the drive's folder. A path without a drive letter only has to name a
// regular file. Nothing is opened, so a FIFO or a device is never waited on.
// On false, *why (when not null) says what is wrong: "not found", "not a
// regular file" or "outside drive X:".
bool dos_regular_inside_drive(const char* dos_path, std::string* why);

// Opens such a file for reading and returns its handle (dos_file.h), or -1
// with the reason in *why; *refused tells a file that is there but may not
// be served (outside its drive's folder, not a regular file: *why as above)
// from one that cannot be opened at all (*why then the system's text, or
// "drive X: has no mapping (DOS_DRIVE_X is not set)"). The open itself
// does not wait (a FIFO swapped in after the check cannot block it), and
// the handle it gives is checked again: a regular file whose real path lies
// inside the drive's folder. Counts as DosOp::Open.
int dos_open_regular_inside_drive(const char* dos_path, std::string* why, bool* refused);
