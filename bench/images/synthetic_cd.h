// The synthetic CD of the image benchmarks, as a folder and as an ISO 9660
// image of it.
//
// AREAS areas of FILES_PER_AREA files each (20 x 1,000 = 20,000 files by
// default), upper-case 8.3 names as a DOS reader of a CD saw them, each area
// with its FILES.BBS in one of the three listing styles of real CDs. Every
// file holds its own bytes (a sequence seeded by its name) of 200 to 16,199
// bytes, about 8 KiB on average, so a copy of one file cannot pass for
// another's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SyntheticCd {
  int areas = 20;
  int files_per_area = 1000;
};

// The DOS directory of an area and the name of a file in it.
std::string cd_area_dir(int area);
std::string cd_file_name(int area, int file);

// The bytes of a file (the same on every call).
std::vector<unsigned char> cd_file_bytes(int area, int file);

// Writes the disc's folders, listings and files under dir (which must not
// exist), and beside it (in bbs) the area list CAT/BENCH.dir and a
// cdrom.cfg naming the CD BENCH on drive X:. False when a file cannot be
// written.
bool make_cd_folder(const SyntheticCd& cd, const std::string& dir, const std::string& bbs);

// Makes an ISO 9660 image of the folder with xorriso: level 1 names, volume
// label BENCH, and the extensions given ("-rockridge off -joliet off" for a
// plain primary volume). False when xorriso fails or is not installed.
bool make_cd_image(const std::string& dir, const std::string& image, const std::string& extensions);

// xorriso's options for an image kind: "plain" (the primary volume alone),
// "joliet" or "rockridge"; empty for any other word.
std::string cd_image_extensions(const std::string& kind);
