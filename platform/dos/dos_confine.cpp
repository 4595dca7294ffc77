#include "platform/dos/dos_confine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos_fault.h"
#include "platform/dos/dos_path.h"

namespace {

// The drive letter of a path "X:...", upper case, or 0.
char drive_letter(const char* dos_path) {
  char c = dos_path[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return (c >= 'A' && c <= 'Z' && dos_path[1] == ':') ? c : '\0';
}

std::string real_path(const std::string& host) {
  char* real = ::realpath(host.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string out(real);
  std::free(real);
  return out;
}

bool lies_under(const std::string& path, const std::string& dir) {
  if (dir == "/") return true;
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// The checks of dos_regular_inside_drive; on success *real is the file's
// real path and *st its status.
bool check(const char* dos_path, std::string* real, struct stat* st, std::string* why, bool* refused) {
  *refused = false;
  std::string host;
  if (!dos_host_path(dos_path, &host)) {
    if (errno == 0) errno = ENOENT;
    *why = std::strerror(errno);
    return false;
  }
  *real = real_path(host);
  if (real->empty() || ::stat(real->c_str(), st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st->st_mode)) {
    *refused = true;
    *why = "not a regular file";
    return false;
  }
  const char letter = drive_letter(dos_path);
  if (letter == '\0') return true;
  const char var[] = {'D', 'O', 'S', '_', 'D', 'R', 'I', 'V', 'E', '_', letter, '\0'};
  const char* folder = std::getenv(var);
  const std::string root = folder == nullptr ? std::string() : real_path(folder);
  if (root.empty() || !lies_under(*real, root)) {
    *refused = true;
    *why = std::string("leads outside the folder of drive ") + letter + ": (" + var + ")";
    return false;
  }
  return true;
}

}  // namespace

bool dos_regular_inside_drive(const char* dos_path, std::string* why) {
  std::string real;
  struct stat st;
  bool refused = false;
  return check(dos_path, &real, &st, why, &refused);
}

int dos_open_regular_inside_drive(const char* dos_path, std::string* why, bool* refused) {
  *refused = false;
  if (dos_fault_hit(DosOp::Open)) {
    *why = std::strerror(errno);
    return -1;
  }
  std::string real;
  struct stat checked;
  if (!check(dos_path, &real, &checked, why, refused)) return -1;
  int fd;
  do {
    fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  // What was opened must be what was checked: a name swapped between the
  // check and the open (for a FIFO, a device or another file) is refused.
  struct stat held;
  if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_dev != checked.st_dev ||
      held.st_ino != checked.st_ino) {
    ::close(fd);
    *refused = true;
    *why = "not a regular file";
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
