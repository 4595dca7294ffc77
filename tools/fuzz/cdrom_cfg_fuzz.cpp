// cdrom.cfg from arbitrary bytes: the reader must fill a configuration whose
// every field stays within bounds, whatever the file holds.
#include <cstdint>
#include <cstring>

#include "catalog/cdrom_cfg.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

void drop_text(const char*) {}

// The result 7 is a marker: the loop below looks for it in pending to see that the reader called
// this function and kept its answer.
int16_t count_none(const char*, const char*) { return 7; }

const CfgReader QUIET_READER = {'\r', drop_text, count_none};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = fuzz_memory_file("CDROM.CFG", data, size);
  CdromConfig cfg;
  // A field left untouched then fails below, as a text full of 0x5A has no NUL and such an online
  // flag is above 1.
  std::memset(&cfg, 0x5A, sizeof cfg);  // the reader must clear what it does not fill
  fuzz_require(read_cdrom_cfg(path.c_str(), &cfg, QUIET_READER), "existing cdrom.cfg not read");
  fuzz_require(cfg.cd_count <= MAX_CDROMS, "more than 20 entries");
  fuzz_require(fuzz_terminated(cfg.catalogue_dir, sizeof cfg.catalogue_dir), "catalogue_dir unterminated");
  // strlen is bounded only because the check before it found a NUL inside the array, so the two
  // must keep this order.
  fuzz_require(std::strlen(cfg.catalogue_dir) < CFG_LINE_SIZE, "catalogue_dir longer than a line read");
  fuzz_require_all_closed();
  // Runs over the whole array, not just cd_count entries: with a count of 3, entries 3 and up must
  // have been emptied.
  for (int i = 0; i < MAX_CDROMS; ++i) {
    const CdromEntry& e = cfg.entries[i];
    fuzz_require(fuzz_terminated(e.label, sizeof e.label), "label unterminated");
    fuzz_require(fuzz_terminated(e.base_name, sizeof e.base_name), "base_name unterminated");
    fuzz_require(fuzz_terminated(e.drive, sizeof e.drive), "drive unterminated");
    fuzz_require(e.online <= 1, "online flag neither 0 nor 1");
    if (i >= cfg.cd_count) {
      fuzz_require(e.label[0] == '\0' && e.base_name[0] == '\0' && e.drive[0] == '\0' && e.pending == 0,
                   "entry past cd_count not empty");
    } else if (e.base_name[0] != '\0') {
      fuzz_require(e.pending == 7, "count_requests not called for a base name read");
    }
  }
  return 0;
}
