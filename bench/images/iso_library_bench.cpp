// What an image drive asks of its library, measured on libiso9660 (the
// drive's choice) and on libarchive, over one image of the synthetic CD
// (synthetic_cd.h): 20,000 files in 20 areas by default.
//
//   open     open the image and read its volume descriptor (the label)
//   list     open, then every directory's names and sizes
//   random   open, then 1,000 files drawn at random (one seed for every
//            side), each found by its path and read whole, one after the
//            other, as a mailer serves orders
//
// The sides:
//   drive           the image drive itself, through the DOS layer
//                   (DOS_DRIVE_X names the image): the drive's own directory
//                   decoding, kept for the run, and libiso9660's sector reads
//   libiso9660      the library alone: iso9660_ifs_readdir for a listing,
//                   iso9660_ifs_stat for a path, iso9660_iso_seek_read for a
//                   file's extent; it keeps nothing between calls
//   libarchive      a new reader over the image for each file, walking its
//                   entries to the one wanted (a stream of entries has no
//                   other way to a named file)
//   libarchive pass one reader, one walk over every entry, reading the
//                   wanted ones as they come: the best libarchive can do,
//                   and only when every order is known before the walk
//
// Each side takes its turn in every round; each figure is the median of the
// rounds. Every side must read the same bytes (their sum and a checksum are
// compared) and list the same number of files.
//
// usage: iso_library_bench [--rounds N] [--files N] [--areas N --per-area N]
//                          [--image-kind plain|joliet|rockridge] [--keep DIR]
#include <archive.h>
#include <archive_entry.h>
#include <cdio/iso9660.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/images/synthetic_cd.h"
#include "platform/dos/dos_directory.h"
#include "platform/dos/dos_confine.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_image.h"

namespace fs = std::filesystem;

