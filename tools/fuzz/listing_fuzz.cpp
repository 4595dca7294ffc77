// A whole files.bbs listing from arbitrary bytes, scanned by the builder's
// scan_area into a fresh description file and index, over a small CD
// directory holding a few files and one subdirectory. The listing, the CD and
// the catalogue all lie on the memory drive. Whatever the listing holds, the
// .dat must be a clean run of sound records, each of this area, with a
// description of CR LF lines and one NUL, every pair in the index must lead
// to the first record whose key it is, the index checker must find the index
// sound, and nothing may be left open.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "btree/btree.h"
#include "btree/check/index_check.h"
#include "catalog/catalogue_key.h"
#include "catalog/description_file.h"
#include "common/ascii_case.h"
#include "platform/dos/dos_stat.h"
#include "tools/fuzz/fuzz_support.h"
#include "volscribe/process_cd.h"

namespace {

// The files on the fuzzed CD's area; the seed listings name them.
constexpr const char* CD_FILES[] = {"FOO.ZIP", "bar.zip", "Sweep.zip", "TXTVIEW.ZIP", "hexedit.zip",
                                    "A", "_UNDER.TXT", "123.ARJ"};
constexpr int16_t AREA_LIB = 7;

CdromConfig g_cfg;
AreaEntry g_area;

// The CD's files, and one in a subdirectory (which makes SUBDIR a directory
// of the memory drive).
void make_cd() {
  for (const char* name : CD_FILES) {
    const std::string body = std::string("content of ") + name;
    fuzz_memory_file(std::string("CD\\") + name, reinterpret_cast<const uint8_t*>(body.data()), body.size());
  }
  fuzz_memory_file("CD\\SUBDIR\\INNER.ZIP", reinterpret_cast<const uint8_t*>("x"), 1);
  const std::string cd = std::string(1, FUZZ_DRIVE) + ":\\CD";
  std::strcpy(g_cfg.catalogue_dir, (std::string(1, FUZZ_DRIVE) + ":\\CAT").c_str());
  g_cfg.cd_count = 1;
  std::strcpy(g_cfg.entries[0].base_name, "FZ");
  g_area.lib = AREA_LIB;
  std::strcpy(g_area.area_name, "Fuzzed area");
  std::strcpy(g_area.location, cd.c_str());
}

// A file of the CD's area, in any letter case (the CD lies on a memory
// drive, whose names are found in any case).
bool is_cd_file(const char* name) {
  for (const char* file : CD_FILES)
    if (ascii_iequal(file, name)) return true;
  return false;
}

struct Record {
  long pos;
  FileRecord rec;
};

// Walks the .dat from its start; every byte must belong to a sound record.
std::vector<Record> read_dat(const std::string& bytes) {
  std::vector<Record> out;
  std::size_t pos = 0;
  StoredEntry e;
  for (EntryScan got; (got = scan_description_entry(bytes, pos, &e)) != EntryScan::End;) {
    fuzz_require(got != EntryScan::Cut, ".dat ends inside an entry");
    fuzz_require(got == EntryScan::Found, "unsound FileRecord written");
    const std::string_view desc = e.description;
    const std::size_t len = desc.size();
    fuzz_require(desc.back() == '\0', "description without its NUL");
    fuzz_require(desc.find('\0') == len - 1, "NUL inside a description");
    fuzz_require(len == 1 || (len >= 3 && desc.compare(len - 3, 2, "\r\n") == 0),
                 "description not ended by CR LF");
    fuzz_require(e.record.lib == AREA_LIB && e.record.sent_count == 0, "record of another area or already sent");
    fuzz_require(std::strcmp(e.record.location, g_area.location) == 0, "record with another location");
    fuzz_require(is_cd_file(e.record.name), "record for a file that is not on the CD");
    out.push_back({static_cast<long>(pos), e.record});
    pos += FILE_RECORD_SIZE + len;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The builder's progress output would only slow the run down.
  fuzz_require(std::freopen("/dev/null", "w", stdout) != nullptr, "stdout cannot be quieted");
  make_cd();
  fuzz_require(cbinit(DEFAULT_BUFFERS, DEFAULT_BLOCK_SIZE) == 1, "cbinit failed");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string listing = fuzz_memory_file("FILES.BBS", data, size);
  std::strcpy(g_area.files_path, listing.c_str());
  const std::string dat = std::string(g_cfg.catalogue_dir) + "\\FZ.DAT";
  const std::string idx = std::string(g_cfg.catalogue_dir) + "\\FZ.IDX";
  dos_delete(dat.c_str());

  CdBuild build{};
  build.cfg = &g_cfg;
  build.dat_work = build.dat_shown = dat;
  build.tree = cbcreate(idx.c_str(), nullptr, DEFAULT_BLOCK_SIZE);
  fuzz_require(build.tree != nullptr, "cbcreate failed");
  fuzz_require(scan_area(&build, g_area), "scan_area stopped on a listing it could open");
  fuzz_require(cbclose(build.tree) == 1, "cbclose failed");
  fuzz_require_all_closed();

  const std::vector<Record> records = read_dat(fuzz_memory_content(dat));
  std::map<std::string, long> first_of_key;
  std::map<long, const FileRecord*> at;
  for (const Record& r : records) {
    first_of_key.emplace(ascii_lowered(catalogue_key(r.rec.lib, r.rec.name)), r.pos);
    at[r.pos] = &r.rec;
  }
  std::vector<std::pair<std::string, int32_t>> pairs;
  std::string error;
  const std::string image = fuzz_memory_content(idx);
  fuzz_require(list_image_pairs(image, &pairs, &error), "index just built cannot be listed");
  fuzz_require(check_index_image(image).ok, "index just built not sound");
  fuzz_require(pairs.size() == first_of_key.size(), "index and .dat disagree on the number of files");
  for (const auto& [key, item] : pairs) {
    fuzz_require(!key.empty() && key.back() == '\0', "stored key without its NUL");
    const auto it = first_of_key.find(ascii_lowered(key.substr(0, key.size() - 1)));
    fuzz_require(it != first_of_key.end() && it->second == item, "pair leads to the wrong record");
  }
  return 0;
}
