#include "platform/dos/dos_memory.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>

#include "platform/dos/dos_drive.h"

namespace {

struct MemoryFile {
  std::string bytes;
  int64_t mtime = 0;
};

struct MemoryHandle {
  std::shared_ptr<MemoryFile> file;  // null: slot free
  long pos = 0;
  bool read = false;
  bool write = false;
  bool append = false;
};

bool g_drive[26];
// Files by their normal form: upper-case drive letter, ':', then '\' and
// each component in upper case.
std::map<std::string, std::shared_ptr<MemoryFile>> g_files;
MemoryHandle g_handles[DOS_MEMORY_HANDLES];
int64_t g_clock = 0;  // a memory file's time: the number of its last change

int drive_index(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The normal form of a path on a memory drive; false for any other path.
// The root alone is "X:\".
bool normal_form(const char* path, std::string* out) {
  if (path == nullptr || path[0] == '\0' || path[1] != ':') return false;
  const int d = drive_index(path[0]);
  if (d < 0 || !g_drive[d]) return false;
  out->assign(1, static_cast<char>('A' + d));
  *out += ":\\";
  const std::size_t root = out->size();
  const char* p = path + 2;
  while (*p != '\0') {
    while (*p == '\\' || *p == '/') ++p;
    const char* start = p;
    while (*p != '\0' && *p != '\\' && *p != '/') ++p;
    const std::size_t n = static_cast<std::size_t>(p - start);
    // Empty and "." components vanish, so "c:/a/./b/" and "C:\A\B" give the same key.
    if (n == 0 || (n == 1 && start[0] == '.')) continue;
    if (n == 2 && start[0] == '.' && start[1] == '.') {
      // Cuts the last component with its separator: "C:\A\B" becomes "C:\A". From "C:\A" the
      // separator found is the root's own, at 2, below root (3), so the cut stops at "C:\" and
      // ".." cannot climb above it.
      const std::size_t up = out->rfind('\\');
      out->resize(up < root ? root : up);
      continue;
    }
    // The root already ends in a separator, so one is added only from the second component on.
    // "C:A" therefore means the same as "C:\A".
    if (out->size() > root) *out += '\\';
    for (const char* c = start; c < p; ++c) *out += fold(*c);
  }
  return true;
}

MemoryHandle* handle_slot(int handle) {
  const int i = handle - DOS_MEMORY_HANDLE_BASE;
  if (i < 0 || i >= DOS_MEMORY_HANDLES || g_handles[i].file == nullptr) {
    errno = EBADF;
    return nullptr;
  }
  return &g_handles[i];
}

bool is_directory(const std::string& name) {
  // A normal form of three characters can only be "X:\", which exists even with no files on the
  // drive.
  if (name.size() == 3) return true;  // the root
  // The first name sorting after "<name>\" lies under it when any does.
  static std::string prefix;
  prefix.assign(name);
  // The closing separator keeps a file "C:\AB" from making "C:\A" look like a directory.
  prefix += '\\';
  const auto it = g_files.lower_bound(prefix);
  return it != g_files.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// The normal form of a path is built in one buffer kept from call to call:
// the fuzz targets ask for thousands of names a second.
std::string& name_buffer() {
  // The next normal_form into this buffer overwrites the path, so a caller that needs two paths at
  // once must use strings of its own, as dos_memory_rename does.
  static std::string buffer;
  return buffer;
}

long transfer_in(MemoryHandle* h, long pos, void* buf, std::size_t n) {
  const std::string& b = h->file->bytes;
  if (pos < 0) {
    errno = EINVAL;
    return -1;
  }
  if (static_cast<std::size_t>(pos) >= b.size()) return 0;
  // Reading 5 bytes at 8 of a 10-byte file gives 2; a position at or past the end has already
  // returned 0.
  const std::size_t got = std::min(n, b.size() - static_cast<std::size_t>(pos));
  std::memcpy(buf, b.data() + pos, got);
  return static_cast<long>(got);
}

long transfer_out(MemoryHandle* h, long pos, const void* buf, std::size_t n) {
  std::string& b = h->file->bytes;
  if (pos < 0) {
    errno = EINVAL;
    return -1;
  }
  const std::size_t end = static_cast<std::size_t>(pos) + n;
  // A write past the end fills the gap with zeros: 2 bytes at 10 in a 4-byte file make it 12 long,
  // with bytes 4 to 9 zero.
  if (end > b.size()) b.resize(end, '\0');
  if (n > 0) std::memcpy(&b[static_cast<std::size_t>(pos)], buf, n);
  h->file->mtime = ++g_clock;
  return static_cast<long>(n);
}

}  // namespace

void dos_memory_drive(char letter, bool on) {
  const int d = drive_index(letter);
  if (d < 0) return;
  if (!on) {
    const char prefix[3] = {static_cast<char>('A' + d), ':', '\0'};
    // Turning a drive off forgets its files, but handles still open on them keep working on the
    // bytes they share.
    for (auto it = g_files.begin(); it != g_files.end();)
      it = it->first.compare(0, 2, prefix) == 0 ? g_files.erase(it) : std::next(it);
  }
  g_drive[d] = on;
}

bool dos_memory_put(const char* dos_path, const void* data, std::size_t n) {
  std::string name;
  if (!normal_form(dos_path, &name) || name.size() == 3) return false;
  // An existing file object is reused, so handles open on it see the new bytes; their positions
  // stay where they were.
  auto& file = g_files[name];
  if (file == nullptr) file = std::make_shared<MemoryFile>();
  file->bytes.assign(static_cast<const char*>(data), n);
  file->mtime = ++g_clock;
  return true;
}

bool dos_memory_get(const char* dos_path, std::string* bytes) {
  std::string name;
  if (!normal_form(dos_path, &name)) return false;
  const auto it = g_files.find(name);
  if (it == g_files.end()) return false;
  *bytes = it->second->bytes;
  return true;
}

void dos_memory_clear() { g_files.clear(); }

int dos_memory_open_handles() {
  int n = 0;
  for (const MemoryHandle& h : g_handles) n += h.file != nullptr ? 1 : 0;
  return n;
}

bool dos_memory_owns_path(const char* dos_path) {
  if (dos_path == nullptr || dos_path[0] == '\0' || dos_path[1] != ':') return false;
  const int d = drive_index(dos_path[0]);
  return d >= 0 && g_drive[d];
}

bool dos_memory_owns_handle(int handle) {
  // Tests the number's range only; whether the slot is in use is for handle_slot to find out.
  return handle >= DOS_MEMORY_HANDLE_BASE && handle < DOS_MEMORY_HANDLE_BASE + DOS_MEMORY_HANDLES;
}

namespace {

int memory_open(const char* dos_path, const DosOpenHow& how, const DosShare*) {
  std::string& name = name_buffer();
  if (!normal_form(dos_path, &name) || std::strpbrk(name.c_str(), "*?") != nullptr) {
    errno = ENOENT;
    return -1;
  }
  auto it = g_files.find(name);
  if (it == g_files.end() && is_directory(name)) {
    errno = EISDIR;
    return -1;
  }
  int slot = -1;
  for (int i = 0; i < DOS_MEMORY_HANDLES && slot < 0; ++i)
    if (g_handles[i].file == nullptr) slot = i;
  if (slot < 0) {
    errno = EMFILE;
    return -1;
  }
  if (it == g_files.end()) {
    if (!how.create) {
      errno = ENOENT;
      return -1;
    }
    it = g_files.emplace(name, std::make_shared<MemoryFile>()).first;
    it->second->mtime = ++g_clock;
  }
  if (how.truncate) {
    it->second->bytes.clear();
    it->second->mtime = ++g_clock;
  }
  MemoryHandle& h = g_handles[slot];
  h.file = it->second;
  h.pos = 0;
  h.read = how.read;
  h.write = how.write;
  h.append = how.append;
  return DOS_MEMORY_HANDLE_BASE + slot;
}

long memory_read(int handle, void* buf, std::size_t n) {
  MemoryHandle* h = handle_slot(handle);
  if (h == nullptr) return -1;
  if (!h->read) {
    errno = EBADF;
    return -1;
  }
  const long got = transfer_in(h, h->pos, buf, n);
  if (got > 0) h->pos += got;
  return got;
}

long memory_write(int handle, const void* buf, std::size_t n) {
  MemoryHandle* h = handle_slot(handle);
  if (h == nullptr) return -1;
  if (!h->write) {
    errno = EBADF;
    return -1;
  }
  if (h->append) h->pos = static_cast<long>(h->file->bytes.size());
  const long put = transfer_out(h, h->pos, buf, n);
  if (put > 0) h->pos += put;
  return put;
}

long memory_seek(int handle, long offset, DosSeek whence) {
  MemoryHandle* h = handle_slot(handle);
  if (h == nullptr) return -1;
  const long base = whence == DosSeek::Set ? 0 : whence == DosSeek::Current ? h->pos : static_cast<long>(h->file->bytes.size());
  if ((offset > 0 && base > LONG_MAX - offset) || base + offset < 0) {
    errno = EINVAL;
    return -1;
  }
  h->pos = base + offset;
  return h->pos;
}

long memory_read_at(int handle, long pos, void* buf, std::size_t n) {
  MemoryHandle* h = handle_slot(handle);
  if (h == nullptr) return -1;
  if (!h->read) {
    errno = EBADF;
    return -1;
  }
  return transfer_in(h, pos, buf, n);
}

long memory_write_at(int handle, long pos, const void* buf, std::size_t n) {
  MemoryHandle* h = handle_slot(handle);
  if (h == nullptr) return -1;
  if (!h->write) {
    errno = EBADF;
    return -1;
  }
  return transfer_out(h, pos, buf, n);
}

int memory_chsize(int handle, long size) {
  MemoryHandle* h = handle_slot(handle);
  if (h == nullptr) return -1;
  if (!h->write) {
    errno = EBADF;
    return -1;
  }
  h->file->bytes.resize(static_cast<std::size_t>(size), '\0');
  h->file->mtime = ++g_clock;
  return 0;
}

int memory_close(int handle) {
  MemoryHandle* h = handle_slot(handle);
  if (h == nullptr) return -1;
  *h = MemoryHandle{};
  return 0;
}

bool memory_stat(const char* dos_path, DosStat* st) {
  std::string& name = name_buffer();
  if (!normal_form(dos_path, &name) || std::strpbrk(name.c_str(), "*?") != nullptr) return false;
  const auto it = g_files.find(name);
  if (it != g_files.end()) {
    *st = DosStat{true, false, static_cast<int64_t>(it->second->bytes.size()), it->second->mtime};
    return true;
  }
  if (!is_directory(name)) return false;
  *st = DosStat{false, true, 0, 0};
  return true;
}

int memory_remove(const char* dos_path) {
  std::string& name = name_buffer();
  if (!normal_form(dos_path, &name) || g_files.erase(name) == 0) {
    errno = ENOENT;
    return -1;
  }
  return 0;
}

int memory_rename(const char* from, const char* to) {
  std::string a, b;
  if (!normal_form(from, &a) || !normal_form(to, &b)) {
    errno = EXDEV;
    return -1;
  }
  const auto it = g_files.find(a);
  if (it == g_files.end() || b.size() == 3 || is_directory(b)) {
    errno = it == g_files.end() ? ENOENT : EISDIR;
    return -1;
  }
  if (a == b) return 0;
  std::shared_ptr<MemoryFile> file = it->second;
  g_files.erase(it);
  g_files[b] = file;
  file->mtime = ++g_clock;
  return 0;
}

int memory_commit(int) { return 0; }

int memory_commit_directory(const char*) { return 0; }

// A memory drive holds no links: what it holds lies on it.
bool memory_regular_inside(const char* dos_path, std::string* why) {
  DosStat st{};
  if (!memory_stat(dos_path, &st)) {
    if (why != nullptr) *why = "not found";
    return false;
  }
  if (!st.is_regular && why != nullptr) *why = "not a regular file";
  return st.is_regular;
}

int memory_open_regular_inside(const char* dos_path, std::string* why, bool* refused) {
  *refused = false;
  DosStat st{};
  if (memory_stat(dos_path, &st) && !st.is_regular) {
    *refused = true;
    *why = "not a regular file";
    return -1;
  }
  const int h = memory_open(dos_path, {true, false, false, false, false}, nullptr);
  if (h < 0) *why = std::strerror(errno);
  return h;
}

bool memory_list(const char* dos_dir, std::vector<DosDirEntry>* entries) {
  entries->clear();
  std::string dir;
  if (!normal_form(dos_dir, &dir)) {
    errno = ENOENT;
    return false;
  }
  if (dir.size() > 3) dir += '\\';
  std::string last;
  for (auto it = g_files.lower_bound(dir); it != g_files.end() && it->first.compare(0, dir.size(), dir) == 0; ++it) {
    const std::string rest = it->first.substr(dir.size());
    const std::size_t sep = rest.find('\\');
    const std::string name = rest.substr(0, sep);
    if (name == last) continue;
    last = name;
    entries->push_back({name, sep != std::string::npos, sep == std::string::npos});
  }
  return true;
}

}  // namespace

const DosDriveKind DOS_MEMORY_DRIVE = {
    "memory",         memory_open,  memory_read,   memory_write,
    memory_seek,      memory_read_at, memory_write_at, memory_close,
    memory_commit,    memory_stat,  memory_remove, memory_rename,
    memory_commit_directory, memory_regular_inside, memory_open_regular_inside, memory_list,
    memory_chsize,
};
