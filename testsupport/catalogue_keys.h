// Catalogue-like keys for the engine's benchmark and for the byte-for-byte
// check of its index files (tools/indexbytes): distinct, deterministic, in
// random order or in the index's key order. Both must build from the very
// same keys, so the maker has this one home. Standard library only: the
// index's order is given by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A catalogue key as the builder makes it: area number in two digits, the
// file name, the terminating NUL counted in the length.
struct BenchKey {
  std::string bytes;  // includes the NUL
  int32_t item;       // position of the file's record in the description file
};

// The order of two keys, as the index compares them (default_compare).
using KeyCompare = int16_t (*)(const unsigned char* key1, int16_t len1, const unsigned char* key2, int16_t len2);

// n distinct keys "%02d" area + DOS 8.3 file name + NUL, shuffled by seed.
// Names use A-Z, 0-9 and '-' only, so byte order and the index's
// letter-folding order agree (every side sees the same sorted order).
std::vector<BenchKey> make_catalogue_keys(int n, uint32_t seed);

// The keys sorted by compare.
std::vector<BenchKey> sorted_keys(std::vector<BenchKey> keys, KeyCompare compare);
