// The floor of volscribe's benchmark: the least a catalogue builder must
// ask of the system. It reads the area list, then for each area opens the
// area's directory, reads its listing and makes one status query (fstatat,
// relative to the directory) per listed file, the name as written. Nothing
// is written, folded or translated beyond the drive letter: no DOS layer,
// no catalogue files. It finds what volscribe finds on a disc whose names
// are spelt as listed.
//
// usage: volscribe_loop CATALOGUE_DIR BASE_NAME   (drive X: from DOS_DRIVE_X)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One line without its CR LF; false at the end of the file.
bool read_line(FILE* f, std::string* line) {
  char buf[1100];
  if (std::fgets(buf, sizeof buf, f) == nullptr) return false;
  *line = buf;
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  return true;
}

// X:\AREA\FILES.BBS to the host path below the drive's folder.
std::string host_path(const std::string& drive_root, const std::string& dos) {
  std::string p = drive_root;
  for (std::size_t i = 2; i < dos.size(); ++i) p += dos[i] == '\\' ? '/' : dos[i];
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const char* drive = std::getenv("DOS_DRIVE_X");
  if (argc != 3 || drive == nullptr) {
    std::fputs("usage: DOS_DRIVE_X=DIR volscribe_loop CATALOGUE_DIR BASE_NAME\n", stderr);
    return 2;
  }
  const std::string root = drive;
  FILE* dir = std::fopen((std::string(argv[1]) + "/" + argv[2] + ".dir").c_str(), "r");
  if (dir == nullptr) {
    std::fputs("volscribe_loop: cannot open the area list\n", stderr);
    return 1;
  }
  std::string line, number, name, files_path, location;
  long areas = read_line(dir, &line) ? std::atol(line.c_str()) : 0;
  long found = 0, listed = 0;
  for (long a = 0; a < areas; ++a) {
    if (!read_line(dir, &number) || !read_line(dir, &name) || !read_line(dir, &files_path) ||
        !read_line(dir, &location))
      break;
    const int folder = ::open(host_path(root, location).c_str(), O_RDONLY | O_DIRECTORY);
    FILE* listing = std::fopen(host_path(root, files_path).c_str(), "r");
    if (folder >= 0 && listing != nullptr) {
      while (read_line(listing, &line)) {
        if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
        const std::string file = line.substr(0, line.find_first_of(" \t"));
        struct stat st {};
        ++listed;
        if (::fstatat(folder, file.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) ++found;
      }
    }
    if (listing != nullptr) std::fclose(listing);
    if (folder >= 0) ::close(folder);
  }
  std::fclose(dir);
  std::printf("%ld of %ld listed files found\n", found, listed);
  return 0;
}
