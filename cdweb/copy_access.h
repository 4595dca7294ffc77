// The files cdweb hands out, and the removal of old copies.
//
// Nothing from a request reaches a path. A served copy is found through its
// order log entry alone: the entry's copy name (CD and five digits, checked
// again here) in the BBS's temporary directory, nowhere else. It is handed
// out only while it is the copy that entry made: a regular file, not a link,
// of the length the mailer logged, last written no later than the order was
// settled (a name the mailer handed out again after the copy was removed
// belongs to someone else's order). A file of an ONLINE disc is opened
// through the mailer's own confinement (dos_confine.h): the catalogue
// record's location and name on the CD's drive, a regular file inside the
// drive's folder, no link off the disc, no device, no FIFO, opened without
// waiting.
//
// The copies of served orders are kept for a number of days (the
// retention); cdweb removes older ones (sweep_expired_copies), as it is the
// program that hands them out. Only names that are copy names, only regular
// files, and only those last written more than the retention ago: never a
// younger copy, never another file, never a directory or a link.
//
// The temporary directory is a host path here; the callers translate the
// DOS path they were given. The DOS calls must be made under cdweb's DOS
// lock (dos_lock.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "catalog/cdrom_cfg.h"
#include "catalog/file_record.h"
#include "catalog/order_log.h"

enum class CopyState {
  Ready,      // *fd is open on the copy, *size its length
  Gone,       // no such file: removed, or never made
  Replaced,   // the name holds another file now (or the entry cannot vouch for it)
  Unreadable, // there, but it cannot be opened
};

// How long after the logged settling time a copy's last write may lie: the
// mailer writes the copy, then mails, then logs, so the write is earlier;
// the slack only covers clock steps.
constexpr int COPY_TIME_SLACK_SECONDS = 120;

CopyState open_served_copy(const std::string& temp_dir, const OrderEntry& served, int* fd, int64_t* size);

// Whether a CD's files can be downloaded at once: marked ONLINE, with a
// drive whose letter is mapped.
bool disc_is_reachable(const CdromEntry& cd);

// The DOS path of a catalogued file on the CD's drive, as the mailer forms
// it: a location that names a drive takes the CD's drive in its stead.
std::string disc_file_path(const CdromEntry& cd, const FileRecord& rec);

// Opens the catalogued file on the disc for reading; -1 with *why, and
// *refused for a file that is there but is not a regular file inside the
// drive's folder.
int open_disc_file(const CdromEntry& cd, const FileRecord& rec, std::string* why, bool* refused);

// A file being sent: a served copy (a host descriptor) or a disc file (a
// handle of the DOS layer, read under the DOS lock).
struct SentFile {
  int handle = -1;
  bool dos = false;
  int64_t size = 0;
};
// Reads up to n bytes at pos: the count read (0 at the end), or -1.
long sent_file_read(const SentFile& f, int64_t pos, void* buf, std::size_t n);
void sent_file_close(SentFile* f);

constexpr int RETENTION_DAYS_DEFAULT = 14;

// Removes the copies last written more than `days` days before now; their
// names in *removed. False when the directory cannot be read.
bool sweep_expired_copies(const std::string& temp_dir, int days, std::time_t now,
                          std::vector<std::string>* removed);
