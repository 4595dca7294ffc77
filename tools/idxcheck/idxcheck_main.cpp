// idxcheck: the operator's check of an index file (.idx), and a listing of
// its key/item pairs. It only reads the file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "btree/check/index_check.h"
#include "catalog/catalogue_key.h"
#include "catalog/file_record.h"
#include "common/ascii_case.h"
#include "common/file_size_signal.h"
#include "common/program_options.h"

namespace {

const char USAGE[] =
    "usage: idxcheck FILE.idx\n"
    "       idxcheck --list FILE.idx\n"
    "       idxcheck --files FILE.idx\n"
    "       idxcheck --help | --version\n"
    "\n"
    "Checks a B-tree index file (a CD's catalogue index, for example) without\n"
    "changing it: the control record, every node, the order of the keys, the\n"
    "sibling chains, the free chain and the accounting of every block.\n"
    "Prints one summary line, then one line for each fault found.\n"
    "\n"
    "  --list   print the key/item pairs in key order instead, one per line:\n"
    "           the key, a tab, the item. Key bytes outside the printable\n"
    "           range (and the backslash) are shown as \\xHH, so a catalogue\n"
    "           key shows its terminating NUL as \\x00.\n"
    "  --files  print what can be ordered from a CD's catalogue instead, in\n"
    "           key order: the area number, a tab and the file name, read\n"
    "           from the records of the description file (.dat) beside the\n"
    "           index. A key does not say where its area number ends once a\n"
    "           CD has areas above 99; the record does.\n"
    "\n"
    "Keys are compared as the catalogue compares them: letters A to Z equal\n"
    "to a to z.\n"
    "\n"
    "Exit status: 0 the index is sound, 1 faults were found (or the listing\n"
    "could not follow the leaf chain), 2 the file cannot be read or the\n"
    "command line is wrong.\n";

// Escaping the backslash too keeps the output unambiguous: a NUL byte prints as \x00, while a key
// holding those four characters as text prints as \x5Cx00.
std::string printable(const std::string& key) {
  std::string out;
  // unsigned char keeps byte 0xE9 at 233; as a negative char it would widen to FFFFFFE9 in the
  // %02X below and be cut to \xFF.
  for (unsigned char ch : key) {
    if (ch >= 0x20 && ch <= 0x7E && ch != '\\') {
      out += static_cast<char>(ch);
    } else {
      // Room for the backslash, the x, two digits and the NUL.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", ch);
      out += hex;
    }
  }
  return out;
}

// The checker reports an unreadable file as a fault like any other; the
// exit status tells the two apart, so the file is tried here first.
bool readable(const std::string& path) {
  // With ec passed, a failed status query comes back as a value instead of an exception. For a
  // directory ec stays clear, so the fixed text is printed.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    std::fprintf(stderr, "idxcheck: cannot read %s: %s\n", path.c_str(),
                 ec ? ec.message().c_str() : "not a regular file");
    return false;
  }
  std::ifstream probe(path, std::ios::binary);
  if (!probe) {
    std::fprintf(stderr, "idxcheck: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// Gathers every pair before printing the first, so a leaf chain that breaks midway gives status 1
// and nothing on stdout.
int list(const std::string& path) {
  std::vector<std::pair<std::string, int32_t>> pairs;
  std::string error;
  if (!list_index_pairs(path, &pairs, &error)) {
    std::fprintf(stderr, "idxcheck: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  for (const auto& [key, item] : pairs)
    std::printf("%s\t%ld\n", printable(key).c_str(), static_cast<long>(item));
  return 0;
}

// The description file beside the index: FILE.idx gives FILE.dat (FILE.IDX
// gives FILE.DAT).
std::string dat_beside(const std::string& idx) {
  const std::size_t dot = idx.find_last_of("./");
  if (dot == std::string::npos || idx[dot] != '.' || !ascii_iequal(idx.substr(dot), ".idx")) return "";
  return idx.substr(0, dot) + (idx[dot + 1] == 'I' ? ".DAT" : ".dat");
}

int list_files(const std::string& path) {
  const std::string dat_path = dat_beside(path);
  if (dat_path.empty()) {
    std::fprintf(stderr, "idxcheck: %s: the name does not end in .idx, so there is no .dat beside it\n",
                 path.c_str());
    return 2;
  }
  std::ifstream dat(dat_path, std::ios::binary);
  if (!dat) {
    std::fprintf(stderr, "idxcheck: cannot open %s: %s\n", dat_path.c_str(), std::strerror(errno));
    return 2;
  }
  std::vector<std::pair<std::string, int32_t>> pairs;
  std::string error;
  if (!list_index_pairs(path, &pairs, &error)) {
    std::fprintf(stderr, "idxcheck: %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  for (const auto& [key, item] : pairs) {
    unsigned char bytes[FILE_RECORD_SIZE];
    FileRecord rec{};
    dat.seekg(item);
    const bool read = item >= 0 && dat.read(reinterpret_cast<char*>(bytes), sizeof bytes) &&
                      decode_file_record(bytes, &rec);
    // The record must be the one its key was made from.
    const std::string own = read ? catalogue_key(rec.lib, rec.name) : std::string();
    if (!read || key.size() != own.size() + 1 || !ascii_iequal(key.substr(0, own.size()), own)) {
      dat.clear();
      std::fprintf(stderr, "idxcheck: %s: no record of key %s at %ld\n", dat_path.c_str(),
                   printable(key).c_str(), static_cast<long>(item));
      return 1;
    }
    std::printf("%d\t%s\n", rec.lib, printable(rec.name).c_str());
  }
  return 0;
}

int check(const std::string& path) {
  IndexCheck r = check_index(path);
  // The line is left open for the verdict added below. fill is a fraction, so 0.141 shows as
  // 14.1%.
  std::printf("%s: %ld blocks of %d bytes, depth %d, %lld pairs, %lld free blocks, fill %.1f%%",
              path.c_str(), static_cast<long>(r.blocks), r.block_size, r.depth,
              static_cast<long long>(r.pairs), static_cast<long long>(r.free_blocks),
              r.fill * 100.0);
  if (r.ok) {
    std::printf(": sound\n");
    return 0;
  }
  std::printf(": %zu fault%s\n", r.violations.size(), r.violations.size() == 1 ? "" : "s");
  for (const std::string& v : r.violations) std::printf("  %s\n", v.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  ignore_file_size_signal();
  if (argc == 2 && std::strcmp(argv[1], "-h") == 0) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  const OptionsOutcome options =
      take_standard_options(&argc, argv, {"idxcheck", USAGE}, {"--list", "--files"});
  if (options.done) return options.status;
  const bool listing = argc == 3 && std::strcmp(argv[1], "--list") == 0;
  const bool files = argc == 3 && std::strcmp(argv[1], "--files") == 0;
  if (!listing && !files && !(argc == 2 && std::strncmp(argv[1], "--", 2) != 0)) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  const std::string path = argv[argc - 1];
  if (!readable(path)) return 2;
  if (files) return list_files(path);
  return listing ? list(path) : check(path);
}
