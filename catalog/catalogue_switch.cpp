#include "catalog/catalogue_switch.h"

#include <cerrno>

#include "catalog/catalogue_paths.h"
#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"

std::string switch_marker_path(const CdromConfig& cfg, const char* base_name) {
  return std::string(cfg.catalogue_dir) + "\\" + base_name + ".switch";
}

bool switch_interrupted(const CdromConfig& cfg, const char* base_name) {
  DosStat st{};
  return dos_stat(switch_marker_path(cfg, base_name).c_str(), &st);
}

int begin_switch(const CdromConfig& cfg, const char* base_name) {
  const std::string marker = switch_marker_path(cfg, base_name);
  DosStream* f = dos_fopen(marker.c_str(), "wb");
  if (f == nullptr) return -1;
  if (dos_fclose(f) != 0) return -1;
  return dos_commit_directory(marker.c_str());
}

int end_switch(const CdromConfig& cfg, const char* base_name) {
  const std::string marker = switch_marker_path(cfg, base_name);
  // A marker already gone counts as removed; the commit still runs.
  if (dos_delete(marker.c_str()) != 0 && errno != ENOENT) return -1;
  return dos_commit_directory(marker.c_str());
}

int finish_interrupted_switch(const CdromConfig& cfg, const char* base_name) {
  if (!switch_interrupted(cfg, base_name)) return 0;
  for (const std::string& in_use : {index_path(cfg, base_name), description_path(cfg, base_name)}) {
    const std::string work = in_use + ".new";
    DosStat st{};
    // A missing work file means its rename was done before the cut, so it is skipped.
    if (dos_stat(work.c_str(), &st) && dos_rename(work.c_str(), in_use.c_str()) != 0) return -1;
  }
  // The renames must be on disk before the marker goes, or a crash could leave a mixed pair
  // unmarked.
  if (dos_commit_directory(switch_marker_path(cfg, base_name).c_str()) != 0) return -1;
  return end_switch(cfg, base_name) == 0 ? 1 : -1;
}
