// Building one CD's catalogue: process_cd creates the new index and
// description file under work names (staged_catalogue.h) and walks the area
// list; scan_area reads one area's files.bbs, checks each listed file on the
// CD, appends its record and description to the .dat and inserts its key
// into the index. Only a build that went through to the end, with its index
// created and closed cleanly, replaces the catalogue in use.
//
// The transcript goes to standard output with "\n" line ends, flushed at the
// end of every area. Each CD ends with a summary on standard error (areas,
// files catalogued, missing, skipped, time, and whether the catalogue was
// replaced), and every failure of a file operation adds the system's reason
// there, naming the file it was working on (a work file while the new
// catalogue is built; the transcript names the catalogue's own files). The
// .dat grows strictly by appending, and the item stored with each
// key is the offset at which its record starts.
#pragma once

#include <string>

#include "btree/btree.h"
#include "catalog/area_list.h"
#include "catalog/cdrom_cfg.h"
#include "catalog/file_record.h"
#include "volscribe/listing_parser.h"

// What one CD's build did, for its summary.
struct CdCounts {
  long areas;       // areas scanned
  long catalogued;  // records written
  long unindexed;   // of those, names already in the index (listed twice in an area)
  long shared;      // of those, keys another area's file already holds: area
                    // 230 with ZDE16.LBR after area 23 with 0ZDE16.LBR
  long missing;     // listed files not on the disc
  long skipped;     // listed names refused: not a regular file, too long, bad name
};

// What the build shows besides its summary on standard error.
struct BuildOutput {
  bool quiet;     // no transcript of areas and files, and no progress line
  bool progress;  // a progress line on standard error, rewritten in place
};

// State of the build of one CD.
struct CdBuild {
  const CdromConfig* cfg;
  Tree* tree;               // null when the index could not be created
  std::string dat_work;     // the .dat being written
  std::string dat_shown;    // the .dat as messages name it (the one in use)
  FileRecord record;        // the file whose description is being gathered
  Description description;
  CdCounts counts;
  BuildOutput output;
  const char* base_name;    // for the progress line; may be null
  long area_total;          // areas the area list announces
};

// Finishes this CD's switch to a new catalogue if a build was cut off in
// it (catalog/catalogue_switch.h), saying so on standard error. False, with
// the reason on standard error, when it could not be finished.
bool finish_cut_off_switch(const CdromConfig& cfg, const char* base_name);

enum class CdResult {
  Built,    // the CD's new catalogue is in use
  Failed,   // reported; the catalogue in use was kept (or, see the summary,
            // could not be committed); the run goes on
  Stopped,  // reported; the catalogue in use was kept and the run must stop
};

// Builds the catalogue of one CD. The run stops when the area list, the .dat
// or a listing cannot be opened or read, a listing is not a regular file on
// its drive, a drive has no mapping, or the .dat cannot be written.
CdResult process_cd(const CdromConfig& cfg, const char* base_name, const char* label,
                    const BuildOutput& output = {});

// Scans one area into build->dat_work and the index. Returns false when the
// run must stop, with the message printed.
bool scan_area(CdBuild* build, const AreaEntry& area);

// Says on standard error why a file operation on the DOS path failed: that
// its drive has no mapping, or the system's reason for err. Standard output
// is flushed first, so that the reason follows the line it explains.
void print_reason(const std::string& dos_path, int err);

// Makes room on standard error for a line of its own: flushes standard
// output and wipes the progress line if one is shown. Every message to
// standard error during a build goes through here first.
void begin_stderr_line();
