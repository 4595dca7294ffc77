/*
 * Looks for the first non-empty base name, without reading past MAX_CDROMS entries.
 */
#include "orbmail/config_check.h"

bool config_names_a_cd(const CdromConfig& cfg) {
  for (int i = 0; i < cfg.cd_count && i < MAX_CDROMS; ++i)
    if (cfg.entries[i].base_name[0] != '\0') return true;
  return false;
}
