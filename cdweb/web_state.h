// The web catalogue's state: the configuration, every CD's current
// catalogue snapshot and search index, the callers' sessions and the order
// rate limit; and the page data the pages are made from.
//
// A worker thread keeps the snapshots and indexes current: it looks at the
// catalogue files every refresh interval, reads a catalogue again when its
// index's bytes changed (a rebuild), and builds a CD's search index when it
// is missing or was built from another catalogue. Pages never wait for it:
// they use the snapshot and the index that are current, and say so while a
// catalogue is being read or an index built.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cdrom_cfg.h"
#include "cdweb/catalogue.h"
#include "cdweb/search_index.h"

struct WebOptions {
  std::string index_dir;        // host directory of the .fts files; empty: the catalogue directory
  int page_size = 50;           // files per page of an area or of search results
  int order_burst = 5;          // orders an address may place at once ...
  int order_interval_ms = 10000;  // ... and one more each interval
  int queue_wait_ms = 3000;     // how long an order waits for a mailer to let go of request.dat
  int refresh_ms = 5000;        // how often the catalogue files are looked at
};

enum class SearchState { Waiting, Building, Ready, Failed, None };

struct CdSlot {
  std::mutex m;
  std::shared_ptr<CdCatalogue> cat;  // null until first read
  CatalogueStamp seen;               // stamp when last looked at
  SearchState search = SearchState::Waiting;
  std::string search_problem;
  std::string fts_path;
  uint64_t fts_fingerprint = 0;      // of the catalogue the current index was built from
  std::vector<sqlite3*> idle;        // open read-only connections to the current index
};

struct Session {
  std::string token;   // the form token of the session
  int64_t last = 0;    // seconds, monotonic
  std::string name;    // the name of the session's last order (UTF-8)
};

constexpr int SEARCHES_AT_ONCE = 8;

struct WebState {
  CdromConfig cfg{};
  WebOptions opt;
  std::vector<std::unique_ptr<CdSlot>> cds;

  std::mutex session_m;
  std::map<std::string, Session> sessions;

  // Searches at once: more would only share the same cores, and each one
  // holds a connection (and its page cache) to every CD's index.
  std::counting_semaphore<64> searching{SEARCHES_AT_ONCE};

  std::mutex rate_m;
  std::map<std::string, std::pair<double, double>> rate;  // address -> (tokens, time)

  std::thread worker;
  std::mutex worker_m;
  std::condition_variable worker_cv;
  bool stopping = false;
};

// Reads cdrom.cfg from the current directory (the BBS directory) and sets
// up a slot per CD. False with *error when the file cannot be read or the
// index directory cannot be made.
bool web_open(WebState* s, const WebOptions& opt, std::string* error);

// Starts the worker; web_close stops it and closes every index.
void web_start(WebState* s);
void web_close(WebState* s);

// One round of the worker's work, done in the calling thread.
void web_refresh(WebState* s);

// The current snapshot of a CD (null while it has not been read, or for a
// CD number out of range).
std::shared_ptr<CdCatalogue> cd_catalogue(WebState* s, int cd);

// ---- page data

struct CdRow {
  int cd = 0;
  std::string label, base;           // UTF-8
  bool read = false;                 // a snapshot exists
  CdState state = CdState::Missing;
  std::string problem;
  int areas = 0;
  int64_t files = 0;
  int queued = 0;
  SearchState search = SearchState::Waiting;
};
std::vector<CdRow> cd_rows(WebState* s);
CdRow cd_row(WebState* s, int cd);

struct AreaPage {
  int16_t lib = 0;
  std::string name;
  int64_t files = 0;
  int page = 0, pages = 1;          // page counted from 0
  std::vector<FileView> rows;
};
// False for an area the catalogue does not hold; a page past the end gives
// no rows.
bool area_page(const CdCatalogue& cat, int16_t lib, int page, int page_size, AreaPage* out);

struct SearchPage {
  std::string typed;
  bool no_words = false;
  std::vector<SearchHit> hits;      // this page's
  int total = 0;                    // matches counted (each CD counted up to the cap)
  bool capped = false;
  int page = 0, pages = 0;
  std::vector<std::string> notes;   // CDs not searched, and why (UTF-8)
};
constexpr int SEARCH_COUNT_CAP = 1000;
constexpr int SEARCH_MAX_PAGES = 20;
SearchPage run_search(WebState* s, const std::string& typed, int page);

enum class OrderStatus { Queued, UnknownCd, NoCatalogue, UnknownArea, UnknownFile, NotOrderable, BadUser, Busy, Failed };
struct OrderOutcome {
  OrderStatus status = OrderStatus::Failed;
  std::string message;  // for the caller, UTF-8
  std::string line;     // the request line queued (CP437)
  std::string file;     // the file as catalogued (CP437)
  int16_t lib = 0;
  int waiting = 0;      // orders waiting for the CD after this one
};
// Checks and queues an order: the CD by its number, the area and the file
// as the catalogue has them, the user's name as typed (UTF-8).
OrderOutcome place_order(WebState* s, int cd, const std::string& area, const std::string& file,
                         const std::string& user);

// ---- sessions and the rate limit

// The session of a cookie value, or a new one when it names none; *sid
// gets its id, and the result is the session's form token.
std::string session_for(WebState* s, const std::string& cookie, std::string* sid, bool* created);
// True when the token is the session's (compared in constant time).
bool session_token_ok(WebState* s, const std::string& sid, const std::string& token);
void session_set_name(WebState* s, const std::string& sid, const std::string& name);
std::string session_name(WebState* s, const std::string& sid);

// Takes one order from the address's allowance; false, with the seconds to
// wait, when it has none left.
bool rate_allow(WebState* s, const std::string& address, int* retry_seconds);

bool equal_constant_time(const std::string& a, const std::string& b);
