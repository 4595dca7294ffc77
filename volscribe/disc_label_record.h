// Recording which disc a catalogue was built from (catalog/disc_label.h).
#pragma once

#include "catalog/cdrom_cfg.h"

// After a build that replaced the CD's catalogue: writes <base>.vol from the
// label of the disc in the CD's drive (its cdrom.cfg drive), or removes it
// when that disc has no readable label. A label recorded is named on
// standard error; a .vol that cannot be written is reported there and
// removed, so that no stale label can stop the mailer.
void record_disc_label(const CdromConfig& cfg, const char* base_name);
