// A CD's catalogue as the tests compare it: the .dat bytes, the pairs of the
// index in leaf-chain order and the index checker's verdict.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/scratch_dir.h"

struct CatalogueState {
  bool dat_exists;
  std::string dat;
  bool idx_listed;  // the leaf chain could be listed
  std::vector<std::pair<std::string, int32_t>> pairs;
  bool idx_sound;   // the checker found no violation
  std::string problem;  // the first thing wrong with the index, if any
};

// Reads <catalogue_dir>/<base>.dat and .idx (host paths).
CatalogueState read_catalogue(const std::string& catalogue_dir, const std::string& base);

// Same .dat bytes, same pairs, and both indexes sound.
bool same_catalogue(const CatalogueState& a, const CatalogueState& b);

// Copies a directory tree (the sample BBS) into a new scratch directory and
// returns its path; remove_tree removes it.
std::string copy_to_scratch(const std::string& from, const std::string& prefix);
void remove_tree(const std::string& dir);

// The lines of text (split at '\n') that do not occur in reference.
std::vector<std::string> new_lines(const std::string& text, const std::string& reference);
