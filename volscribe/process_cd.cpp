#include "volscribe/process_cd.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/catalogue_key.h"
#include "catalog/catalogue_paths.h"
#include "catalog/catalogue_switch.h"
#include "catalog/description_file.h"
#include "platform/dos/dos_confine.h"
#include "platform/dos/dos_folder.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"
#include "volscribe/disc_label_record.h"
#include "volscribe/staged_catalogue.h"

namespace {

// Whether the progress line is on the terminal now, to be wiped before any
// other line goes to standard error.
bool progress_shown = false;

// Files between two updates of the progress line: often enough to see it
// move on a slow drive, seldom enough to cost nothing.
constexpr long PROGRESS_EVERY = 64;

void show_progress(const CdBuild& build) {
  if (!build.output.progress || build.output.quiet) return;
  std::fprintf(stderr, "\r%s: area %ld of %ld, %ld files so far\033[K", build.base_name ? build.base_name : "",
               build.counts.areas, build.area_total, build.counts.catalogued);
  std::fflush(stderr);
  progress_shown = true;
}

}  // namespace

void begin_stderr_line() {
  std::fflush(stdout);
  if (progress_shown) {
    std::fputs("\r\033[K", stderr);
    progress_shown = false;
  }
}

void print_reason(const std::string& dos_path, int err) {
  begin_stderr_line();
  const char drive = dos_unmapped_drive(dos_path.c_str());
  if (drive != 0) {
    std::fprintf(stderr, "volscribe: %s: drive %c: has no mapping (DOS_DRIVE_%c is not set)\n",
                 dos_path.c_str(), drive, drive);
  } else {
    std::fprintf(stderr, "volscribe: %s: %s\n", dos_path.c_str(), std::strerror(err));
  }
}

