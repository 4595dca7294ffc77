// Internal to platform/dos: the kinds of drive, behind one interface.
//
// Every DOS path and every handle is served by one kind of drive:
//   host folder  a path without a drive letter, or on a letter whose
//                DOS_DRIVE_X names a directory (or nothing): the host's
//                files, with the sharing locks of dos_share.h;
//   memory       a letter made a memory drive (dos_memory.h);
//   image        a letter whose DOS_DRIVE_X names a regular file: an ISO
//                9660 image read in place, read-only (dos_image.h).
// The services (dos_file.h, dos_stream.h, dos_stat.h, dos_confine.h,
// dos_folder.h) ask dos_drive_of_path or dos_drive_of_handle which kind it
// is and call it through its table. What is the same for every kind stays
// above this interface: fault injection and call counting, stream buffers
// and text mode, the DOS name rules of each service's contract.
//
// Handles are numbers: a host descriptor below DOS_MEMORY_HANDLE_BASE, then
// the memory drives' range, then the image drives'; the number alone says
// which kind gave it out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/dos/dos_directory.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_memory.h"
#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"

struct DosOpenHow {
  bool read;      // the caller will read
  bool write;     // the caller will write
  bool create;    // make the file when it is missing
  bool truncate;  // empty it (once the sharing lock is held)
  bool append;    // every write goes to the end
};

struct DosDriveKind {
  const char* name;
  // Opens a file; a handle, or -1 with errno set. share is the stream's
  // sharing mode, or null for the handle services, which take no lock.
  int (*open)(const char* dos_path, const DosOpenHow& how, const DosShare* share);
  long (*read)(int handle, void* buf, std::size_t n);
  long (*write)(int handle, const void* buf, std::size_t n);
  long (*seek)(int handle, long offset, DosSeek whence);
  long (*read_at)(int handle, long pos, void* buf, std::size_t n);
  long (*write_at)(int handle, long pos, const void* buf, std::size_t n);
  int (*close)(int handle);
  int (*commit)(int handle);
  bool (*stat)(const char* dos_path, DosStat* st);
  int (*remove)(const char* dos_path);
  // Both paths on a drive of this kind (the caller checks).
  int (*rename)(const char* from, const char* to);
  int (*commit_directory)(const char* dos_path);
  // dos_confine.h's two questions, for a path on this kind of drive.
  bool (*regular_inside)(const char* dos_path, std::string* why);
  int (*open_regular_inside)(const char* dos_path, std::string* why, bool* refused);
  // The names in a directory; false with errno set when it cannot be read.
  bool (*list)(const char* dos_dir, std::vector<DosDirEntry>* entries);
  // Sets the length of a file open for writing (dos_chsize).
  int (*chsize)(int handle, long size);
};

extern const DosDriveKind DOS_HOST_DRIVE;
extern const DosDriveKind DOS_MEMORY_DRIVE;
extern const DosDriveKind DOS_IMAGE_DRIVE;

const DosDriveKind& dos_drive_of_path(const char* dos_path);
const DosDriveKind& dos_drive_of_handle(int handle);

// Whether a path lies on a memory drive, a handle is one of theirs
// (dos_memory.cpp).
bool dos_memory_owns_path(const char* dos_path);
bool dos_memory_owns_handle(int handle);

// Image handles: the range above the memory drives'.
constexpr int DOS_IMAGE_HANDLE_BASE = DOS_MEMORY_HANDLE_BASE + DOS_MEMORY_HANDLES;
constexpr int DOS_IMAGE_HANDLES = 256;

// Whether the letter (upper case) is an image drive: its DOS_DRIVE_X names
// a regular file.
bool dos_letter_is_image(char letter);

// The label of an image drive's disc (dos_image_drive.cpp).
struct DosVolumeLabel;
bool dos_image_label(char letter, DosVolumeLabel* label);

// The host folder drive's answers to dos_confine.h (in dos_confine.cpp).
bool dos_host_regular_inside(const char* dos_path, std::string* why);
int dos_host_open_regular_inside(const char* dos_path, std::string* why, bool* refused);
