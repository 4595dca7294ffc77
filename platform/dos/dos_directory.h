// The names in a directory of any drive, for a program that walks a disc
// (the area-list maker) without knowing what kind of drive holds it.
#pragma once

#include <string>
#include <vector>

struct DosDirEntry {
  std::string name;  // as the drive spells it
  bool is_directory;
  bool is_regular;
};

// The entries of the DOS directory dos_dir ("." and ".." left out), in no
// particular order; false with errno set when it cannot be read. On an
// image drive a directory that cannot be read also leaves its reason in
// dos_image_problem (dos_image.h).
bool dos_list_directory(const char* dos_dir, std::vector<DosDirEntry>* entries);
