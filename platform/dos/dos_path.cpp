#include "platform/dos/dos_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

#include "common/ascii_case.h"
#include "platform/dos/dos_listing.h"
#include "platform/dos/dos_drive.h"
#include "platform/dos/dos_resolve.h"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }


std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out = dir;
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

bool entry_exists(const std::string& host) {
  struct stat st;
  return ::lstat(host.c_str(), &st) == 0;
}

// Listings (dos_listing.h) of the directories read last. Paths asked one by
// one often share directories whose names are in other letter case than on
// the disc; reading each directory once for all of them keeps the lookups
// linear. (A builder going through an area's files uses a folder,
// dos_folder.h, which does the directory's part once for them all.)
//
// A listing may be out of date, so nothing it says is taken on trust alone:
// a path built from listings is used only when the host then finds it; a
// listing is consulted for a single name only while its directory is the same
// one, unchanged since it was read (device, inode, modification time), and
// the name it gives is confirmed with lstat. That a name is missing is
// believed only from a settled listing, one read more than a second after
// the directory last changed: a change made in the same tick as the reading
// could leave the modification time as it was, a later one cannot.
struct DirListing {
  std::string dir;
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime = {};
  bool settled = false;
  unsigned long last_use = 0;
  DosListing names;
};

constexpr std::size_t CACHED_DIRS = 8;
std::vector<DirListing> g_listings;
unsigned long g_use_clock = 0;

const char* dir_arg(const std::string& dir) { return dir.empty() ? "." : dir.c_str(); }

