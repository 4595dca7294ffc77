// arealist: writes the area list (.dir) of a mounted CD-ROM on standard
// output, for volscribe.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "common/program_options.h"
#include "tools/arealist/area_finder.h"

namespace {

const char USAGE[] =
    "usage: arealist CD_ROOT DRIVE FIRST_AREA > BASE.dir\n"
    "\n"
    "Writes the area list of the CD-ROM mounted at CD_ROOT: every directory\n"
    "that holds a files.bbs becomes an area, numbered from FIRST_AREA (0 to\n"
    "32767), named from the CD's DIRS.TXT or else from its path, with its\n"
    "listing and its files on drive DRIVE (a letter, as in X or X:).\n"
    "\n"
    "  --help      show this text and end\n"
    "  --version   show the version and end\n";

bool parse_drive(const std::string& text, char* drive) {
  if (text.size() != 1 && !(text.size() == 2 && text[1] == ':')) return false;
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return false;
  *drive = c;
  return true;
}

bool parse_area(const std::string& text, int* area) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > 32767) return false;
  *area = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const OptionsOutcome options = take_standard_options(&argc, argv, {"arealist", USAGE});
  if (options.done) return options.status;
  char drive = 0;
  int first_area = 0;
  if (argc != 4 || !parse_drive(argv[2], &drive) || !parse_area(argv[3], &first_area)) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(argv[1], ec)) {
    std::fprintf(stderr, "arealist: %s is not a directory\n", argv[1]);
    return 2;
  }
  const std::vector<FoundArea> areas = find_areas(argv[1]);
  if (areas.empty()) {
    std::fprintf(stderr, "arealist: no files.bbs below %s\n", argv[1]);
    return 1;
  }
  std::vector<std::string> warnings;
  const std::string text =
      area_list_text(areas, read_area_titles(argv[1]), drive, first_area, &warnings);
  for (const std::string& w : warnings) std::fprintf(stderr, "arealist: %s\n", w.c_str());
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
