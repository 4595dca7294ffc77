// volscribe: builds the catalogue (.dat and .idx) of the CD-ROMs listed in
// cdrom.cfg in the current directory.
#include "common/file_size_signal.h"
#include "common/program_options.h"
#include "volscribe/volscribe_run.h"

namespace {

const char USAGE[] =
    "usage: volscribe [BASE_NAME]\n"
    "\n"
    "Builds the catalogue (BASE_NAME.dat and BASE_NAME.idx) of every CD-ROM\n"
    "listed in cdrom.cfg in the current directory, or only of the CD whose base\n"
    "name is given (letter case ignored). Before each CD it asks for the disc and\n"
    "waits for Enter on standard input.\n"
    "\n"
    "  --help      show this text and end\n"
    "  --version   show the version and end\n"
    "\n"
    "Only arguments beginning with -- are options; an argument -- ends them.\n";

}  // namespace

int main(int argc, char** argv) {
  ignore_file_size_signal();
  const OptionsOutcome options = take_standard_options(&argc, argv, {"volscribe", USAGE});
  if (options.done) return options.status;
  return volscribe_run(argc, argv);
}
