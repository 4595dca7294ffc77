#include "volscribe/volscribe_run.h"

#include <cstdio>
#include <string>

#include "btree/btree.h"
#include "catalog/cdrom_cfg.h"
#include "volscribe/process_cd.h"

namespace {

// Read once, before the buffer pool is set up; lives for the whole run.
CdromConfig config;

bool same_name(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// Asks for the disc and waits for the operator's reply; at the end of input
// the read returns at once and the build goes on.
void wait_for_disc(const CdromEntry& entry) {
  std::printf("Enter CD named: '%s' according to .dir then press enter\n", entry.label);
  std::fflush(stdout);
  char reply[CFG_LINE_SIZE];
  if (std::fgets(reply, sizeof reply, stdin) == nullptr) return;
}

int finish(bool failed) {
  const int16_t released = cbexit();
  return (failed || released != 1) ? 1 : 0;
}

}  // namespace

int volscribe_run(int argc, char** argv) {
  std::printf("VOLSCRIBE V%s, %s... Using cdrom.cfg\n", VOLSCRIBE_VERSION, VOLSCRIBE_DATE);
  std::printf("Vantrel 7.0+ specific\n");

  // The selection is kept whole: a cut name could pick another CD.
  const bool one_cd = argc == 2;
  std::string selection;
  if (one_cd) {
    selection = argv[1];
    std::printf("Processing %s only\n", selection.c_str());
  }

  if (!read_cdrom_cfg("cdrom.cfg", &config, BUILDER_CFG_READER)) {
    // The run could not start: the message goes to standard error, after
    // the banner already written.
    std::fflush(stdout);
    std::fprintf(stderr, "Cannot open cdrom.cfg\n");
    return 1;
  }

  if (cbinit(DEFAULT_BUFFERS, DEFAULT_BLOCK_SIZE) != 1) {
    cb_report();
    return 1;
  }

  if (one_cd) {
    for (int i = 0; i < config.cd_count; ++i) {
      const CdromEntry& entry = config.entries[i];
      if (!same_name(selection, entry.base_name)) continue;
      wait_for_disc(entry);
      return finish(process_cd(config, entry.base_name, entry.label) != CdResult::Built);
    }
    std::printf("Check your cdrom.cfg - could not locate '%s'\n", selection.c_str());
    return finish(false);
  }

  std::printf("%d total CD ROMs to Process\n", config.cd_count);
  bool failed = false;
  for (int i = 0; i < config.cd_count; ++i) {
    const CdromEntry& entry = config.entries[i];
    wait_for_disc(entry);
    const CdResult result = process_cd(config, entry.base_name, entry.label);
    if (result == CdResult::Stopped) return finish(true);
    failed = failed || result == CdResult::Failed;
  }
  return finish(failed);
}
