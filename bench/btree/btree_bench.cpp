// btree_bench: inserts and then looks up catalogue-like keys with the index
// engine, SQLite and LMDB in one run, in random and in sorted order, and
// prints one table of rates, ratios, file sizes and block I/O per operation.
//
//   btree_bench [--keys N | --sizes N,N,...] [--repeat R] [--large-pool BUFFERS]
//               [--dir DIR] [--csv FILE]
//
// Each measurement is the median of R rounds (default 5) in which every side
// runs once. With --sizes (counts may end in k or M: 10k,50k,200k,1M) the
// whole run is made for each count, and a last table shows the cost of one
// operation and the engine's block transfers per operation against the
// count; --csv writes those figures for bench/plot_growth.py. Files are made in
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

#include "testsupport/catalogue_keys.h"
#include "bench/btree/engine_side.h"
#include "bench/btree/lmdb_side.h"
#include "bench/btree/sqlite_side.h"
#include "btree/check/index_check.h"

namespace {

// Turns the options into a list of key counts, times five sides on each count and prints what the
// medians show. main calls run_size once per count; it gives every side the same keys in random
// and in sorted order, over several rounds, and leaves one Row per side. Rows are indexed by side,
// then by order, and phase 0 or 1 picks insert or find, a scheme the tables and the CSV writer
// share. main keeps the rows of each count, in the order of the sizes, for the growth table and
// the CSV. A failing side stops further counts.
struct Options {
  std::vector<int> sizes{200000};
  int repeat = 5;
  int large_pool = 30000;
  std::string dir;
  std::string csv;
};

// "10k,50k,200k,1M" or plain numbers.
bool parse_sizes(const std::string& list, std::vector<int>* sizes) {
  sizes->clear();
  std::size_t at = 0;
  // The bound is <= so that the piece after a last comma is looked at too: "10k," ends in an empty
  // item and is refused, as is an empty list.
  while (at <= list.size()) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(at, comma - at);
    long mult = 1;
    if (!item.empty() && (item.back() == 'k' || item.back() == 'K')) mult = 1000;
    if (!item.empty() && item.back() == 'M') mult = 1000000;
    // "50k" becomes "50" times 1000. A bare "k" becomes empty and fails the next test, which also
    // turns away signs and spaces.
    if (mult != 1) item.pop_back();
    if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos) return false;
    const long n = std::atol(item.c_str()) * mult;
    // The upper limit keeps the product within int for the cast below.
    if (n <= 0 || n > 100000000) return false;
    sizes->push_back(static_cast<int>(n));
    at = comma + 1;
  }
  return !sizes->empty();
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return false;
    std::string v = argv[++i];
    if (a == "--keys") {
      o->sizes = {std::atoi(v.c_str())};
    } else if (a == "--sizes") {
      if (!parse_sizes(v, &o->sizes)) return false;
    } else if (a == "--csv") {
      o->csv = v;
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
  // atoi gives 0 for text that does not begin with a number, and this loop refuses it.
  for (int n : o->sizes)
    if (n <= 0) return false;
  return o->repeat > 0 && o->large_pool >= 4 && o->large_pool <= 32767;
}

enum Side {
  kEngineSmall,
  kEngineSmallUnmapped,
  kEngineLarge,
  kSqliteSmall,
  kSqliteMapped,
  kSqliteDefault,
  kLmdb,
  kSides
};

struct Row {
  std::string label;
  RunResult result[2];  // by order: random, sorted
};

// Takes a copy because it sorts. The vector must not be empty. Five values give the third
// smallest; an even number gives the upper of the two middle ones, so four also give the third.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median time of each phase over runs; counts and sizes are the same in
// every run, so the last run's are kept.
RunResult summarise(const std::vector<RunResult>& runs) {
  std::vector<double> ins, find;
  for (const RunResult& r : runs) {
    // One failed round makes the whole result a failure: that run goes back with its error text
    // and no median is taken.
    if (!r.error.empty()) return r;
    ins.push_back(r.insert.seconds);
    find.push_back(r.find.seconds);
  }
  // The two medians are taken apart, so insert and find times may come from different rounds.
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

// Above 1 means that the first side is the faster: 0.5 s against the other's 1.5 s gives "3.00".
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
      // Skips the colon and the blank after it; the line still ends in a newline, which the erase
      // below takes off.
      if (colon != nullptr) name = colon + 2;
      name.erase(name.find_last_not_of("\n ") + 1);
      break;
    }
  }
  std::fclose(f);
  return name;
}

