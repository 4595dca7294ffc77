#include "platform/dos/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos/dos_resolve.h"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

char fold_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = fold_ascii(c);
  return out;
}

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

// The names of the directory read last, by their upper-case form. A CD's area
// lists thousands of names of one directory, each usually in other letter case
// than on the disc; reading the directory once for all of them keeps a build
// linear. The cache is never trusted blindly: it is used only while the
// directory is the same one, unchanged since it was read (device, inode and
// modification time), a name found in it is confirmed with lstat, and a name
// not in it makes the directory be read again.
struct FoldCache {
  bool loaded = false;
  std::string dir;
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime = {};
  std::unordered_map<std::string, std::string> by_folded;
};

FoldCache g_cache;

const char* dir_arg(const std::string& dir) { return dir.empty() ? "." : dir.c_str(); }

bool same_directory(const std::string& dir, const struct stat& st) {
  return g_cache.loaded && g_cache.dir == dir && g_cache.dev == st.st_dev && g_cache.ino == st.st_ino &&
         g_cache.mtime.tv_sec == st.st_mtim.tv_sec && g_cache.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

bool load_directory(const std::string& dir, const struct stat& st) {
  g_cache.loaded = false;
  g_cache.by_folded.clear();
  DIR* d = ::opendir(dir_arg(dir));
  if (d == nullptr) return false;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    auto [it, fresh] = g_cache.by_folded.try_emplace(folded(name), name);
    if (!fresh && name < it->second) it->second = std::string(name);
  }
  ::closedir(d);
  g_cache.dir = dir;
  g_cache.dev = st.st_dev;
  g_cache.ino = st.st_ino;
  g_cache.mtime = st.st_mtim;
  g_cache.loaded = true;
  return true;
}

// Finds the entry of dir that equals name without regard to ASCII case.
bool lookup_folded(const std::string& dir, std::string_view name, std::string* real) {
  struct stat st;
  if (::stat(dir_arg(dir), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::string key = folded(name);
  if (same_directory(dir, st)) {
    auto it = g_cache.by_folded.find(key);
    if (it != g_cache.by_folded.end() && entry_exists(join(dir, it->second))) {
      *real = it->second;
      return true;
    }
  }
  if (!load_directory(dir, st)) return false;
  auto it = g_cache.by_folded.find(key);
  if (it == g_cache.by_folded.end()) return false;
  *real = it->second;
  return true;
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
  const char letter = fold_ascii(dos_path[0]);
  if (letter >= 'A' && letter <= 'Z' && dos_path[1] == ':') {
    const char var[] = {'D', 'O', 'S', '_', 'D', 'R', 'I', 'V', 'E', '_', letter, '\0'};
    const char* dir = std::getenv(var);
    if (dir == nullptr || *dir == '\0') return false;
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
    const std::string_view part = text.substr(0, n);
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
  if (as_written.empty()) as_written = ".";
  if (::stat(as_written.c_str(), st) == 0) {
    *host_path = as_written;
    *found = true;
    return true;
  }

  std::string host = base;
  for (const std::string& part : parts) {
    std::string next = join(host, part);
    std::string real;
    if (!entry_exists(next) && lookup_folded(host, part, &real)) next = join(host, real);
    host = std::move(next);
  }
  if (host.empty()) host = ".";
  *found = ::stat(host.c_str(), st) == 0;
  *host_path = std::move(host);
  return true;
}

bool dos_host_path(const char* dos_path, std::string* host_path) {
  struct stat st;
  bool found;
  return dos_resolve(dos_path, host_path, &st, &found);
}
