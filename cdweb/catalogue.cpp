#include "cdweb/catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "btree/btree.h"
#include "catalog/area_list.h"
#include "catalog/catalogue_key.h"
#include "catalog/catalogue_paths.h"
#include "cdweb/cp437.h"
#include "cdweb/dos_lock.h"
#include "platform/dos/dos_path.h"
#include "btree/check/index_check.h"

namespace {

bool host_stat(const std::string& path, int64_t* size, int64_t* mtime, int64_t* inode) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<int64_t>(st.st_size);
  *inode = static_cast<int64_t>(st.st_ino);
  *mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

// Reads exactly n bytes or fails. A short read is continued where it stopped, and the end of the
// file counts as failure. Because pread does not move the descriptor's position, threads can share
// one descriptor.
bool pread_all(int fd, void* buf, std::size_t n, uint64_t at) {
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(at + done));
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

bool read_header(int fd, uint32_t offset, FileRecord* rec) {
  unsigned char raw[FILE_RECORD_SIZE];
  return pread_all(fd, raw, sizeof raw, offset) && decode_file_record(raw, rec);
}

// Names of the areas from the .dir; a missing or short list gives fewer.
std::map<int16_t, std::string> area_names(const std::string& dir_dos) {
  std::map<int16_t, std::string> names;
  // Held until the stream is closed, so the whole list is read under one lock.
  std::lock_guard<std::mutex> hold(dos_lock());
  DosStream* in = dos_fopen(dir_dos.c_str(), "r");
  if (in == nullptr) return names;
  int16_t count = 0;
  if (read_area_count(in, &count)) {
    for (int i = 0; i < count; ++i) {
      AreaEntry a{};
      if (read_area(in, &a) == AreaRead::MissingNum) break;
      // emplace keeps the first name when an area number is listed twice.
      names.emplace(a.lib, cp437_to_utf8(a.area_name, sizeof a.area_name));
    }
  }
  dos_fclose(in);
  return names;
}

// Both lengths include the NUL that c_str() supplies, as the lengths of the index keys do.
int compare_names(const std::string& a, const std::string& b) {
  return default_compare(reinterpret_cast<const unsigned char*>(a.c_str()), static_cast<int16_t>(a.size() + 1),
                         reinterpret_cast<const unsigned char*>(b.c_str()), static_cast<int16_t>(b.size() + 1));
}

}  // namespace

CdCatalogue::~CdCatalogue() {
  if (dat_fd >= 0) ::close(dat_fd);
}

// cd must be a valid position in cfg.entries. The function takes dos_lock itself and the mutex is
// not recursive, so a caller must not hold it already. On false, the later paths may not have been
// set.
bool catalogue_host_paths(const CdromConfig& cfg, int cd, std::string* idx, std::string* dat, std::string* dir) {
  const char* base = cfg.entries[cd].base_name;
  std::lock_guard<std::mutex> hold(dos_lock());
  return dos_host_path(index_path(cfg, base).c_str(), idx) &&
         dos_host_path(description_path(cfg, base).c_str(), dat) &&
         dos_host_path(area_list_path(cfg, base).c_str(), dir);
}

CatalogueStamp catalogue_stamp(const CdromConfig& cfg, int cd) {
  CatalogueStamp s;
  std::string idx, dat, dir;
  if (!catalogue_host_paths(cfg, cd, &idx, &dat, &dir)) return s;
  if (!host_stat(idx, &s.idx_size, &s.idx_mtime, &s.idx_inode)) s.idx_size = s.idx_mtime = s.idx_inode = -1;
  if (!host_stat(dat, &s.dat_size, &s.dat_mtime, &s.dat_inode)) s.dat_size = s.dat_mtime = s.dat_inode = -1;
  return s;
}

uint64_t catalogue_fingerprint(const std::string& idx_host, int64_t dat_size) {
  const int fd = ::open(idx_host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  uint64_t h = 1469598103934665603ULL;
  unsigned char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n; ++i) h = (h ^ buf[i]) * 1099511628211ULL;
  }
  ::close(fd);
  // A read error gives 0 as well, so half an index never yields a fingerprint.
  if (n < 0) return 0;
  // The size is mixed in as eight bytes, lowest first, after the index's own bytes.
  for (int i = 0; i < 8; ++i) h = (h ^ ((static_cast<uint64_t>(dat_size) >> (8 * i)) & 0xFF)) * 1099511628211ULL;
  // 0 is kept for an unreadable index, so a hash that happens to be 0 becomes 1.
  return h == 0 ? 1 : h;
}

