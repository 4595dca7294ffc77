#include "platform/dos/dos_confine.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "common/ascii_case.h"
#include "platform/dos/dos_fault.h"
#include "platform/dos/dos_drive.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/dos_resolve.h"

namespace {

bool set_why(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return false;
}

// The host path with every link and "." or ".." resolved; false when it
// names nothing.
bool real_path(const std::string& path, std::string* real) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  *real = resolved;
  std::free(resolved);
  return true;
}

// The real path of the directory asked last. A whole CD is asked about
// directory by directory, and resolving each file's path afresh costs a
// readlink per component. The entry is used only while its path still names
// the same directory (device and inode) and its last component is no link;
// a directory whose last component is a link is resolved every time. (An
// ancestor moved away and replaced by a link to it while the entry is in use
// is not seen: that is a race with whoever changes the tree, which no check
// before an open can win; a reader checks the handle it opens.)
struct RealDir {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string real;
};

bool real_dir(RealDir* cache, const std::string& path, std::string* real) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return real_path(path, real);
  if (!S_ISDIR(st.st_mode)) return false;
  if (cache->path != path || cache->dev != st.st_dev || cache->ino != st.st_ino) {
    cache->path.clear();
    if (!real_path(path, &cache->real)) return false;
    cache->path = path;
    cache->dev = st.st_dev;
    cache->ino = st.st_ino;
  }
  *real = cache->real;
  return true;
}

RealDir g_last_dir;

// The drive folder's real path, by the folder's name: a drive's mapping is
// the platform's setting and does not move while a program runs.
std::string g_drive_folder;
std::string g_drive_real;

bool real_drive(const char* folder, std::string* real) {
  if (g_drive_folder != folder) {
    g_drive_folder.clear();
    if (!real_path(folder, &g_drive_real)) return false;
    g_drive_folder = folder;
  }
  *real = g_drive_real;
  return true;
}

// The real path of the file at host: its directory's (cached) and its name,
// or the whole path resolved when the file itself is a link.
bool real_file(const std::string& host, std::string* real, struct stat* st) {
  if (::lstat(host.c_str(), st) != 0) return false;
  const std::size_t slash = host.rfind('/');
  if (S_ISLNK(st->st_mode) || slash == std::string::npos) {
    return real_path(host, real) && ::stat(real->c_str(), st) == 0;
  }
  std::string dir;
  if (!real_dir(&g_last_dir, slash == 0 ? "/" : host.substr(0, slash), &dir)) return false;
  *real = (dir == "/" ? "" : dir) + host.substr(slash);
  return true;
}

// Whether the file open on fd lies inside the folder of the path's drive,
// judged by the path the kernel gives for the open file itself. Where the
// host cannot say (no /proc), the name's file must be the open one.
bool handle_inside_drive(int fd, const char* dos_path, const std::string& host, const struct stat& held) {
  const char letter = dos_drive_letter(dos_path);
  if (letter == '\0') return true;
  std::string top;
  if (!dos_drive_real_path(letter, &top)) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0 || target[0] != '/') {
    struct stat named;
    return ::stat(host.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
  }
  const std::string real(target, static_cast<std::size_t>(n));
  return top == "/" || (real.size() > top.size() && real.compare(0, top.size(), top) == 0 && real[top.size()] == '/');
}

}  // namespace

char dos_drive_letter(const char* dos_path) {
  if (dos_path == nullptr || dos_path[0] == '\0') return '\0';
  const char letter = ascii_upper(dos_path[0]);
  return (letter >= 'A' && letter <= 'Z' && dos_path[1] == ':') ? letter : '\0';
}

bool dos_drive_real_path(char letter, std::string* real) {
  const char var[] = {'D', 'O', 'S', '_', 'D', 'R', 'I', 'V', 'E', '_', letter, '\0'};
  const char* folder = std::getenv(var);
  return folder != nullptr && real_drive(folder, real);
}

bool dos_regular_inside_drive(const char* dos_path, std::string* why) {
  return dos_drive_of_path(dos_path).regular_inside(dos_path, why);
}

int dos_open_regular_inside_drive(const char* dos_path, std::string* why, bool* refused) {
  *refused = false;
  if (dos_fault_hit(DosOp::Open)) {
    *why = std::strerror(errno);
    return -1;
  }
  return dos_drive_of_path(dos_path).open_regular_inside(dos_path, why, refused);
}

bool dos_host_regular_inside(const char* dos_path, std::string* why) {
  std::string host;
  std::string real;
  struct stat st;
  if (!dos_host_path(dos_path, &host) || !real_file(host, &real, &st)) return set_why(why, "not found");
  if (!S_ISREG(st.st_mode)) return set_why(why, "not a regular file");

  const char letter = dos_drive_letter(dos_path);
  if (letter == '\0') return true;
  std::string top;
  if (!dos_drive_real_path(letter, &top)) return set_why(why, "not found");
  if (top != "/" && (real.compare(0, top.size(), top) != 0 || real.size() <= top.size() ||
                     real[top.size()] != '/')) {
    return set_why(why, std::string("outside drive ") + letter + ":");
  }
  return true;
}

int dos_host_open_regular_inside(const char* dos_path, std::string* why, bool* refused) {
  *refused = false;
  if (const char letter = dos_unmapped_drive(dos_path)) {
    *why = std::string("drive ") + letter + ": has no mapping (DOS_DRIVE_" + letter + " is not set)";
    return -1;
  }
  std::string host;
  if (!dos_host_path(dos_path, &host)) {
    *why = std::strerror(ENOENT);
    return -1;
  }
  // Checked before the open, so that a device is never opened at all.
  std::string verdict;
  if (!dos_regular_inside_drive(dos_path, &verdict) && verdict != "not found") {
    *refused = true;
    *why = verdict;
    return -1;
  }
  int fd;
  do {
    fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  struct stat held;
  if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
    ::close(fd);
    *refused = true;
    *why = "not a regular file";
    return -1;
  }
  if (!handle_inside_drive(fd, dos_path, host, held)) {
    ::close(fd);
    *refused = true;
    *why = std::string("outside drive ") + dos_drive_letter(dos_path) + ":";
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *why = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}