const char* const ORDER_NAME[2] = {"random", "sorted"};

// Every side over n keys, in both orders; false when a side failed (reported
// on standard error).
bool run_size(const Options& o, int n, Row rows[kSides], std::vector<std::string>* checks) {
  const std::vector<BenchKey> random_keys = make_catalogue_keys(n, 20261222);
  std::vector<BenchKey> random_lookups = random_keys;
  std::shuffle(random_lookups.begin(), random_lookups.end(), std::mt19937(7));
  const std::vector<BenchKey> sorted = sorted_keys(random_keys, default_compare);
  const std::vector<BenchKey>* inserts[2] = {&random_keys, &sorted};
  const std::vector<BenchKey>* lookups[2] = {&random_lookups, &sorted};

  const std::string idx = o.dir + "/bench.idx";
  rows[kEngineSmall].label = "engine, 5 x 512 B buffers";
  rows[kEngineSmallUnmapped].label = "engine, 5 x 512 B buffers, DOS_MAP=off";
  rows[kEngineLarge].label = "engine, " + std::to_string(o.large_pool) + " x 512 B buffers";
  rows[kSqliteSmall].label = sqlite_small_setup().label;
  rows[kSqliteMapped].label = sqlite_mmap_setup().label;
  rows[kSqliteDefault].label = sqlite_default_setup().label;
  rows[kLmdb].label = "LMDB defaults";
  for (int ord = 0; ord < 2; ++ord) {
    const auto& ins = *inserts[ord];
    const auto& look = *lookups[ord];
    const std::function<RunResult()> side[kSides] = {
        [&] { return run_engine(idx, 5, ins, look); },
        [&] { return run_engine_unmapped(idx, 5, ins, look); },
        [&] { return run_engine(idx, o.large_pool, ins, look); },
        [&] { return run_sqlite(o.dir + "/small.db", sqlite_small_setup(), ins, look); },
        [&] { return run_sqlite(o.dir + "/mapped.db", sqlite_mmap_setup(), ins, look); },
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
          char line[200];
          std::snprintf(line, sizeof line, "%d keys, %s, %s: index %s, depth %d, fill %.1f%%", n,
                        rows[s].label.c_str(), ORDER_NAME[ord], c.ok ? "sound" : "FAULTY", c.depth,
                        c.fill * 100.0);
          checks->push_back(line);
        }
      }
    }
    for (int s = 0; s < kSides; ++s) rows[s].result[ord] = summarise(runs[s]);
  }
  int failures = 0;
  for (int s = 0; s < kSides; ++s)
    for (int ord = 0; ord < 2; ++ord)
      if (!rows[s].result[ord].error.empty()) {
        std::fprintf(stderr, "%d keys, %s, %s: %s\n", n, rows[s].label.c_str(), ORDER_NAME[ord],
                     rows[s].result[ord].error.c_str());
        ++failures;
      }
  return failures == 0;
}

double phase_seconds(const Row& row, int ord, int phase) {
  return phase == 0 ? row.result[ord].insert.seconds : row.result[ord].find.seconds;
}

const PhaseResult& phase_of(const Row& row, int ord, int phase) {
  return phase == 0 ? row.result[ord].insert : row.result[ord].find;
}

void print_size_table(int n, const Row rows[kSides]) {
  std::printf("| side | order | phase | ops/s | x SQLite 512/5 | x SQLite 512/5 mapped |"
              " x SQLite defaults | x LMDB | file KiB | reads/op | writes/op |\n");
  std::printf("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (int ord = 0; ord < 2; ++ord) {
    for (int phase = 0; phase < 2; ++phase) {
      for (int s = 0; s < kSides; ++s) {
        const Row& row = rows[s];
        const PhaseResult& ph = phase_of(row, ord, phase);
        const double secs = ph.seconds;
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %lld | %s | %s |\n",
                    row.label.c_str(), ORDER_NAME[ord], phase == 0 ? "insert" : "find",
                    rate(n, secs).c_str(),
                    ratio(secs, phase_seconds(rows[kSqliteSmall], ord, phase)).c_str(),
                    ratio(secs, phase_seconds(rows[kSqliteMapped], ord, phase)).c_str(),
                    ratio(secs, phase_seconds(rows[kSqliteDefault], ord, phase)).c_str(),
                    ratio(secs, phase_seconds(rows[kLmdb], ord, phase)).c_str(),
                    static_cast<long long>(row.result[ord].file_bytes / 1024),
                    per_op(ph.reads_per_op).c_str(), per_op(ph.writes_per_op).c_str());
      }
    }
  }
}

