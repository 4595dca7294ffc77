// volscribe: builds the catalogue (.dat and .idx) of the CD-ROMs listed in
// cdrom.cfg in the current directory.
#include <unistd.h>

#include <cstring>

#include "common/file_size_signal.h"
#include "common/program_options.h"
#include "volscribe/process_cd.h"
#include "volscribe/volscribe_run.h"

namespace {

const char USAGE[] =
    "usage: volscribe [--quiet] [BASE_NAME]\n"
    "\n"
    "Builds the catalogue (BASE_NAME.dat and BASE_NAME.idx) of every CD-ROM\n"
    "listed in cdrom.cfg in the current directory, or only of the CD whose base\n"
    "name is given (letter case ignored). Before each CD it asks for the disc and\n"
    "waits for Enter on standard input.\n"
    "\n"
    "The transcript of every area and file goes to standard output, a summary\n"
    "of each CD to standard error; while standard output is not a terminal\n"
    "and standard error is, a progress line there shows the area and the files\n"
    "so far.\n"
    "\n"
    "  --quiet     no transcript and no progress line: the prompts, the\n"
    "              failures and the summary only\n"
    "  --help      show this text and end\n"
    "  --version   show the version and end\n"
    "\n"
    "Only arguments beginning with -- are options; an argument -- ends them.\n";

// Takes every --quiet before the first "--" out of argv.
bool take_quiet(int* argc, char** argv) {
  bool quiet = false;
  int kept = 1;
  bool options_ended = false;
  for (int i = 1; i < *argc; ++i) {
    if (!options_ended && std::strcmp(argv[i], "--") == 0) options_ended = true;
    if (!options_ended && std::strcmp(argv[i], "--quiet") == 0) {
      quiet = true;
      continue;
    }
    argv[kept++] = argv[i];
  }
  argv[kept] = nullptr;
  *argc = kept;
  return quiet;
}

}  // namespace

int main(int argc, char** argv) {
  ignore_file_size_signal();
  BuildOutput output{};
  output.quiet = take_quiet(&argc, argv);
  const OptionsOutcome options = take_standard_options(&argc, argv, {"volscribe", USAGE});
  if (options.done) return options.status;
  // The transcript on a terminal shows the progress itself.
  output.progress = !output.quiet && isatty(STDERR_FILENO) == 1 && isatty(STDOUT_FILENO) != 1;
  return volscribe_run(argc, argv, output);
}
