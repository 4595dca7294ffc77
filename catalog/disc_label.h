// <base>.vol: which disc a CD's catalogue was built from.
//
// volscribe writes it beside the catalogue after each build that replaced
// the catalogue, from the label of the disc in the CD's drive
// (platform/dos/dos_image.h), and removes it when that disc has no label
// that can be read. orbmail reads it before it serves the CD: when the disc
// in the drive has a label and it is not this one, the CD is not served.
//
// The file is DOS text, two lines ended by CR LF: the volume label, then the
// volume's creation time "YYYY-MM-DD HH:MM:SS" (the digits of the volume
// descriptor, as recorded) or an empty line when the disc gave none. Lines
// are at most 78 characters; a label holds no control byte.
#pragma once

#include <string>

#include "catalog/cdrom_cfg.h"
#include "platform/dos/dos_image.h"

std::string disc_label_path(const CdromConfig& cfg, const char* base_name);  // "%s\\%s.vol"

// The recorded label; false when there is no .vol or it cannot be read.
bool read_disc_label(const CdromConfig& cfg, const char* base_name, DosVolumeLabel* label);

// Records the label (replacing the file in one rename), or removes the
// file when label is null. Returns 0, or -1 with errno set.
int write_disc_label(const CdromConfig& cfg, const char* base_name, const DosVolumeLabel* label);

// Whether the disc in the drive is the one recorded: the labels are equal,
// and so are the creation times when both have one.
bool same_disc(const DosVolumeLabel& recorded, const DosVolumeLabel& in_drive);

// "LABEL" or "LABEL of YYYY-MM-DD HH:MM:SS", for messages.
std::string disc_label_text(const DosVolumeLabel& label);