namespace {

struct Wanted {
  std::string area;  // AREA7
  std::string name;  // A07F0042.ZIP
};

struct Tally {
  uint64_t files = 0;  // listed files, or files read
  uint64_t bytes = 0;
  uint64_t sum = 0;    // a checksum of the bytes read, order-independent
  bool failed = false;
};

void add_bytes(Tally* t, const unsigned char* p, std::size_t n, uint64_t* h) {
  for (std::size_t i = 0; i < n; ++i) *h = (*h ^ p[i]) * 1099511628211ull;
  t->bytes += n;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return s;
}

// An image path as libarchive gives it, "AREA7/A07F0042.ZIP" in upper case.
std::string archive_key(const char* path) {
  std::string p = path;
  if (p.rfind("./", 0) == 0) p.erase(0, 2);
  const std::size_t semi = p.rfind(';');
  if (semi != std::string::npos) p.resize(semi);
  return upper(p);
}

// --- the image drive, through the DOS layer ---------------------------------

// Two copies of the image take turns, so that every round opens an image
// the process has not read yet.
std::string g_images[2];
int g_turn = 0;

void drive_next_image() {
  setenv("DOS_DRIVE_X", g_images[g_turn].c_str(), 1);
  g_turn ^= 1;
}

bool drive_open() {
  drive_next_image();
  DosVolumeLabel label;
  return dos_drive_label('X', &label) && label.name == "BENCH";
}

void drive_list_from(const std::string& dir, Tally* t) {
  std::vector<DosDirEntry> entries;
  if (!dos_list_directory(dir.c_str(), &entries)) {
    t->failed = true;
    return;
  }
  for (const DosDirEntry& e : entries) {
    if (e.is_directory) drive_list_from(dir + e.name + "\\", t);
    else ++t->files;
  }
}

Tally drive_list() {
  Tally t;
  if (!drive_open()) t.failed = true;
  drive_list_from("X:\\", &t);
  return t;
}

Tally drive_random(const std::vector<Wanted>& wanted) {
  Tally t;
  if (!drive_open()) t.failed = true;
  std::vector<unsigned char> buf(65536);
  for (const Wanted& w : wanted) {
    std::string why;
    bool refused = false;
    const std::string path = "X:\\" + w.area + "\\" + w.name;
    const int h = dos_open_regular_inside_drive(path.c_str(), &why, &refused);
    if (h < 0) {
      t.failed = true;
      continue;
    }
    uint64_t hash = 14695981039346656037ull;
    long got;
    while ((got = dos_read(h, buf.data(), buf.size())) > 0) add_bytes(&t, buf.data(), static_cast<std::size_t>(got), &hash);
    if (got < 0) t.failed = true;
    dos_close(h);
    t.sum += hash;
    ++t.files;
  }
  return t;
}

// --- libiso9660 alone --------------------------------------------------------

iso9660_t* iso_open_image(const std::string& image) { return iso9660_open_ext(image.c_str(), ISO_EXTENSION_NONE); }

bool iso_open_only(const std::string& image) {
  iso9660_t* iso = iso_open_image(image);
  if (iso == nullptr) return false;
  iso9660_pvd_t pvd;
  const bool ok = iso9660_ifs_read_pvd(iso, &pvd);
  iso9660_close(iso);
  return ok;
}

void iso_list_from(iso9660_t* iso, const std::string& dir, Tally* t) {
  CdioList_t* list = iso9660_ifs_readdir(iso, dir.c_str());
  if (list == nullptr) {
    t->failed = true;
    return;
  }
  std::vector<std::string> subdirs;
  for (CdioListNode_t* n = _cdio_list_begin(list); n != nullptr; n = _cdio_list_node_next(n)) {
    const auto* st = static_cast<const iso9660_stat_t*>(_cdio_list_node_data(n));
    const std::string name = st->filename;
    if (name == "." || name == "..") continue;
    if (st->type == iso9660_stat_s::_STAT_DIR) subdirs.push_back(dir + name + "/");
    else ++t->files;
  }
  iso9660_filelist_free(list);
  for (const std::string& d : subdirs) iso_list_from(iso, d, t);
}

Tally iso_list(const std::string& image) {
  Tally t;
  iso9660_t* iso = iso_open_image(image);
  if (iso == nullptr) return Tally{0, 0, 0, true};
  iso9660_pvd_t pvd;
  if (!iso9660_ifs_read_pvd(iso, &pvd)) t.failed = true;
  iso_list_from(iso, "/", &t);
  iso9660_close(iso);
  return t;
}

Tally iso_random(const std::string& image, const std::vector<Wanted>& wanted) {
  Tally t;
  iso9660_t* iso = iso_open_image(image);
  if (iso == nullptr) return Tally{0, 0, 0, true};
  iso9660_pvd_t pvd;
  if (!iso9660_ifs_read_pvd(iso, &pvd)) t.failed = true;
  std::vector<unsigned char> buf;
  for (const Wanted& w : wanted) {
    const std::string path = "/" + w.area + "/" + w.name + ";1";
    iso9660_stat_t* st = iso9660_ifs_stat(iso, path.c_str());
    if (st == nullptr) {
      t.failed = true;
      continue;
    }
    const uint32_t sectors = (st->size + ISO_BLOCKSIZE - 1) / ISO_BLOCKSIZE;
    buf.resize(static_cast<std::size_t>(sectors) * ISO_BLOCKSIZE);
    if (sectors > 0 && iso9660_iso_seek_read(iso, buf.data(), st->lsn, sectors) != static_cast<long>(buf.size()))
      t.failed = true;
    uint64_t hash = 14695981039346656037ull;
    add_bytes(&t, buf.data(), st->size, &hash);
    t.sum += hash;
    ++t.files;
    iso9660_stat_free(st);
  }
  iso9660_close(iso);
  return t;
}

// --- libarchive --------------------------------------------------------------

archive* ar_open(const std::string& image) {
  archive* a = archive_read_new();
  archive_read_support_format_iso9660(a);
  if (archive_read_open_filename(a, image.c_str(), 65536) != ARCHIVE_OK) {
    archive_read_free(a);
    return nullptr;
  }
  return a;
}

bool ar_open_only(const std::string& image) {
  archive* a = ar_open(image);
  if (a == nullptr) return false;
  archive_entry* e = nullptr;
  const bool ok = archive_read_next_header(a, &e) == ARCHIVE_OK;
  archive_read_free(a);
  return ok;
}

Tally ar_list(const std::string& image) {
  Tally t;
  archive* a = ar_open(image);
  if (a == nullptr) return Tally{0, 0, 0, true};
  archive_entry* e = nullptr;
  int r;
  while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    if (archive_entry_filetype(e) == AE_IFREG) ++t.files;
  }
  if (r != ARCHIVE_EOF) t.failed = true;
  archive_read_free(a);
  return t;
}