std::shared_ptr<CdCatalogue> load_catalogue(const CdromConfig& cfg, int cd) {
  auto cat = std::make_shared<CdCatalogue>();
  cat->cd = cd;
  std::string idx, dat, dir;
  if (!catalogue_host_paths(cfg, cd, &idx, &dat, &dir)) {
    cat->problem = "the catalogue directory names no place";
    return cat;
  }
  cat->stamp = catalogue_stamp(cfg, cd);
  if (cat->stamp.idx_size < 0 || cat->stamp.dat_size < 0) {
    cat->problem = cat->stamp.idx_size < 0 ? "no index (.idx): build the catalogue" : "no description file (.dat)";
    return cat;
  }
  cat->state = CdState::Damaged;
  cat->fingerprint = catalogue_fingerprint(idx, cat->stamp.dat_size);
  const IndexCheck check = check_index(idx);
  if (!check.ok) {
    cat->problem = "index damaged: " + (check.violations.empty() ? std::string("unreadable") : check.violations[0]);
    return cat;
  }
  std::vector<std::pair<std::string, int32_t>> pairs;
  std::string error;
  if (!list_index_pairs(idx, &pairs, &error)) {
    cat->problem = "index damaged: " + error;
    return cat;
  }
  cat->dat_fd = ::open(dat.c_str(), O_RDONLY | O_CLOEXEC);
  if (cat->dat_fd < 0) {
    cat->problem = "the description file cannot be read";
    return cat;
  }
  std::map<int16_t, std::vector<uint32_t>> by_area;
  for (const auto& [key, item] : pairs) {
    FileRecord rec{};
    if (item < 0 || !read_header(cat->dat_fd, static_cast<uint32_t>(item), &rec)) {
      cat->problem = "description file damaged: no sound record at " + std::to_string(item);
      return cat;
    }
    const std::string own = catalogue_key(rec.lib, rec.name);
    if (key.size() != own.size() + 1 || compare_names(key.substr(0, own.size()), own) != 0) {
      cat->problem = "index and description file disagree at " + std::to_string(item);
      return cat;
    }
    by_area[rec.lib].push_back(static_cast<uint32_t>(item));
  }
  std::map<int16_t, std::string> names = area_names(area_list_path(cfg, cfg.entries[cd].base_name));
  for (auto& [lib, name] : names) by_area[lib];
  for (auto& [lib, offsets] : by_area) {
    cat->files += static_cast<int64_t>(offsets.size());
    cat->areas.push_back(AreaFiles{lib, names[lib], std::move(offsets)});
  }
  cat->state = CdState::Sound;
  return cat;
}

// The pointer leads into cat.areas, so it is valid only while the snapshot lives. Null means the
// area is unknown.
const AreaFiles* find_area(const CdCatalogue& cat, int16_t lib) {
  auto it = std::lower_bound(cat.areas.begin(), cat.areas.end(), lib,
                             [](const AreaFiles& a, int16_t l) { return a.lib < l; });
  return it != cat.areas.end() && it->lib == lib ? &*it : nullptr;
}

bool read_file_at(const CdCatalogue& cat, uint32_t offset, FileView* out) {
  if (cat.dat_fd < 0 || !read_header(cat.dat_fd, offset, &out->rec)) return false;
  out->offset = offset;
  std::string desc(static_cast<std::size_t>(out->rec.desc_len), '\0');
  // The sum is made in 64 bits because a position near the top of the 32-bit range would wrap when
  // the record size is added.
  if (!pread_all(cat.dat_fd, desc.data(), desc.size(), uint64_t{offset} + FILE_RECORD_SIZE)) return false;
  // Cuts at the first NUL: a desc_len of 7 holding Text, CR, LF and NUL leaves 6 bytes.
  desc.resize(desc.find('\0') == std::string::npos ? desc.size() : desc.find('\0'));
  out->description = std::move(desc);
  return true;
}

bool read_files_in_order(const CdCatalogue& cat, const std::function<bool(const FileView&)>& fn) {
  if (cat.dat_fd < 0) return false;
  std::vector<uint32_t> order;
  order.reserve(static_cast<std::size_t>(cat.files));
  for (const AreaFiles& area : cat.areas) order.insert(order.end(), area.offsets.begin(), area.offsets.end());
  std::sort(order.begin(), order.end());
  // A record and its description (at most DESC_SIZE bytes) always fit in a
  // window read from the record's start.
  constexpr std::size_t WINDOW = 1 << 20;
  std::vector<unsigned char> buf(WINDOW);
  uint64_t start = 0;    // file position of buf[0]
  std::size_t have = 0;  // bytes of buf read
  auto in_window = [&](uint64_t from, std::size_t n) { return from >= start && from + n <= start + have; };
  auto fill = [&](uint64_t from) {
    start = from;
    have = 0;
    while (have < WINDOW) {
      const ssize_t r = ::pread(cat.dat_fd, buf.data() + have, WINDOW - have, static_cast<off_t>(start + have));
      if (r <= 0) return r == 0;
      have += static_cast<std::size_t>(r);
    }
    return true;
  };
  FileView f;
  for (uint32_t offset : order) {
    if (!in_window(offset, FILE_RECORD_SIZE) && !fill(offset)) return false;
    if (!in_window(offset, FILE_RECORD_SIZE) || !decode_file_record(buf.data() + (offset - start), &f.rec))
      return false;
    const std::size_t len = static_cast<std::size_t>(f.rec.desc_len);
    if (!in_window(offset, FILE_RECORD_SIZE + len) && (!fill(offset) || !in_window(offset, FILE_RECORD_SIZE + len)))
      return false;
    const char* desc = reinterpret_cast<const char*>(buf.data() + (offset - start) + FILE_RECORD_SIZE);
    f.description.assign(desc, strnlen(desc, len));
    f.offset = offset;
    if (!fn(f)) return false;
  }
  return true;
}

bool find_file(const CdCatalogue& cat, int16_t lib, const std::string& name, FileView* out) {
  const AreaFiles* area = find_area(cat, lib);
  if (area == nullptr || name.empty() || name.size() > RECORD_NAME_MAX || name.find('\0') != std::string::npos)
    return false;
  std::size_t lo = 0, hi = area->offsets.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    FileRecord rec{};
    if (!read_header(cat.dat_fd, area->offsets[mid], &rec)) return false;
    const int c = compare_names(rec.name, name);
    // The record itself must name the area and the file: a key does not
    // tell area 23's 0ZDE16.LBR from area 230's ZDE16.LBR.
    if (c == 0) return read_file_at(cat, area->offsets[mid], out) && record_is_for(out->rec, lib, name);
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return false;
}
