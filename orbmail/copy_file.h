// Copying an ordered file from the disc into the BBS's temporary directory.
#pragma once

enum class CopyResult {
  Copied,
  SourceNotOpened,       // wrong disc or no disc in the drive
  DestinationNotOpened,  // the copy cannot be created
  ReadFailed,
  WriteFailed,           // disk full included
};

// Copies source to destination in large blocks, both binary, and commits the
// copy to disk before it reports success. The source is opened directly,
// without a sharing mode and without retries. The copy gets the current date
// and time. On any failure after the destination was created, the partial
// copy is deleted: the result is either a whole copy or none.
CopyResult copy_file(const char* source, const char* destination);
