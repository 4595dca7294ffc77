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

// Returns false when the record could not be written whole.
bool write_record(CdBuild* build, DatFile* dat) {
  build->record.desc_len = static_cast<int16_t>(build->description.length + 1);
  unsigned char header[FILE_RECORD_SIZE];
  encode_file_record(build->record, header);
  std::size_t written = dos_fwrite(header, 1, sizeof header, dat->stream);
  written += dos_fwrite(build->description.text, 1,
                        static_cast<std::size_t>(build->record.desc_len), dat->stream);
  dat->end += static_cast<long>(written);
  return written == sizeof header + static_cast<std::size_t>(build->record.desc_len);
}

// Whether a failed insertion was only refused (the key is already there,
// or there is no index) rather than a failure that may have damaged the
// index.
bool insertion_refused() {
  return cb_error == CBE_NONE || cb_error == CBE_DUP_KEY || cb_error == CBE_DUP_PAIR ||
         cb_error == CBE_BAD_TREE;
}

enum class FileStart { Skipped, Started, IndexFailed };

// Looks the listed file up and, when it is a regular file on the CD, starts
// its record and inserts its key.
FileStart start_file(CdBuild* build, DatFile* dat, const AreaEntry& area, const std::string& name) {
  const std::string path = std::string(area.location) + "\\" + name;
  DosStat st{};
  if (!dos_stat(path.c_str(), &st)) {
    std::printf("Could not find file %s\n", path.c_str());
    return FileStart::Skipped;
  }
  if (!st.is_regular) {
    std::printf("Not a regular file %s\n", path.c_str());
    return FileStart::Skipped;
  }
  // The record's name field holds 13 characters; a longer name could be
  // indexed but its record could not say which file to copy.
  if (name.size() > RECORD_NAME_MAX) {
    std::printf("File name too long %s\n", path.c_str());
    return FileStart::Skipped;
  }

  std::memset(&build->record, 0, sizeof build->record);
  clear_description(&build->description);

  // cbinsert leaves the error number as it was unless it fails itself.
  const std::string key = catalog_key(area.lib, name.c_str());
  cb_error = CBE_NONE;
  if (cbinsert(build->tree, key.c_str(), catalog_key_length(key), static_cast<int32_t>(dat->end),
               0) != 1 &&
      !insertion_refused()) {
    std::printf("Cannot insert: %s\n", key.c_str());
    cb_report();
    return FileStart::IndexFailed;
  }

  FileRecord* rec = &build->record;
  rec->lib = area.lib;
  std::memcpy(rec->name, name.c_str(), name.size());
  rec->size = static_cast<int32_t>(st.size);
  rec->time = static_cast<int32_t>(st.mtime);
  std::memcpy(rec->location, area.location, std::strlen(area.location));
  rec->sent_count = 0;
  std::printf("file = (%s)\n", path.c_str());
  return FileStart::Started;
}

}  // namespace

// Ends an area whose .dat could not be written: the catalogue of this CD is
// damaged from here on, so the run stops. (So does an index that failed an
// insertion.)
static bool stop_on_write_error(DosStream* listing, DatFile* dat, const std::string& dat_path) {
  std::printf("Error writing %s\n", dat_path.c_str());
  dos_fclose(listing);
  dos_fclose(dat->stream);
  return false;
}

bool scan_area(CdBuild* build, const char* base_name, const AreaEntry& area) {
  std::printf("Processing area: lib:%d\nName:%s\nFILES:%s\nLOC:%s\n", area.lib, area.area_name,
              area.files_path, area.location);

  const std::string dat_path = description_path(*build->cfg, base_name);
  DatFile dat{dos_fopen(dat_path.c_str(), "ab"), -1};
  // Items are offsets in the .dat: a file that cannot say where its end is
  // cannot be appended to.
  if (dat.stream != nullptr && dos_fseek(dat.stream, 0, 2) == 0) dat.end = dos_ftell(dat.stream);
  if (dat.end < 0) {
    std::printf("Cannot open %s output file.\n", dat_path.c_str());
    if (dat.stream != nullptr) dos_fclose(dat.stream);
    return false;
  }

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
      if (pending && !write_record(build, &dat)) {
        return stop_on_write_error(listing, &dat, dat_path);
      }
      const FileStart started = start_file(build, &dat, area, parts.name);
      if (started == FileStart::IndexFailed) {
        dos_fclose(listing);
        dos_fclose(dat.stream);
        return false;
      }
      pending = started == FileStart::Started;
      if (pending) add_first_line(&build->description, parts.rest);
    } else if (pending) {
      add_continuation_line(&build->description, line);
    }
  }
  // A listing that fails part way is not taken for a short one. The record
  // of the last file read is still written, so that its key, already in the
  // index, finds it.
  const bool read_failed = dos_ferror(listing);
  if (pending && !write_record(build, &dat)) return stop_on_write_error(listing, &dat, dat_path);
  dos_fclose(listing);
  if (dos_fclose(dat.stream) != 0) {
    std::printf("Error writing %s\n", dat_path.c_str());
    return false;
  }
  if (read_failed) {
    std::printf("Error reading %s\n", area.files_path);
    return false;
  }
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

// Closes the CD's index. A failed close of an index that was created is
// reported: its last blocks may not have reached the disc.
static bool close_index(const CdBuild& build, const std::string& idx_path) {
  if (build.tree == nullptr) {
    cbclose(build.tree);  // refused as an invalid tree, as every insertion was
    return false;
  }
  if (cbclose(build.tree) == 1) return true;
  std::printf("Cannot close: %s\n", idx_path.c_str());
  cb_report();
  return false;
}

CdResult process_cd(const CdromConfig& cfg, const char* base_name, const char* label) {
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
    close_index(build, idx_path);
    return CdResult::Stopped;
  }

  bool stopped = false;
  int16_t area_count = 0;
  AreaRead missing = AreaRead::Ok;
  // A .dir without even its count line is reported like a missing area.
  if (!read_area_count(dir, &area_count)) missing = AreaRead::MissingNum;
  for (int k = 0; k < area_count && missing == AreaRead::Ok; ++k) {
    AreaEntry area{};
    missing = read_area(dir, &area);
    if (missing == AreaRead::Ok && !scan_area(&build, base_name, area)) {
      stopped = true;
      break;
    }
  }
  if (missing != AreaRead::Ok) {
    // A line that could not be read is not a line that is missing.
    if (dos_ferror(dir)) {
      std::printf("Error reading %s\n", dir_path.c_str());
      stopped = true;
    } else {
      print_missing(missing, dir_path);
    }
  }
  dos_fclose(dir);
  const bool closed = close_index(build, idx_path);
  if (stopped) return CdResult::Stopped;
  return closed ? CdResult::Built : CdResult::Failed;
}
