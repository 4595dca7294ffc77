#include "platform/dos/dos_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos/dos_fault.h"
#include "platform/dos/dos_map.h"
#include "platform/dos/dos_memory_hooks.h"
#include "platform/dos/dos_path.h"

namespace {

int open_translated(const char* path, int flags) {
  if (dos_memory_owns_path(path))
    return dos_memory_open(path, {true, true, (flags & O_CREAT) != 0, (flags & O_TRUNC) != 0, false});
  std::string host;
  if (!dos_host_path(path, &host)) return -1;
  int fd;
  do {
    fd = ::open(host.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int dos_open_rw(const char* path) {
  if (dos_fault_hit(DosOp::Open)) return -1;
  return open_translated(path, O_RDWR);
}

int dos_create(const char* path) {
  if (dos_fault_hit(DosOp::Open)) return -1;
  return open_translated(path, O_RDWR | O_CREAT | O_TRUNC);
}

long dos_read(int handle, void* buf, std::size_t n) {
  if (dos_fault_hit(DosOp::Read)) return -1;
  if (dos_memory_owns_handle(handle)) return dos_memory_read(handle, buf, n);
  std::size_t done = 0;
  auto* p = static_cast<unsigned char*>(buf);
  while (done < n) {
    const ssize_t r = ::read(handle, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<long>(done);
}

long dos_write(int handle, const void* buf, std::size_t n) {
  if (dos_fault_hit(DosOp::Write)) return -1;
  if (dos_memory_owns_handle(handle)) return dos_memory_write(handle, buf, n);
  std::size_t done = 0;
  const auto* p = static_cast<const unsigned char*>(buf);
  while (done < n) {
    const ssize_t r = ::write(handle, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<std::size_t>(r);
  }
  return static_cast<long>(done);
}

long dos_seek(int handle, long offset, DosSeek whence) {
  if (dos_fault_hit(DosOp::Seek)) return -1;
  if (dos_memory_owns_handle(handle)) return dos_memory_seek(handle, offset, whence);
  const int w = whence == DosSeek::Set ? SEEK_SET : whence == DosSeek::Current ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(handle, static_cast<off_t>(offset), w);
  return r < 0 ? -1 : static_cast<long>(r);
}

long dos_read_at(int handle, long pos, void* buf, std::size_t n) {
  if (dos_fault_hit(DosOp::Seek) || pos < 0) return -1;
  if (dos_fault_hit(DosOp::Read)) return -1;
  if (dos_memory_owns_handle(handle)) return dos_memory_read_at(handle, pos, buf, n);
  long mapped = 0;
  if (dos_map_read(handle, pos, buf, n, &mapped)) return mapped;
  std::size_t done = 0;
  auto* p = static_cast<unsigned char*>(buf);
  while (done < n) {
    const ssize_t r = ::pread(handle, p + done, n - done, static_cast<off_t>(pos) + static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<long>(done);
}

long dos_write_at(int handle, long pos, const void* buf, std::size_t n) {
  if (dos_fault_hit(DosOp::Seek) || pos < 0) return -1;
  if (dos_fault_hit(DosOp::Write)) return -1;
  if (dos_memory_owns_handle(handle)) return dos_memory_write_at(handle, pos, buf, n);
  long mapped = 0;
  if (dos_map_write(handle, pos, buf, n, &mapped)) return mapped;
  std::size_t done = 0;
  const auto* p = static_cast<const unsigned char*>(buf);
  while (done < n) {
    const ssize_t r = ::pwrite(handle, p + done, n - done, static_cast<off_t>(pos) + static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<std::size_t>(r);
  }
  dos_map_wrote(handle, pos, done);
  return static_cast<long>(done);
}

int dos_chsize(int handle, long size) {
  if (dos_fault_hit(DosOp::Write)) return -1;
  if (size < 0) {
    errno = EINVAL;
    return -1;
  }
  if (dos_memory_owns_handle(handle)) return dos_memory_chsize(handle, size);
  while (::ftruncate(handle, static_cast<off_t>(size)) != 0)
    if (errno != EINTR) return -1;
  return 0;
}

int dos_close(int handle) {
  if (dos_memory_owns_handle(handle)) return dos_memory_close(handle);
  dos_map_forget(handle);
  return ::close(handle) == 0 ? 0 : -1;
}

int dos_commit(int handle) {
  if (dos_fault_hit(DosOp::Commit)) return -1;
  if (dos_memory_owns_handle(handle)) return 0;
  if (::fsync(handle) == 0) return 0;
  // A file that cannot be committed (a pipe, a special file) is like a DOS
  // without the commit service: nothing to do.
  return (errno == EINVAL || errno == EROFS) ? 0 : -1;
}
