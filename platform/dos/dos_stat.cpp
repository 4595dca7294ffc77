#include "platform/dos/dos_stat.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/dos/dos_memory_hooks.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/dos_resolve.h"

bool dos_stat(const char* path, DosStat* st) {
  if (dos_memory_owns_path(path)) return dos_memory_stat(path, st);
  std::string host;
  struct stat hs;
  bool found;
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
  return ::unlink(host.c_str()) == 0 ? 0 : -1;
}

int dos_rename(const char* from, const char* to) {
  if (dos_memory_owns_path(from) || dos_memory_owns_path(to)) return dos_memory_rename(from, to);
  std::string host_from;
  std::string host_to;
  if (!dos_host_path(from, &host_from) || !dos_host_path(to, &host_to)) return -1;
  return std::rename(host_from.c_str(), host_to.c_str()) == 0 ? 0 : -1;
}
