// btree_bench: inserts and then looks up catalogue-like keys with the index
// engine, SQLite and LMDB in one run, in random and in sorted order, and
// prints one table of rates, ratios, file sizes and block I/O per operation.
//
//   btree_bench [--keys N] [--repeat R] [--large-pool BUFFERS] [--dir DIR]
//
// Each measurement is the median of R rounds (default 5) in which every side
// runs once. Files are made in
// DIR (default: a new directory under the system's temporary directory),
// which is removed at the end when the program made it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <lmdb.h>
#include <sqlite3.h>
#include <unistd.h>

#include "bench/btree/catalog_keys.h"
#include "bench/btree/engine_side.h"
#include "bench/btree/lmdb_side.h"
#include "bench/btree/sqlite_side.h"
#include "btree/check/index_check.h"

namespace {

struct Options {
  int keys = 200000;
  int repeat = 5;
  int large_pool = 30000;
  std::string dir;
};

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return false;
    std::string v = argv[++i];
    if (a == "--keys") {
      o->keys = std::atoi(v.c_str());
    } else if (a == "--repeat") {
      o->repeat = std::atoi(v.c_str());
    } else if (a == "--large-pool") {
      o->large_pool = std::atoi(v.c_str());
    } else if (a == "--dir") {
      o->dir = v;
    } else {
      return false;
    }
  }
  return o->keys > 0 && o->repeat > 0 && o->large_pool >= 4 && o->large_pool <= 32767;
}

enum Side { kEngineSmall, kEngineLarge, kSqliteSmall, kSqliteDefault, kLmdb, kSides };

