#include "orbmail/open_shared.h"

#include <cerrno>

#include "bbstask/bbs_calls.h"

DosStream* open_shared(const char* path, const char* mode, DosShare share) {
  for (int attempt = 0; attempt < OPEN_SHARED_ATTEMPTS; ++attempt) {
    DosStream* s = dos_fopen(path, mode, share);
    if (s != nullptr) return s;
    const int error = errno;  // the pause is a call of the BBS
    bbs_pause(1);
    errno = error;
  }
  return nullptr;
}
