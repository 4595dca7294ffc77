// Copying an ordered file from the disc into the BBS's temporary directory.
#pragma once

#include <string>

enum class CopyResult {
  Copied,
  SourceNotOpened,       // wrong disc or no disc in the drive
  SourceRefused,         // not a regular file inside its drive's folder
  DestinationNotOpened,  // the copy cannot be created
  ReadFailed,
  WriteFailed,           // disk full included
};

// Copies source to destination in large blocks, both binary. The source must
// be a regular file inside the folder of its drive letter (dos_confine.h):
// a link that leads off the disc, a device or a FIFO is refused unread. It is
// opened directly, without a sharing mode and without retries. The copy gets
// the current date and time; its data and then the directory entry that
// names it are committed to disk before success is reported, so a mail that
// names the copy never outlives it. On any failure after the destination was
// created, the partial copy is deleted: the result is either a whole copy or
// none. On failure *why holds the reason (the system's text for a failed
// call).
//
// A destination that exists is replaced; with new_name set, the copy is made
// new under the destination's name as written (the caller has seen that no
// file of the name is there in any letter case, copy_name.h), and a file of
// that very name found there is left alone: DestinationNotOpened.
CopyResult copy_file(const char* source, const char* destination, std::string* why, bool new_name = false);
