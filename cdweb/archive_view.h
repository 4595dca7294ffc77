// What the file page shows of an archive: its contents when its disc is in
// (an ONLINE CD whose drive holds the disc the catalogue was built from),
// or why they are not shown.
#pragma once

#include <string>

#include "catalog/file_record.h"
#include "cdweb/archive_contents.h"
#include "cdweb/web_state.h"

enum class ArchiveShown {
  NotAnArchive,  // the file's name is not one of an archive read here
  DiscNotIn,     // the CD is not marked ONLINE: its disc may not be in a drive
  WrongDisc,     // the drive holds another disc (its label is not the catalogue's)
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
