/*
 * Translates a DOS path to the host's, opens the directory part read-only and fsyncs it through
 * that short-lived handle.
 */
#include "platform/dos/dos_dirsync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos/dos_fault.h"
#include "platform/dos/dos_path.h"

int dos_sync_parent(const char* dos_path) {
  if (dos_fault_hit(DosOp::Commit)) return -1;
  std::string host;
  if (!dos_host_path(dos_path, &host)) {
    if (errno == 0) errno = ENOENT;
    return -1;
  }
  const std::size_t slash = host.find_last_of('/');
  // A bare "a" gives ".", "/a" gives "/" and "/a/b" gives "/a".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int r = ::fsync(fd);
  // Saved first, because close may overwrite the errno of fsync.
  const int saved = errno;
  ::close(fd);
  if (r == 0) return 0;
  errno = saved;
  return (saved == EINVAL || saved == EROFS) ? 0 : -1;
}
