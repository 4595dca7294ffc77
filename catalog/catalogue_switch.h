// The switch from a CD's catalogue in use to a new one.
//
// A new catalogue takes the place of the old one by two renames, the .idx
// and then the .dat. Between them the new index points into the old .dat,
// so a build cut off there (a power failure, a kill) would leave a pair that
// serves the wrong records. The switch is therefore announced: the builder
// creates the marker <base>.switch in the catalogue directory, and commits
// the directory, only once both work files (<base>.idx.new, <base>.dat.new)
// are complete and committed; it removes the marker, and commits the
// directory again, once both renames are on disk. While the marker exists,
// every work file left is part of the new catalogue and must still be put in
// place; no reader may use the pair.
#pragma once

#include <string>

#include "catalog/cdrom_cfg.h"

std::string switch_marker_path(const CdromConfig& cfg, const char* base_name);

// True when a switch of this CD's catalogue was begun and not finished.
bool switch_interrupted(const CdromConfig& cfg, const char* base_name);

// Announces a switch (creates the marker and commits the directory).
// Returns 0, or -1 with errno set.
int begin_switch(const CdromConfig& cfg, const char* base_name);

// Ends a switch whose renames are done: removes the marker and commits the
// directory. Returns 0, or -1 with errno set.
int end_switch(const CdromConfig& cfg, const char* base_name);

// Finishes a switch that was cut off: renames each work file still there
// over the file in use (.idx first), commits the directory and ends the
// switch. Returns 1 when it finished one, 0 when none was pending, -1 (errno
// set) when a step failed; the marker then stays, so that no reader trusts
// the pair and the next try starts again.
int finish_interrupted_switch(const CdromConfig& cfg, const char* base_name);
