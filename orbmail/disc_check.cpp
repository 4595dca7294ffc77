#include "orbmail/disc_check.h"

#include "bbstask/task.h"
#include "catalog/disc_label.h"
#include "common/ascii_case.h"

bool right_disc_in_drive(const CdromConfig& cfg, const CdromEntry& cd) {
  DosVolumeLabel recorded;
  if (!read_disc_label(cfg, cd.base_name, &recorded)) return true;
  DosVolumeLabel in_drive;
  if (!dos_drive_label(cd.drive[0], &in_drive) || same_disc(recorded, in_drive)) return true;
  task_printf("Wrong disc in drive %c: '%s' is in, '%s' is wanted; requests stay queued\r",
              ascii_upper(cd.drive[0]), disc_label_text(in_drive).c_str(), disc_label_text(recorded).c_str());
  return false;
}
