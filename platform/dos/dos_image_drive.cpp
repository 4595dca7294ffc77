// The image drive kind (dos_image.h): DOS paths on a letter whose
// DOS_DRIVE_X names an ISO 9660 image, served from the image in place.
#include <errno.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii_case.h"
#include "platform/dos/dos_drive.h"
#include "platform/dos/dos_image.h"
#include "platform/dos/dos_iso.h"
#include "platform/dos/dos_resolve.h"

namespace {

// The image in one drive, opened at the first call and opened again when
// the file named by DOS_DRIVE_X is another one (another name, or another
// file put in its place).
struct ImageDrive {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {};
  int64_t looked_ns = -1;  // when the file was last looked at (monotonic)
  std::shared_ptr<IsoVolume> volume;  // null when the image cannot be read
  std::string open_problem;           // why, then
  std::string problem;                // the latest failure, for dos_image_problem
  std::set<std::string> reported;     // problems already written to standard error
};
ImageDrive g_drives[26];

struct ImageHandle {
  std::shared_ptr<IsoVolume> volume;  // null: slot free
  char letter = 0;
  IsoEntry file;
  long pos = 0;
};
ImageHandle g_handles[DOS_IMAGE_HANDLES];

void close_volume(IsoVolume* v) {
  iso_close(v);
  delete v;
}

void report(char letter, ImageDrive* d, const std::string& reason) {
  d->problem = std::string("drive ") + letter + ": image " + d->path + ": " + reason;
  if (d->reported.insert(d->problem).second) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, d->problem.c_str());
  }
}

// How long a look at the image file answers a status query. A catalogue
// build asks two status questions of each of thousands of files (is it
// there, is it a regular file on the drive), and a look (stat of the
// image's path) costs more than either answer; an open, a listing and a
// label read always look.
constexpr int64_t STATUS_LOOK_NS = 1000000;

int64_t monotonic_ns() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

enum class Look { Always, ForStatus };

// The drive of an image path, its image opened; null with errno set when
// the image cannot be read. The image file is looked at (another name,
// another file put in its place, the same file changed) on every call,
// except that a status query within STATUS_LOOK_NS of the last look takes
// that look.
ImageDrive* image_of(char letter, Look look = Look::Always) {
  if (letter < 'A' || letter > 'Z') {
    errno = ENOENT;
    return nullptr;
  }
  const char var[] = {'D', 'O', 'S', '_', 'D', 'R', 'I', 'V', 'E', '_', letter, '\0'};
  const char* path = std::getenv(var);
  ImageDrive* d = &g_drives[letter - 'A'];
  if (path == nullptr) {
    errno = ENOENT;
    return nullptr;
  }
  const int64_t now = monotonic_ns();
  const bool recent = d->looked_ns >= 0 && now - d->looked_ns < STATUS_LOOK_NS && d->path == path;
  if (look == Look::Always || !recent) {
    struct stat st;
    if (::stat(path, &st) != 0) {
      d->looked_ns = -1;
      errno = ENOENT;
      return nullptr;
    }
    d->looked_ns = now;
    if (d->path != path || d->dev != st.st_dev || d->ino != st.st_ino || d->size != st.st_size ||
        d->mtime.tv_sec != st.st_mtim.tv_sec || d->mtime.tv_nsec != st.st_mtim.tv_nsec) {
      d->path = path;
      d->dev = st.st_dev;
      d->ino = st.st_ino;
      d->size = st.st_size;
      d->mtime = st.st_mtim;
      d->problem.clear();
      d->open_problem.clear();
      d->reported.clear();  // another disc: its problems are news
      std::shared_ptr<IsoVolume> v(new IsoVolume, close_volume);
      if (iso_open(path, v.get())) {
        d->volume = std::move(v);
      } else {
        d->volume.reset();
        d->open_problem = v->problem;
      }
    }
  }
  if (d->volume == nullptr) {
    report(letter, d, d->open_problem);
    errno = EIO;
    return nullptr;
  }
  return d;
}

enum class Walk { Found, Missing, Failed };

