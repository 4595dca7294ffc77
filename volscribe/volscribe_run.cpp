#include "volscribe/volscribe_run.h"

#include <cstdio>
#include <string>

#include "btree/btree.h"
#include "catalog/cdrom_cfg.h"
#include "common/ascii_case.h"
#include "volscribe/process_cd.h"

namespace {

// Read once, before the buffer pool is set up; lives for the whole run.
CdromConfig config;

bool same_name(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// Asks for the disc and waits for the operator's reply. At the end of input
// nobody can have confirmed the disc: false, with a message, and nothing is
// built from whatever is in the drive.
bool wait_for_disc(const CdromEntry& entry) {
  std::printf("Enter CD named: '%s' according to .dir then press enter\n", entry.label);
  std::fflush(stdout);
  char reply[CFG_LINE_SIZE];
  if (std::fgets(reply, sizeof reply, stdin) != nullptr) return true;
  std::fprintf(stderr,
               "volscribe: end of input at the prompt for '%s': nobody confirmed the disc, "
               "so it is not built\n",
               entry.label);
  return false;
}

// Entries that name a catalogue: a base name is what the build needs.
int usable_cds(const CdromConfig& cfg) {
  int usable = 0;
  for (int i = 0; i < cfg.cd_count; ++i) usable += cfg.entries[i].base_name[0] != '\0' ? 1 : 0;
  return usable;
}

void say_nothing_to_build() {
  std::fflush(stdout);
  std::fprintf(stderr, "volscribe: cdrom.cfg names no CD-ROM to build (line 4 gives the number of "
                       "CD-ROMs, then four lines for each)\n");
}

int finish(bool failed) {
  const int16_t released = cbexit();
  return (failed || released != 1) ? 1 : 0;
}

// A selection such as "-h" is taken as a base name (a CD may be called
// "-A"); when nothing answers to it, the operator may have meant an option.
void hint_options(const std::string& selection) {
  if (selection.empty() || selection[0] != '-' || selection.rfind("--", 0) == 0) return;
  std::fflush(stdout);
  std::fprintf(stderr,
               "volscribe: '%s' was taken as a CD base name; options begin with \"--\" "
               "(volscribe --help lists them)\n",
               selection.c_str());
}

}  // namespace

int volscribe_run(int argc, char** argv, const BuildOutput& output) {
  // Fully buffered even into a pipe, and flushed before every prompt, at the
  // end of every area and at exit, so that a watcher sees each step whole.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  if (!output.quiet) {
    std::printf("VOLSCRIBE V%s, %s... Using cdrom.cfg\n", VOLSCRIBE_VERSION, VOLSCRIBE_DATE);
    std::printf("Vantrel 7.0+ specific\n");
  }

  // The selection is kept whole: a cut name could pick another CD.
  const bool one_cd = argc == 2;
  std::string selection;
  if (one_cd) {
    selection = argv[1];
    if (!output.quiet) std::printf("Processing %s only\n", selection.c_str());
  }

  if (!read_cdrom_cfg("cdrom.cfg", &config, BUILDER_CFG_READER)) {
    // The run could not start: the message goes to standard error, after
    // the banner already written.
    std::fflush(stdout);
    std::fprintf(stderr, "Cannot open cdrom.cfg\n");
    hint_options(selection);
    return 1;
  }

  if (cbinit(DEFAULT_BUFFERS, DEFAULT_BLOCK_SIZE) != 1) {
    cb_report();
    return 1;
  }

  // Before any prompt: a catalogue cut off in its switch is made whole even
  // when this run builds nothing.
  for (int i = 0; i < config.cd_count; ++i) {
    if (config.entries[i].base_name[0] != '\0') finish_cut_off_switch(config, config.entries[i].base_name);
  }

  const bool nothing_to_build = usable_cds(config) == 0;
  if (one_cd) {
    for (int i = 0; i < config.cd_count; ++i) {
      const CdromEntry& entry = config.entries[i];
      if (!same_name(selection, entry.base_name)) continue;
      if (!wait_for_disc(entry)) return finish(true);
      return finish(process_cd(config, entry.base_name, entry.label, output) != CdResult::Built);
    }
    std::printf("Check your cdrom.cfg - could not locate '%s'\n", selection.c_str());
    hint_options(selection);
    if (nothing_to_build) say_nothing_to_build();
    return finish(nothing_to_build);
  }

  if (!output.quiet) std::printf("%d total CD ROMs to Process\n", config.cd_count);
  if (nothing_to_build) {
    say_nothing_to_build();
    return finish(true);
  }
  bool failed = false;
  for (int i = 0; i < config.cd_count; ++i) {
    const CdromEntry& entry = config.entries[i];
    if (!wait_for_disc(entry)) return finish(true);
    const CdResult result = process_cd(config, entry.base_name, entry.label, output);
    if (result == CdResult::Stopped) return finish(true);
    failed = failed || result == CdResult::Failed;
  }
  return finish(failed);
}
