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

// Builds the catalogue of one CD. Returns false when the run must stop
// (area list, .dat or a listing could not be opened); the message is printed
// and the index has been flushed and closed, so that it indexes exactly the
// records written so far.
bool process_cd(const CdromConfig& cfg, const char* base_name, const char* label);

// Scans one area into the CD's .dat and index. Returns false when the run
// must stop (.dat or listing could not be opened), with the message printed.
bool scan_area(CdBuild* build, const char* base_name, const AreaEntry& area);
