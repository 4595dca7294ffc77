// Which disc is in the drive, before a CD is served.
#pragma once

#include "catalog/cdrom_cfg.h"

// True when the CD may be served from its drive: its catalogue records no
// disc label (catalog/disc_label.h), the disc in the drive has no label that
// can be read, or the two are the same disc. Otherwise prints
// "Wrong disc in drive %c: '%s' is in, '%s' is wanted; requests stay
// queued\r" with the drive letter, the label in the drive and the label
// recorded, and gives false: nothing of the CD is to be served.
bool right_disc_in_drive(const CdromConfig& cfg, const CdromEntry& cd);
