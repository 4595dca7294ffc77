#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/ascii_case.h"
#include "platform/dos/dos_drive.h"
#include "platform/dos/dos_image.h"
#include "platform/dos/dos_mounts.h"
#include "platform/dos/dos_resolve.h"

namespace {

// mountinfo escapes a blank, a tab, a newline and a backslash as \ooo.
std::string unescape_octal(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && s.size() - i >= 4 &&
        s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' &&
        s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string unescape_hex(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && s.size() - i >= 4 && s[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string real_or_empty(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (r == nullptr) return "";
  std::string out = r;
  ::free(r);
  return out;
}

}  // namespace

bool dos_disc_mounted_at(const std::string& mountinfo, const std::string& folder, std::string* device) {
  std::istringstream lines(mountinfo);
  std::string line;
  bool found = false;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::size_t dash = 6;
    while (dash < w.size() && w[dash] != "-") ++dash;
    if (w.size() < 5 || dash + 2 >= w.size()) continue;
    const std::string& type = w[dash + 1];
    if (w[3] != "/" || unescape_octal(w[4]) != folder) continue;
    // The last mount at a folder is the one seen there.
    found = type == "iso9660" || type == "udf";
    if (found) *device = unescape_octal(w[dash + 2]);
  }
  return found;
}

bool dos_device_label(const std::string& device, std::string* label) {
  const std::string want = real_or_empty(device);
  if (want.empty()) return false;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/disk/by-label", ec), end; !ec && it != end; it.increment(ec)) {
    if (real_or_empty(it->path().string()) == want) {
      *label = unescape_hex(it->path().filename().string());
      return !label->empty();
    }
  }
  return false;
}

bool dos_drive_label(char letter, DosVolumeLabel* label) {
  letter = ascii_upper(letter);
  if (letter < 'A' || letter > 'Z') return false;
  const char path[] = {letter, ':', '\\', '\0'};
  const DosDriveKind& kind = dos_drive_of_path(path);
  if (&kind == &DOS_IMAGE_DRIVE) return dos_image_label(letter, label);
  if (&kind != &DOS_HOST_DRIVE) return false;
  std::string folder;
  if (!dos_drive_real_path(letter, &folder)) return false;
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  std::string device;
  std::string name;
  if (!dos_disc_mounted_at(text.str(), folder, &device) || !dos_device_label(device, &name)) return false;
  *label = DosVolumeLabel{name, ""};
  return true;
}
