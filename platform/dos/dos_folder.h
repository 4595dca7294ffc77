// One directory on a DOS path, translated and read once, for the status of
// many names in it.
//
// A catalogue builder asks about every file of an area's directory, and
// would otherwise translate each path afresh: each component looked up
// without regard to letter case (dos_path.h), the file's real path worked
// out to see that it lies on its drive (dos_confine.h). A folder does the
// directory's part once: it translates the directory, opens it and works out
// whether its real path lies inside the drive's folder. A name is then one
// host call on the entry it names: the name as written when the directory
// has it; otherwise the entry the directory's listing (dos_listing.h, read
// at the first such name and kept from then on) picks, and once the listing
// is read every name is picked from it first, so that a disc whose names
// are all in other letter case costs one call per name too. An entry that
// is a regular file (no link) directly in a directory on the drive is on
// the drive. An entry that is a symbolic link, and every name that is not a
// plain one, is asked about through the full translation instead.
//
// What dos_folder_find says of a name is what dos_stat and
// dos_regular_inside_drive say of dos_dir + "\" + name, for the directory
// as it was when the folder was opened: a folder is meant to live for one
// pass over a directory (an area), so that a change to the disc is seen by
// the next one. A change made while a folder is in use may or may not be
// seen.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/dos/dos_listing.h"
#include "platform/dos/dos_stat.h"

// A folder holds a descriptor while open: one per pass, never copied.
struct DosFolder {
  enum class State {
    Closed,
    Missing,  // the directory does not exist, or is not a directory: no name in it exists
    Open,     // names are looked up in the open directory
    ByPath,   // the directory or its real path could not be had: every name goes the full way
  };
  // The directory's listing: read at the first name the directory lacks as
  // written; one that cannot be read sends the names the full way.
  enum class Names { NotRead, Read, Unreadable };
  State state = State::Closed;
  std::string dos_dir;  // as given, to form the full path of a name
  int fd = -1;          // the directory, while Open
  bool inside = false;  // its real path lies inside its drive's folder (or it has no drive)
  Names names = Names::NotRead;
  DosListing listing;   // while names is Read
};

enum class DosFound {
  Missing,     // dos_stat would fail
  NotRegular,  // exists but is not a regular file, or lies outside its drive
  Regular,     // a regular file on its drive; *st is filled
};

// Translates dos_dir (the part before the "\" of a path), opens the
// directory it names and works out whether it lies on its drive; whatever
// *folder held before is released first.
void dos_folder_open(const char* dos_dir, DosFolder* folder);

// Releases what the folder holds; it is Closed afterwards.
void dos_folder_close(DosFolder* folder);

// What is at dos_dir + "\" + name, as described above. *st is filled when
// Regular. May read the directory's listing into the folder.
DosFound dos_folder_find(DosFolder* folder, const char* name, DosStat* st);

// The same answer for a name asked about once, such as the directory's own
// files.bbs, without reading the directory's listing: a name the directory
// lacks as written takes the full translation, so that it does not change
// how the names asked about later are picked.
DosFound dos_folder_find_once(DosFolder* folder, const char* name, DosStat* st);
