/*
 * Answers status, delete, rename and directory commit for DOS paths, handing those on a memory
 * drive to its hooks and translating the rest to host paths for the system calls.
 */
#include "platform/dos/dos_stat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/dos/dos_fault.h"
#include "platform/dos/dos_memory_hooks.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/dos_resolve.h"

bool dos_stat(const char* path, DosStat* st) {
  if (dos_memory_owns_path(path)) return dos_memory_stat(path, st);
  std::string host;
  struct stat hs;
  bool found;
  // Translation also succeeds for a name that could still be created, so only found tells whether
  // hs was filled.
  if (!dos_resolve(path, &host, &hs, &found) || !found) return false;
  st->is_regular = S_ISREG(hs.st_mode);
  st->is_directory = S_ISDIR(hs.st_mode);
  st->size = static_cast<int64_t>(hs.st_size);
  st->mtime = static_cast<int64_t>(hs.st_mtime);
  return true;
}

int dos_delete(const char* path) {
  if (dos_memory_owns_path(path)) return dos_memory_delete(path);
  std::string host;
  if (!dos_host_path(path, &host)) return -1;
  // unlink refuses a directory, where std::remove would delete an empty one.
  return ::unlink(host.c_str()) == 0 ? 0 : -1;
}

int dos_rename(const char* from, const char* to) {
  // One name on a memory drive is enough, so a mixed pair never reaches the host rename.
  if (dos_memory_owns_path(from) || dos_memory_owns_path(to)) return dos_memory_rename(from, to);
  std::string host_from;
  std::string host_to;
  if (!dos_host_path(from, &host_from) || !dos_host_path(to, &host_to)) return -1;
  return std::rename(host_from.c_str(), host_to.c_str()) == 0 ? 0 : -1;
}

int dos_commit_directory(const char* path) {
  // Comes before the memory drive's return so that its commits are counted too.
  if (dos_fault_hit(DosOp::Commit)) return -1;
  if (dos_memory_owns_path(path)) return 0;
  std::string host;
  if (!dos_host_path(path, &host)) return -1;
  const std::size_t slash = host.rfind('/');
  // "Q/A.DAT" gives "Q", "/A.DAT" gives "/", and "A.DAT" gives ".".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int r = ::fsync(fd);
  // Kept because close may overwrite the errno that the result depends on.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return (r == 0 || saved == EINVAL || saved == EROFS) ? 0 : -1;
}
