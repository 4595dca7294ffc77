// Internal to platform/dos: opening a host file under a DOS sharing mode.
//
// The sharing mode is kept with an open-file-description lock on the whole
// file (fcntl F_OFD_SETLK, never waiting), so it holds between processes and
// between two opens in one process alike, and it ends when the last handle of
// the open is closed:
//   read-only, DenyWrite        read lock   (readers may join, writers not)
//   write access, any mode      write lock  (nobody else with a lock)
//   DenyReadWrite, any access   write lock
//   read-only, Compat           no lock     (joins anyone, keeps nobody out)
// A lock that cannot be had fails the open at once with EACCES, as a sharing
// violation did.
#pragma once

#include <string>

#include "platform/dos/dos_drive.h"
#include "platform/dos/dos_stream.h"

// What the open is for (dos_drive.h).
using DosShareOpen = DosOpenHow;

// Opens host_path and takes the lock of the sharing mode; then checks that
// the name still names the file that was locked (another open may have
// renamed a new file onto the name meanwhile) and starts again if not; only
// then empties the file when asked. Returns a host file descriptor or -1 with
// errno set. A directory is never opened (EISDIR).
int dos_share_open(const std::string& host_path, const DosShareOpen& how, DosShare share);

// Test seam: a function called in every open round between the host open and
// the lock, where another process's rename could replace the name; tests use
// it to make that rename happen. Null (the default) calls nothing.
void dos_share_set_race_hook(void (*hook)(const char* host_path));
