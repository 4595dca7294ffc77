// Made-up catalogue contents for the load test and the benchmark: unique
// 8.3 file names and descriptions of words drawn from a made-up vocabulary
// (syllables joined), some words far more common than others.
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cdweb/tests/web_fixture.h"

inline std::vector<std::string> made_up_vocabulary(std::size_t words, uint32_t seed) {
  static const char* SYL[] = {"ka", "lo", "mi", "ne", "po", "ru", "sa", "ti", "vo", "ze", "bra", "dek",
                              "fin", "gor", "hul", "jas", "mor", "nix", "pel", "quo", "rin", "sul", "tam", "vex"};
  std::mt19937 rng(seed);
  std::set<std::string> seen;
  std::vector<std::string> out;
  while (out.size() < words) {
    std::string w;
    const int n = 2 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) w += SYL[rng() % 24];
    if (seen.insert(w).second) out.push_back(w);
  }
  return out;
}

// count files in `areas` areas (numbered from 1), names unique per CD.
inline std::vector<FixtureFile> made_up_files(std::size_t count, int areas, const std::vector<std::string>& vocab,
                                              uint32_t seed) {
  std::mt19937 rng(seed);
  // A word's chance falls with its rank: the square of a uniform number
  // picks low ranks far more often.
  auto word = [&] {
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return vocab[static_cast<std::size_t>(u * u * static_cast<double>(vocab.size())) % vocab.size()];
  };
  std::vector<FixtureFile> files;
  files.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    FixtureFile f;
    f.lib = static_cast<int16_t>(1 + i % static_cast<std::size_t>(areas));
    char name[32];
    std::snprintf(name, sizeof name, "F%07zu.ZIP", i);
    f.name = name;
    const int lines = 1 + static_cast<int>(rng() % 3);
    for (int l = 0; l < lines; ++l) {
      if (l > 0) f.description += "\r\n";
      const int n = 5 + static_cast<int>(rng() % 6);
      for (int k = 0; k < n; ++k) {
        if (k > 0) f.description += ' ';
        f.description += word();
      }
    }
    f.size = static_cast<int32_t>(rng() % 5000000);
    files.push_back(std::move(f));
  }
  return files;
}
