#include "platform/dos/dos_file.h"

#include <cerrno>

#include "platform/dos/dos_drive.h"
#include "platform/dos/dos_fault.h"

int dos_open_rw(const char* path) {
  if (dos_fault_hit(DosOp::Open)) return -1;
  return dos_drive_of_path(path).open(path, {true, true, false, false, false}, nullptr);
}

int dos_create(const char* path) {
  if (dos_fault_hit(DosOp::Open)) return -1;
  return dos_drive_of_path(path).open(path, {true, true, true, true, false}, nullptr);
}

long dos_read(int handle, void* buf, std::size_t n) {
  if (dos_fault_hit(DosOp::Read)) return -1;
  return dos_drive_of_handle(handle).read(handle, buf, n);
}

long dos_write(int handle, const void* buf, std::size_t n) {
  if (dos_fault_hit(DosOp::Write)) return -1;
  return dos_drive_of_handle(handle).write(handle, buf, n);
}

long dos_seek(int handle, long offset, DosSeek whence) {
  if (dos_fault_hit(DosOp::Seek)) return -1;
  return dos_drive_of_handle(handle).seek(handle, offset, whence);
}

long dos_read_at(int handle, long pos, void* buf, std::size_t n) {
  if (dos_fault_hit(DosOp::Seek) || pos < 0) return -1;
  if (dos_fault_hit(DosOp::Read)) return -1;
  return dos_drive_of_handle(handle).read_at(handle, pos, buf, n);
}

long dos_write_at(int handle, long pos, const void* buf, std::size_t n) {
  if (dos_fault_hit(DosOp::Seek) || pos < 0) return -1;
  if (dos_fault_hit(DosOp::Write)) return -1;
  return dos_drive_of_handle(handle).write_at(handle, pos, buf, n);
}

int dos_chsize(int handle, long size) {
  if (dos_fault_hit(DosOp::Write)) return -1;
  if (size < 0) {
    errno = EINVAL;
    return -1;
  }
  return dos_drive_of_handle(handle).chsize(handle, size);
}

int dos_close(int handle) { return dos_drive_of_handle(handle).close(handle); }

int dos_commit(int handle) {
  if (dos_fault_hit(DosOp::Commit)) return -1;
  return dos_drive_of_handle(handle).commit(handle);
}
