/*
 * Reads /proc text files whole and polls them once a millisecond, to find a process's first listed
 * child or to see that a process has ended.
 */
#include "tools/reliability/proc_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>

std::string read_proc_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return out;
}

// Reads only the main thread's children list. A wait_ms of 0 or less returns -1 without looking.
int child_of(int pid, int wait_ms) {
  const std::string children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  for (int waited = 0; waited < wait_ms; ++waited) {
    std::istringstream in(read_proc_file(children));
    int child = -1;
    if (in >> child) return child;
    usleep(1000);
  }
  return -1;
}

bool wait_gone(int pid, int wait_ms) {
  for (int waited = 0; waited < wait_ms; ++waited) {
    const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    // The state follows the command name, which ends at the last ')'.
    const std::size_t close = stat.rfind(')');
    // In "7 (cat) Z 1" the last ')' is at 6, so the state is at 8; a zombie still has a stat file.
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X')
      return true;
    usleep(1000);
  }
  return false;
}
