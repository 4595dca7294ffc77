#include "platform/dos/dos_share.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A rename can replace the name between our open and our lock only while a
// writer is busy with it; a handful of rounds is more than such a race needs,
// and a bound keeps a pathological case from spinning for ever.
constexpr int MAX_ROUNDS = 64;

void (*g_race_hook)(const char* host_path) = nullptr;

int open_host(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int access_flags(bool read, bool write) {
  if (read && write) return O_RDWR;
  return write ? O_WRONLY : O_RDONLY;
}

bool take_lock(int fd, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // to the end of the file, however far it grows
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN) errno = EACCES;
    return false;
  }
  return true;
}

void close_keeping_errno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

}  // namespace

void dos_share_set_race_hook(void (*hook)(const char* host_path)) { g_race_hook = hook; }

int dos_share_open(const std::string& host_path, const DosShareOpen& how, DosShare share) {
  int extra = 0;
  if (how.create) extra |= O_CREAT;
  if (how.append) extra |= O_APPEND;

  const bool wants_write_lock = how.write || share == DosShare::DenyReadWrite;
  const bool wants_read_lock = !wants_write_lock && share == DosShare::DenyWrite;
  // A write lock needs a handle open for writing. A reader that denies all
  // others therefore opens for update when the file allows it; on a file it
  // may not write (a CD-ROM) it falls back to a read lock, which still keeps
  // every writer out.
  bool open_write = how.write || share == DosShare::DenyReadWrite;

  for (int round = 0; round < MAX_ROUNDS; ++round) {
    int fd = open_host(host_path, access_flags(how.read, open_write) | extra);
    if (fd < 0 && open_write && !how.write && (errno == EACCES || errno == EROFS)) {
      open_write = false;
      fd = open_host(host_path, O_RDONLY | extra);
    }
    if (fd < 0) return -1;

    struct stat held;
    if (::fstat(fd, &held) != 0) {
      close_keeping_errno(fd);
      return -1;
    }
    if (S_ISDIR(held.st_mode)) {
      ::close(fd);
      errno = EISDIR;
      return -1;
    }

    if (g_race_hook != nullptr) g_race_hook(host_path.c_str());
    if (wants_write_lock || wants_read_lock) {
      const short type = (wants_write_lock && open_write) ? F_WRLCK : F_RDLCK;
      if (!take_lock(fd, type)) {
        close_keeping_errno(fd);
        return -1;
      }
    }

    struct stat named;
    if (::stat(host_path.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino) {
      ::close(fd);
      continue;
    }

    if (how.truncate) {
      int r;
      do {
        r = ::ftruncate(fd, 0);
      } while (r != 0 && errno == EINTR);
      if (r != 0) {
        close_keeping_errno(fd);
        return -1;
      }
    }
    return fd;
  }
  errno = EBUSY;
  return -1;
}
