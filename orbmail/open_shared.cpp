#include "orbmail/open_shared.h"

#include "bbstask/bbs_calls.h"

DosStream* open_shared(const char* path, const char* mode, DosShare share) {
  for (int attempt = 0; attempt < OPEN_SHARED_ATTEMPTS; ++attempt) {
    DosStream* s = dos_fopen(path, mode, share);
    if (s != nullptr) return s;
    bbs_pause(1);
  }
  return nullptr;
}