// Finds the entry a DOS path names on its image drive: '\' and '/'
// separate, "." is dropped, ".." goes up (the root is its own parent),
// trailing blanks and dots of a component are ignored, and a name with '*'
// or '?' is never found. A directory whose extent is one of those it lies
// in is a loop in the image, and fails.
Walk walk(const char* dos_path, ImageDrive** drive, IsoEntry* found, Look look) {
  for (const char* p = dos_path; *p != '\0'; ++p) {
    if (*p == '*' || *p == '?') {
      errno = ENOENT;
      return Walk::Missing;
    }
  }
  const char letter = ascii_upper(dos_path[0]);
  ImageDrive* d = image_of(letter, look);
  if (d == nullptr) return Walk::Failed;
  *drive = d;
  IsoVolume* v = d->volume.get();
  // The entries live in the volume's kept directories, which stay put.
  std::vector<const IsoEntry*> chain{&v->root};
  std::string_view text(dos_path + 2);
  while (!text.empty()) {
    std::size_t n = 0;
    while (n < text.size() && text[n] != '\\' && text[n] != '/') ++n;
    const std::string_view part = dos_component(text.substr(0, n));
    text.remove_prefix(n < text.size() ? n + 1 : n);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (chain.size() > 1) chain.pop_back();
      continue;
    }
    if (!chain.back()->directory) {
      errno = ENOTDIR;
      return Walk::Missing;
    }
    const IsoDirectory* dir = iso_directory(v, *chain.back());
    if (dir == nullptr) {
      report(letter, d, v->problem);
      errno = EIO;
      return Walk::Failed;
    }
    const IsoEntry* e = iso_find(*dir, std::string(part));
    if (e == nullptr) {
      errno = ENOENT;
      return Walk::Missing;
    }
    for (const IsoEntry* up : chain) {
      if (e->directory && up->extent == e->extent) {
        report(letter, d, "directory " + e->name + " loops back to a directory it lies in");
        errno = EIO;
        return Walk::Failed;
      }
    }
    chain.push_back(e);
  }
  *found = *chain.back();
  return Walk::Found;
}

ImageHandle* handle_slot(int handle) {
  const int i = handle - DOS_IMAGE_HANDLE_BASE;
  if (i < 0 || i >= DOS_IMAGE_HANDLES || g_handles[i].volume == nullptr) {
    errno = EBADF;
    return nullptr;
  }
  return &g_handles[i];
}

int image_open(const char* dos_path, const DosOpenHow& how, const DosShare*) {
  if (how.write || how.create || how.truncate || how.append) {
    errno = EROFS;
    return -1;
  }
  ImageDrive* d = nullptr;
  IsoEntry e;
  if (walk(dos_path, &d, &e, Look::Always) != Walk::Found) return -1;
  if (e.directory) {
    errno = EISDIR;
    return -1;
  }
  for (int i = 0; i < DOS_IMAGE_HANDLES; ++i) {
    if (g_handles[i].volume == nullptr) {
      g_handles[i] = ImageHandle{d->volume, ascii_upper(dos_path[0]), e, 0};
      return DOS_IMAGE_HANDLE_BASE + i;
    }
  }
  errno = EMFILE;
  return -1;
}

long image_read_at(int handle, long pos, void* buf, std::size_t n) {
  ImageHandle* h = handle_slot(handle);
  if (h == nullptr) return -1;
  if (pos < 0) {
    errno = EINVAL;
    return -1;
  }
  const long got = iso_read(h->volume.get(), h->file, static_cast<uint64_t>(pos), buf, n);
  if (got < 0) {
    report(h->letter, &g_drives[h->letter - 'A'], h->volume->problem);
    errno = EIO;
  }
  return got;
}

long image_read(int handle, void* buf, std::size_t n) {
  ImageHandle* h = handle_slot(handle);
  if (h == nullptr) return -1;
  const long got = image_read_at(handle, h->pos, buf, n);
  if (got > 0) h->pos += got;
  return got;
}

long image_write(int handle, const void*, std::size_t) {
  if (handle_slot(handle) != nullptr) errno = EBADF;
  return -1;
}

long image_write_at(int handle, long, const void*, std::size_t) { return image_write(handle, nullptr, 0); }

int image_chsize(int handle, long) { return static_cast<int>(image_write(handle, nullptr, 0)); }