bool unchanged(const DirListing& l, const struct stat& st) {
  return l.dev == st.st_dev && l.ino == st.st_ino && l.mtime.tv_sec == st.st_mtim.tv_sec &&
         l.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

DirListing* cached_listing(const std::string& dir) {
  for (DirListing& l : g_listings) {
    if (l.dir == dir) {
      l.last_use = ++g_use_clock;
      return &l;
    }
  }
  return nullptr;
}

// Reads dir into its cache slot (the least recently used one when all are
// taken); null when the directory cannot be read.
DirListing* load_listing(const std::string& dir, const struct stat& st) {
  DirListing* slot = cached_listing(dir);
  if (slot == nullptr && g_listings.size() < CACHED_DIRS) slot = &g_listings.emplace_back();
  if (slot == nullptr) {
    slot = &g_listings.front();
    for (DirListing& l : g_listings) {
      if (l.last_use < slot->last_use) slot = &l;
    }
  }
  slot->dir.clear();  // an unreadable directory leaves no listing behind
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int fd = ::open(dir_arg(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const bool read = dos_read_listing(fd, &slot->names);
  ::close(fd);
  if (!read) return nullptr;
  slot->dir = dir;
  slot->dev = st.st_dev;
  slot->ino = st.st_ino;
  slot->mtime = st.st_mtim;
  slot->settled = now.tv_sec > st.st_mtim.tv_sec + 1;
  slot->last_use = ++g_use_clock;
  return slot;
}

enum class Listed { Unknown, Exact, Folded, Absent };

// What the cached listing of dir, if any, says of name; no host call.
Listed look_in_cache(const std::string& dir, std::string_view name, std::string* real) {
  const DirListing* l = cached_listing(dir);
  if (l == nullptr) return Listed::Unknown;
  bool exact = false;
  const char* entry = dos_listing_pick(l->names, name, &exact);
  if (entry == nullptr) return Listed::Absent;
  if (exact) return Listed::Exact;
  *real = entry;
  return Listed::Folded;
}

// Finds the entry of dir that equals name without regard to ASCII case,
// checking with the host.
bool lookup_folded(const std::string& dir, std::string_view name, std::string* real) {
  struct stat st;
  if (::stat(dir_arg(dir), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  DirListing* l = cached_listing(dir);
  if (l != nullptr && unchanged(*l, st)) {
    const char* entry = dos_listing_first(l->names, name);
    if (entry != nullptr && entry_exists(join(dir, entry))) {
      *real = entry;
      return true;
    }
    if (entry == nullptr && l->settled) return false;
  }
  l = load_listing(dir, st);
  if (l == nullptr) return false;
  const char* entry = dos_listing_first(l->names, name);
  if (entry == nullptr) return false;
  *real = entry;
  return true;
}

// The folder a drive letter (upper case) is mapped to; null when unmapped.
const char* drive_folder(char letter) {
  const char var[] = {'D', 'O', 'S', '_', 'D', 'R', 'I', 'V', 'E', '_', letter, '\0'};
  const char* dir = std::getenv(var);
  return (dir == nullptr || *dir == '\0') ? nullptr : dir;
}

// Splits a DOS path into the host directory it starts from and its
// components, with "." and ".." applied. An empty base means the current
// directory.
bool split_dos_path(const char* dos_path, std::string* base, std::vector<std::string>* parts) {
  if (dos_path == nullptr || *dos_path == '\0') return false;
  for (const char* p = dos_path; *p != '\0'; ++p) {
    if (*p == '*' || *p == '?') return false;
  }
  const char* rest = dos_path;
  bool rooted = false;
  const char letter = ascii_upper(dos_path[0]);
  if (letter >= 'A' && letter <= 'Z' && dos_path[1] == ':') {
    const char* dir = drive_folder(letter);
    // An image drive's files have no host path.
    if (dir == nullptr || dos_letter_is_image(letter)) return false;
    *base = dir;
    rooted = true;
    rest = dos_path + 2;
  } else if (is_separator(dos_path[0])) {
    *base = "/";
    rooted = true;
  } else {
    base->clear();
  }

  parts->clear();
  std::string_view text(rest);
  while (!text.empty()) {
    std::size_t n = 0;
    while (n < text.size() && !is_separator(text[n])) ++n;
    const std::string_view part = dos_component(text.substr(0, n));
    text.remove_prefix(n < text.size() ? n + 1 : n);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts->empty() && parts->back() != "..") {
        parts->pop_back();
      } else if (!rooted) {
        parts->emplace_back("..");
      }
      continue;
    }
    parts->emplace_back(part);
  }
  return true;
}

}  // namespace

std::string_view dos_component(std::string_view part) {
  if (part == "." || part == "..") return part;
  while (!part.empty() && (part.back() == ' ' || part.back() == '.')) part.remove_suffix(1);
  return part;
}

bool dos_resolve(const char* dos_path, std::string* host_path, struct stat* st, bool* found) {
  std::string base;
  std::vector<std::string> parts;
  *found = false;
  if (!split_dos_path(dos_path, &base, &parts)) {
    errno = ENOENT;
    return false;
  }

  std::string as_written = base;
  for (const std::string& part : parts) as_written = join(as_written, part);
  if (as_written.empty()) as_written.push_back('.');
  if (::stat(as_written.c_str(), st) == 0) {
    *host_path = as_written;
    *found = true;
    return true;
  }

  // The listings already read may name the path in its letter case at no
  // cost; the host has the last word.
  std::string host = base;
  bool listed = true;
  for (const std::string& part : parts) {
    std::string real;
    const Listed what = look_in_cache(host, part, &real);
    if (what == Listed::Exact) {
      host = join(host, part);
    } else if (what == Listed::Folded) {
      host = join(host, real);
    } else {
      listed = false;
      break;
    }
  }
  if (listed && !host.empty() && ::stat(host.c_str(), st) == 0) {
    *host_path = std::move(host);
    *found = true;
    return true;
  }

  host = base;
  for (const std::string& part : parts) {
    std::string next = join(host, part);
    std::string real;
    if (!entry_exists(next) && lookup_folded(host, part, &real)) next = join(host, real);
    host = std::move(next);
  }
  if (host.empty()) host.push_back('.');
  *found = ::stat(host.c_str(), st) == 0;
  *host_path = std::move(host);
  return true;
}

bool dos_host_path(const char* dos_path, std::string* host_path) {
  struct stat st;
  bool found;
  return dos_resolve(dos_path, host_path, &st, &found);
}

char dos_unmapped_drive(const char* dos_path) {
  if (dos_path == nullptr || dos_path[0] == '\0' || dos_path[1] != ':' || dos_memory_owns_path(dos_path)) return 0;
  const char letter = ascii_upper(dos_path[0]);
  if (letter < 'A' || letter > 'Z') return 0;
  return drive_folder(letter) == nullptr ? letter : 0;
}
