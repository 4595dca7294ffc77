// The area list (.dir) of one CD: a count line, then four lines per file
// area: area number, area name, path of the area's files.bbs, and the
// directory on the CD that holds the area's files. Lines are read with
// read_cfg_line (at most 78 characters each); nothing in the system writes
// the file but the operator (or the arealist tool).
#pragma once

#include <cstdint>

#include "catalog/cdrom_cfg.h"
#include "platform/dos/dos_stream.h"

struct AreaEntry {
  int16_t lib;                       // area number users request files by
  char area_name[CFG_TEXT_SIZE];     // shown in the builder's progress only
  char files_path[CFG_TEXT_SIZE];    // files.bbs listing, opened as written
  char location[CFG_TEXT_SIZE];      // directory of the files, no trailing backslash
};

// Which line of an area could not be read, in file order.
enum class AreaRead { Ok, MissingNum, MissingName, MissingFiles, MissingLocation };

// Reads the count line. Returns false when the file holds no line at all.
bool read_area_count(DosStream* in, int16_t* count);

// Reads the next area's four lines into *area. Stops at the first line that
// cannot be read and says which one it was; fields not reached stay as they
// were.
AreaRead read_area(DosStream* in, AreaEntry* area);
