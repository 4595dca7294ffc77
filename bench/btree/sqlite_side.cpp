#include "bench/btree/sqlite_side.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Pass-through file layers over the default one that count reads and
// writes, the counterpart of the engine's DOS call counts. "counting" offers
// neither shared memory nor mapping, so every page passes through a counted
// read or write; "counting-mmap" passes both through as well and counts each
// page fetched from the mapping as a read (the engine's DOS calls count a
// block copied from its mapping as a read too).
long g_reads = 0, g_writes = 0;
sqlite3_vfs* g_real_vfs = nullptr;
sqlite3_vfs g_counting_vfs;
sqlite3_vfs g_counting_mmap_vfs;

// SQLite allocates szOsFile bytes and handles them as a sqlite3_file, so base must stay the first
// member for the casts to hold.
struct CountingFile {
  sqlite3_file base;
  sqlite3_file* real;  // follows this struct in the same allocation
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<CountingFile*>(f)->real; }

int c_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int c_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
  ++g_reads;
  return real_of(f)->pMethods->xRead(real_of(f), buf, n, at);
}
int c_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
  ++g_writes;
  return real_of(f)->pMethods->xWrite(real_of(f), buf, n, at);
}
int c_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return real_of(f)->pMethods->xTruncate(real_of(f), size);
}
int c_sync(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
int c_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real_of(f)->pMethods->xFileSize(real_of(f), size);
}
int c_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int c_unlock(sqlite3_file* f, int level) {
  return real_of(f)->pMethods->xUnlock(real_of(f), level);
}
int c_check_reserved(sqlite3_file* f, int* out) {
  return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int c_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int c_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int c_device(sqlite3_file* f) {
  return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}
int c_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
}
int c_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void c_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int c_shm_unmap(sqlite3_file* f, int delete_flag) {
  return real_of(f)->pMethods->xShmUnmap(real_of(f), delete_flag);
}
int c_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  const int rc = real_of(f)->pMethods->xFetch(real_of(f), at, n, out);
  if (rc == SQLITE_OK && *out != nullptr) ++g_reads;
  return rc;
}
int c_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), at, p);
}

// Version 1 methods: no shared memory (no WAL) and no memory mapping, so
// every page passes through the counted reads and writes.
const sqlite3_io_methods COUNTING_METHODS = {
    1,       c_close,   c_read,       c_write,     c_truncate,       c_sync,
    c_file_size, c_lock, c_unlock,    c_check_reserved, c_file_control, c_sector_size,
    c_device,
    nullptr, nullptr,   nullptr,      nullptr,     // shared memory
    nullptr, nullptr};                              // memory mapping

// Version 3 methods: everything passed through, so that the file can be
// mapped (PRAGMA mmap_size).
const sqlite3_io_methods COUNTING_MMAP_METHODS = {
    3,       c_close,   c_read,       c_write,     c_truncate,       c_sync,
    c_file_size, c_lock, c_unlock,    c_check_reserved, c_file_control, c_sector_size,
    c_device,
    c_shm_map, c_shm_lock, c_shm_barrier, c_shm_unmap,
    c_fetch, c_unfetch};

int open_with(const sqlite3_io_methods* methods, const char* name, sqlite3_file* f, int flags,
              int* out_flags) {
  CountingFile* cf = reinterpret_cast<CountingFile*>(f);
  cf->real = reinterpret_cast<sqlite3_file*>(cf + 1);
  int rc = g_real_vfs->xOpen(g_real_vfs, name, cf->real, flags, out_flags);
  cf->base.pMethods = cf->real->pMethods != nullptr ? methods : nullptr;
  return rc;
}
int c_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  return open_with(&COUNTING_METHODS, name, f, flags, out_flags);
}
int c_open_mmap(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  return open_with(&COUNTING_MMAP_METHODS, name, f, flags, out_flags);
}
int c_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return g_real_vfs->xDelete(g_real_vfs, name, sync_dir);
}
int c_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real_vfs->xAccess(g_real_vfs, name, flags, out);
}
int c_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_real_vfs->xFullPathname(g_real_vfs, name, n, out);
}
int c_randomness(sqlite3_vfs*, int n, char* out) {
  return g_real_vfs->xRandomness(g_real_vfs, n, out);
}
int c_sleep(sqlite3_vfs*, int us) { return g_real_vfs->xSleep(g_real_vfs, us); }
int c_current_time(sqlite3_vfs*, double* out) {
  return g_real_vfs->xCurrentTime(g_real_vfs, out);
}
int c_last_error(sqlite3_vfs*, int n, char* out) {
  return g_real_vfs->xGetLastError(g_real_vfs, n, out);
}

void register_counting_vfs() {
  if (g_real_vfs != nullptr) return;
  g_real_vfs = sqlite3_vfs_find(nullptr);
  std::memset(&g_counting_vfs, 0, sizeof g_counting_vfs);
  g_counting_vfs.iVersion = 1;
  g_counting_vfs.szOsFile = static_cast<int>(sizeof(CountingFile)) + g_real_vfs->szOsFile;
  g_counting_vfs.mxPathname = g_real_vfs->mxPathname;
  g_counting_vfs.zName = "counting";
  g_counting_vfs.xOpen = c_open;
  g_counting_vfs.xDelete = c_delete;
  g_counting_vfs.xAccess = c_access;
  g_counting_vfs.xFullPathname = c_full_pathname;
  g_counting_vfs.xRandomness = c_randomness;
  g_counting_vfs.xSleep = c_sleep;
  g_counting_vfs.xCurrentTime = c_current_time;
  g_counting_vfs.xGetLastError = c_last_error;
  sqlite3_vfs_register(&g_counting_vfs, 0);
  g_counting_mmap_vfs = g_counting_vfs;
  g_counting_mmap_vfs.zName = "counting-mmap";
  g_counting_mmap_vfs.xOpen = c_open_mmap;
  sqlite3_vfs_register(&g_counting_mmap_vfs, 0);
}

