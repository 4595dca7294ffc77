// SQLite's side of the benchmark: the same keys in a table keyed by the same
// text, compared without regard to letter case as the index compares them.
#pragma once

#include <string>
#include <vector>

#include "bench/btree/bench_run.h"

struct SqliteSetup {
  const char* label;
  // Pragmas run on every connection before the work; empty: SQLite's
  // defaults.
  std::vector<std::string> pragmas;
  // Through the file layer that lets SQLite map the file (with the pragma
  // mmap_size), rather than the one that makes every page a read call.
  bool mapped = false;
};

// The setup matching the engine's pool: 512-byte pages, 5 pages of cache, no
// journal, no syncs.
SqliteSetup sqlite_small_setup();
// The same, with the whole file mapped (PRAGMA mmap_size, 1 GiB), as the
// engine's DOS layer maps the index: pages are read in place from the
// mapping, not copied by a read call.
SqliteSetup sqlite_mmap_setup();
// SQLite as installed: every pragma at its default.
SqliteSetup sqlite_default_setup();

// Inserts every key in one transaction into a new database at path, then
// reopens it and looks every key of `lookups` up in one read transaction.
// Page reads and writes are counted by a pass-through file layer (the
// journal's included).
RunResult run_sqlite(const std::string& path, const SqliteSetup& setup,
                     const std::vector<BenchKey>& inserts, const std::vector<BenchKey>& lookups);
