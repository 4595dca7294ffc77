#include "cdweb/copy_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <mutex>

#include "cdweb/dos_lock.h"
#include "platform/dos/dos_confine.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_path.h"

CopyState open_served_copy(const std::string& temp_dir, const OrderEntry& served, int* fd, int64_t* size) {
  std::time_t settled = 0;
  if (served.result != OrderResult::Served || !is_copy_name(served.copy) || served.size < 0 ||
      !order_time_value(served.time, &settled))
    return CopyState::Replaced;
  const std::string path = temp_dir + "/" + served.copy;
  // No link is followed and a FIFO swapped in cannot make the open wait.
  const int f = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (f < 0) {
    if (errno == ENOENT) return CopyState::Gone;
    return errno == ELOOP ? CopyState::Replaced : CopyState::Unreadable;
  }
  struct stat st;
  if (fstat(f, &st) != 0) {
    close(f);
    return CopyState::Unreadable;
  }
  if (!S_ISREG(st.st_mode) || st.st_size != served.size || st.st_mtime > settled + COPY_TIME_SLACK_SECONDS) {
    close(f);
    return CopyState::Replaced;
  }
  *fd = f;
  *size = st.st_size;
  return CopyState::Ready;
}

bool disc_is_reachable(const CdromEntry& cd) {
  if (!cd.online || cd.drive[0] == '\0' || cd.drive[1] != ':') return false;
  return dos_unmapped_drive(cd.drive) == 0;
}

std::string disc_file_path(const CdromEntry& cd, const FileRecord& rec) {
  std::string location(rec.location, strnlen(rec.location, sizeof rec.location));
  const std::string name(rec.name, strnlen(rec.name, sizeof rec.name));
  if (location.size() >= 2 && location[1] == ':') {
    if (cd.drive[0] != '\0') location[0] = cd.drive[0];
    return location + "\\" + name;
  }
  return std::string(cd.drive) + location + "\\" + name;
}

int open_disc_file(const CdromEntry& cd, const FileRecord& rec, std::string* why, bool* refused) {
  *refused = false;
  const std::string name(rec.name, strnlen(rec.name, sizeof rec.name));
  // As in the mailer: a name that could leave its area's folder is no file
  // name a listing gives.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/:") != std::string::npos) {
    *why = "not a file name";
    *refused = true;
    return -1;
  }
  const std::string path = disc_file_path(cd, rec);
  if (path.size() < 2 || path[1] != ':') {
    *why = "the CD has no drive";
    *refused = true;
    return -1;
  }
  return dos_open_regular_inside_drive(path.c_str(), why, refused);
}

long sent_file_read(const SentFile& f, int64_t pos, void* buf, std::size_t n) {
  if (!f.dos) return static_cast<long>(pread(f.handle, buf, n, static_cast<off_t>(pos)));
  std::lock_guard<std::mutex> hold(dos_lock());
  return dos_read_at(f.handle, static_cast<long>(pos), buf, n);
}

void sent_file_close(SentFile* f) {
  if (f->handle < 0) return;
  if (f->dos) {
    std::lock_guard<std::mutex> hold(dos_lock());
    dos_close(f->handle);
  } else {
    close(f->handle);
  }
  f->handle = -1;
}

bool sweep_expired_copies(const std::string& temp_dir, int days, std::time_t now,
                          std::vector<std::string>* removed) {
  removed->clear();
  DIR* dir = opendir(temp_dir.c_str());
  if (dir == nullptr) return false;
  const std::time_t before = now - static_cast<std::time_t>(days) * 86400;
  const int at = dirfd(dir);
  while (const dirent* e = readdir(dir)) {
    if (!is_copy_name(e->d_name)) continue;
    struct stat st;
    if (fstatat(at, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_mtime >= before) continue;
    if (unlinkat(at, e->d_name, 0) == 0) removed->push_back(e->d_name);
  }
  closedir(dir);
  return true;
}