long image_seek(int handle, long offset, DosSeek whence) {
  ImageHandle* h = handle_slot(handle);
  if (h == nullptr) return -1;
  const long base = whence == DosSeek::Set ? 0 : whence == DosSeek::Current ? h->pos : static_cast<long>(h->file.size);
  if ((offset > 0 && base > LONG_MAX - offset) || base + offset < 0) {
    errno = EINVAL;
    return -1;
  }
  h->pos = base + offset;
  return h->pos;
}

int image_close(int handle) {
  ImageHandle* h = handle_slot(handle);
  if (h == nullptr) return -1;
  *h = ImageHandle{};
  return 0;
}

int image_commit(int handle) { return handle_slot(handle) != nullptr ? 0 : -1; }

bool image_stat(const char* dos_path, DosStat* st) {
  ImageDrive* d = nullptr;
  IsoEntry e;
  if (walk(dos_path, &d, &e, Look::ForStatus) != Walk::Found) return false;
  *st = DosStat{!e.directory, e.directory, e.directory ? 0 : static_cast<int64_t>(e.size), e.mtime};
  return true;
}

int image_read_only(const char*) {
  errno = EROFS;
  return -1;
}

int image_rename(const char*, const char*) {
  errno = EROFS;
  return -1;
}

// An image holds no links, devices or FIFOs: what it holds lies on it.
bool image_regular_inside(const char* dos_path, std::string* why) {
  ImageDrive* d = nullptr;
  IsoEntry e;
  const Walk w = walk(dos_path, &d, &e, Look::ForStatus);
  if (w != Walk::Found) {
    if (why != nullptr) *why = w == Walk::Failed ? dos_image_problem(ascii_upper(dos_path[0])) : "not found";
    return false;
  }
  if (e.directory && why != nullptr) *why = "not a regular file";
  return !e.directory;
}

int image_open_regular_inside(const char* dos_path, std::string* why, bool* refused) {
  *refused = false;
  ImageDrive* d = nullptr;
  IsoEntry e;
  const Walk w = walk(dos_path, &d, &e, Look::ForStatus);
  if (w == Walk::Found && e.directory) {
    *refused = true;
    *why = "not a regular file";
    return -1;
  }
  const int h = w == Walk::Found ? image_open(dos_path, {true, false, false, false, false}, nullptr) : -1;
  if (h < 0) *why = w == Walk::Failed ? dos_image_problem(ascii_upper(dos_path[0])) : std::strerror(errno);
  return h;
}

bool image_list(const char* dos_dir, std::vector<DosDirEntry>* entries) {
  entries->clear();
  ImageDrive* d = nullptr;
  IsoEntry e;
  if (walk(dos_dir, &d, &e, Look::Always) != Walk::Found) return false;
  if (!e.directory) {
    errno = ENOTDIR;
    return false;
  }
  const IsoDirectory* dir = iso_directory(d->volume.get(), e);
  if (dir == nullptr) {
    report(ascii_upper(dos_dir[0]), d, d->volume->problem);
    errno = EIO;
    return false;
  }
  for (const IsoEntry& x : dir->entries) entries->push_back({x.name, x.directory, !x.directory});
  return true;
}

}  // namespace

const DosDriveKind DOS_IMAGE_DRIVE = {
    "image",          image_open,   image_read,      image_write,
    image_seek,       image_read_at, image_write_at, image_close,
    image_commit,     image_stat,   image_read_only, image_rename,
    image_read_only,  image_regular_inside, image_open_regular_inside, image_list,
    image_chsize,
};

int dos_image_open_handles() {
  int n = 0;
  for (const ImageHandle& h : g_handles) n += h.volume != nullptr ? 1 : 0;
  return n;
}

std::string dos_image_problem(char letter) {
  letter = ascii_upper(letter);
  if (letter < 'A' || letter > 'Z') return "";
  return g_drives[letter - 'A'].problem;
}

bool dos_image_label(char letter, DosVolumeLabel* label) {
  ImageDrive* d = image_of(letter);
  if (d == nullptr || d->volume->label.empty()) return false;
  *label = DosVolumeLabel{d->volume->label, d->volume->created};
  return true;
}
