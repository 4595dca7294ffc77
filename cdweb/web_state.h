// The web catalogue's state: the configuration, every CD's current
// catalogue snapshot and search index, the counts of the request queue; and
// the page data the pages are made from.
//
// A worker thread keeps these current: every refresh interval it reads
// cdrom.cfg again when the file changed (a CD added, removed or renamed is
// shown from then on), reads a catalogue again when its files were replaced
// or its index's bytes changed (a rebuild), builds a CD's search index when
// it is missing, was built from another catalogue or by another version of
// cdweb, and counts the queue when request.dat changed. Pages never wait for
// it: they use the configuration, snapshots and indexes that are current,
// and say so while a catalogue is being read or an index built.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cdrom_cfg.h"
#include "cdweb/catalogue.h"
#include "cdweb/queue_stamp.h"
#include "cdweb/search_fanout.h"
#include "cdweb/search_index.h"

constexpr int SEARCH_THREADS = 4;

struct WebOptions {
  std::string index_dir;          // host directory of the .fts files; empty: the catalogue directory
  int page_size = 50;             // files per page of an area or of search results
  int order_burst = 5;            // orders an address may place at once ...
  int order_interval_ms = 10000;  // ... and one more each interval
  int queue_wait_ms = 3000;       // how long an order waits for a mailer to let go of request.dat
  int refresh_ms = 5000;          // how often cdrom.cfg, the catalogues and the queue are looked at
  int search_budget_ms = 150;     // the time one search may take over all CDs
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
  bool fts_members = false;          // the current index holds the names inside archives
  std::vector<SearchConn*> idle;     // open read-only connections to the current index
  ~CdSlot();
};

// One reading of cdrom.cfg with a slot for each of its CDs. Never changed
// once made: a changed cdrom.cfg makes a new one, keeping the slots of the
// CDs it still names.
struct WebConfig {
  CdromConfig cfg{};
  std::vector<std::shared_ptr<CdSlot>> cds;
  int64_t cfg_size = -1, cfg_mtime_ns = -1, cfg_inode = -1;
};

struct WebState {
  WebOptions opt;
  std::string index_dir;

  std::mutex config_m;
  std::shared_ptr<const WebConfig> config;

  std::mutex counts_m;
  QueueStamp counts_stamp;
  std::shared_ptr<const WebConfig> counts_config;
  std::vector<int64_t> counts;
  bool counting = false;

  // The CDs of a search run on at most this many threads at once over all
  // searches: as many as there are search workers, so a search alone has
  // them all and many searches together take no more cores than before.
  SearchFanout fanout{SEARCH_THREADS};

  std::thread worker;
  std::mutex worker_m;
  std::condition_variable worker_cv;
  bool stopping = false;
};

// Reads cdrom.cfg from the current directory (the BBS directory) and sets
// up a slot per CD. False with *error when the file cannot be read or the
// index directory cannot be made.
bool web_open(WebState* s, const WebOptions& opt, std::string* error);

// Starts the worker; web_close stops it.
void web_start(WebState* s);
void web_close(WebState* s);

// One round of the worker's work, done in the calling thread.
void web_refresh(WebState* s);

// The current configuration.
std::shared_ptr<const WebConfig> web_config(WebState* s);
int web_cd_count(WebState* s);
CdromEntry web_cd_entry(WebState* s, int cd);

// The current snapshot of a CD (null while it has not been read, or for a
// CD number out of range).
std::shared_ptr<CdCatalogue> cd_catalogue(WebState* s, int cd);

// Lines queued for each CD of the current configuration, counted again
// when request.dat changed since the last count. While another thread is
// counting, the last counts (a large queue takes a while to count).
std::vector<int64_t> queued_counts(WebState* s);

// ---- page data

struct CdRow {
  int cd = 0;
  std::string label, base;           // UTF-8
  bool read = false;                 // a snapshot exists
  CdState state = CdState::Missing;
  std::string problem;
  int areas = 0;
  int64_t files = 0;
  int64_t queued = 0;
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
// False for an area the catalogue does not hold or a page past its last.
bool area_page(const CdCatalogue& cat, int16_t lib, int page, int page_size, AreaPage* out);

struct SearchPage {
  std::string typed;
  bool no_words = false;
  std::vector<SearchHit> hits;      // this page's
  int total = 0;                    // matches counted (each CD counted up to the cap)
  bool capped = false;
  bool stopped = false;             // the time budget ran out: results may be missing
  int page = 0, pages = 0;
  std::vector<std::string> base_names;  // of the CDs, by number (UTF-8)
  std::vector<std::string> notes;   // CDs not searched, and why (UTF-8)
  std::string members_note;         // the CDs searched without the names inside their archives, or empty
};
constexpr int SEARCH_COUNT_CAP = 1000;
constexpr int SEARCH_MAX_PAGES = 20;
// False for a page past the last page of results (unless the search was
// stopped by its budget, when there may be more than it found).
bool run_search(WebState* s, const std::string& typed, int page, SearchPage* out);
