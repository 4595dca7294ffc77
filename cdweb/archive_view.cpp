#include "cdweb/archive_view.h"

#include <mutex>

#include "catalog/disc_label.h"
#include "cdweb/dos_lock.h"
#include "platform/dos/dos_image.h"

namespace {

// The file's place on the disc, as the mailer forms it: a location that
// names a drive takes the CD's drive in its stead; one without is taken on
// the CD's drive.
std::string disc_path(const FileRecord& rec, const char* drive) {
  std::string location = rec.location;
  if (location.size() >= 2 && location[1] == ':') {
    if (drive[0] != '\0') location[0] = drive[0];
    return location + "\\" + rec.name;
  }
  return std::string(drive) + location + "\\" + rec.name;
}

}  // namespace

ArchiveView archive_view(WebState* s, int cd, const FileRecord& rec) {
  ArchiveView v;
  if (!archive_name_known(rec.name)) return v;
  const std::shared_ptr<const WebConfig> config = web_config(s);
  if (config == nullptr || cd < 0 || cd >= config->cfg.cd_count) return v;
  const CdromEntry& entry = config->cfg.entries[cd];
  if (!entry.online) {
    v.shown = ArchiveShown::DiscNotIn;
    return v;
  }
  v.path = disc_path(rec, entry.drive);
  std::lock_guard<std::mutex> hold(dos_lock());
  DosVolumeLabel wanted, in_drive;
  if (read_disc_label(config->cfg, entry.base_name, &wanted) && dos_drive_label(v.path[0], &in_drive) &&
      !same_disc(wanted, in_drive)) {
    v.shown = ArchiveShown::WrongDisc;
    v.reason = "the drive holds " + disc_label_text(in_drive) + ", not " + disc_label_text(wanted);
    return v;
  }
  const bool read = archive_contents(v.path, &v.contents);
  v.shown = read ? ArchiveShown::Read : ArchiveShown::Unreadable;
  if (!read) v.reason = v.contents.problem;
  return v;
}
