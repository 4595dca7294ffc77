// Opening a file that other tasks share, with a DOS sharing mode.
#pragma once

#include "platform/dos/dos_stream.h"

constexpr int OPEN_SHARED_ATTEMPTS = 3;

// Tries to open path with the stream mode and sharing mode, three times,
// pausing one unit after every failed attempt (the third included), so that
// the task holding the file can run. Returns the stream of the first attempt
// that succeeds, or null. A missing file and a file locked by another task
// look the same to the caller; errno holds the last attempt's reason (EACCES
// for a sharing violation).
DosStream* open_shared(const char* path, const char* mode, DosShare share);
