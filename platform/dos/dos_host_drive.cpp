// The host folder drive: paths translated to the host's files (dos_path.h),
// handles that are host descriptors, sharing modes kept by dos_share.h, and
// positioned transfers through a file mapping (dos_map.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/dos/dos_drive.h"
#include "platform/dos/dos_map.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/dos_resolve.h"
#include "platform/dos/dos_share.h"

namespace {

int host_open(const char* path, const DosOpenHow& how, const DosShare* share) {
  std::string host;
  if (!dos_host_path(path, &host)) return -1;
  if (share != nullptr) return dos_share_open(host, how, *share);
  int flags = how.read && how.write ? O_RDWR : how.write ? O_WRONLY : O_RDONLY;
  if (how.create) flags |= O_CREAT;
  if (how.truncate) flags |= O_TRUNC;
  if (how.append) flags |= O_APPEND;
  int fd;
  do {
    fd = ::open(host.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

long host_read(int handle, void* buf, std::size_t n) {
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

long host_write(int handle, const void* buf, std::size_t n) {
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

long host_seek(int handle, long offset, DosSeek whence) {
  const int w = whence == DosSeek::Set ? SEEK_SET : whence == DosSeek::Current ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(handle, static_cast<off_t>(offset), w);
  return r < 0 ? -1 : static_cast<long>(r);
}

long host_read_at(int handle, long pos, void* buf, std::size_t n) {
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

long host_write_at(int handle, long pos, const void* buf, std::size_t n) {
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

int host_close(int handle) {
  dos_map_forget(handle);
  return ::close(handle) == 0 ? 0 : -1;
}

int host_chsize(int handle, long size) {
  while (::ftruncate(handle, static_cast<off_t>(size)) != 0)
    if (errno != EINTR) return -1;
  return 0;
}

int host_commit(int handle) {
  if (::fsync(handle) == 0) return 0;
  // A file that cannot be committed (a pipe, a special file) is like a DOS
  // without the commit service: nothing to do.
  return (errno == EINVAL || errno == EROFS) ? 0 : -1;
}

bool host_stat(const char* path, DosStat* st) {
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

int host_remove(const char* path) {
  std::string host;
  if (!dos_host_path(path, &host)) return -1;
  return ::unlink(host.c_str()) == 0 ? 0 : -1;
}

int host_rename(const char* from, const char* to) {
  std::string host_from;
  std::string host_to;
  if (!dos_host_path(from, &host_from) || !dos_host_path(to, &host_to)) return -1;
  return std::rename(host_from.c_str(), host_to.c_str()) == 0 ? 0 : -1;
}

int host_commit_directory(const char* path) {
  std::string host;
  if (!dos_host_path(path, &host)) return -1;
  const std::size_t slash = host.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int r = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return (r == 0 || saved == EINVAL || saved == EROFS) ? 0 : -1;
}

bool host_list(const char* dos_dir, std::vector<DosDirEntry>* entries) {
  entries->clear();
  std::string host;
  if (!dos_host_path((std::string(dos_dir) + "\\").c_str(), &host)) return false;
  DIR* d = ::opendir(host.empty() ? "." : host.c_str());
  if (d == nullptr) return false;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    const std::string full = (host.empty() ? std::string(".") : host) + "/" + name;
    if (::lstat(full.c_str(), &st) != 0) continue;
    entries->push_back({name, S_ISDIR(st.st_mode), S_ISREG(st.st_mode)});
  }
  ::closedir(d);
  return true;
}

}  // namespace

const DosDriveKind DOS_HOST_DRIVE = {
    "host folder",   host_open,  host_read,   host_write,
    host_seek,       host_read_at, host_write_at, host_close,
    host_commit,     host_stat,  host_remove, host_rename,
    host_commit_directory, dos_host_regular_inside, dos_host_open_regular_inside, host_list,
    host_chsize,
};