struct Row {
  std::string label;
  RunResult result[2];  // by order: random, sorted
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median time of each phase over runs; counts and sizes are the same in
// every run, so the last run's are kept.
RunResult summarise(const std::vector<RunResult>& runs) {
  std::vector<double> ins, find;
  for (const RunResult& r : runs) {
    if (!r.error.empty()) return r;
    ins.push_back(r.insert.seconds);
    find.push_back(r.find.seconds);
  }
  RunResult out = runs.back();
  out.insert.seconds = median(ins);
  out.find.seconds = median(find);
  return out;
}

std::string rate(double ops, double seconds) {
  char s[32];
  std::snprintf(s, sizeof s, "%.0f", ops / seconds);
  return s;
}

std::string ratio(double seconds, double other_seconds) {
  char s[32];
  std::snprintf(s, sizeof s, "%.2f", other_seconds / seconds);
  return s;
}

std::string per_op(double v) {
  if (v < 0) return "-";
  char s[32];
  std::snprintf(s, sizeof s, "%.2f", v);
  return s;
}

std::string cpu_name() {
  FILE* f = std::fopen("/proc/cpuinfo", "r");
  if (f == nullptr) return "unknown CPU";
  char line[256];
  std::string name = "unknown CPU";
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "model name", 10) == 0) {
      const char* colon = std::strchr(line, ':');
      if (colon != nullptr) name = colon + 2;
      name.erase(name.find_last_not_of("\n ") + 1);
      break;
    }
  }
  std::fclose(f);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: btree_bench [--keys N] [--repeat R] [--large-pool BUFFERS] [--dir DIR]\n");
    return 2;
  }
  bool own_dir = o.dir.empty();
  if (own_dir)
    o.dir = (std::filesystem::temp_directory_path() /
             ("btree_bench_" + std::to_string(::getpid())))
                .string();
  std::filesystem::create_directories(o.dir);

  const std::vector<BenchKey> random_keys = make_catalog_keys(o.keys, 20261222);
  std::vector<BenchKey> random_lookups = random_keys;
  std::shuffle(random_lookups.begin(), random_lookups.end(), std::mt19937(7));
  const std::vector<BenchKey> sorted = sorted_keys(random_keys);
  const std::vector<BenchKey>* inserts[2] = {&random_keys, &sorted};
  const std::vector<BenchKey>* lookups[2] = {&random_lookups, &sorted};
  const char* order_name[2] = {"random", "sorted"};

  double key_bytes = 0;
  for (const BenchKey& k : random_keys) key_bytes += static_cast<double>(k.bytes.size());

  const std::string idx = o.dir + "/bench.idx";
  Row rows[kSides];
  rows[kEngineSmall].label = "engine, 5 x 512 B buffers";
  rows[kEngineLarge].label = "engine, " + std::to_string(o.large_pool) + " x 512 B buffers";
  rows[kSqliteSmall].label = sqlite_small_setup().label;
  rows[kSqliteDefault].label = sqlite_default_setup().label;
  rows[kLmdb].label = "LMDB defaults";
  std::vector<std::string> checks;
  for (int ord = 0; ord < 2; ++ord) {
    const auto& ins = *inserts[ord];
    const auto& look = *lookups[ord];
    const std::function<RunResult()> side[kSides] = {
        [&] { return run_engine(idx, 5, ins, look); },
        [&] { return run_engine(idx, o.large_pool, ins, look); },
        [&] { return run_sqlite(o.dir + "/small.db", sqlite_small_setup(), ins, look); },
        [&] { return run_sqlite(o.dir + "/default.db", sqlite_default_setup(), ins, look); },
        [&] { return run_lmdb(o.dir + "/lmdb", ins, look); },
    };
    // The sides take turns in every round, so that a change in the
    // machine's load falls on all of them alike.
    std::vector<RunResult> runs[kSides];
    for (int round = 0; round < o.repeat; ++round) {
      for (int s = 0; s < kSides; ++s) {
        runs[s].push_back(side[s]());
        if ((s == kEngineSmall || s == kEngineLarge) && round == 0 &&
            runs[s].back().error.empty()) {
          IndexCheck c = check_index(idx);
          char line[160];
          std::snprintf(line, sizeof line, "%s, %s: index %s, depth %d, fill %.1f%%",
                        rows[s].label.c_str(), order_name[ord], c.ok ? "sound" : "FAULTY",
                        c.depth, c.fill * 100.0);
          checks.push_back(line);
        }
      }
    }
    for (int s = 0; s < kSides; ++s) rows[s].result[ord] = summarise(runs[s]);
  }
  if (own_dir) std::filesystem::remove_all(o.dir);

  int failures = 0;
  for (const Row& row : rows)
    for (int ord = 0; ord < 2; ++ord)
      if (!row.result[ord].error.empty()) {
        std::fprintf(stderr, "%s, %s: %s\n", row.label.c_str(), order_name[ord],
                     row.result[ord].error.c_str());
        ++failures;
      }
  if (failures != 0) return 1;

  std::printf("%d catalogue keys (%.1f bytes on average, NUL counted), median of %d rounds\n",
              o.keys, key_bytes / o.keys, o.repeat);
  std::printf("%s; SQLite %s; %s\n\n", cpu_name().c_str(), sqlite3_libversion(),
              MDB_VERSION_STRING);
  std::printf("| side | order | phase | ops/s | x SQLite 512/5 | x SQLite defaults | x LMDB |"
              " file KiB | reads/op | writes/op |\n");
  std::printf("|---|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
  for (int ord = 0; ord < 2; ++ord) {
    for (int phase = 0; phase < 2; ++phase) {
      for (const Row& row : rows) {
        const RunResult& r = row.result[ord];
        const PhaseResult& ph = phase == 0 ? r.insert : r.find;
        auto secs = [&](Side s) {
          return phase == 0 ? rows[s].result[ord].insert.seconds
                            : rows[s].result[ord].find.seconds;
        };
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %lld | %s | %s |\n", row.label.c_str(),
                    order_name[ord], phase == 0 ? "insert" : "find",
                    rate(o.keys, ph.seconds).c_str(), ratio(ph.seconds, secs(kSqliteSmall)).c_str(),
                    ratio(ph.seconds, secs(kSqliteDefault)).c_str(),
                    ratio(ph.seconds, secs(kLmdb)).c_str(),
                    static_cast<long long>(r.file_bytes / 1024), per_op(ph.reads_per_op).c_str(),
                    per_op(ph.writes_per_op).c_str());
      }
    }
  }
  std::printf("\n");
  for (const std::string& c : checks) std::printf("%s\n", c.c_str());
  return 0;
}
