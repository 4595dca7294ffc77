// arealist: writes the area list (.dir) of a mounted CD-ROM on standard
// output, for volscribe.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "common/ascii_case.h"
#include "common/file_size_signal.h"
#include "common/program_options.h"
#include "platform/dos/dos_image.h"
#include "platform/dos/dos_stat.h"
#include "tools/arealist/area_finder.h"

namespace {

const char USAGE[] =
    "usage: arealist [--titles FILE] CD_ROOT DRIVE FIRST_AREA > BASE.dir\n"
    "\n"
    "Writes the area list of the CD-ROM mounted at CD_ROOT, or of the ISO 9660\n"
    "image that CD_ROOT names: every directory that holds a files.bbs becomes\n"
    "an area, numbered from FIRST_AREA (0 to 32767), named from the CD's\n"
    "DIRS.TXT (or from FILE, given with --titles) or else from its path, with\n"
    "its listing and its files on drive DRIVE (a letter, as in X or X:).\n"
    "\n"
    "  --titles FILE  name the areas from FILE instead of the CD's DIRS.TXT\n"
    "  --help         show this text and end\n"
    "  --version      show the version and end\n";

const char* layout_name(TitleLayout layout) {
  switch (layout) {
    case TitleLayout::PathThenText: return "paths and names";
    case TitleLayout::DirectoryListing: return "a directory listing";
    case TitleLayout::None: break;
  }
  // None has no wording because say_titles returns before asking when no file was found.
  return "";
}

// Says on standard error where the areas' names came from.
void say_titles(const TitlesFile& file, const char* root, int named, std::size_t areas) {
  if (file.path.empty()) {
    std::fprintf(stderr, "arealist: no DIRS.TXT at the root of %s: areas are named by their paths\n", root);
    return;
  }
  // named counts listed areas with a title, while areas is the number found, skipped ones
  // included.
  std::fprintf(stderr, "arealist: area names from %s (%s): %d of %zu areas named\n", file.path.c_str(),
               layout_name(file.layout), named, areas);
  if (named == 0) {
    std::fprintf(stderr, "arealist: it names none of the areas; name another file with --titles FILE\n");
  }
}

// Takes "x" or "x:" and gives 'X'; "XY" and "1" are refused. *drive is set only on success.
bool parse_drive(const std::string& text, char* drive) {
  if (text.size() != 1 && !(text.size() == 2 && text[1] == ':')) return false;
  const char c = ascii_upper(text[0]);
  if (c < 'A' || c > 'Z') return false;
  *drive = c;
  return true;
}

bool parse_area(const std::string& text, int* area) {
  // Five digits at most keep strtol far from overflow. "-1" fails on its sign below, and "40000"
  // passes the digit test but fails the limit.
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
  ignore_file_size_signal();
  const OptionsOutcome options =
      take_standard_options(&argc, argv, {"arealist", USAGE}, {"--titles"});
  if (options.done) return options.status;
  std::vector<std::string> args;
  std::string titles_file;
  std::string wrong;  // what is wrong with the command line, if anything
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--titles" && i + 1 < argc) {
      titles_file = argv[++i];
    } else if (arg == "--titles") {
      wrong = "--titles needs the file of area names after it";
    } else if (arg.rfind("--titles=", 0) == 0) {
      titles_file = arg.substr(9);
    } else {
      args.push_back(arg);
    }
  }
  char drive = 0;
  int first_area = 0;
  if (wrong.empty() && args.size() != 3) {
    wrong = "CD_ROOT, DRIVE and FIRST_AREA are needed, " + std::to_string(args.size()) +
            (args.size() == 1 ? " argument was" : " arguments were") + " given";
  } else if (wrong.empty() && !parse_drive(args[1], &drive)) {
    wrong = "'" + args[1] + "' is not a drive: give a letter, as in X or X:";
  } else if (wrong.empty() && !parse_area(args[2], &first_area)) {
    wrong = "'" + args[2] + "' is not a first area number from 0 to 32767";
  }
  if (!wrong.empty()) {
    std::fprintf(stderr, "arealist: %s\n", wrong.c_str());
    std::fputs(USAGE, stderr);
    return 2;
  }
  const char* root = args[0].c_str();
  std::error_code ec;
  // An image file is read as the disc in DRIVE would be: through an image
  // drive on that letter.
  const bool image = std::filesystem::is_regular_file(root, ec);
  if (image) {
    const std::string var = std::string("DOS_DRIVE_") + drive;
    setenv(var.c_str(), root, 1);
    DosStat st;
    const std::string top = std::string(1, drive) + ":\\";
    if (!dos_stat(top.c_str(), &st)) {
      const std::string why = dos_image_problem(drive);
      std::fprintf(stderr, "arealist: %s cannot be read%s%s\n", root, why.empty() ? "" : ": ", why.c_str());
      return 2;
    }
  } else if (!std::filesystem::is_directory(root, ec)) {
    std::fprintf(stderr, "arealist: %s is neither a directory nor an image\n", root);
    return 2;
  }
  const TitlesFile titles = image ? read_area_titles_on_drive(drive, titles_file) : read_area_titles(root, titles_file);
  if (!titles.readable) {
    std::fprintf(stderr, "arealist: cannot read %s\n", titles.path.c_str());
    return 2;
  }
  const std::vector<FoundArea> areas = image ? find_areas_on_drive(drive) : find_areas(root);
  if (areas.empty()) {
    std::fprintf(stderr, "arealist: no files.bbs below %s\n", root);
    return 1;
  }
  std::vector<std::string> warnings;
  int named = 0;
  const std::string text = area_list_text(areas, titles.titles, drive, first_area, &warnings, &named);
  for (const std::string& w : warnings) std::fprintf(stderr, "arealist: %s\n", w.c_str());
  say_titles(titles, root, named, areas.size());
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
