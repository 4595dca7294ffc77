#include "cdweb/archive_view.h"

#include <mutex>

#include "catalog/disc_label.h"
#include "cdweb/cp437.h"
#include "cdweb/dos_lock.h"
#include "platform/dos/dos_image.h"
#include "platform/dos/dos_stat.h"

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

DiscIn disc_in_drive(const CdromConfig& cfg, int cd, std::string* why) {
  const CdromEntry& entry = cfg.entries[cd];
  if (!entry.online) return DiscIn::NotOnline;
  const std::string root = std::string(entry.drive) + "\\";
  DosStat st{};
  if (entry.drive[0] == '\0' || entry.drive[1] != ':' || !dos_stat(root.c_str(), &st) || !st.is_directory) {
    *why = std::string("drive ") + entry.drive + " cannot be read";
    return DiscIn::Other;
  }
  DosVolumeLabel wanted, in_drive;
  if (read_disc_label(cfg, entry.base_name, &wanted) && dos_drive_label(root[0], &in_drive) &&
      !same_disc(wanted, in_drive)) {
    *why = "the drive holds " + disc_label_text(in_drive) + ", not " + disc_label_text(wanted);
    return DiscIn::Other;
  }
  return DiscIn::In;
}

ArchiveView archive_view(WebState* s, int cd, const FileRecord& rec) {
  ArchiveView v;
  if (!archive_name_known(rec.name)) return v;
  const std::shared_ptr<const WebConfig> config = web_config(s);
  if (config == nullptr || cd < 0 || cd >= config->cfg.cd_count) return v;
  v.path = disc_path(rec, config->cfg.entries[cd].drive);
  std::lock_guard<std::mutex> hold(dos_lock());
  switch (disc_in_drive(config->cfg, cd, &v.reason)) {
    case DiscIn::NotOnline: v.shown = ArchiveShown::DiscNotIn; return v;
    case DiscIn::Other: v.shown = ArchiveShown::WrongDisc; return v;
    case DiscIn::In: break;
  }
  const bool read = archive_contents(v.path, &v.contents);
  v.shown = read ? ArchiveShown::Read : ArchiveShown::Unreadable;
  if (!read) v.reason = v.contents.problem;
  return v;
}

std::string archive_member_names(const CdromConfig& cfg, int cd, const FileRecord& rec) {
  if (!archive_name_known(rec.name)) return "";
  ArchiveContents c;
  {
    std::lock_guard<std::mutex> hold(dos_lock());
    if (!archive_contents(disc_path(rec, cfg.entries[cd].drive), &c)) return "";
  }
  std::string names;
  for (const ArchiveMember& m : c.members) {
    if (m.directory) continue;
    names += cp437_to_utf8(m.name);
    names += '\n';
  }
  return names;
}
