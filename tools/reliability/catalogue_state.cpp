/*
 * Reads a catalogue's data file and index into one value that can be compared after a run, and
 * provides the scratch copies and line comparison that go with it. A missing or unsound index is
 * recorded in the state instead of ending the read.
 */
#include "tools/reliability/catalogue_state.h"

#include <stdlib.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "btree/check/index_check.h"

namespace fs = std::filesystem;

CatalogueState read_catalogue(const std::string& catalogue_dir, const std::string& base) {
  CatalogueState s{};
  const std::string dat = catalogue_dir + "/" + base + ".dat";
  const std::string idx = catalogue_dir + "/" + base + ".idx";
  s.dat_exists = fs::exists(dat);
  if (s.dat_exists) s.dat = read_file(dat);
  std::string error;
  s.idx_listed = list_index_pairs(idx, &s.pairs, &error);
  const IndexCheck check = check_index(idx);
  s.idx_sound = check.ok;
  // A listing error takes precedence over the checker's first violation, so problem holds one
  // message.
  if (!s.idx_listed) {
    s.problem = error;
  } else if (!check.ok) {
    s.problem = check.violations.empty() ? "index unsound" : check.violations.front();
  }
  return s;
}

bool same_catalogue(const CatalogueState& a, const CatalogueState& b) {
  // Two indexes that cannot be listed have equal, empty pairs, so both flags must be true as well.
  return a.dat_exists == b.dat_exists && a.dat == b.dat && a.idx_listed && b.idx_listed && a.idx_sound &&
         b.idx_sound && a.pairs == b.pairs;
}

std::string copy_to_scratch(const std::string& from, const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X's inside pattern itself, which then holds the new directory's path.
  if (mkdtemp(pattern.data()) == nullptr) return "";
  fs::copy(from, pattern, fs::copy_options::recursive);
  return pattern;
}

void remove_tree(const std::string& dir) {
  std::error_code ignored;
  if (!dir.empty()) fs::remove_all(dir, ignored);
}

std::vector<std::string> new_lines(const std::string& text, const std::string& reference) {
  std::set<std::string> known;
  std::istringstream ref(reference);
  for (std::string line; std::getline(ref, line);) known.insert(line);
  std::vector<std::string> out;
  std::istringstream in(text);
  // Repeated new lines are each kept, in text order.
  for (std::string line; std::getline(in, line);)
    if (known.count(line) == 0) out.push_back(line);
  return out;
}
