// Internal to platform/dos: one ISO 9660 image, read in place.
//
// The image is opened with libiso9660, which checks its volume descriptors
// and reads its sectors; the primary volume descriptor and the directory
// records are decoded here, byte by byte, because every number in them
// comes from the image and is checked before it is used:
// - the image must hold every sector its volume claims (a truncated image
//   is refused whole), and the root directory must lie inside it;
// - a directory is read once, when it is first needed, and kept for the
//   life of the volume; one that lies outside the image, or is larger than
//   IsoVolume::MAX_DIRECTORY, is refused with a problem text;
// - a file is read by its extent, only the sectors a read needs: a file
//   whose extent reaches past the image is refused;
// - names are the primary volume's, as a DOS reader saw them: the ";1"
//   version dropped, and a trailing '.' (a name without extension). A name
//   that DOS could not spell (empty, holding '/', '\', a NUL or another
//   control byte, '*' or '?', or "." or "..") is not listed; neither are
//   associated files, or a file in several extents. Of two entries with the
//   same name the first is kept.
// Joliet and Rock Ridge records are not read.
//
// Nothing here prints; a failure leaves its reason in IsoVolume::problem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct IsoEntry {
  std::string name;   // the DOS name
  std::string upper;  // the name in upper case, for lookups
  uint32_t extent;   // first sector
  uint32_t size;     // bytes
  int64_t mtime;     // recording time, seconds since 1970 UTC (0 when unreadable)
  bool directory;
};

struct IsoDirectory {
  std::vector<IsoEntry> entries;  // sorted by upper-case name
};

struct _iso9660_s;

struct IsoVolume {
  static constexpr uint32_t SECTOR = 2048;
  static constexpr uint32_t MAX_DIRECTORY = 16u << 20;
  _iso9660_s* iso = nullptr;
  std::string path;
  uint64_t image_bytes = 0;
  uint32_t sectors = 0;  // the volume's space size
  IsoEntry root{};
  std::string label;    // volume identifier, trailing blanks dropped
  std::string created;  // "YYYY-MM-DD HH:MM:SS" as recorded, or empty
  std::map<uint32_t, IsoDirectory> directories;  // by extent, once read
  std::string problem;
};

// Opens the image at path; false with volume->problem set when it is not a
// readable ISO 9660 image. The volume must be closed with iso_close either
// way.
bool iso_open(const char* path, IsoVolume* volume);
void iso_close(IsoVolume* volume);

// The directory the entry names, read at its first use; null with
// volume->problem set when it cannot be read.
const IsoDirectory* iso_directory(IsoVolume* volume, const IsoEntry& dir);

// The entry of dir named name without regard to ASCII case (an exact
// spelling wins); null when there is none.
const IsoEntry* iso_find(const IsoDirectory& dir, const std::string& name);

// Reads up to n bytes of the file from pos; the number read (short at its
// end), or -1 with volume->problem set.
long iso_read(IsoVolume* volume, const IsoEntry& file, uint64_t pos, void* buf, std::size_t n);
