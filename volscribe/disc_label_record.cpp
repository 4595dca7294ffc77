#include "volscribe/disc_label_record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalog/disc_label.h"
#include "common/ascii_case.h"

void record_disc_label(const CdromConfig& cfg, const char* base_name) {
  char drive = 0;
  for (int i = 0; i < cfg.cd_count && i < MAX_CDROMS; ++i) {
    if (ascii_iequal(cfg.entries[i].base_name, base_name)) {
      drive = cfg.entries[i].drive[0];
      break;
    }
  }
  DosVolumeLabel label;
  const bool labelled = drive != 0 && dos_drive_label(drive, &label);
  const std::string path = disc_label_path(cfg, base_name);
  std::fflush(stdout);
  if (write_disc_label(cfg, base_name, labelled ? &label : nullptr) != 0) {
    std::fprintf(stderr, "volscribe: %s: %s\n", path.c_str(), std::strerror(errno));
    write_disc_label(cfg, base_name, nullptr);
    return;
  }
  if (labelled)
    std::fprintf(stderr, "volscribe: %s: built from the disc labelled %s\n", base_name,
                 disc_label_text(label).c_str());
}
