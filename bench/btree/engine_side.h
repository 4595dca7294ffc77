// The index engine's side of the benchmark.
#pragma once

#include <string>
#include <vector>

#include "bench/btree/bench_run.h"

// Inserts the keys (duplicates not allowed) into a new index at path with a
// pool of `buffers` buffers of 512 bytes and 512-byte blocks, closes it,
// then reopens it and looks every key of `lookups` up. Block reads and
// writes are the DOS layer's read and write calls.
RunResult run_engine(const std::string& path, int buffers, const std::vector<BenchKey>& inserts,
                     const std::vector<BenchKey>& lookups);

// The same in a child process that has turned the DOS layer's mapping off
// (as DOS_MAP=off does): every block transfer is then a pread or pwrite.
RunResult run_engine_unmapped(const std::string& path, int buffers,
                              const std::vector<BenchKey>& inserts,
                              const std::vector<BenchKey>& lookups);
