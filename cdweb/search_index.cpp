#include "cdweb/search_index.h"

#include <cstdio>

#include "cdweb/cp437.h"
#include "cdweb/monotonic.h"

namespace {

bool exec(sqlite3* db, const char* sql, std::string* error) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  if (error != nullptr) *error = msg != nullptr ? msg : "sqlite error";
  sqlite3_free(msg);
  return false;
}

std::string column_text(sqlite3_stmt* st, int i) {
  const unsigned char* t = sqlite3_column_text(st, i);
  return t != nullptr ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(st, i)))
                      : std::string();
}

bool word_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
}

}  // namespace

void search_setup() { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); }

sqlite3* open_search_index(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  exec(db, "PRAGMA cache_size=-128", nullptr);
  return db;
}

uint64_t search_index_fingerprint(const std::string& path, bool* members) {
  if (members != nullptr) *members = false;
  sqlite3* db = open_search_index(path);
  if (db == nullptr) return 0;
  uint64_t fp = 0;
  std::string schema;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT key, value FROM meta", -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      const std::string key = column_text(st, 0);
      if (key == "fingerprint") fp = std::strtoull(column_text(st, 1).c_str(), nullptr, 16);
      if (key == "schema") schema = column_text(st, 1);
      if (key == "members" && members != nullptr) *members = column_text(st, 1) == "1";
    }
  }
  sqlite3_finalize(st);
  if (schema != std::to_string(SEARCH_SCHEMA)) fp = 0;
  sqlite3_close(db);
  return fp;
}

