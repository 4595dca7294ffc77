// What one side of the benchmark measures: an insert phase and a lookup
// phase over the same keys in the same order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/catalogue_keys.h"


struct PhaseResult {
  double seconds = 0;
  // Block (page) reads and writes per operation; negative when the side
  // does no counted block I/O of its own (a memory-mapped store).
  double reads_per_op = -1;
  double writes_per_op = -1;
};

struct RunResult {
  PhaseResult insert;
  PhaseResult find;
  int64_t file_bytes = 0;
  std::string error;  // empty on success; a lookup that misses is an error
};
