// Files that must come from a drive's own folder: a file served from a disc
// has to be a regular file that lies inside the folder its drive letter is
// mapped to (DOS_DRIVE_X, dos_path.h), wherever symbolic links on the way
// lead.
//
// A disc may hold symbolic links; one that leads out of the drive's folder
// (to /etc/hostname, say) would hand a caller a file of the host, and a
// device or a FIFO would feed a reader for ever or block it. A path without
// a drive letter is checked only for being a regular file.
#pragma once

#include <string>

// True when the DOS path names a regular file and, for a path with a drive
// letter, its real path (symbolic links resolved) lies inside the real path
// of the drive's folder. False with a reason in *why otherwise: the system's
// text for a path that cannot be resolved, "not a regular file", or
// "leads outside the folder of drive X: (DOS_DRIVE_X)".
bool dos_regular_inside_drive(const char* dos_path, std::string* why);

// Opens such a file for reading and returns its handle (dos_file.h), or -1
// with the reason in *why; *refused tells a file that is there but may not
// be served (outside its drive's folder, not a regular file) from one that
// cannot be opened at all (errno then holds the reason). The file is opened
// without waiting (so a FIFO swapped in after the check cannot block the
// open) and is checked again on the open handle: it must be a regular file,
// the very one the check resolved. Counts as DosOp::Open.
int dos_open_regular_inside_drive(const char* dos_path, std::string* why, bool* refused);
