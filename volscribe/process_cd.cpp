#include "volscribe/process_cd.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/catalog_key.h"
#include "catalog/catalog_paths.h"
#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"

namespace {

// The .dat of the CD, open for appending, and the offset of its end.
struct DatFile {
  DosStream* stream;
  long end;
};

void write_record(CdBuild* build, DatFile* dat) {
  build->record.desc_len = static_cast<int16_t>(build->description.length + 1);
  unsigned char header[FILE_RECORD_SIZE];
  encode_file_record(build->record, header);
  std::size_t written = dos_fwrite(header, 1, sizeof header, dat->stream);
  written += dos_fwrite(build->description.text, 1,
                        static_cast<std::size_t>(build->record.desc_len), dat->stream);
  dat->end += static_cast<long>(written);
}

// Looks the listed file up and, when it is a regular file on the CD, starts
// its record and inserts its key. Returns whether the file was catalogued.
bool start_file(CdBuild* build, DatFile* dat, const AreaEntry& area, const std::string& name) {
  const std::string path = std::string(area.location) + "\\" + name;
  DosStat st{};
  if (!dos_stat(path.c_str(), &st)) {
    std::printf("Could not find file %s\n", path.c_str());
    return false;
  }
  if (!st.is_regular) {
    std::printf("Not a regular file %s\n", path.c_str());
    return false;
  }
  // The record's name field holds 13 characters; a longer name could be
  // indexed but its record could not say which file to copy.
  if (name.size() > RECORD_NAME_MAX) {
    std::printf("File name too long %s\n", path.c_str());
    return false;
  }

  std::memset(&build->record, 0, sizeof build->record);
  clear_description(&build->description);

  const std::string key = catalog_key(area.lib, name.c_str());
  cbinsert(build->tree, key.c_str(), catalog_key_length(key), static_cast<int32_t>(dat->end), 0);

  FileRecord* rec = &build->record;
  rec->lib = area.lib;
  std::memcpy(rec->name, name.c_str(), name.size());
  rec->size = static_cast<int32_t>(st.size);
  rec->time = static_cast<int32_t>(st.mtime);
  std::memcpy(rec->location, area.location, std::strlen(area.location));
  rec->sent_count = 0;
  std::printf("file = (%s)\n", path.c_str());
  return true;
}

}  // namespace

bool scan_area(CdBuild* build, const char* base_name, const AreaEntry& area) {
  std::printf("Processing area: lib:%d\nName:%s\nFILES:%s\nLOC:%s\n", area.lib, area.area_name,
              area.files_path, area.location);

  const std::string dat_path = description_path(*build->cfg, base_name);
  DatFile dat{dos_fopen(dat_path.c_str(), "ab"), 0};
  if (dat.stream == nullptr) {
    std::printf("Cannot open %s output file.\n", dat_path.c_str());
    return false;
  }
  dos_fseek(dat.stream, 0, 2);
  dat.end = dos_ftell(dat.stream);

  DosStream* listing = dos_fopen(area.files_path, "r");
  if (listing == nullptr) {
    std::printf("Could not open files.bbs: '%s'\n", area.files_path);
    dos_fclose(dat.stream);
    return false;
  }

  bool pending = false;
  char line[BBS_LINE_SIZE + 1];
  while (dos_fgets(line, BBS_LINE_SIZE, listing) != nullptr) {
    if (is_name_start(line[0])) {
      const FileLine parts = split_file_line(line);
      if (pending) write_record(build, &dat);
      pending = start_file(build, &dat, area, parts.name);
      if (pending) add_first_line(&build->description, parts.rest);
    } else if (pending) {
      add_continuation_line(&build->description, line);
    }
  }
  dos_fclose(listing);
  if (pending) write_record(build, &dat);
  dos_fclose(dat.stream);
  return true;
}

static void print_missing(AreaRead missing, const std::string& dir_path) {
  const char* path = dir_path.c_str();
  switch (missing) {
    case AreaRead::MissingNum: std::printf("%s Missing: Area Num\n", path); break;
    case AreaRead::MissingName: std::printf("%s Missing: Area Name\n", path); break;
    case AreaRead::MissingFiles: std::printf("%s Missing: Area Files\n", path); break;
    case AreaRead::MissingLocation:
      std::printf("%s Missing: Area Directory Location\n", path);
      break;
    case AreaRead::Ok: break;
  }
}

bool process_cd(const CdromConfig& cfg, const char* base_name, const char* label) {
  std::printf("Processing %s titled %s\n", base_name, label);

  CdBuild build{};
  build.cfg = &cfg;
  const std::string idx_path = index_path(cfg, base_name);
  build.tree = cbcreate(idx_path.c_str(), nullptr, DEFAULT_BLOCK_SIZE);
  if (build.tree == nullptr) {
    std::printf("Cannot create: %s\n", idx_path.c_str());
    cb_report();
  }

  dos_delete(description_path(cfg, base_name).c_str());

  const std::string dir_path = area_list_path(cfg, base_name);
  DosStream* dir = dos_fopen(dir_path.c_str(), "r");
  if (dir == nullptr) {
    std::printf("Error opening %s\n", dir_path.c_str());
    cbclose(build.tree);
    return false;
  }

  bool go_on = true;
  int16_t area_count = 0;
  // A .dir without even its count line is reported like a missing area.
  if (!read_area_count(dir, &area_count)) print_missing(AreaRead::MissingNum, dir_path);
  for (int k = 0; k < area_count; ++k) {
    AreaEntry area{};
    const AreaRead got = read_area(dir, &area);
    if (got != AreaRead::Ok) {
      print_missing(got, dir_path);
      break;
    }
    if (!scan_area(&build, base_name, area)) {
      go_on = false;
      break;
    }
  }
  dos_fclose(dir);
  cbclose(build.tree);
  return go_on;
}