void ar_read_entry(archive* a, Tally* t) {
  uint64_t hash = 14695981039346656037ull;
  std::vector<unsigned char> buf(65536);
  la_ssize_t got;
  while ((got = archive_read_data(a, buf.data(), buf.size())) > 0) add_bytes(t, buf.data(), static_cast<std::size_t>(got), &hash);
  if (got < 0) t->failed = true;
  t->sum += hash;
  ++t->files;
}

Tally ar_random(const std::string& image, const std::vector<Wanted>& wanted) {
  Tally t;
  for (const Wanted& w : wanted) {
    archive* a = ar_open(image);
    if (a == nullptr) return Tally{0, 0, 0, true};
    const std::string key = w.area + "/" + w.name;
    archive_entry* e = nullptr;
    bool found = false;
    while (!found && archive_read_next_header(a, &e) == ARCHIVE_OK) {
      if (archive_key(archive_entry_pathname(e)) == key) {
        ar_read_entry(a, &t);
        found = true;
      }
    }
    if (!found) t.failed = true;
    archive_read_free(a);
  }
  return t;
}

Tally ar_pass(const std::string& image, const std::vector<Wanted>& wanted) {
  Tally t;
  std::vector<std::string> keys;
  for (const Wanted& w : wanted) keys.push_back(w.area + "/" + w.name);
  std::sort(keys.begin(), keys.end());
  archive* a = ar_open(image);
  if (a == nullptr) return Tally{0, 0, 0, true};
  archive_entry* e = nullptr;
  // A file ordered twice is read once here; the other sides read it twice,
  // so the draw has no repeats.
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    if (std::binary_search(keys.begin(), keys.end(), archive_key(archive_entry_pathname(e)))) ar_read_entry(a, &t);
  }
  archive_read_free(a);
  return t;
}

// --- the rounds --------------------------------------------------------------

double seconds_of(const std::function<bool()>& f, bool* ok) {
  const auto start = std::chrono::steady_clock::now();
  *ok = f() && *ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Row {
  std::string side, phase;
  std::vector<double> times;
  Tally last;
};

struct Options {
  SyntheticCd cd;
  int rounds = 5;
  int files = 1000;
  std::string kind = "plain", keep;
};

// False, having said how to call the program, on an argument it does not know.
bool read_options(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) o->rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--files" && i + 1 < argc) o->files = std::max(1, std::atoi(argv[++i]));
    else if (a == "--areas" && i + 1 < argc) o->cd.areas = std::max(1, std::atoi(argv[++i]));
    else if (a == "--per-area" && i + 1 < argc) o->cd.files_per_area = std::max(1, std::atoi(argv[++i]));
    else if (a == "--image-kind" && i + 1 < argc && !cd_image_extensions(argv[i + 1]).empty()) o->kind = argv[++i];
    else if (a == "--keep" && i + 1 < argc) o->keep = argv[++i];
    else {
      std::fputs("usage: iso_library_bench [--rounds N] [--files N] [--areas N --per-area N] "
                 "[--image-kind plain|joliet|rockridge] [--keep DIR]\n", stderr);
      return false;
    }
  }
  return true;
}

// Makes the synthetic CD's image in root, and a copy of it for the drive's
// second disc; the folder it was made from is not needed after.
bool make_images(const Options& o, const fs::path& root, int files, int total) {
  std::printf("making the synthetic CD: %d areas of %d files, a %s image, in %s\n", o.cd.areas, o.cd.files_per_area,
              o.kind.c_str(), root.c_str());
  const std::string image = (root / "disc.iso").string();
  if (!make_cd_folder(o.cd, (root / "cd").string(), (root / "bbs").string()) ||
      !make_cd_image((root / "cd").string(), image, cd_image_extensions(o.kind))) {
    std::fputs("iso_library_bench: cannot make the CD or its image (is xorriso installed?)\n", stderr);
    return false;
  }
  fs::remove_all(root / "cd");
  g_images[0] = image;
  g_images[1] = (root / "disc2.iso").string();
  fs::copy_file(g_images[0], g_images[1]);
  std::printf("image: %.1f MiB; %d random files of %d, %d rounds\n",
              static_cast<double>(fs::file_size(image)) / (1 << 20), files, total, o.rounds);
  return true;
}

// A draw without repeats, the same for every side and round.
std::vector<Wanted> draw_files(const SyntheticCd& cd, int total, int files) {
  std::vector<int> all(static_cast<std::size_t>(total));
  for (int i = 0; i < total; ++i) all[static_cast<std::size_t>(i)] = i;
  std::mt19937 rng(20000);
  std::shuffle(all.begin(), all.end(), rng);
  std::vector<Wanted> wanted;
  for (int i = 0; i < files; ++i) {
    const int n = all[static_cast<std::size_t>(i)];
    wanted.push_back({cd_area_dir(n / cd.files_per_area), cd_file_name(n / cd.files_per_area, n % cd.files_per_area)});
  }
  return wanted;
}

