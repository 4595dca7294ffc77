// A build without image drives (CDORDER_IMAGES=OFF): every image is refused.
#include "platform/dos/dos_iso.h"

bool iso_open(const char* path, IsoVolume* volume) {
  volume->path = path;
  volume->problem = "image drives are not built into this program";
  return false;
}

void iso_close(IsoVolume* volume) { *volume = IsoVolume{}; }

const IsoDirectory* iso_directory(IsoVolume*, const IsoEntry&) { return nullptr; }

const IsoEntry* iso_find(const IsoDirectory&, const std::string&) { return nullptr; }

long iso_read(IsoVolume*, const IsoEntry&, uint64_t, void*, std::size_t) { return -1; }