// Millions are tried first, because 1000000 also divides by 1000 and would come out as "1000k".
// 1500000 is not a whole number of millions and gives "1500k".
std::string size_name(int n) {
  if (n % 1000000 == 0) return std::to_string(n / 1000000) + "M";
  if (n % 1000 == 0) return std::to_string(n / 1000) + "k";
  return std::to_string(n);
}

// Cost per operation and block transfers per operation against the count.
void print_growth(const std::vector<int>& sizes, const std::vector<std::vector<Row>>& all) {
  std::printf("Cost per operation in ns (block reads + writes per operation):\n\n| side | order | phase |");
  for (int n : sizes) std::printf(" %s |", size_name(n).c_str());
  std::printf("\n|---|---|---|");
  for (std::size_t i = 0; i < sizes.size(); ++i) std::printf("---:|");
  std::printf("\n");
  for (int ord = 0; ord < 2; ++ord)
    for (int phase = 0; phase < 2; ++phase)
      for (int s = 0; s < kSides; ++s) {
        std::printf("| %s | %s | %s |", all[0][s].label.c_str(), ORDER_NAME[ord],
                    phase == 0 ? "insert" : "find");
        for (std::size_t i = 0; i < sizes.size(); ++i) {
          const PhaseResult& ph = phase_of(all[i][s], ord, phase);
          std::printf(" %.0f", ph.seconds * 1e9 / sizes[i]);
          if (ph.reads_per_op >= 0) std::printf(" (%.2f)", ph.reads_per_op + ph.writes_per_op);
          std::printf(" |");
        }
        std::printf("\n");
      }
}

bool write_csv(const std::string& path, const std::vector<int>& sizes,
               const std::vector<std::vector<Row>>& all) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f, "keys,side,order,phase,ns_per_op,reads_per_op,writes_per_op\n");
  for (std::size_t i = 0; i < sizes.size(); ++i)
    for (int s = 0; s < kSides; ++s)
      for (int ord = 0; ord < 2; ++ord)
        for (int phase = 0; phase < 2; ++phase) {
          const PhaseResult& ph = phase_of(all[i][s], ord, phase);
          std::fprintf(f, "%d,\"%s\",%s,%s,%.1f,%.3f,%.3f\n", sizes[i], all[i][s].label.c_str(),
                       ORDER_NAME[ord], phase == 0 ? "insert" : "find",
                       ph.seconds * 1e9 / sizes[i], ph.reads_per_op, ph.writes_per_op);
        }
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: btree_bench [--keys N | --sizes N,N,...] [--repeat R]"
                 " [--large-pool BUFFERS] [--dir DIR] [--csv FILE]\n");
    return 2;
  }
  bool own_dir = o.dir.empty();
  if (own_dir)
    o.dir = (std::filesystem::temp_directory_path() /
             ("btree_bench_" + std::to_string(::getpid())))
                .string();
  std::filesystem::create_directories(o.dir);

  std::printf("%s; SQLite %s; %s; median of %d rounds\n", cpu_name().c_str(), sqlite3_libversion(),
              MDB_VERSION_STRING, o.repeat);
  std::vector<std::vector<Row>> all;
  std::vector<std::string> checks;
  bool ok = true;
  for (int n : o.sizes) {
    std::vector<Row> rows(kSides);
    if (!run_size(o, n, rows.data(), &checks)) {
      ok = false;
      break;
    }
    double key_bytes = 0;
    for (const BenchKey& k : make_catalogue_keys(n, 20261222)) key_bytes += static_cast<double>(k.bytes.size());
    std::printf("\n%d catalogue keys (%.1f bytes on average, NUL counted)\n\n", n, key_bytes / n);
    print_size_table(n, rows.data());
    std::fflush(stdout);
    all.push_back(std::move(rows));
  }
  if (own_dir) std::filesystem::remove_all(o.dir);
  if (!ok) return 1;
  if (o.sizes.size() > 1) {
    std::printf("\n");
    print_growth(o.sizes, all);
  }
  std::printf("\n");
  for (const std::string& c : checks) std::printf("%s\n", c.c_str());
  if (!o.csv.empty() && !write_csv(o.csv, o.sizes, all)) {
    std::fprintf(stderr, "cannot write %s\n", o.csv.c_str());
    return 1;
  }
  return 0;
}
