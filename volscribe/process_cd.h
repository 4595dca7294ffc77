// Building one CD's catalogue: process_cd creates the index, deletes the old
// description file and walks the area list; scan_area reads one area's
// files.bbs, checks each listed file on the CD, appends its record and
// description to the .dat and inserts its key into the index.
//
// Every message goes to standard output with "\n" line ends. The .dat grows
// strictly by appending, and the item stored with each key is the offset at
// which its record starts.
#pragma once

#include "btree/btree.h"
#include "catalog/area_list.h"
#include "catalog/cdrom_cfg.h"
#include "catalog/file_record.h"
#include "volscribe/listing_parser.h"

// State of the build of one CD.
struct CdBuild {
  const CdromConfig* cfg;
  Tree* tree;               // null when the index could not be created
  FileRecord record;        // the file whose description is being gathered
  Description description;
};

enum class CdResult {
  Built,    // the CD's catalogue is complete
  Failed,   // its index could not be created or closed: reported, the run goes on
  Stopped,  // the run must stop: reported, the index flushed and closed
};

// Builds the catalogue of one CD. The run stops when the area list, the .dat
// or a listing cannot be opened or read, or the .dat cannot be written; the
// index has then been flushed and closed, so that it indexes the records
// written so far.
CdResult process_cd(const CdromConfig& cfg, const char* base_name, const char* label);

// Scans one area into the CD's .dat and index. Returns false when the run
// must stop, with the message printed.
bool scan_area(CdBuild* build, const char* base_name, const AreaEntry& area);
