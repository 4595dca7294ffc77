#include "platform/dos/dos_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/dos/dos_confine.h"
#include "platform/dos/dos_drive.h"
#include "platform/dos/dos_resolve.h"

namespace {

bool real_path(const std::string& path, std::string* real) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  *real = resolved;
  ::free(resolved);
  return true;
}

// The real path of an open directory, as the system keeps it for the
// descriptor; false where the system does not show it.
bool held_real_path(int fd, std::string* real) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0 || target[0] != '/') return false;
  real->assign(target, static_cast<std::size_t>(n));
  // A directory removed since it was opened holds no files.
  return real->find(" (deleted)") == std::string::npos;
}

// Whether a file directly in the directory whose real path is dir lies
// inside the folder whose real path is top: a name holds no '/', so only a
// directory that is the folder or lies in it can hold one.
bool dir_holds_inside(const std::string& dir, const std::string& top) {
  if (top == "/" || dir == top) return true;
  return dir.size() > top.size() && dir.compare(0, top.size(), top) == 0 && dir[top.size()] == '/';
}

// The answer of the full translation, for what the listing cannot answer.
DosFound find_by_path(const DosFolder& folder, const char* name, DosStat* st) {
  const std::string path = folder.dos_dir + "\\" + name;
  if (!dos_stat(path.c_str(), st)) return DosFound::Missing;
  if (!st->is_regular || !dos_regular_inside_drive(path.c_str(), nullptr)) return DosFound::NotRegular;
  return DosFound::Regular;
}

}  // namespace

void dos_folder_open(const char* dos_dir, DosFolder* folder) {
  dos_folder_close(folder);
  folder->dos_dir = dos_dir;
  folder->state = DosFolder::State::Missing;
  if (&dos_drive_of_path(dos_dir) != &DOS_HOST_DRIVE) {
    // A memory or image drive has no host directory to hold open: its
    // names go the full way, which that drive answers from what it keeps.
    folder->state = DosFolder::State::ByPath;
    return;
  }
  // The trailing separator makes the directory's own last component one to
  // look up like any other, also for "X:" and an empty text (the root).
  std::string host;
  struct stat st;
  bool found = false;
  if (!dos_resolve((folder->dos_dir + "\\").c_str(), &host, &st, &found) || !found || !S_ISDIR(st.st_mode)) {
    return;
  }
  folder->state = DosFolder::State::ByPath;
  const char letter = dos_drive_letter(dos_dir);
  std::string top;
  if (letter != '\0' && !dos_drive_real_path(letter, &top)) return;
  const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The real path of the directory opened, not of the path as it is by
  // now: one call where working it out from the path takes one per
  // component.
  std::string real;
  if (letter != '\0' && !held_real_path(fd, &real) && !real_path(host, &real)) {
    ::close(fd);
    return;
  }
  folder->inside = letter == '\0' || dir_holds_inside(real, top);
  folder->fd = fd;
  folder->state = DosFolder::State::Open;
}

void dos_folder_close(DosFolder* folder) {
  if (folder->fd >= 0) ::close(folder->fd);
  folder->fd = -1;
  folder->listing = DosListing{};
  folder->dos_dir.clear();
  folder->inside = false;
  folder->names = DosFolder::Names::NotRead;
  folder->state = DosFolder::State::Closed;
}

namespace {

DosFound find_in_folder(DosFolder* folder, const char* name, DosStat* st, bool may_read_listing) {
  // A name that is more than one plain component ("A\B", "...", "..") is
  // not a name of this directory.
  const std::string_view given(name);
  const std::string_view component = dos_component(given);
  if (given.find_first_of("\\/") != std::string_view::npos || component.empty() || component == "." ||
      component == "..") {
    return find_by_path(*folder, name, st);
  }
  if (given.find_first_of("*?") != std::string_view::npos) return DosFound::Missing;
  switch (folder->state) {
    case DosFolder::State::Missing: return DosFound::Missing;
    case DosFolder::State::Open: break;
    default: return find_by_path(*folder, name, st);
  }

  // The name as written, while no listing has been needed.
  const std::string written(component);
  struct stat hs;
  const char* entry = nullptr;
  if (folder->names == DosFolder::Names::NotRead) {
    if (::fstatat(folder->fd, written.c_str(), &hs, AT_SYMLINK_NOFOLLOW) == 0) {
      entry = written.c_str();
    } else if (errno != ENOENT || !may_read_listing) {
      return find_by_path(*folder, name, st);
    } else {
      folder->names = dos_read_listing(folder->fd, &folder->listing) ? DosFolder::Names::Read
                                                                      : DosFolder::Names::Unreadable;
    }
  }
  if (entry == nullptr) {
    if (folder->names != DosFolder::Names::Read) return find_by_path(*folder, name, st);
    entry = dos_listing_pick(folder->listing, component, nullptr);
    if (entry == nullptr) return DosFound::Missing;
    // An entry gone since the listing was read takes the full way.
    if (::fstatat(folder->fd, entry, &hs, AT_SYMLINK_NOFOLLOW) != 0) return find_by_path(*folder, name, st);
  }
  if (S_ISLNK(hs.st_mode)) return find_by_path(*folder, name, st);
  if (!S_ISREG(hs.st_mode) || !folder->inside) return DosFound::NotRegular;
  st->is_regular = true;
  st->is_directory = false;
  st->size = static_cast<int64_t>(hs.st_size);
  st->mtime = static_cast<int64_t>(hs.st_mtime);
  return DosFound::Regular;
}

}  // namespace

DosFound dos_folder_find(DosFolder* folder, const char* name, DosStat* st) {
  return find_in_folder(folder, name, st, true);
}

DosFound dos_folder_find_once(DosFolder* folder, const char* name, DosStat* st) {
  return find_in_folder(folder, name, st, false);
}
