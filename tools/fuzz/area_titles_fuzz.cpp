// A CD's DIRS.TXT from arbitrary bytes, read as the area-list maker reads
// it (in either layout it knows: paths then names, or a directory listing
// with <DIR> columns), and the area list (.dir) it then writes, read back as
// the builder reads it from the memory drive. The areas are the directories DIRS.TXT names (those whose names
// a disc could hold) and a few fixed ones, so its titles reach the list. Every title key must be in the form
// the maker looks areas up by (upper case, no '\' at either end),
// and the builder must read back exactly the areas the list holds: their
// number, area numbers, listing paths and locations.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "catalog/area_list.h"
#include "platform/dos/dos_stream.h"
#include "tools/arealist/area_finder.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

constexpr int FIRST_AREA = 3;
const char* const FIXED_DIRS[] = {"", "UTILS", "GAMES\\DOS"};

void check_key(const std::string& key) {
  fuzz_require(key.empty() || (key.front() != '\\' && key.back() != '\\'), "title key with a '\\' at an end");
  for (const char c : key) fuzz_require(!(c >= 'a' && c <= 'z'), "title key not in upper case");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  TitleLayout layout = TitleLayout::None;
  const AreaTitles titles = parse_area_titles(std::string(reinterpret_cast<const char*>(data), size), &layout);
  std::vector<FoundArea> areas;
  for (const char* dir : FIXED_DIRS) areas.push_back({dir, "FILES.BBS"});
  for (const auto& [key, title] : titles) {
    check_key(key);
    fuzz_require(!title.empty(), "empty title taken");
    // A key that could name a directory of the disc (no NUL: no file name
    // holds one) is made an area too.
    if (areas.size() < 40 && key.find('\0') == std::string::npos) areas.push_back({key, "files.bbs"});
  }
  std::vector<std::string> warnings;
  const std::string list = area_list_text(areas, titles, 'E', FIRST_AREA, &warnings);

  const std::string path =
      fuzz_memory_file("AREAS.DIR", reinterpret_cast<const uint8_t*>(list.data()), list.size());
  DosStream* in = dos_fopen(path.c_str(), "r");
  fuzz_require(in != nullptr, "area list not opened");
  int16_t count = -1;
  fuzz_require(read_area_count(in, &count), "count line not read");
  fuzz_require(count >= 0 && static_cast<std::size_t>(count) + warnings.size() == areas.size(),
               "areas neither listed nor warned about");
  std::size_t next = 0;
  for (int k = 0; k < count; ++k) {
    AreaEntry read{};
    fuzz_require(read_area(in, &read) == AreaRead::Ok, "an area of the list cannot be read back");
    fuzz_require(read.lib == FIRST_AREA + k, "area numbers not consecutive");
    // The areas left out are passed over in order: find the one read.
    bool matched = false;
    for (; next < areas.size() && !matched; ++next) {
      const std::string location = areas[next].dir.empty() ? "E:" : "E:\\" + areas[next].dir;
      matched = location == read.location && location + "\\" + areas[next].listing == read.files_path;
    }
    fuzz_require(matched, "an area read back is not the one written");
  }
  fuzz_require(dos_fclose(in) == 0, "area list close failed");
  fuzz_require_all_closed();
  return 0;
}
