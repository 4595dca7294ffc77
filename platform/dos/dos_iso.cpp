#include "platform/dos/dos_iso.h"

#include <sys/stat.h>

#include <algorithm>
#include <cdio/iso9660.h>
#include <cdio/logging.h>
#include <cstring>

#include "common/ascii_case.h"
#include "common/little_endian.h"

namespace {

// libiso9660 reports on standard error through its log handler; a hostile
// image would flood it. Its last words are kept instead, for the problem
// text of a failed open.
std::string g_library_said;

void keep_log(cdio_log_level_t level, const char message[]) {
  if (level >= CDIO_LOG_WARN && message != nullptr) g_library_said = message;
}

// Directory record layout (a record starts at its length byte).
constexpr std::size_t REC_LENGTH = 0;
constexpr std::size_t REC_EXTENT = 2;  // both-endian 32-bit: little-endian half first
constexpr std::size_t REC_SIZE = 10;
constexpr std::size_t REC_TIME = 18;
constexpr std::size_t REC_FLAGS = 25;
constexpr std::size_t REC_NAME_LENGTH = 32;
constexpr std::size_t REC_NAME = 33;
constexpr unsigned char FLAG_DIRECTORY = 0x02;
constexpr unsigned char FLAG_ASSOCIATED = 0x04;
constexpr unsigned char FLAG_MULTI_EXTENT = 0x80;

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The 7-byte recording time: years since 1900, month, day, hour, minute,
// second, and the offset from UTC in 15-minute steps.
int64_t record_time(const unsigned char* t) {
  const unsigned month = t[1], day = t[2], hour = t[3], minute = t[4], second = t[5];
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return 0;
  const int offset = static_cast<signed char>(t[6]);
  if (offset < -48 || offset > 52) return 0;
  const int64_t local = days_from_civil(1900 + t[0], month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return local - static_cast<int64_t>(offset) * 15 * 60;
}

// The volume's creation time, 16 digits and an offset, shown as written.
std::string creation_text(const unsigned char* t) {
  for (int i = 0; i < 14; ++i)
    if (t[i] < '0' || t[i] > '9') return "";
  const std::string d(reinterpret_cast<const char*>(t), 14);
  if (d.find_first_not_of('0') == std::string::npos) return "";
  return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + " " + d.substr(8, 2) + ":" +
         d.substr(10, 2) + ":" + d.substr(12, 2);
}

bool dos_spellable(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == '*' || c == '?') return false;
  }
  return true;
}

// The DOS name of a primary volume record's identifier.
std::string dos_name(const unsigned char* id, std::size_t n, bool directory) {
  std::string name(reinterpret_cast<const char*>(id), n);
  if (!directory) {
    const std::size_t semi = name.rfind(';');
    if (semi != std::string::npos) name.resize(semi);
    if (!name.empty() && name.back() == '.') name.pop_back();
  }
  return name;
}

bool set_problem(IsoVolume* v, const std::string& text) {
  v->problem = text;
  return false;
}

// Decodes one directory record of at most `room` bytes; false when it is
// malformed.
bool decode_record(const unsigned char* r, std::size_t room, IsoEntry* e, unsigned char* flags,
                   std::size_t* length) {
  *length = r[REC_LENGTH];
  if (*length < REC_NAME || *length > room) return false;
  const std::size_t name_length = r[REC_NAME_LENGTH];
  if (REC_NAME + name_length > *length) return false;
  e->extent = load_u32le(r + REC_EXTENT);
  e->size = load_u32le(r + REC_SIZE);
  e->mtime = record_time(r + REC_TIME);
  *flags = r[REC_FLAGS];
  e->directory = (*flags & FLAG_DIRECTORY) != 0;
  e->name = dos_name(r + REC_NAME, name_length, e->directory);
  e->upper = ascii_uppered(e->name);
  return true;
}

bool extent_inside(const IsoVolume& v, const IsoEntry& e) {
  const uint64_t start = static_cast<uint64_t>(e.extent) * IsoVolume::SECTOR;
  return start <= v.image_bytes && e.size <= v.image_bytes - start;
}

bool by_upper_name(const IsoEntry& a, const IsoEntry& b) {
  return a.upper != b.upper ? a.upper < b.upper : a.name < b.name;
}

}  // namespace

bool iso_open(const char* path, IsoVolume* v) {
  cdio_log_set_handler(keep_log);
  v->path = path;
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return set_problem(v, std::strerror(errno));
  v->image_bytes = static_cast<uint64_t>(st.st_size);
  if (v->image_bytes < 17 * static_cast<uint64_t>(IsoVolume::SECTOR))
    return set_problem(v, "too short for an ISO 9660 image");
  g_library_said.clear();
  v->iso = iso9660_open_ext(path, ISO_EXTENSION_NONE);
  if (v->iso == nullptr) {
    return set_problem(v, "not an ISO 9660 image" + (g_library_said.empty() ? "" : " (" + g_library_said + ")"));
  }
  unsigned char pvd[IsoVolume::SECTOR];
  if (iso9660_iso_seek_read(v->iso, pvd, 16, 1) != static_cast<long>(sizeof pvd) || pvd[0] != 1 ||
      std::memcmp(pvd + 1, "CD001", 5) != 0) {
    return set_problem(v, "no primary volume descriptor");
  }
  if (load_u16le(pvd + 128) != IsoVolume::SECTOR) return set_problem(v, "logical blocks are not 2048 bytes");
  v->sectors = load_u32le(pvd + 80);
  const uint64_t claimed = static_cast<uint64_t>(v->sectors) * IsoVolume::SECTOR;
  if (claimed > v->image_bytes) {
    return set_problem(v, "cut short: the volume has " + std::to_string(v->sectors) + " sectors, the file holds " +
                              std::to_string(v->image_bytes / IsoVolume::SECTOR));
  }
  unsigned char flags = 0;
  std::size_t length = 0;
  if (!decode_record(pvd + 156, 34, &v->root, &flags, &length) || !v->root.directory)
    return set_problem(v, "the root directory record is damaged");
  v->root.name.clear();
  v->root.upper.clear();
  if (!extent_inside(*v, v->root)) return set_problem(v, "the root directory lies outside the image");
  iso9660_pvd_t descriptor;
  if (iso9660_ifs_read_pvd(v->iso, &descriptor)) {
    if (char* id = iso9660_get_volume_id(&descriptor)) {
      v->label = id;
      std::free(id);
    }
  }
  while (!v->label.empty() && v->label.back() == ' ') v->label.pop_back();
  if (!dos_spellable(v->label)) v->label.clear();
  v->created = creation_text(pvd + 813);
  return true;
}

