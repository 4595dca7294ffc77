// The area-list maker's parts: finding the file areas of a mounted CD-ROM
// and writing its area list (.dir) for volscribe.
//
// An area is every directory at or below the CD's root that holds a file
// named files.bbs in any letter case. Its name comes from the CD's DIRS.TXT
// (at the root, any letter case, or a file the operator names; layouts
// below) when that lists the directory, and from its path otherwise.
// Paths in the area list are DOS paths on the CD's drive letter, with the
// names as they are on the disc.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct FoundArea {
  std::string dir;      // path below the root, components joined by '\'; "" for the root
  std::string listing;  // the files.bbs name as on the disc
};

// The areas below root, ordered by path with letters compared without
// regard to case. Directories that cannot be read are passed over.
std::vector<FoundArea> find_areas(const std::filesystem::path& root);

// The same for a disc that is not a folder of the host (an ISO 9660 image
// on an image drive): the areas below the root of drive (a letter A-Z),
// walked through the DOS layer. A directory that cannot be read is passed
// over; the walk stops 32 directories deep, where no DOS path reaches.
std::vector<FoundArea> find_areas_on_drive(char drive);

// How a DIRS.TXT gives the areas' names. Two layouts are common on discs:
//   PathThenText      "\UTILS\DISK   Disk tools": a path (backslashes, an
//                     optional drive), blanks, the name.
//   DirectoryListing  a directory listing with <DIR> columns, as DIR
//                     printed it: "UTILS        <DIR>   Some BBS Files", the
//                     name and extension before <DIR> (a date and a time
//                     after it are passed over), the area's name after it;
//                     a "Directory of X:\PATH" line says under which path
//                     the following entries lie. "." and ".." are no areas.
// A file in which any line holds a <DIR> column is read as a listing.
enum class TitleLayout { None, PathThenText, DirectoryListing };

// Area names by upper-cased relative path (no drive, no leading or trailing
// '\'); the first entry for a path wins.
using AreaTitles = std::map<std::string, std::string>;

AreaTitles parse_area_titles(const std::string& text, TitleLayout* layout);

// The names file that was read, its layout and what it gave.
struct TitlesFile {
  std::filesystem::path path;  // empty when none was found
  TitleLayout layout;
  AreaTitles titles;
  bool readable;
};

// Reads file when it is given, else the DIRS.TXT (any letter case) at
// root. A given file that cannot be read comes back not readable.
TitlesFile read_area_titles(const std::filesystem::path& root, const std::filesystem::path& file = {});

// The same for the disc in drive when no file is given: the DIRS.TXT at
// its root, read through the DOS layer (path then shows it as X:\DIRS.TXT).
TitlesFile read_area_titles_on_drive(char drive, const std::filesystem::path& file = {});

// Longest line volscribe reads whole from an area list: it reads at most 78
// characters a line, its line end included, so a line of 78 characters
// before its line end would be read as two and shift every line after it.
constexpr std::size_t AREA_LINE_MAX = 77;

// The area list for the areas, numbered from first_area, on drive (a letter
// A-Z), with CR LF line ends. Areas whose paths would not fit a line or hold
// a line end or a Ctrl-Z (which ends the list for the builder), or whose
// number would pass 32767, are left out with a line in *warnings; names
// longer than a line are cut, and a Ctrl-Z in a name becomes a blank.
// Also counts in *named (when not null) the areas that got a name from
// titles.
std::string area_list_text(const std::vector<FoundArea>& areas, const AreaTitles& titles, char drive,
                           int first_area, std::vector<std::string>* warnings, int* named = nullptr);
