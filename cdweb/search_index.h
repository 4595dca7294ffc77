// The search index of one CD: an SQLite FTS5 database kept beside the
// catalogue, BASE.fts in the index directory, holding every orderable file's
// name and description (UTF-8) with its area (number and name), size and
// date, and for an archive the names of its members when the disc was in its
// drive as the index was built (the index records whether it was). Words are
// matched in their forms: FTS5's porter stemmer over the unicode61
// tokenizer, so that sort finds "Sorts".
//
// The database records the fingerprint of the catalogue it was built from
// and the version of its layout (SEARCH_SCHEMA); one whose fingerprint
// differs from the catalogue's, or that was laid out by another version, is
// rebuilt. A build
// writes BASE.fts.new and renames it over BASE.fts in one step, so readers
// always see a whole index, the old one until the new one is complete.
// Searches open the database read-only.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cdweb/catalogue.h"

// The layout of the index's tables; raised whenever a column or the
// tokenizer changes.
constexpr int SEARCH_SCHEMA = 4;  // 4: the porter stemmer, area names and archive members together

// The fingerprint an index file was built from; 0 when there is no
// readable index there, or one of another layout. *members (when not null)
// tells whether the index holds the names inside archives.
uint64_t search_index_fingerprint(const std::string& path, bool* members = nullptr);

// The names of an archive's members, one a line (UTF-8), or empty.
using MemberNames = std::function<std::string(const FileView&)>;

// Builds the index of a sound catalogue at path, with each file's member
// names from members when it is set (the disc is in). False with *error on
// failure; the old index, if any, stays.
bool build_search_index(const CdCatalogue& cat, const std::string& path, std::string* error,
                        const MemberNames& members = nullptr);

// The words of a search as an FTS5 query: runs of letters and digits (any
// non-ASCII character counts as a letter), at most 8 words of at most 40
// bytes, each quoted; a '*' right after a word makes it a prefix. Nothing
// typed reaches the query's syntax. Empty when there is no word.
std::string search_query(const std::string& typed);

struct SearchHit {
  int cd = 0;
  double rank = 0;          // bm25: lower is better
  uint32_t offset = 0;      // record position in the .dat (the index's rowid)
  int16_t lib = 0;
  std::string area_name;    // from the area list, UTF-8; may be empty
  std::string name;         // UTF-8 with marks (01h opens, 02h closes)
  std::string name_plain;   // the catalogued name, CP437
  std::string snippet;      // part of the description with marks
  std::string members;      // the members' names around a match, with marks; no mark when none matched
  int64_t size = 0;
  int64_t time = 0;
};

enum class SearchRun { Done, Stopped, Failed };

// An index opened read-only for searching, with a small page cache and its
// statements prepared once for all the searches it serves.
struct SearchConn {
  sqlite3* db = nullptr;
  sqlite3_stmt* rank = nullptr;   // rowid and bm25 of every match
  sqlite3_stmt* plain = nullptr;  // one row's columns by rowid
};

// Null when the index cannot be opened.
SearchConn* open_search_index(const std::string& path);
void close_search_index(SearchConn* conn);

// Ranks every match of an FTS5 query on one CD's index: appends the best
// `limit` (by rank, then record position), with only cd, rank and offset
// set, best first; *matches is the number of matches, up to count_cap.
// Nothing but the rank is worked out for a match: marking the words is left
// to dress_hits, for the few shown. Stops when the monotonic clock passes
// deadline (seconds), with the best of the matches seen by then (a query of
// many short prefixes can otherwise take seconds). *start is the time the
// query took to give its first match, or to end without one: SQLite cannot
// stop a query while it starts, and marking the hits starts it again.
SearchRun rank_one(SearchConn* conn, int cd, const std::string& fts_query, int limit, int count_cap, double deadline,
                   std::vector<SearchHit>* hits, int* matches, double* start);

// Fills in the rest of ranked hits of this index (name, snippet and the
// archive's member names with the matched words marked, area, size, date),
// in one pass over the query's matches between the first and the last of
// them. A hit not marked by
// deadline (a query of many prefixes takes long just to start; with a
// deadline already past none is tried) gets its name and the start of its
// description unmarked. False when the index cannot be read.
bool dress_hits(SearchConn* conn, const std::string& fts_query, double deadline, const std::vector<SearchHit*>& hits);

// Sets SQLite up for many threads searching at once: memory accounting,
// which takes one global lock on every allocation, is turned off. Call once,
// before any other SQLite call.
void search_setup();
