// Catalogue-like keys for the benchmark: distinct, deterministic, in random
// order or in the index's key order.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/btree/bench_run.h"

// n distinct keys "%02d" area + DOS 8.3 file name + NUL, shuffled by seed.
// Names use A-Z, 0-9 and '-' only, so byte order and the index's
// letter-folding order agree (every side sees the same sorted order).
std::vector<BenchKey> make_catalog_keys(int n, uint32_t seed);

// The keys sorted by the index's default compare.
std::vector<BenchKey> sorted_keys(std::vector<BenchKey> keys);
