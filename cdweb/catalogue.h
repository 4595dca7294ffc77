// One CD's catalogue as the web pages see it: a snapshot read from the
// catalogue files, never written.
//
// Loading reads the index (.idx) with the index checker's read-only reader:
// first the whole check (a damaged index is reported, not used), then every
// key/item pair of the leaf chain. Each item is the position of the file's
// record in the description file (.dat); the record is read and must decode
// soundly and carry the key's area and name. The files are grouped by area
// in key order (by name, letters A to Z equal to a to z), so an area's files
// are listed and looked up exactly as the mailer finds them; a second record
// under a key the index already holds is not orderable and not listed.
//
// The snapshot keeps the .dat open read-only (a descriptor of its own, read
// with pread from any thread); only record positions are held in memory, 4
// bytes a file. A rebuild replaces the files on disk; the snapshot keeps
// reading the file it opened until a newer snapshot replaces it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalog/cdrom_cfg.h"
#include "catalog/file_record.h"

enum class CdState { Missing, Damaged, Sound };

struct AreaFiles {
  int16_t lib;
  std::string name;                // from the area list, UTF-8; may be empty
  std::vector<uint32_t> offsets;   // record positions in key order
};

// What a catalogue's files looked like when it was read; a change in any
// field makes the watcher look again. A rebuild writes new files and renames
// them over the old, so it changes the inodes even when it writes the same
// bytes; a mailer's pass rewrites records in place, in the same files.
struct CatalogueStamp {
  int64_t idx_size = -1, idx_mtime = -1, dat_size = -1, dat_mtime = -1;
  int64_t idx_inode = -1, dat_inode = -1;
  bool operator==(const CatalogueStamp&) const = default;
};

struct CdCatalogue {
  int cd = 0;                    // index into the configuration
  CdState state = CdState::Missing;
  std::string problem;           // why it is missing or damaged
  CatalogueStamp stamp;
  uint64_t fingerprint = 0;      // of the index's bytes and the .dat's size
  int64_t files = 0;
  std::vector<AreaFiles> areas;  // ascending area number
  int dat_fd = -1;

  CdCatalogue() = default;
  CdCatalogue(const CdCatalogue&) = delete;
  CdCatalogue& operator=(const CdCatalogue&) = delete;
  ~CdCatalogue();
};

// One file's record and description, as read from the .dat.
struct FileView {
  uint32_t offset = 0;
  FileRecord rec{};
  std::string description;  // raw CP437 bytes, without the NUL
};

// The host paths of the CD's .idx, .dat and .dir; false when the catalogue
// directory cannot name anything (an unassigned drive).
bool catalogue_host_paths(const CdromConfig& cfg, int cd, std::string* idx, std::string* dat, std::string* dir);

// The stamp of the CD's files now (fields -1 where a file is missing).
CatalogueStamp catalogue_stamp(const CdromConfig& cfg, int cd);

// FNV-1a 64 of the index file's bytes mixed with the .dat's size; 0 when
// the index cannot be read. The mailer rewrites the index's control block
// (same bytes) on every close, so the time alone does not say that a
// catalogue was rebuilt.
uint64_t catalogue_fingerprint(const std::string& idx_host, int64_t dat_size);

// Reads the CD's catalogue. Never fails: a missing or damaged catalogue
// gives a snapshot in that state, with the reason.
std::shared_ptr<CdCatalogue> load_catalogue(const CdromConfig& cfg, int cd);

const AreaFiles* find_area(const CdCatalogue& cat, int16_t lib);

// Reads the record at a position: false when it cannot be read or is not
// sound.
bool read_file_at(const CdCatalogue& cat, uint32_t offset, FileView* out);

// Reads every listed file in the order of the records in the .dat, through
// reads of a megabyte, and hands each to fn (the view is valid only during
// the call). Building the search index reads the whole .dat: in this order
// it costs a read per megabyte, not two per record, and the rows go into
// the index by ascending position, which fills its tables in order. False
// when a record cannot be read or is not sound, or when fn returns false.
bool read_files_in_order(const CdCatalogue& cat, const std::function<bool(const FileView&)>& fn);

// Finds a file of an area by name, letters A to Z equal to a to z, as the
// index lookup does. False when there is no such file.
bool find_file(const CdCatalogue& cat, int16_t lib, const std::string& name, FileView* out);
