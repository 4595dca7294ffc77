// LMDB's side of the benchmark: the same keys, LMDB as installed.
#pragma once

#include <string>
#include <vector>

#include "bench/btree/bench_run.h"

// Inserts every key (no overwrite) in one write transaction into a new
// environment in the directory dir, then reopens it and looks every key of
// `lookups` up in one read transaction. LMDB maps its file into memory, so
// it has no block reads or writes of its own to count.
RunResult run_lmdb(const std::string& dir, const std::vector<BenchKey>& inserts,
                   const std::vector<BenchKey>& lookups);