bool build_search_index(const CdCatalogue& cat, const std::string& path, std::string* error,
                        const MemberNames& members) {
  const std::string tmp = path + ".new";
  std::remove(tmp.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    *error = "cannot create " + tmp;
    sqlite3_close(db);
    return false;
  }
  bool ok = exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-4096;", error) &&
            exec(db,
                 "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);"
                 // The porter stemmer over unicode61 lets a word find its
                 // other forms: sort finds "Sorts", "sorted", "sorting".
                 "CREATE VIRTUAL TABLE files USING fts5(name, description, members, lib UNINDEXED, size UNINDEXED,"
                 " time UNINDEXED, raw_name UNINDEXED, area_name UNINDEXED,"
                 " tokenize='porter unicode61 remove_diacritics 2');"
                 "BEGIN;",
                 error);
  sqlite3_stmt* ins = nullptr;
  if (ok && sqlite3_prepare_v2(db,
                               "INSERT INTO files(rowid, name, description, members, lib, size, time, raw_name, area_name)"
                               " VALUES(?,?,?,?,?,?,?,?,?)",
                               -1, &ins, nullptr) != SQLITE_OK) {
    *error = sqlite3_errmsg(db);
    ok = false;
  }
  for (const AreaFiles& area : cat.areas) {
    for (uint32_t offset : area.offsets) {
      if (!ok) break;
      FileView f;
      if (!read_file_at(cat, offset, &f)) {
        *error = "description file changed while it was read";
        ok = false;
        break;
      }
      const std::string name = cp437_to_utf8(f.rec.name, sizeof f.rec.name);
      const std::string desc = cp437_to_utf8(f.description);
      const std::string held = members ? members(f) : std::string();
      sqlite3_bind_int64(ins, 1, offset);
      sqlite3_bind_text(ins, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, desc.c_str(), static_cast<int>(desc.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 4, held.c_str(), static_cast<int>(held.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 5, f.rec.lib);
      sqlite3_bind_int64(ins, 6, f.rec.size);
      sqlite3_bind_int64(ins, 7, f.rec.time);
      sqlite3_bind_blob(ins, 8, f.rec.name, static_cast<int>(std::char_traits<char>::length(f.rec.name)),
                        SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 9, area.name.c_str(), static_cast<int>(area.name.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(ins) != SQLITE_DONE) {
        *error = sqlite3_errmsg(db);
        ok = false;
      }
      sqlite3_reset(ins);
    }
  }
  sqlite3_finalize(ins);
  char fp[32];
  std::snprintf(fp, sizeof fp, "%016llx", static_cast<unsigned long long>(cat.fingerprint));
  ok = ok &&
       exec(db, ("INSERT INTO meta VALUES('fingerprint','" + std::string(fp) + "'), ('schema','" +
                 std::to_string(SEARCH_SCHEMA) + "'), ('members','" + (members ? "1" : "0") + "'); COMMIT;").c_str(),
            error) &&
       exec(db, "INSERT INTO files(files) VALUES('optimize')", error);
  if (sqlite3_close(db) != SQLITE_OK && ok) {
    *error = "closing " + tmp + " failed";
    ok = false;
  }
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
    *error = "cannot rename " + tmp;
    ok = false;
  }
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

std::string search_query(const std::string& typed) {
  std::string query;
  int words = 0;
  std::size_t i = 0;
  while (i < typed.size() && words < 8) {
    while (i < typed.size() && !word_byte(static_cast<unsigned char>(typed[i]))) ++i;
    const std::size_t start = i;
    while (i < typed.size() && word_byte(static_cast<unsigned char>(typed[i]))) ++i;
    if (i == start) break;
    std::string word = typed.substr(start, i - start);
    if (word.size() > 40) word.resize(40);
    if (!query.empty()) query += ' ';
    query += '"' + word + '"';
    if (i < typed.size() && typed[i] == '*') query += '*';
    ++words;
  }
  return query;
}

namespace {

int past_deadline(void* deadline) { return monotonic_seconds() > *static_cast<double*>(deadline) ? 1 : 0; }

SearchRun run_outcome(int rc) {
  return rc == SQLITE_INTERRUPT ? SearchRun::Stopped : SearchRun::Failed;
}

}  // namespace

SearchRun search_one(sqlite3* db, int cd, const std::string& fts_query, int limit, int count_cap, double deadline,
                     std::vector<SearchHit>* hits, int* matches) {
  sqlite3_progress_handler(db, 1000, past_deadline, &deadline);
  struct Clear {
    sqlite3* db;
    ~Clear() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
  } clear{db};
  const std::size_t before = hits->size();
  *matches = 0;
  if (monotonic_seconds() > deadline) return SearchRun::Stopped;
  sqlite3_stmt* st = nullptr;
  const char* sql =
      "SELECT rowid, lib, highlight(files,0,char(1),char(2)), snippet(files,1,char(1),char(2),'\xE2\x80\xA6',20),"
      " size, time, raw_name, bm25(files, 4.0, 1.0, 1.0) AS r, snippet(files,2,char(1),char(2),'\xE2\x80\xA6',8),"
      " area_name FROM files WHERE files MATCH ?1 ORDER BY r LIMIT ?2";
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return SearchRun::Failed;
  sqlite3_bind_text(st, 1, fts_query.c_str(), static_cast<int>(fts_query.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(st, 2, limit);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    SearchHit h;
    h.cd = cd;
    h.offset = static_cast<uint32_t>(sqlite3_column_int64(st, 0));
    h.lib = static_cast<int16_t>(sqlite3_column_int(st, 1));
    h.name = column_text(st, 2);
    h.snippet = column_text(st, 3);
    h.size = sqlite3_column_int64(st, 4);
    h.time = sqlite3_column_int64(st, 5);
    h.name_plain = std::string(static_cast<const char*>(sqlite3_column_blob(st, 6)) != nullptr
                                   ? static_cast<const char*>(sqlite3_column_blob(st, 6))
                                   : "",
                               static_cast<std::size_t>(sqlite3_column_bytes(st, 6)));
    h.rank = sqlite3_column_double(st, 7);
    h.members = column_text(st, 8);
    h.area_name = column_text(st, 9);
    hits->push_back(std::move(h));
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) {
    *matches = static_cast<int>(hits->size() - before);
    return run_outcome(rc);
  }
  st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM (SELECT 1 FROM files WHERE files MATCH ?1 LIMIT ?2)", -1, &st,
                         nullptr) != SQLITE_OK)
    return SearchRun::Failed;
  sqlite3_bind_text(st, 1, fts_query.c_str(), static_cast<int>(fts_query.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(st, 2, count_cap);
  rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) *matches = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  if (rc == SQLITE_ROW) return SearchRun::Done;
  *matches = static_cast<int>(hits->size() - before);
  return run_outcome(rc);
}
