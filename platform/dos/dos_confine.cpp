#include "platform/dos/dos_confine.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/dos/dos_path.h"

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

}  // namespace

bool dos_regular_inside_drive(const char* dos_path, std::string* why) {
  std::string host;
  std::string real;
  if (!dos_host_path(dos_path, &host) || !real_path(host, &real)) return set_why(why, "not found");
  struct stat st;
  if (::stat(real.c_str(), &st) != 0) return set_why(why, "not found");
  if (!S_ISREG(st.st_mode)) return set_why(why, "not a regular file");

  const char letter = dos_path[0] >= 'a' && dos_path[0] <= 'z' ? static_cast<char>(dos_path[0] - 'a' + 'A')
                                                                : dos_path[0];
  if (letter < 'A' || letter > 'Z' || dos_path[1] != ':') return true;
  const char var[] = {'D', 'O', 'S', '_', 'D', 'R', 'I', 'V', 'E', '_', letter, '\0'};
  const char* folder = std::getenv(var);
  std::string top;
  if (folder == nullptr || !real_path(folder, &top)) return set_why(why, "not found");
  if (top != "/" && (real.compare(0, top.size(), top) != 0 || real.size() <= top.size() ||
                     real[top.size()] != '/')) {
    return set_why(why, std::string("outside drive ") + letter + ":");
  }
  return true;
}