// Times one row's side and phase once, keeping what it listed or read.
bool time_row(Row& row, const std::string& image, const std::vector<Wanted>& wanted) {
  bool ok = true;
  Tally t;
  std::function<bool()> f;
  if (row.phase == "open") {
    if (row.side == "drive") f = [] { return drive_open(); };
    else if (row.side == "libiso9660") f = [&] { return iso_open_only(image); };
    else f = [&] { return ar_open_only(image); };
  } else {
    f = [&] {
      if (row.phase == "list") {
        t = row.side == "drive" ? drive_list() : row.side == "libiso9660" ? iso_list(image) : ar_list(image);
      } else {
        t = row.side == "drive" ? drive_random(wanted)
            : row.side == "libiso9660" ? iso_random(image, wanted)
            : row.side == "libarchive" ? ar_random(image, wanted)
            : ar_pass(image, wanted);
      }
      return !t.failed;
    };
  }
  row.times.push_back(seconds_of(f, &ok));
  row.last = t;
  if (!ok) std::fprintf(stderr, "iso_library_bench: %s %s failed\n", row.side.c_str(), row.phase.c_str());
  return ok;
}

// Every side lists and reads the same.
bool sides_agree(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const Row& ref = row.phase == "list" ? rows[3] : rows[6];
    if (row.phase == "open") continue;
    if (row.last.files != ref.last.files || row.last.bytes != ref.last.bytes || row.last.sum != ref.last.sum) {
      std::fprintf(stderr, "iso_library_bench: %s %s gave %llu files, %llu bytes; the drive %llu, %llu\n",
                   row.side.c_str(), row.phase.c_str(), static_cast<unsigned long long>(row.last.files),
                   static_cast<unsigned long long>(row.last.bytes), static_cast<unsigned long long>(ref.last.files),
                   static_cast<unsigned long long>(ref.last.bytes));
      return false;
    }
  }
  return true;
}

void print_table(const std::vector<Row>& rows) {
  std::printf("\n| side | phase | median ms | per file µs | files | MiB read |\n|---|---|---:|---:|---:|---:|\n");
  for (const Row& row : rows) {
    const double ms = median(row.times) * 1000;
    const double per = row.last.files > 0 ? ms * 1000 / static_cast<double>(row.last.files) : 0;
    char per_text[32] = "-";
    if (row.phase != "open") std::snprintf(per_text, sizeof per_text, "%.2f", per);
    std::printf("| %s | %s | %.2f | %s | %llu | %.1f |\n", row.side.c_str(), row.phase.c_str(), ms, per_text,
                static_cast<unsigned long long>(row.last.files),
                static_cast<double>(row.last.bytes) / (1 << 20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!read_options(argc, argv, &o)) return 2;
  const int total = o.cd.areas * o.cd.files_per_area;
  const int files = std::min(o.files, total);
  fs::path root;
  if (o.keep.empty()) {
    std::string pattern = (fs::temp_directory_path() / "iso-library-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
  } else {
    root = fs::absolute(o.keep);
    fs::remove_all(root);
    fs::create_directories(root);
  }
  if (!make_images(o, root, files, total)) return 1;
  const std::string image = g_images[0];
  const std::vector<Wanted> wanted = draw_files(o.cd, total, files);

  std::vector<Row> rows = {
      {"drive", "open", {}, {}},          {"libiso9660", "open", {}, {}},      {"libarchive", "open", {}, {}},
      {"drive", "list", {}, {}},          {"libiso9660", "list", {}, {}},      {"libarchive", "list", {}, {}},
      {"drive", "random", {}, {}},        {"libiso9660", "random", {}, {}},    {"libarchive", "random", {}, {}},
      {"libarchive pass", "random", {}, {}},
  };
  for (int r = 0; r < o.rounds; ++r) {
    for (Row& row : rows)
      if (!time_row(row, image, wanted)) return 1;
    std::printf("round %d done\n", r + 1);
  }
  if (!sides_agree(rows)) return 1;
  print_table(rows);
  if (o.keep.empty()) fs::remove_all(root);
  return 0;
}