// sqlite3_close accepts null, so an unopened Db is harmless. It refuses to close while a prepared
// statement remains, which is why statements are finalized before every return.
struct Db {
  sqlite3* db = nullptr;
  ~Db() { sqlite3_close(db); }
};

// The error text is allocated by SQLite and must go back through sqlite3_free, which also accepts
// null.
bool exec(sqlite3* db, const std::string& sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = sql + ": " + (message != nullptr ? message : "failed");
  sqlite3_free(message);
  return false;
}

bool open_db(const std::string& path, const SqliteSetup& setup, Db* d, std::string* error) {
  if (sqlite3_open_v2(path.c_str(), &d->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      setup.mapped ? "counting-mmap" : "counting") != SQLITE_OK) {
    *error = "cannot open " + path;
    return false;
  }
  for (const std::string& p : setup.pragmas)
    if (!exec(d->db, "PRAGMA " + p, error)) return false;
  return true;
}

// The key as text: the catalogue key without its terminating NUL.
int text_length(const BenchKey& k) { return static_cast<int>(k.bytes.size()) - 1; }

}  // namespace

SqliteSetup sqlite_small_setup() {
  // page_size comes first because it only shapes a database that has no content yet. A positive
  // cache_size counts pages; a negative one would mean KiB.
  return {"SQLite 512 B pages, 5 cached",
          {"page_size = 512", "cache_size = 5", "journal_mode = OFF", "synchronous = OFF"}};
}

SqliteSetup sqlite_mmap_setup() {
  SqliteSetup s = sqlite_small_setup();
  s.label = "SQLite 512 B pages, 5 cached, mapped";
  s.pragmas.push_back("mmap_size = 1073741824");
  s.mapped = true;
  return s;
}

SqliteSetup sqlite_default_setup() { return {"SQLite defaults", {}}; }

RunResult run_sqlite(const std::string& path, const SqliteSetup& setup,
                     const std::vector<BenchKey>& inserts, const std::vector<BenchKey>& lookups) {
  register_counting_vfs();
  RunResult r;
  std::error_code ec;
  std::filesystem::remove(path, ec);
  // A leftover journal would belong to the database just removed.
  std::filesystem::remove(path + "-journal", ec);

  g_reads = g_writes = 0;
  Clock::time_point start = Clock::now();
  {
    Db d;
    if (!open_db(path, setup, &d, &r.error)) return r;
    // WITHOUT ROWID keeps the rows in the primary key's own tree, so an insert updates one tree
    // instead of a table and a separate index.
    if (!exec(d.db, "CREATE TABLE catalog (key TEXT PRIMARY KEY COLLATE NOCASE, item INTEGER)"
                    " WITHOUT ROWID", &r.error) ||
        !exec(d.db, "BEGIN", &r.error))
      return r;
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d.db, "INSERT INTO catalog VALUES (?, ?)", -1, &insert, nullptr);
    for (const BenchKey& k : inserts) {
      // SQLITE_STATIC means SQLite keeps the pointer without copying; the caller's vector outlives
      // the statement, so the text stays valid.
      sqlite3_bind_text(insert, 1, k.bytes.data(), text_length(k), SQLITE_STATIC);
      sqlite3_bind_int(insert, 2, k.item);
      if (sqlite3_step(insert) != SQLITE_DONE) {
        // The message is copied before finalize, while it still describes the failed step.
        r.error = std::string("insert: ") + sqlite3_errmsg(d.db);
        sqlite3_finalize(insert);
        return r;
      }
      // A statement must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (!exec(d.db, "COMMIT", &r.error)) return r;
  }
  r.insert.seconds = since(start);
  // Opening the database, creating the table and committing are included in the count. For
  // example, 1,500 writes over 1,000 keys give 1.5 per insert.
  r.insert.reads_per_op = static_cast<double>(g_reads) / inserts.size();
  r.insert.writes_per_op = static_cast<double>(g_writes) / inserts.size();

  g_reads = g_writes = 0;
  start = Clock::now();
  {
    Db d;
    // One surrounding transaction holds the read lock across all lookups; otherwise each SELECT
    // would take and release it by itself.
    if (!open_db(path, setup, &d, &r.error) || !exec(d.db, "BEGIN", &r.error)) return r;
    sqlite3_stmt* find = nullptr;
    sqlite3_prepare_v2(d.db, "SELECT item FROM catalog WHERE key = ?", -1, &find, nullptr);
    for (const BenchKey& k : lookups) {
      sqlite3_bind_text(find, 1, k.bytes.data(), text_length(k), SQLITE_STATIC);
      // The column is read only once a row is known to be there. The key is unique, so one step is
      // enough, and the reset below ends the query.
      if (sqlite3_step(find) != SQLITE_ROW || sqlite3_column_int(find, 0) != k.item) {
        r.error = "lookup of a stored key failed";
        sqlite3_finalize(find);
        return r;
      }
      sqlite3_reset(find);
    }
    sqlite3_finalize(find);
    if (!exec(d.db, "COMMIT", &r.error)) return r;
  }
  r.find.seconds = since(start);
  r.find.reads_per_op = static_cast<double>(g_reads) / lookups.size();
  r.find.writes_per_op = static_cast<double>(g_writes) / lookups.size();
  r.file_bytes = static_cast<int64_t>(std::filesystem::file_size(path, ec));
  return r;
}
