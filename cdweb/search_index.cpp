#include "cdweb/search_index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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

// The text is fetched before its length, since fetching may convert the value and change the byte
// count. An SQL NULL gives an empty string.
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

namespace {

sqlite3* open_read_only(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  exec(db, "PRAGMA cache_size=-128", nullptr);
  return db;
}

}  // namespace

SearchConn* open_search_index(const std::string& path) {
  sqlite3* db = open_read_only(path);
  if (db == nullptr) return nullptr;
  auto* conn = new SearchConn;
  conn->db = db;
  if (sqlite3_prepare_v3(db, "SELECT rowid, bm25(files, 4.0, 1.0, 1.0) FROM files WHERE files MATCH ?1", -1,
                         SQLITE_PREPARE_PERSISTENT, &conn->rank, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v3(db, "SELECT lib, name, description, size, time, raw_name, area_name FROM files WHERE rowid = ?1", -1,
                         SQLITE_PREPARE_PERSISTENT, &conn->plain, nullptr) != SQLITE_OK) {
    close_search_index(conn);
    return nullptr;
  }
  return conn;
}

void close_search_index(SearchConn* conn) {
  if (conn == nullptr) return;
  sqlite3_finalize(conn->rank);
  sqlite3_finalize(conn->plain);
  sqlite3_close(conn->db);
  delete conn;
}

uint64_t search_index_fingerprint(const std::string& path, bool* members) {
  if (members != nullptr) *members = false;
  sqlite3* db = open_read_only(path);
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
  // Rows go in by ascending record position (the rowid), so the content
  // and size tables are appended to in order rather than filled at random.
  bool insert_failed = false;
  if (ok && !read_files_in_order(cat, [&](const FileView& f) {
        const std::string name = cp437_to_utf8(f.rec.name, sizeof f.rec.name);
        const std::string desc = cp437_to_utf8(f.description);
        const std::string held = members ? members(f) : std::string();
        sqlite3_bind_int64(ins, 1, f.offset);
        sqlite3_bind_text(ins, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
        sqlite3_bind_text(ins, 3, desc.c_str(), static_cast<int>(desc.size()), SQLITE_STATIC);
        sqlite3_bind_text(ins, 4, held.c_str(), static_cast<int>(held.size()), SQLITE_STATIC);
        sqlite3_bind_int(ins, 5, f.rec.lib);
        sqlite3_bind_int64(ins, 6, f.rec.size);
        sqlite3_bind_int64(ins, 7, f.rec.time);
        sqlite3_bind_blob(ins, 8, f.rec.name, static_cast<int>(strnlen(f.rec.name, sizeof f.rec.name)),
                          SQLITE_STATIC);
        const AreaFiles* area = find_area(cat, f.rec.lib);
        const std::string& area_name = area != nullptr ? area->name : std::string();
        sqlite3_bind_text(ins, 9, area_name.c_str(), static_cast<int>(area_name.size()), SQLITE_STATIC);
        const bool stepped = sqlite3_step(ins) == SQLITE_DONE;
        if (!stepped) {
          *error = sqlite3_errmsg(db);
          insert_failed = true;
        }
        sqlite3_reset(ins);
        return stepped;
      })) {
    if (!insert_failed) *error = "description file changed while it was read";
    ok = false;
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

// Words separated by a blank must all match in FTS5. Typing foo-bar* gives "foo" "bar"*: the
// hyphen merely ends a word, and the star goes outside the quotes, where it means a prefix.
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

// Stops the statements of a connection once the clock passes a deadline,
// until it goes.
class Deadline {
 public:
  Deadline(sqlite3* db, double at) : db_(db), at_(at) { sqlite3_progress_handler(db_, 1000, past, &at_); }
  ~Deadline() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  bool passed() const { return monotonic_seconds() > at_; }

 private:
  static int past(void* at) { return monotonic_seconds() > *static_cast<double*>(at) ? 1 : 0; }
  sqlite3* db_;
  double at_;
};

bool better(const SearchHit& a, const SearchHit& b) {
  return a.rank != b.rank ? a.rank < b.rank : a.offset < b.offset;
}

std::string blob_text(sqlite3_stmt* st, int i) {
  const void* b = sqlite3_column_blob(st, i);
  return b != nullptr ? std::string(static_cast<const char*>(b), static_cast<std::size_t>(sqlite3_column_bytes(st, i)))
                      : std::string();
}

// The start of a description when its words could not be marked: its first
// 20 words, as a snippet of that length would show.
std::string description_start(const std::string& text) {
  std::size_t at = 0;
  for (int words = 0; at < text.size() && words < 20; ++words) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\r' || text[at] == '\n')) ++at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\r' && text[at] != '\n') ++at;
  }
  std::string start = text.substr(0, at);
  const bool more = text.find_first_not_of(" \r\n", at) != std::string::npos;
  start.erase(start.find_last_not_of(" \r\n") + 1);
  if (more) start += "\xE2\x80\xA6";
  return start;
}

}  // namespace

SearchRun rank_one(SearchConn* conn, int cd, const std::string& fts_query, int limit, int count_cap, double deadline,
                   std::vector<SearchHit>* hits, int* matches, double* start) {
  *matches = 0;
  *start = 0;
  const Deadline stop(conn->db, deadline);
  if (stop.passed()) return SearchRun::Stopped;
  const double began = monotonic_seconds();
  sqlite3_stmt* st = conn->rank;
  sqlite3_bind_text(st, 1, fts_query.c_str(), static_cast<int>(fts_query.size()), SQLITE_STATIC);
  // The best `limit` so far, the worst of them on top of the heap.
  std::vector<SearchHit> best;
  best.reserve(static_cast<std::size_t>(std::max(0, limit)));
  int seen = 0;
  int rc = sqlite3_step(st);
  *start = monotonic_seconds() - began;
  for (; rc == SQLITE_ROW; rc = sqlite3_step(st)) {
    if (seen < count_cap) ++seen;
    SearchHit h;
    h.cd = cd;
    h.offset = static_cast<uint32_t>(sqlite3_column_int64(st, 0));
    h.rank = sqlite3_column_double(st, 1);
    if (static_cast<int>(best.size()) < limit) {
      best.push_back(h);
      std::push_heap(best.begin(), best.end(), better);
    } else if (limit > 0 && better(h, best.front())) {
      std::pop_heap(best.begin(), best.end(), better);
      best.back() = h;
      std::push_heap(best.begin(), best.end(), better);
    }
  }
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  std::sort_heap(best.begin(), best.end(), better);
  hits->insert(hits->end(), best.begin(), best.end());
  *matches = seen;
  if (rc == SQLITE_DONE) return SearchRun::Done;
  return rc == SQLITE_INTERRUPT ? SearchRun::Stopped : SearchRun::Failed;
}

bool dress_hits(SearchConn* conn, const std::string& fts_query, double deadline, const std::vector<SearchHit*>& hits) {
  if (hits.empty()) return true;
  uint32_t lo = hits[0]->offset, hi = lo;
  std::string wanted;
  for (const SearchHit* h : hits) {
    lo = std::min(lo, h->offset);
    hi = std::max(hi, h->offset);
    if (!wanted.empty()) wanted += ',';
    wanted += std::to_string(h->offset);
  }
  std::vector<bool> dressed(hits.size(), false);
  {
    const Deadline stop(conn->db, deadline);
    // The rowid bounds reach the index; the list, behind the unary plus,
    // is only a filter, so the marks are made for the wanted rows alone.
    const std::string sql =
        "SELECT rowid, lib, highlight(files,0,char(1),char(2)), snippet(files,1,char(1),char(2),'\xE2\x80\xA6',20),"
        " size, time, raw_name, snippet(files,2,char(1),char(2),'\xE2\x80\xA6',8), area_name"
        " FROM files WHERE files MATCH ?1 AND rowid BETWEEN ?2 AND ?3 AND +rowid IN (" +
        wanted + ")";
    sqlite3_stmt* st = nullptr;
    if (!stop.passed() && sqlite3_prepare_v2(conn->db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, fts_query.c_str(), static_cast<int>(fts_query.size()), SQLITE_STATIC);
      sqlite3_bind_int64(st, 2, lo);
      sqlite3_bind_int64(st, 3, hi);
      while (sqlite3_step(st) == SQLITE_ROW) {
        const uint32_t offset = static_cast<uint32_t>(sqlite3_column_int64(st, 0));
        for (std::size_t k = 0; k < hits.size(); ++k) {
          if (hits[k]->offset != offset || dressed[k]) continue;
          SearchHit* h = hits[k];
          h->lib = static_cast<int16_t>(sqlite3_column_int(st, 1));
          h->name = column_text(st, 2);
          h->snippet = column_text(st, 3);
          h->size = sqlite3_column_int64(st, 4);
          h->time = sqlite3_column_int64(st, 5);
          h->name_plain = blob_text(st, 6);
          h->members = column_text(st, 7);
          h->area_name = column_text(st, 8);
          dressed[k] = true;
        }
      }
    }
    sqlite3_finalize(st);
  }
  // Those the time did not allow: by rowid, which costs a lookup each.
  bool ok = true;
  sqlite3_stmt* st = conn->plain;
  for (std::size_t k = 0; k < hits.size(); ++k) {
    if (dressed[k]) continue;
    SearchHit* h = hits[k];
    sqlite3_bind_int64(st, 1, h->offset);
    if (sqlite3_step(st) == SQLITE_ROW) {
      h->lib = static_cast<int16_t>(sqlite3_column_int(st, 0));
      h->name = column_text(st, 1);
      h->snippet = description_start(column_text(st, 2));
      h->size = sqlite3_column_int64(st, 3);
      h->time = sqlite3_column_int64(st, 4);
      h->name_plain = blob_text(st, 5);
      h->area_name = column_text(st, 6);
    } else {
      ok = false;
    }
    sqlite3_reset(st);
  }
  return ok;
}
