#include "testsupport/catalogue_keys.h"

#include <algorithm>
#include <random>
#include <set>
#include <string>

std::vector<BenchKey> make_catalogue_keys(int n, uint32_t seed) {
  static const char NAME_CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";
  static const char* const EXTENSIONS[] = {"ZIP", "EXE", "TXT", "ARJ", "LZH", "GIF", "DOC",
                                            "COM", "ZOO", "PAK", "C",   "PAS", "BAS", ""};
  std::mt19937 rng(seed);
  std::set<std::string> seen;
  std::vector<BenchKey> keys;
  keys.reserve(n);
  while (static_cast<int>(keys.size()) < n) {
    char area[3];
    area[0] = static_cast<char>('0' + rng() % 10);
    area[1] = static_cast<char>('0' + rng() % 10);
    area[2] = 0;
    std::string name;
    const int length = 3 + static_cast<int>(rng() % 6);
    for (int i = 0; i < length; ++i) name += NAME_CHARS[rng() % (sizeof NAME_CHARS - 1)];
    const char* ext = EXTENSIONS[rng() % (sizeof EXTENSIONS / sizeof EXTENSIONS[0])];
    if (*ext != 0) name += std::string(".") + ext;
    std::string key = std::string(area) + name;
    if (!seen.insert(key).second) continue;
    key.push_back('\0');
    keys.push_back({key, static_cast<int32_t>(keys.size()) * 112});
  }
  return keys;
}

std::vector<BenchKey> sorted_keys(std::vector<BenchKey> keys, KeyCompare compare) {
  std::sort(keys.begin(), keys.end(), [compare](const BenchKey& a, const BenchKey& b) {
    return compare(reinterpret_cast<const unsigned char*>(a.bytes.data()),
                           static_cast<int16_t>(a.bytes.size()),
                           reinterpret_cast<const unsigned char*>(b.bytes.data()),
                           static_cast<int16_t>(b.bytes.size())) < 0;
  });
  return keys;
}
