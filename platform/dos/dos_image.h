// Image drives, and which disc is in a drive.
//
// A drive letter whose DOS_DRIVE_X names a regular file is an image drive:
// the file is an ISO 9660 image, read in place and read-only, and every DOS
// call on the letter (dos_file.h, dos_stream.h, dos_stat.h, dos_confine.h,
// dos_folder.h, dos_directory.h) reads the image's folders and files with
// the names of its primary volume, as a DOS reader saw them (dos_iso.h
// gives the rules). A file is read by its extent; a directory is read once,
// at its first use, and kept until the image changes. The image file is
// looked at (stat) by every open, listing and label read on the drive, and
// by a status query (dos_stat, dos_regular_inside_drive) when a millisecond
// has passed since the drive last looked: when another file is put in its
// place, the next open reads the new one, as a disc changed in a drive. (A
// catalogue build asks two status questions of each file of a disc; a look
// at the image costs more than both answers.)
//
// Nothing is created, written, deleted or renamed on an image drive
// (EROFS). An image that cannot be read (not ISO 9660, cut short, a root or
// directory outside the image, a damaged record) makes the calls that need
// the damaged part fail with EIO; the reason, naming the drive and the
// image, is kept for dos_image_problem and written once to standard error
// ("PROGRAM: drive X: image PATH: REASON").
#pragma once

#include <string>

// The label of the disc in a drive, as the drive gives it: an image's
// volume identifier and creation time (from its primary volume
// descriptor); for a host folder, the label the system gives for a disc
// (iso9660 or udf) mounted exactly at that folder, without a creation time.
struct DosVolumeLabel {
  std::string name;     // trailing blanks dropped
  std::string created;  // "YYYY-MM-DD HH:MM:SS" as recorded, or empty
};

// The label of the disc in drive letter (A-Z, either case); false when the
// drive has none that can be read (no disc, a copy on disk, a memory drive,
// an image without a volume identifier or that cannot be read).
bool dos_drive_label(char letter, DosVolumeLabel* label);

// The latest reason an image drive's call failed ("drive X: image PATH:
// REASON"), or empty when none has.
std::string dos_image_problem(char letter);

// Handles and streams of image files still open.
int dos_image_open_handles();