void iso_close(IsoVolume* v) {
  if (v->iso != nullptr) iso9660_close(v->iso);
  *v = IsoVolume{};
}

const IsoDirectory* iso_directory(IsoVolume* v, const IsoEntry& dir) {
  const auto known = v->directories.find(dir.extent);
  if (known != v->directories.end()) return &known->second;
  if (!extent_inside(*v, dir)) {
    set_problem(v, "directory " + dir.name + " lies outside the image");
    return nullptr;
  }
  if (dir.size > IsoVolume::MAX_DIRECTORY) {
    set_problem(v, "directory " + dir.name + " claims " + std::to_string(dir.size) + " bytes");
    return nullptr;
  }
  const uint32_t count = (dir.size + IsoVolume::SECTOR - 1) / IsoVolume::SECTOR;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(count) * IsoVolume::SECTOR);
  if (count > 0 && iso9660_iso_seek_read(v->iso, bytes.data(), dir.extent, count) != static_cast<long>(bytes.size())) {
    set_problem(v, "directory " + dir.name + " cannot be read");
    return nullptr;
  }
  IsoDirectory d;
  // Records never cross a sector boundary; a zero length byte ends the
  // records of its sector.
  for (std::size_t sector = 0; sector < bytes.size() && sector < dir.size; sector += IsoVolume::SECTOR) {
    const std::size_t end = std::min<std::size_t>(sector + IsoVolume::SECTOR, dir.size);
    std::size_t at = sector;
    while (at < end && bytes[at] != 0) {
      IsoEntry e;
      unsigned char flags = 0;
      std::size_t length = 0;
      if (!decode_record(bytes.data() + at, end - at, &e, &flags, &length)) {
        set_problem(v, "directory " + dir.name + " holds a damaged record");
        return nullptr;
      }
      at += length;
      // The first two records are the directory itself and its parent.
      const unsigned char first = bytes[at - length + REC_NAME];
      if (bytes[at - length + REC_NAME_LENGTH] == 1 && (first == 0 || first == 1)) continue;
      if ((flags & (FLAG_ASSOCIATED | FLAG_MULTI_EXTENT)) != 0 || !dos_spellable(e.name)) continue;
      d.entries.push_back(std::move(e));
    }
  }
  std::stable_sort(d.entries.begin(), d.entries.end(), by_upper_name);
  d.entries.erase(std::unique(d.entries.begin(), d.entries.end(),
                              [](const IsoEntry& a, const IsoEntry& b) { return a.name == b.name; }),
                  d.entries.end());
  return &v->directories.emplace(dir.extent, std::move(d)).first->second;
}

const IsoEntry* iso_find(const IsoDirectory& dir, const std::string& name) {
  const std::string upper = ascii_uppered(name);
  auto it = std::lower_bound(dir.entries.begin(), dir.entries.end(), upper,
                             [](const IsoEntry& e, const std::string& u) { return e.upper < u; });
  const IsoEntry* first = nullptr;
  for (; it != dir.entries.end() && it->upper == upper; ++it) {
    if (it->name == name) return &*it;
    if (first == nullptr) first = &*it;
  }
  return first;
}

long iso_read(IsoVolume* v, const IsoEntry& file, uint64_t pos, void* buf, std::size_t n) {
  if (!extent_inside(*v, file)) {
    set_problem(v, "file " + file.name + " lies outside the image");
    return -1;
  }
  if (pos >= file.size || n == 0) return 0;
  const uint64_t want = std::min<uint64_t>(n, file.size - pos);
  const uint64_t first = pos / IsoVolume::SECTOR;
  const uint64_t last = (pos + want - 1) / IsoVolume::SECTOR;
  const uint64_t count = last - first + 1;
  std::vector<unsigned char> sectors(static_cast<std::size_t>(count * IsoVolume::SECTOR));
  const long got = iso9660_iso_seek_read(v->iso, sectors.data(), static_cast<lsn_t>(file.extent + first),
                                         static_cast<long>(count));
  // The last sector of the image may be partly missing only past the
  // file's end, which extent_inside has ruled out; anything shorter is a
  // failing read.
  const uint64_t needed = (pos + want) - first * IsoVolume::SECTOR;
  if (got < 0 || static_cast<uint64_t>(got) < needed) {
    set_problem(v, "file " + file.name + " cannot be read");
    return -1;
  }
  std::memcpy(buf, sectors.data() + (pos - first * IsoVolume::SECTOR), static_cast<std::size_t>(want));
  return static_cast<long>(want);
}