namespace {

// The .dat of the CD, open for appending, and the offset of its end. A
// build keeps it open from its first area to its last (keep set), and
// writes out what each area appended at the area's end, as a close would;
// scan_area alone opens and closes it.
struct DatFile {
  DosStream* stream;
  long end;
  bool keep;
};

// Opens the .dat at its end; false, with the message printed, when that
// fails.
bool open_dat(const CdBuild& build, DatFile* dat) {
  dat->stream = dos_fopen(build.dat_work.c_str(), "ab");
  dat->end = -1;
  // Items are offsets in the .dat: a file that cannot say where its end is
  // cannot be appended to.
  if (dat->stream != nullptr && dos_fseek(dat->stream, 0, 2) == 0) dat->end = dos_ftell(dat->stream);
  if (dat->end >= 0) return true;
  const int err = errno;
  std::printf("Cannot open %s output file.\n", build.dat_shown.c_str());
  print_reason(build.dat_work, err);
  if (dat->stream != nullptr) dos_fclose(dat->stream);
  dat->stream = nullptr;
  return false;
}

// Gives up the .dat after an area that stops the run.
void drop_dat(DatFile* dat) {
  dos_fclose(dat->stream);
  dat->stream = nullptr;
}

// Ends an area's writing of the .dat: written out, and closed unless the
// build keeps it. 0, or -1 when its bytes could not be written.
int end_area_dat(DatFile* dat) {
  if (dat->keep) return dos_fflush(dat->stream);
  const int r = dos_fclose(dat->stream);
  dat->stream = nullptr;
  return r;
}

// Returns false when the record could not be written whole.
bool write_record(CdBuild* build, DatFile* dat) {
  build->record.desc_len = static_cast<int16_t>(build->description.length + 1);
  const std::size_t written =
      append_description_entry(dat->stream, build->record, build->description.text);
  dat->end += static_cast<long>(written);
  if (written != FILE_RECORD_SIZE + static_cast<std::size_t>(build->record.desc_len)) return false;
  ++build->counts.catalogued;
  if (build->counts.catalogued % PROGRESS_EVERY == 0) show_progress(*build);
  return true;
}

// Whether a failed insertion was only refused (the key is already there,
// or there is no index) rather than a failure that may have damaged the
// index.
bool insertion_refused() {
  return cb_error == CBE_NONE || cb_error == CBE_DUP_KEY || cb_error == CBE_DUP_PAIR ||
         cb_error == CBE_BAD_TREE;
}

// A name that would lead out of the area's directory, or name a drive:
// the mailer refuses every order for such an entry, so it is not
// catalogued. (A file line cannot start with a dot, so "." and ".." never
// get here.)
bool bad_file_name(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

enum class FileStart { Skipped, Started, IndexFailed };

// Prints before, the file's path (its location, "\" and its name) and after:
// one transcript line per listed file, so it is put together piece by piece.
// A quiet build leaves these out: the summary counts them.
void print_path_line(const CdBuild& build, const char* before, const AreaEntry& area, const std::string& name,
                     const char* after) {
  if (build.output.quiet) return;
  std::fputs(before, stdout);
  std::fputs(area.location, stdout);
  std::fputc('\\', stdout);
  std::fwrite(name.data(), 1, name.size(), stdout);
  std::fputs(after, stdout);
}

// The record of the file that already holds key, read back from the .dat
// being written (flushed first: the holder may be of this very area). False
// when it cannot be found or read.
bool key_holder(CdBuild* build, DatFile* dat, const std::string& key, FileRecord* holder) {
  int32_t offset = 0;
  if (cbfind(build->tree, key.c_str(), catalogue_key_length(key), &offset) != 2) return false;
  if (dos_fflush(dat->stream) != 0) return false;
  DosStream* in = dos_fopen(build->dat_work.c_str(), "rb");
  if (in == nullptr) return false;
  DescriptionEntry e;
  const bool read = read_description_entry(in, offset, &e);
  dos_fclose(in);
  if (read) *holder = e.record;
  return read;
}

// A key already in the index: the same name listed twice in one area, or
// (on a CD with areas above 99) another area's file whose area number and
// name run together into the same key. Either way this file cannot be
// ordered; the second case is told on standard error, as the sysop cannot
// see it in the listings.
void count_refused_key(CdBuild* build, DatFile* dat, const AreaEntry& area, const std::string& name,
                       const std::string& key) {
  FileRecord holder{};
  if (!key_holder(build, dat, key, &holder) || record_is_for(holder, area.lib, name)) {
    ++build->counts.unindexed;
    return;
  }
  ++build->counts.shared;
  if (build->output.quiet) return;
  begin_stderr_line();
  std::fprintf(stderr,
               "volscribe: %s: area %d %s cannot be ordered: its key %s is that of area %d %s\n",
               build->base_name ? build->base_name : "", area.lib, name.c_str(), key.c_str(), holder.lib,
               holder.name);
}

// Looks the listed file up in the area's directory and, when it is a regular
// file on the CD, starts its record and inserts its key.
FileStart start_file(CdBuild* build, DatFile* dat, const AreaEntry& area, DosFolder* folder,
                     const std::string& name) {
  if (bad_file_name(name)) {
    print_path_line(*build, "Bad file name ", area, name, "\n");
    ++build->counts.skipped;
    return FileStart::Skipped;
  }
  DosStat st{};
  const DosFound found = dos_folder_find(folder, name.c_str(), &st);
  if (found == DosFound::Missing) {
    print_path_line(*build, "Could not find file ", area, name, "\n");
    ++build->counts.missing;
    return FileStart::Skipped;
  }
  // A link on the disc may lead to a device, or to a file outside the disc
  // that would be copied to a caller: only a regular file on the drive
  // counts.
  if (found != DosFound::Regular) {
    print_path_line(*build, "Not a regular file ", area, name, "\n");
    ++build->counts.skipped;
    return FileStart::Skipped;
  }
  // The record's name field holds 13 characters; a longer name could be
  // indexed but its record could not say which file to copy.
  if (name.size() > RECORD_NAME_MAX) {
    print_path_line(*build, "File name too long ", area, name, "\n");
    ++build->counts.skipped;
    return FileStart::Skipped;
  }

  std::memset(&build->record, 0, sizeof build->record);
  clear_description(&build->description);

  // cbinsert leaves the error number as it was unless it fails itself.
  const std::string key = catalogue_key(area.lib, name.c_str());
  cb_error = CBE_NONE;
  if (cbinsert(build->tree, key.c_str(), catalogue_key_length(key), static_cast<int32_t>(dat->end),
               0) != 1) {
    if (!insertion_refused()) {
      std::printf("Cannot insert: %s\n", key.c_str());
      cb_report();
      return FileStart::IndexFailed;
    }
    // The record is still written, as it always was, but no order can
    // reach it: the summary says so.
    if (cb_error == CBE_DUP_KEY || cb_error == CBE_DUP_PAIR) count_refused_key(build, dat, area, name, key);
  }

  FileRecord* rec = &build->record;
  rec->lib = area.lib;
  std::memcpy(rec->name, name.c_str(), name.size());
  rec->size = static_cast<int32_t>(st.size);
  rec->time = static_cast<int32_t>(st.mtime);
  std::memcpy(rec->location, area.location, std::strlen(area.location));
  rec->sent_count = 0;
  print_path_line(*build, "file = (", area, name, ")\n");
  return FileStart::Started;
}

// Ends an area whose .dat could not be written: the catalogue of this CD is
// damaged from here on, so the run stops. (So does an index that failed an
// insertion.)
bool stop_on_write_error(DosStream* listing, DatFile* dat, const CdBuild& build) {
  const int err = errno;
  std::printf("Error writing %s\n", build.dat_shown.c_str());
  print_reason(build.dat_work, err);
  dos_fclose(listing);
  drop_dat(dat);
  return false;
}

void print_no_mapping(char drive, const char* path) {
  std::printf("Drive %c: has no mapping (DOS_DRIVE_%c is not set): '%s'\n", drive, drive, path);
}

// Opens the area's listing, refusing anything but a regular file on its
// drive (a FIFO would block the build, a device would feed it for ever, a
// link off the disc would catalogue another disc's listing). A listing kept
// on the hard disk for a CD that has none is as good as one on the CD.
// A listing in the area's directory, as most are, is asked about through
// the folder already open on it.
DosStream* open_listing(const AreaEntry& area, DosFolder* folder) {
  const char* path = area.files_path;
  if (const char drive = dos_unmapped_drive(path)) {
    print_no_mapping(drive, path);
    return nullptr;
  }
  const std::size_t dir_length = std::strlen(area.location);
  const bool in_folder = std::strncmp(path, area.location, dir_length) == 0 && path[dir_length] == '\\' &&
                         std::strchr(path + dir_length + 1, '\\') == nullptr;
  DosStat st{};
  const bool refused =
      in_folder ? dos_folder_find_once(folder, path + dir_length + 1, &st) == DosFound::NotRegular
                : dos_stat(path, &st) && !dos_regular_inside_drive(path, nullptr);
  if (refused) {
    std::printf("Not a regular file %s\n", path);
    return nullptr;
  }
  DosStream* listing = dos_fopen(path, "r");
  if (listing == nullptr) {
    const int err = errno;
    std::printf("Could not open files.bbs: '%s'\n", path);
    print_reason(path, err);
  }
  return listing;
}

// Reads the area's listing into the .dat and the index, looking its files up
// in the area's directory; closes the listing and the .dat. Returns false
// when the run must stop, with the message printed.
bool scan_listing(CdBuild* build, const AreaEntry& area, DosFolder* folder, DosStream* listing,
                  DatFile* dat) {
  bool pending = false;
  char line[BBS_LINE_SIZE + 1];
  while (dos_fgets(line, BBS_LINE_SIZE, listing) != nullptr) {
    if (is_name_start(line[0])) {
      const FileLine parts = split_file_line(line);
      if (pending && !write_record(build, dat)) return stop_on_write_error(listing, dat, *build);
      const FileStart started = start_file(build, dat, area, folder, parts.name);
      if (started == FileStart::IndexFailed) {
        dos_fclose(listing);
        drop_dat(dat);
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
  const int read_err = errno;
  if (pending && !write_record(build, dat)) return stop_on_write_error(listing, dat, *build);
  dos_fclose(listing);
  if (end_area_dat(dat) != 0) {
    const int err = errno;
    std::printf("Error writing %s\n", build->dat_shown.c_str());
    print_reason(build->dat_work, err);
    if (dat->stream != nullptr) drop_dat(dat);
    return false;
  }
  if (read_failed) {
    std::printf("Error reading %s\n", area.files_path);
    print_reason(area.files_path, read_err);
    return false;
  }
  return true;
}

}  // namespace

namespace {

// scan_area with the .dat as the caller has it: opened here when it is not
// open yet. When this returns false the .dat is closed.
bool scan_area_into(CdBuild* build, const AreaEntry& area, DatFile* dat) {
  if (!build->output.quiet)
    std::printf("Processing area: lib:%d\nName:%s\nFILES:%s\nLOC:%s\n", area.lib, area.area_name,
                area.files_path, area.location);
  ++build->counts.areas;
  show_progress(*build);
  if (dat->stream == nullptr && !open_dat(*build, dat)) return false;

  // The area's directory is read once, here, for its listing and all its
  // files; the next area, or the next build, reads it afresh.
  DosFolder folder;
  dos_folder_open(area.location, &folder);
  DosStream* listing = open_listing(area, &folder);
  // Files on a drive without a mapping would all be reported missing and
  // the CD catalogued empty: that is a drive to set up, not a CD to build.
  const char location_drive = listing != nullptr ? dos_unmapped_drive(area.location) : 0;
  if (location_drive != 0) {
    print_no_mapping(location_drive, area.location);
    dos_fclose(listing);
    listing = nullptr;
  }
  if (listing == nullptr) {
    dos_folder_close(&folder);
    drop_dat(dat);
    return false;
  }

  const bool scanned = scan_listing(build, area, &folder, listing, dat);
  dos_folder_close(&folder);
  return scanned;
}

}  // namespace

bool scan_area(CdBuild* build, const AreaEntry& area) {
  DatFile dat{nullptr, -1, false};
  return scan_area_into(build, area, &dat);
}

namespace {

void print_missing(AreaRead missing, const std::string& dir_path) {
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
bool close_index(const CdBuild& build, const std::string& idx_path) {
  if (build.tree == nullptr) {
    cbclose(build.tree);  // refused as an invalid tree, as every insertion was
    return false;
  }
  if (cbclose(build.tree) == 1) return true;
  std::printf("Cannot close: %s\n", idx_path.c_str());
  cb_report();
  return false;
}

// Walks the area list into the build. Returns false when the run must stop.
bool scan_area_list(CdBuild* build, const std::string& dir_path) {
  DosStream* dir = dos_fopen(dir_path.c_str(), "r");
  if (dir == nullptr) {
    const int err = errno;
    std::printf("Error opening %s\n", dir_path.c_str());
    print_reason(dir_path, err);
    return false;
  }
  bool go_on = true;
  int16_t area_count = 0;
  AreaRead missing = AreaRead::Ok;
  DatFile dat{nullptr, -1, true};
  // A .dir without even its count line is reported like a missing area.
  if (!read_area_count(dir, &area_count)) missing = AreaRead::MissingNum;
  build->area_total = area_count > 0 ? area_count : 0;
  for (int k = 0; k < area_count && missing == AreaRead::Ok; ++k) {
    AreaEntry area{};
    missing = read_area(dir, &area);
    if (missing != AreaRead::Ok) break;
    go_on = scan_area_into(build, area, &dat);
    std::fflush(stdout);  // a watcher sees each area as it ends
    if (!go_on) break;
  }
  // Every area's bytes are written out already; a close that fails even so
  // is a .dat that cannot be trusted.
  if (dat.stream != nullptr && dos_fclose(dat.stream) != 0 && go_on) {
    const int err = errno;
    std::printf("Error writing %s\n", build->dat_shown.c_str());
    print_reason(build->dat_work, err);
    go_on = false;
  }
  if (go_on && missing != AreaRead::Ok) {
    // A line that could not be read is not a line that is missing.
    if (dos_ferror(dir)) {
      const int err = errno;
      std::printf("Error reading %s\n", dir_path.c_str());
      print_reason(dir_path, err);
      go_on = false;
    } else {
      print_missing(missing, dir_path);
    }
  }
  dos_fclose(dir);
  return go_on;
}

void print_summary(const char* base_name, const CdCounts& c, double seconds, const char* outcome) {
  begin_stderr_line();
  std::fprintf(stderr, "%s: %ld areas, %ld files catalogued, ", base_name, c.areas, c.catalogued);
  if (c.unindexed > 0) std::fprintf(stderr, "%ld of them listed twice, ", c.unindexed);
  if (c.shared > 0)
    std::fprintf(stderr, "%ld of them sharing the key of another area's file (not orderable), ", c.shared);
  std::fprintf(stderr, "%ld missing, %ld skipped, %.1f s; %s\n", c.missing, c.skipped, seconds,
               outcome);
}

const char* install_problem(Install result) {
  switch (result) {
    case Install::KeptOld: return "could not be put in place";
    case Install::IndexRemoved: return "could not be put in place; the index was removed";
    case Install::NotCommitted: return "is in place but could not be committed to disk";
    case Install::Done: break;
  }
  return "";
}

}  // namespace

bool finish_cut_off_switch(const CdromConfig& cfg, const char* base_name) {
  const int finished = finish_interrupted_switch(cfg, base_name);
  if (finished < 0) {
    print_reason(switch_marker_path(cfg, base_name), errno);
    return false;
  }
  if (finished == 1) {
    begin_stderr_line();
    std::fprintf(stderr,
                 "volscribe: %s: put in place the new catalogue of a build cut off while it was "
                 "being switched\n",
                 base_name);
  }
  return true;
}

CdResult process_cd(const CdromConfig& cfg, const char* base_name, const char* label,
                    const BuildOutput& output) {
  const auto started = std::chrono::steady_clock::now();
  if (!output.quiet) std::printf("Processing %s titled %s\n", base_name, label);

  const StagedCatalogue st = stage_catalogue(cfg, base_name);
  // A switch cut off between its renames is finished first: its work files
  // are the complete new catalogue. Other work files are what a killed build
  // left behind.
  if (!finish_cut_off_switch(cfg, base_name)) {
    // The work files are the only whole copy of the new catalogue: they stay
    // for the next try, and the marker keeps the mailer off the pair.
    std::printf("Cannot replace: %s\n", st.dat_path.c_str());
    return CdResult::Failed;
  }
  discard_staged(st);
  CdBuild build{};
  build.cfg = &cfg;
  build.output = output;
  build.base_name = base_name;
  build.dat_work = st.dat_work;
  build.dat_shown = st.dat_path;
  build.tree = cbcreate(st.idx_work.c_str(), nullptr, DEFAULT_BLOCK_SIZE);
  if (build.tree == nullptr) {
    const int err = errno;
    std::printf("Cannot create: %s\n", st.idx_path.c_str());
    cb_report();
    print_reason(st.idx_work, err);
  }

  // The new .dat exists from the start, so that a CD without areas gets an
  // empty one and the signal guard has both files to remove.
  bool go_on = true;
  DosStream* dat = dos_fopen(st.dat_work.c_str(), "wb");
  if (dat == nullptr || dos_fclose(dat) != 0) {
    const int err = errno;
    std::printf("Cannot open %s output file.\n", st.dat_path.c_str());
    print_reason(st.dat_work, err);
    go_on = false;
  }
  if (go_on) {
    guard_staged(st);
    go_on = scan_area_list(&build, area_list_path(cfg, base_name));
  }
  const bool closed = close_index(build, st.idx_path);

  const auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  if (!go_on || !closed) {
    discard_staged(st);
    print_summary(base_name, build.counts, seconds(), "not built, the catalogue in use is kept");
    return go_on ? CdResult::Failed : CdResult::Stopped;
  }
  InstallFailure failure{};
  const Install installed = install_staged(st, &failure);
  if (installed != Install::Done) {
    std::printf("Cannot replace: %s\n", failure.path.c_str());
    print_reason(failure.path, failure.error);
    const std::string outcome = std::string("the new catalogue ") + install_problem(installed);
    print_summary(base_name, build.counts, seconds(), outcome.c_str());
    return CdResult::Failed;
  }
  record_disc_label(cfg, base_name);
  print_summary(base_name, build.counts, seconds(), "catalogue replaced");
  return CdResult::Built;
}
