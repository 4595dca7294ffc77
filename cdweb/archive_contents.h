// What an archive on a disc holds, for its file page and the search index:
// the members' names, sizes and dates, and the archive's own description
// (FILE_ID.DIZ, or DESC.SDI when it has no FILE_ID.DIZ).
//
// The archive is read in place through the DOS layer (a host folder or an
// image drive), with libarchive: a ZIP by its central directory, an LHA
// (LZH) archive header by header. Only files named as such archives (.ZIP,
// .LZH, .LHA) are opened. What an archive claims is bounded before it is
// shown: at most ARCHIVE_MEMBERS_SHOWN members are kept and at most
// ARCHIVE_HEADERS_READ headers are read (the count then says "more than"),
// a name is cut at ARCHIVE_NAME_MAX bytes, and at most ARCHIVE_DESCRIPTION_MAX
// bytes of the description are read, however large it claims or unpacks to.
// Names and the description are the archive's bytes (the PC's character
// set), for the page to show as it shows catalogue text.
//
// The caller holds the DOS lock (dos_lock.h) around archive_contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t ARCHIVE_MEMBERS_SHOWN = 500;
constexpr std::size_t ARCHIVE_HEADERS_READ = 10000;
constexpr std::size_t ARCHIVE_NAME_MAX = 255;
constexpr std::size_t ARCHIVE_DESCRIPTION_MAX = 4096;

struct ArchiveMember {
  std::string name;   // as recorded, '/' between folders
  int64_t size = 0;   // unpacked bytes, -1 when the archive does not say
  int64_t time = 0;   // seconds since 1970, 0 when the archive does not say
  bool directory = false;
};

struct ArchiveContents {
  std::vector<ArchiveMember> members;  // in the archive's order, at most ARCHIVE_MEMBERS_SHOWN
  std::size_t headers = 0;             // headers read (members and folders)
  bool more = false;                   // ARCHIVE_HEADERS_READ were read and the archive went on
  std::string description;             // FILE_ID.DIZ or DESC.SDI, at most ARCHIVE_DESCRIPTION_MAX bytes
  std::string description_name;        // which of the two, as recorded; empty when neither
  std::string problem;                 // why the archive could not be read to its end, or empty
};

// Whether a file of this name is an archive the page looks into.
bool archive_name_known(const std::string& name);

// Reads the archive at the DOS path. False when it cannot be opened or is
// not an archive of a kind read here (*out->problem says why); true when its
// headers were read, to its end or to the bound, even if a later header was
// damaged (*out->problem then says so and the members before it are kept).
bool archive_contents(const std::string& dos_path, ArchiveContents* out);
