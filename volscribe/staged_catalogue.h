// A CD's new catalogue is built beside the one in use and takes its place
// only when it is complete.
//
// The .dat and .idx are written under work names in the catalogue directory
// (<base>.dat.new and <base>.idx.new). Until install_staged renames them onto
// <base>.dat and <base>.idx, readers see the catalogue that was there, byte
// for byte; a build that fails or is interrupted removes its work files and
// leaves that catalogue as it was. A build ended by SIGKILL cannot remove
// them; the next build of the CD removes them before it starts.
//
// While the work files exist they are guarded: SIGINT, SIGTERM or SIGHUP
// removes them and then ends the program by the same signal. The guard is
// process-wide and holds one catalogue at a time.
#pragma once

#include <string>

#include "catalog/cdrom_cfg.h"

struct StagedCatalogue {
  const CdromConfig* cfg;
  std::string base_name;
  std::string dat_path;  // the catalogue in use (DOS paths)
  std::string idx_path;
  std::string dat_work;  // the catalogue being built
  std::string idx_work;
};

StagedCatalogue stage_catalogue(const CdromConfig& cfg, const char* base_name);

// Removes the work files (missing ones are no error) and drops the guard.
void discard_staged(const StagedCatalogue& st);

// Guards the work files against SIGINT, SIGTERM and SIGHUP until they are
// discarded or installed. Call once both work files exist.
void guard_staged(const StagedCatalogue& st);

enum class Install {
  Done,          // the new catalogue is in use, its names committed to disk
  KeptOld,       // nothing was moved: the catalogue in use is as it was
  IndexRemoved,  // the .idx moved but the .dat could not: the new index was
                 // removed so that it cannot point into the old .dat
  NotCommitted,  // in use, but the directory could not be committed
};

// Why an install did not end Done: the path it was working on and the
// system's error.
struct InstallFailure {
  std::string path;
  int error;
};

// Puts the complete work files in place: commits the work .dat (the index
// was committed when it was closed), checks that neither name in use is held
// by something other than a file, waits while a mailer pass holds the .dat
// in use (its lock keeps the switch out of the middle of a pass; a line on
// standard error says so once), announces the switch (catalog/
// catalogue_switch.h), renames the .idx and then the .dat over the
// catalogue in use with the signals held back, commits the directory and
// ends the switch. A switch cut off between its renames is finished by the
// next build (finish_interrupted_switch); no mailer uses the pair meanwhile.
// Every result but Done fills *failure; the work files are gone in every
// case.
Install install_staged(const StagedCatalogue& st, InstallFailure* failure);
