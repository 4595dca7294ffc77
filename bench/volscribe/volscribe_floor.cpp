// The floor for volscribe's benchmark: only the work no catalogue builder
// can avoid. It reads the area list and every listing through the same DOS
// streams, looks up the status of every listed file through the same DOS
// file status, and appends one record per file found (the header and the
// file line as its description) to the .dat. No descriptions are gathered,
// nothing is printed and there is no index.
//
// usage: volscribe_floor CATALOGUE_DIR BASE_NAME
#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/area_list.h"
#include "catalog/description_file.h"
#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: volscribe_floor CATALOGUE_DIR BASE_NAME\n", stderr);
    return 2;
  }
  const std::string base = std::string(argv[1]) + "\\" + argv[2];
  dos_delete((base + ".dat").c_str());
  DosStream* dir = dos_fopen((base + ".dir").c_str(), "r");
  DosStream* dat = dos_fopen((base + ".dat").c_str(), "ab");
  if (dir == nullptr || dat == nullptr) {
    std::fputs("volscribe_floor: cannot open the area list or the .dat\n", stderr);
    return 1;
  }
  int16_t count = 0;
  read_area_count(dir, &count);
  long files = 0;
  for (int k = 0; k < count; ++k) {
    AreaEntry area{};
    if (read_area(dir, &area) != AreaRead::Ok) break;
    DosStream* listing = dos_fopen(area.files_path, "r");
    if (listing == nullptr) continue;
    char line[1050];
    while (dos_fgets(line, 1049, listing) != nullptr) {
      if (line[0] == ' ' || line[0] == '\t' || line[0] == '\n') continue;
      const std::size_t name_len = std::strcspn(line, " \t\n");
      const std::string path = std::string(area.location) + "\\" + std::string(line, name_len);
      DosStat st{};
      if (!dos_stat(path.c_str(), &st) || !st.is_regular || name_len > RECORD_NAME_MAX) continue;
      FileRecord rec{};
      rec.lib = area.lib;
      std::memcpy(rec.name, line, name_len);
      rec.size = static_cast<int32_t>(st.size);
      rec.time = static_cast<int32_t>(st.mtime);
      std::memcpy(rec.location, area.location, std::strlen(area.location));
      rec.desc_len = static_cast<int16_t>(std::strlen(line) + 1);
      append_description_entry(dat, rec, line);
      ++files;
    }
    dos_fclose(listing);
  }
  dos_fclose(dir);
  dos_fclose(dat);
  std::printf("%ld files\n", files);
  return 0;
}
