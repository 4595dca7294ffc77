#include "bench/btree/lmdb_side.h"

#include <lmdb.h>

#include <chrono>
#include <cstring>
#include <filesystem>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The default map of 10 MiB is too small for the whole catalogue; this is
// the one setting changed, and it changes nothing but the limit.
constexpr size_t MAP_SIZE = size_t{1} << 30;

// Closes the handle on every way out, also when mdb_env_open failed after a successful create, as
// LMDB requires. Transactions must be ended before this destructor runs.
struct Env {
  MDB_env* env = nullptr;
  ~Env() {
    if (env != nullptr) mdb_env_close(env);
  }
};

bool open_env(const std::string& dir, Env* e, std::string* error) {
  int rc = mdb_env_create(&e->env);
  if (rc == 0) rc = mdb_env_set_mapsize(e->env, MAP_SIZE);
  if (rc == 0) rc = mdb_env_open(e->env, dir.c_str(), 0, 0644);
  if (rc != 0) *error = std::string("mdb_env_open: ") + mdb_strerror(rc);
  return rc == 0;
}

// MDB_val has no const pointer, hence the cast; LMDB does not write through the key given to a put
// or get. The bytes are borrowed, not copied.
MDB_val key_of(const BenchKey& k) {
  return {k.bytes.size(), const_cast<char*>(k.bytes.data())};
}

}  // namespace

RunResult run_lmdb(const std::string& dir, const std::vector<BenchKey>& inserts,
                   const std::vector<BenchKey>& lookups) {
  RunResult r;
  std::error_code ec;
  // Entries left from an earlier run would make MDB_NOOVERWRITE fail with MDB_KEYEXIST.
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);

  Clock::time_point start = Clock::now();
  {
    Env e;
    if (!open_env(dir, &e, &r.error)) return r;
    MDB_txn* txn = nullptr;
    MDB_dbi dbi;
    int rc = mdb_txn_begin(e.env, nullptr, 0, &txn);
    if (rc == 0) rc = mdb_dbi_open(txn, nullptr, 0, &dbi);
    for (size_t i = 0; rc == 0 && i < inserts.size(); ++i) {
      MDB_val key = key_of(inserts[i]);
      int32_t item = inserts[i].item;
      MDB_val value = {sizeof item, &item};
      rc = mdb_put(txn, dbi, &key, &value, MDB_NOOVERWRITE);
    }
    if (rc == 0) {
      // A commit frees the transaction even when it fails, so abort belongs only to the other
      // branch.
      rc = mdb_txn_commit(txn);
    } else if (txn != nullptr) {
      mdb_txn_abort(txn);
    }
    if (rc != 0) {
      r.error = std::string("insert: ") + mdb_strerror(rc);
      return r;
    }
  }
  r.insert.seconds = since(start);

  start = Clock::now();
  {
    Env e;
    if (!open_env(dir, &e, &r.error)) return r;
    MDB_txn* txn = nullptr;
    MDB_dbi dbi;
    int rc = mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &txn);
    if (rc == 0) rc = mdb_dbi_open(txn, nullptr, 0, &dbi);
    for (size_t i = 0; rc == 0 && i < lookups.size(); ++i) {
      MDB_val key = key_of(lookups[i]);
      MDB_val value;
      rc = mdb_get(txn, dbi, &key, &value);
      int32_t item = 0;
      // The value points into the memory map with no promise of alignment, so it is copied out
      // rather than read through an int32_t pointer.
      if (rc == 0 && value.mv_size == sizeof item) std::memcpy(&item, value.mv_data, sizeof item);
      // A wrong item is turned into MDB_NOTFOUND, which stops the loop by the same path as a
      // missing key.
      if (rc == 0 && item != lookups[i].item) rc = MDB_NOTFOUND;
    }
    // A read-only transaction has nothing to commit; abort just releases its snapshot before Env
    // closes.
    if (txn != nullptr) mdb_txn_abort(txn);
    if (rc != 0) {
      r.error = std::string("lookup: ") + mdb_strerror(rc);
      return r;
    }
  }
  r.find.seconds = since(start);
  r.file_bytes = static_cast<int64_t>(std::filesystem::file_size(dir + "/data.mdb", ec));
  return r;
}
