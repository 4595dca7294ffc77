// What the file page shows of an archive, and what the search index holds
// of it: its contents when its disc is in (an ONLINE CD whose drive holds
// the disc the catalogue was built from), or why they are not shown.
#pragma once

#include <string>

#include "catalog/file_record.h"
#include "cdweb/archive_contents.h"
#include "cdweb/web_state.h"

enum class ArchiveShown {
  NotAnArchive,  // the file's name is not one of an archive read here
  DiscNotIn,     // the CD is not marked ONLINE: its disc may not be in a drive
  WrongDisc,     // the drive cannot be read, or holds another disc (its label is not the catalogue's)
  Unreadable,    // the archive could not be opened or read
  Read,
};

struct ArchiveView {
  ArchiveShown shown = ArchiveShown::NotAnArchive;
  std::string path;    // the file's DOS path, as the mailer finds it
  std::string reason;  // for WrongDisc and Unreadable
  ArchiveContents contents;
};

// The archive view of a catalogued file of CD cd.
ArchiveView archive_view(WebState* s, int cd, const FileRecord& rec);

// Whether CD cd's disc is in its drive: the CD is marked ONLINE, its drive
// names a readable folder or image, and the disc there is the one the
// catalogue was built from (when both have a label). The caller holds the
// DOS lock; *why says what is wrong otherwise.
enum class DiscIn { NotOnline, Other, In };
DiscIn disc_in_drive(const CdromConfig& cfg, int cd, std::string* why);

// The members' names of an archive of CD cd, one a line (UTF-8), for the
// search index; empty when the file is not an archive read here or cannot
// be read. Takes the DOS lock itself.
std::string archive_member_names(const CdromConfig& cfg, int cd, const FileRecord& rec);
