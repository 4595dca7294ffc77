// The power-loss journal, loaded into each program of a power-loss test
// (LD_PRELOAD) together with POWER_JOURNAL (the journal file) and
// POWER_JOURNAL_ROOT (the directory whose files are followed). It stands
// between the program and the C library's file calls: each call runs as
// usual, and one that changed a file or directory under the root, or
// committed one, is then appended to the journal (power_journal_format.h).
// It sees every program of the system alike, whether it goes through the
// DOS layer or calls the host directly. Writes through a shared writable
// mapping or a C stream cannot be followed: they are journaled as
// Unjournaled, which fails the test that replays them (the DOS layer's
// mapping is turned off for these runs).
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/reliability/power_journal_format.h"

extern char** environ;

namespace {

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using TruncFn = int (*)(int, off_t);
using IntFdFn = int (*)(int);
using RenameFn = int (*)(const char*, const char*);
using RenameatFn = int (*)(int, const char*, int, const char*);
using Renameat2Fn = int (*)(int, const char*, int, const char*, unsigned);
using PathFn = int (*)(const char*);
using UnlinkatFn = int (*)(int, const char*, int);
using MkdirFn = int (*)(const char*, mode_t);
using MmapFn = void* (*)(void*, size_t, int, int, int, off_t);
using FopenFn = FILE* (*)(const char*, const char*);

// RTLD_NEXT looks past this library to the next one that defines the name. An ordinary lookup
// would find the wrapper below, which would then call itself without end.
template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct Real {
  OpenFn open = next<OpenFn>("open");
  OpenFn open64 = next<OpenFn>("open64");
  OpenatFn openat = next<OpenatFn>("openat");
  OpenatFn openat64 = next<OpenatFn>("openat64");
  WriteFn write = next<WriteFn>("write");
  PwriteFn pwrite = next<PwriteFn>("pwrite");
  PwriteFn pwrite64 = next<PwriteFn>("pwrite64");
  TruncFn ftruncate = next<TruncFn>("ftruncate");
  TruncFn ftruncate64 = next<TruncFn>("ftruncate64");
  IntFdFn fsync = next<IntFdFn>("fsync");
  IntFdFn fdatasync = next<IntFdFn>("fdatasync");
  IntFdFn close = next<IntFdFn>("close");
  RenameFn rename = next<RenameFn>("rename");
  RenameatFn renameat = next<RenameatFn>("renameat");
  Renameat2Fn renameat2 = next<Renameat2Fn>("renameat2");
  PathFn unlink = next<PathFn>("unlink");
  PathFn remove = next<PathFn>("remove");
  UnlinkatFn unlinkat = next<UnlinkatFn>("unlinkat");
  MkdirFn mkdir = next<MkdirFn>("mkdir");
  MmapFn mmap = next<MmapFn>("mmap");
  MmapFn mmap64 = next<MmapFn>("mmap64");
  FopenFn fopen = next<FopenFn>("fopen");
  FopenFn fopen64 = next<FopenFn>("fopen64");
};

// Built at the first call and not at load time, since another library's start-up code may open or
// write a file before this library's own constructors have run.
Real& real() {
  static Real r;
  return r;
}

// What the journal knows of an open descriptor under the root.
struct Tracked {
  bool open = false;
  bool directory = false;
  uint64_t inode = 0;
  // The name the file was opened by, not updated by a rename. For a file's writes and syncs the
  // replay goes by the inode and uses the path in messages; for a directory's sync the path is the
  // key.
  std::string path;
};

constexpr int MAX_FD = 4096;

struct State {
  bool on = false;
  bool settled = false;  // the environment has been read once it was there
  int journal = -1;
  std::string root;
  std::vector<Tracked> fds = std::vector<Tracked>(MAX_FD);
};

// The journal is opened at the first call made once the environment is in
// place: a sanitizer's run-time writes before the program's environment is
// set up, and such a call must not decide that there is no journal.
State& state() {
  static State s;
  if (s.settled) return s;
  if (environ == nullptr || environ[0] == nullptr) return s;
  // Set before the variables are read, so the decision is made once: if one is missing or the
  // journal cannot be opened, on stays false and the wrappers just pass their calls through.
  s.settled = true;
  const char* file = std::getenv(JOURNAL_FILE_VARIABLE);
  const char* root = std::getenv(JOURNAL_ROOT_VARIABLE);
  if (file == nullptr || root == nullptr || *file == '\0' || *root == '\0') return s;
  // O_APPEND lets several programs add to one journal without overwriting each other's records.
  // O_CLOEXEC keeps the descriptor from a program started by exec, which opens the journal for
  // itself from the environment.
  s.journal = real().open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // Apart from trailing slashes the root is taken as given and compared as text with normalised
  // paths, so it must be absolute and free of "." and "..".
  s.root = root;
  while (s.root.size() > 1 && s.root.back() == '/') s.root.pop_back();
  s.on = s.journal >= 0;
  return s;
}

// "." dropped, ".." going up, repeated separators joined.
std::string normal(const std::string& path) {
  // Works on the text alone and resolves no symbolic link: "/a/./b/../c//d" gives "/a/c/d". A ".."
  // at the top has nothing to take away and is ignored, as the system does at "/".
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// Gives an empty string when the path cannot be worked out; under_root then refuses it, so nothing
// is journaled for it. A relative path starts from the current directory or, for the calls with a
// directory descriptor, from the path that /proc shows for that descriptor.
std::string absolute(int dirfd, const char* path) {
  if (path == nullptr) return "";
  if (path[0] == '/') return normal(path);
  std::string base;
  if (dirfd == AT_FDCWD) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return "";
    base = cwd;
  } else {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return "";
    base.assign(target, static_cast<std::size_t>(n));
  }
  return normal(base + "/" + path);
}

// The separator after the prefix is what counts: with the root "/srv/bbs", "/srv/bbs/x" lies under
// it and "/srv/bbs2/x" does not, though both begin alike.
bool under_root(const std::string& path) {
  const std::string& root = state().root;
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

void put(std::string* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The layout must match read_journal byte for byte: length (4), kind (1), inode (8), offset (8),
// then path and path2 with sizes of 2 bytes and the data with a size of 4.
void journal(JournalOp op, uint64_t inode, uint64_t offset, const std::string& path, const std::string& path2,
             const void* data, std::size_t n) {
  std::string rec;
  put(&rec, 0, 4);
  put(&rec, static_cast<uint8_t>(op), 1);
  put(&rec, inode, 8);
  put(&rec, offset, 8);
  put(&rec, path.size(), 2);
  rec += path;
  put(&rec, path2.size(), 2);
  rec += path2;
  put(&rec, n, 4);
  if (n > 0) rec.append(static_cast<const char*>(data), n);
  // The length is known only now and goes over the four zero bytes put first. It includes them: a
  // Create of "/r/a" takes 21 + (2 + 4) + 2 + 4 = 33 bytes.
  const uint64_t length = rec.size();
  for (int i = 0; i < 4; ++i) rec[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
  // The program must find errno as its own call left it, whatever the journal's write does to it.
  const int saved = errno;
  // The record goes out in one call, so that a record from another program does not land between
  // its parts. real() keeps this write clear of the wrapper below.
  real().write(state().journal, rec.data(), rec.size());
  errno = saved;
}

Tracked* tracked(int fd) {
  if (!state().on || fd < 0 || fd >= MAX_FD || !state().fds[static_cast<std::size_t>(fd)].open) return nullptr;
  return &state().fds[static_cast<std::size_t>(fd)];
}

// Called after an open that gave fd: follows it when it lies under the root.
int opened(int fd, const std::string& path, int flags, bool existed) {
  if (fd < 0 || fd >= MAX_FD || !state().on || !under_root(path)) return fd;
  struct stat st;
  if (fstat(fd, &st) != 0) return fd;
  const int saved = errno;
  Tracked& t = state().fds[static_cast<std::size_t>(fd)];
  t.open = true;
  t.directory = S_ISDIR(st.st_mode);
  t.inode = static_cast<uint64_t>(st.st_ino);
  t.path = path;
  if ((flags & O_CREAT) != 0 && !existed) journal(JournalOp::Create, t.inode, 0, path, "", nullptr, 0);
  if ((flags & O_TRUNC) != 0 && existed && !t.directory) journal(JournalOp::Truncate, t.inode, 0, path, "", nullptr, 0);
  errno = saved;
  return fd;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The path is worked out and looked up before fn makes the real open, and the result is followed
// after it. fn carries the caller's own variant and arguments, so the four open wrappers share
// these steps.
template <typename Fn>
int open_common(Fn fn, int dirfd, const char* path, int flags, mode_t mode) {
  if (!state().on) return fn(mode);
  const std::string abs = absolute(dirfd, path);
  // After the open a file it has just created looks like one that was there before, so the
  // question has to be asked first.
  const bool existed = (flags & O_CREAT) != 0 && exists(abs);
  return opened(fn(mode), abs, flags, existed);
}

// Journals the bytes the system took, not those the program offered: if 100 of 512 were written,
// the record holds 100. A failed write leaves no record.
void after_write(int fd, ssize_t written, const void* buf, long at) {
  Tracked* t = tracked(fd);
  if (t == nullptr || written <= 0 || t->directory) return;
  journal(JournalOp::Write, t->inode, static_cast<uint64_t>(at), t->path, "", buf, static_cast<std::size_t>(written));
}

// One end under the root is enough, since a move into or out of it changes the tree as well.
void after_rename(int r, const std::string& from, const std::string& to) {
  if (r != 0 || !state().on || (!under_root(from) && !under_root(to))) return;
  journal(JournalOp::Rename, 0, 0, from, to, nullptr, 0);
}

void after_unlink(int r, const std::string& path) {
  if (r == 0 && state().on && under_root(path)) journal(JournalOp::Unlink, 0, 0, path, "", nullptr, 0);
}

// A sync that failed promises nothing, so it leaves no record and the replay goes on treating the
// changes as uncommitted. fdatasync counts the same as fsync.
void after_sync(int r, int fd) {
  Tracked* t = tracked(fd);
  if (r != 0 || t == nullptr) return;
  if (t->directory) {
    journal(JournalOp::DirSync, t->inode, 0, t->path, "", nullptr, 0);
  } else {
    journal(JournalOp::FileSync, t->inode, 0, t->path, "", nullptr, 0);
  }
}

void check_mapping(void* r, int prot, int flags, int fd) {
  Tracked* t = tracked(fd);
  // Stores into such a mapping reach the file without a call that could be seen here. A private or
  // read-only mapping does not change the file and passes.
  if (r != MAP_FAILED && t != nullptr && (prot & PROT_WRITE) != 0 && (flags & MAP_SHARED) != 0)
    journal(JournalOp::Unjournaled, t->inode, 0, t->path, "shared writable mapping", nullptr, 0);
}

void check_stream(const char* path, const char* mode) {
  // Any of "w", "a" and "+" allows writing: "rb" passes, "r+b" and "ab" are journaled.
  if (!state().on || path == nullptr || mode == nullptr || std::strpbrk(mode, "wa+") == nullptr) return;
  const std::string abs = absolute(AT_FDCWD, path);
  if (under_root(abs)) journal(JournalOp::Unjournaled, 0, 0, abs, "C stream opened for writing", nullptr, 0);
}

mode_t mode_of(int flags, va_list args) {
  // The mode argument is there only for these flags, and reading one that was not passed is
  // undefined. O_TMPFILE has several bits and shares one with O_DIRECTORY, so the whole value is
  // compared.
  return ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_common([&](mode_t m) { return real().open(path, flags, m); }, AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_common([&](mode_t m) { return real().open64(path, flags, m); }, AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_common([&](mode_t m) { return real().openat(dirfd, path, flags, m); }, dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  return open_common([&](mode_t m) { return real().openat64(dirfd, path, flags, m); }, dirfd, path, flags, mode);
}

// The checked forms the C library's headers may call instead (they take no
// mode: they refuse O_CREAT).
int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }
int __openat_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }
int __openat64_2(int dirfd, const char* path, int flags) { return openat64(dirfd, path, flags); }

// Spelt out as an open because the C library's own creat would not come through the wrapper above.
int creat(const char* path, mode_t mode) { return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }
int creat64(const char* path, mode_t mode) { return open64(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }

ssize_t write(int fd, const void* buf, size_t n) {
  const ssize_t r = real().write(fd, buf, n);
  // The offset is worked out backwards from the position after the write: 150 after 50 bytes means
  // it began at 100. This also holds with O_APPEND, where the position before the write says
  // nothing about where the data went.
  if (r > 0 && tracked(fd) != nullptr) after_write(fd, r, buf, static_cast<long>(lseek(fd, 0, SEEK_CUR)) - r);
  return r;
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  const ssize_t r = real().pwrite(fd, buf, n, at);
  after_write(fd, r, buf, static_cast<long>(at));
  return r;
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
  const ssize_t r = real().pwrite64(fd, buf, n, at);
  after_write(fd, r, buf, static_cast<long>(at));
  return r;
}

int ftruncate(int fd, off_t length) {
  const int r = real().ftruncate(fd, length);
  Tracked* t = tracked(fd);
  // The new length travels in the offset field, and the replay cuts or extends the file to it.
  if (r == 0 && t != nullptr) journal(JournalOp::Truncate, t->inode, static_cast<uint64_t>(length), t->path, "", nullptr, 0);
  return r;
}

int ftruncate64(int fd, off_t length) {
  const int r = real().ftruncate64(fd, length);
  Tracked* t = tracked(fd);
  if (r == 0 && t != nullptr) journal(JournalOp::Truncate, t->inode, static_cast<uint64_t>(length), t->path, "", nullptr, 0);
  return r;
}

int fsync(int fd) {
  const int r = real().fsync(fd);
  after_sync(r, fd);
  return r;
}

int fdatasync(int fd) {
  const int r = real().fdatasync(fd);
  after_sync(r, fd);
  return r;
}

int close(int fd) {
  if (fd >= 0 && fd < MAX_FD && state().on) state().fds[static_cast<std::size_t>(fd)] = Tracked{};
  return real().close(fd);
}

int rename(const char* from, const char* to) {
  const int r = real().rename(from, to);
  // Both names are resolved even if the rename failed; after_rename looks at the result and drops
  // it.
  if (state().on) after_rename(r, absolute(AT_FDCWD, from), absolute(AT_FDCWD, to));
  return r;
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  const int r = real().renameat(fromfd, from, tofd, to);
  if (state().on) after_rename(r, absolute(fromfd, from), absolute(tofd, to));
  return r;
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  const int r = real().renameat2(fromfd, from, tofd, to, flags);
  if (state().on) after_rename(r, absolute(fromfd, from), absolute(tofd, to));
  return r;
}

int unlink(const char* path) {
  const std::string abs = state().on ? absolute(AT_FDCWD, path) : "";
  const int r = real().unlink(path);
  after_unlink(r, abs);
  return r;
}

int remove(const char* path) {
  // remove also takes an empty directory, possibly the current one, after which getcwd fails. The
  // name is therefore resolved before the call.
  const std::string abs = state().on ? absolute(AT_FDCWD, path) : "";
  const int r = real().remove(path);
  after_unlink(r, abs);
  return r;
}

int unlinkat(int dirfd, const char* path, int flags) {
  const std::string abs = state().on ? absolute(dirfd, path) : "";
  const int r = real().unlinkat(dirfd, path, flags);
  after_unlink(r, abs);
  return r;
}

int mkdir(const char* path, mode_t mode) {
  const int r = real().mkdir(path, mode);
  // A mkdir that failed, as on a directory already there, changed nothing and is not journaled.
  if (r == 0 && state().on) {
    const std::string abs = absolute(AT_FDCWD, path);
    if (under_root(abs)) journal(JournalOp::MakeDir, 0, 0, abs, "", nullptr, 0);
  }
  return r;
}

void* mmap(void* addr, size_t n, int prot, int flags, int fd, off_t at) {
  void* r = real().mmap(addr, n, prot, flags, fd, at);
  check_mapping(r, prot, flags, fd);
  return r;
}

void* mmap64(void* addr, size_t n, int prot, int flags, int fd, off_t at) {
  void* r = real().mmap64(addr, n, prot, flags, fd, at);
  check_mapping(r, prot, flags, fd);
  return r;
}

FILE* fopen(const char* path, const char* mode) {
  check_stream(path, mode);
  return real().fopen(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  check_stream(path, mode);
  return real().fopen64(path, mode);
}

}  // extern "C"
