#include "platform/dos/dos_stat.h"

#include <cerrno>

#include "platform/dos/dos_drive.h"
#include "platform/dos/dos_fault.h"

bool dos_stat(const char* path, DosStat* st) { return dos_drive_of_path(path).stat(path, st); }

int dos_delete(const char* path) { return dos_drive_of_path(path).remove(path); }

int dos_rename(const char* from, const char* to) {
  const DosDriveKind& kind = dos_drive_of_path(from);
  if (&kind != &dos_drive_of_path(to)) {
    errno = EXDEV;
    return -1;
  }
  return kind.rename(from, to);
}

int dos_commit_directory(const char* path) {
  if (dos_fault_hit(DosOp::Commit)) return -1;
  return dos_drive_of_path(path).commit_directory(path);
}
