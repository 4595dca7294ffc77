#include "cdweb/web_state.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "catalog/request_append.h"
#include "cdweb/cp437.h"
#include "cdweb/dos_lock.h"
#include "cdweb/queue_view.h"
#include "platform/dos/dos_path.h"

namespace {

double now_seconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void sleep_ms(int ms) {
  struct timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

void print_warning(const char* text) { std::fprintf(stderr, "cdweb: %s", text); }

const CfgReader WEB_CFG_READER = {'\n', print_warning, nullptr};

// The index file's name: the base name, with anything but letters, digits,
// '-' and '_' replaced, so a configured name can never leave the directory.
std::string index_file_name(const char* base) {
  std::string name;
  for (const char* p = base; *p != '\0'; ++p) {
    const char c = *p;
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    name.push_back(plain ? c : '_');
  }
  return (name.empty() ? "_" : name) + ".fts";
}

void close_idle(CdSlot* slot) {
  for (sqlite3* db : slot->idle) sqlite3_close(db);
  slot->idle.clear();
}

void refresh_cd(WebState* s, int cd) {
  CdSlot* slot = s->cds[static_cast<std::size_t>(cd)].get();
  const CatalogueStamp now = catalogue_stamp(s->cfg, cd);
  std::shared_ptr<CdCatalogue> cat;
  CatalogueStamp seen;
  {
    std::lock_guard<std::mutex> hold(slot->m);
    cat = slot->cat;
    seen = slot->seen;
  }
  bool reread = cat == nullptr;
  if (cat != nullptr && !(now == seen)) {
    // The files changed. A rebuild changes the index's bytes; a mailer's
    // pass only rewrites records in place and the same control block.
    std::string idx, dat, dir;
    reread = cat->state != CdState::Sound || !catalogue_host_paths(s->cfg, cd, &idx, &dat, &dir) ||
             catalogue_fingerprint(idx, now.dat_size) != cat->fingerprint;
    std::lock_guard<std::mutex> hold(slot->m);
    slot->seen = now;
  }
  if (reread) {
    std::shared_ptr<CdCatalogue> fresh = load_catalogue(s->cfg, cd);
    std::lock_guard<std::mutex> hold(slot->m);
    slot->cat = fresh;
    slot->seen = fresh->stamp;
  }
  std::shared_ptr<CdCatalogue> current;
  std::string path;
  {
    std::lock_guard<std::mutex> hold(slot->m);
    current = slot->cat;
    path = slot->fts_path;
    if (current->state != CdState::Sound) {
      slot->search = SearchState::None;
      return;
    }
    if (slot->fts_fingerprint == current->fingerprint && slot->search == SearchState::Ready) return;
  }
  if (search_index_fingerprint(path) == current->fingerprint) {
    std::lock_guard<std::mutex> hold(slot->m);
    close_idle(slot);
    slot->fts_fingerprint = current->fingerprint;
    slot->search = SearchState::Ready;
    return;
  }
  {
    std::lock_guard<std::mutex> hold(slot->m);
    slot->search = SearchState::Building;
  }
  std::string error;
  const bool built = build_search_index(*current, path, &error);
  std::lock_guard<std::mutex> hold(slot->m);
  close_idle(slot);
  if (built) {
    slot->fts_fingerprint = current->fingerprint;
    slot->search = SearchState::Ready;
  } else {
    slot->search = SearchState::Failed;
    slot->search_problem = error;
    std::fprintf(stderr, "cdweb: search index of %s: %s\n", s->cfg.entries[cd].base_name, error.c_str());
  }
}

std::string random_hex() {
  static std::mutex m;
  static std::random_device dev;
  std::lock_guard<std::mutex> hold(m);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    unsigned v = dev();
    for (int k = 0; k < 8; ++k, v >>= 4) out.push_back(HEX[v & 15]);
  }
  return out;
}

bool strict_area(const std::string& text, int16_t* lib) {
  std::size_t i = text.size() > 1 && text[0] == '-' ? 1 : 0;
  if (text.empty() || text.size() > 6) return false;
  for (std::size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  if (i == text.size()) return false;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v < -32768 || v > 32767) return false;
  *lib = static_cast<int16_t>(v);
  return true;
}

std::string trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

}  // namespace

std::mutex& dos_lock() {
  static std::mutex m;
  return m;
}

bool web_open(WebState* s, const WebOptions& opt, std::string* error) {
  s->opt = opt;
  bool read;
  {
    std::lock_guard<std::mutex> hold(dos_lock());
    read = read_cdrom_cfg("cdrom.cfg", &s->cfg, WEB_CFG_READER);
  }
  if (!read) {
    *error = "Cannot open cdrom.cfg";
    return false;
  }
  std::string dir = opt.index_dir;
  if (dir.empty()) {
    std::lock_guard<std::mutex> hold(dos_lock());
    if (!dos_host_path(s->cfg.catalogue_dir[0] != '\0' ? s->cfg.catalogue_dir : ".", &dir)) {
      *error = std::string("the catalogue directory '") + s->cfg.catalogue_dir + "' names no place";
      return false;
    }
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 && ::mkdir(dir.c_str(), 0777) != 0) {
    *error = "cannot make the index directory " + dir;
    return false;
  }
  for (int i = 0; i < std::max<int>(0, s->cfg.cd_count); ++i) {
    auto slot = std::make_unique<CdSlot>();
    slot->fts_path = dir + "/" + index_file_name(s->cfg.entries[i].base_name);
    s->cds.push_back(std::move(slot));
  }
  return true;
}

void web_refresh(WebState* s) {
  for (std::size_t i = 0; i < s->cds.size(); ++i) refresh_cd(s, static_cast<int>(i));
}

void web_start(WebState* s) {
  s->worker = std::thread([s] {
    std::unique_lock<std::mutex> hold(s->worker_m);
    while (!s->stopping) {
      hold.unlock();
      web_refresh(s);
      hold.lock();
      s->worker_cv.wait_for(hold, std::chrono::milliseconds(s->opt.refresh_ms), [s] { return s->stopping; });
    }
  });
}

void web_close(WebState* s) {
  {
    std::lock_guard<std::mutex> hold(s->worker_m);
    s->stopping = true;
  }
  s->worker_cv.notify_all();
  if (s->worker.joinable()) s->worker.join();
  for (auto& slot : s->cds) {
    std::lock_guard<std::mutex> hold(slot->m);
    close_idle(slot.get());
  }
}

std::shared_ptr<CdCatalogue> cd_catalogue(WebState* s, int cd) {
  if (cd < 0 || static_cast<std::size_t>(cd) >= s->cds.size()) return nullptr;
  CdSlot* slot = s->cds[static_cast<std::size_t>(cd)].get();
  std::lock_guard<std::mutex> hold(slot->m);
  return slot->cat;
}

CdRow cd_row(WebState* s, int cd) {
  CdRow r;
  r.cd = cd;
  const CdromEntry& e = s->cfg.entries[cd];
  r.label = cp437_to_utf8(e.label, sizeof e.label);
  r.base = cp437_to_utf8(e.base_name, sizeof e.base_name);
  CdSlot* slot = s->cds[static_cast<std::size_t>(cd)].get();
  std::shared_ptr<CdCatalogue> cat;
  {
    std::lock_guard<std::mutex> hold(slot->m);
    cat = slot->cat;
    r.search = slot->search;
  }
  if (cat != nullptr) {
    r.read = true;
    r.state = cat->state;
    r.problem = cat->problem;
    r.areas = static_cast<int>(cat->areas.size());
    r.files = cat->files;
  }
  return r;
}

std::vector<CdRow> cd_rows(WebState* s) {
  const std::vector<QueuedOrder> queue = read_queue();
  std::vector<CdRow> rows;
  for (std::size_t i = 0; i < s->cds.size(); ++i) {
    rows.push_back(cd_row(s, static_cast<int>(i)));
    rows.back().queued = queued_for(queue, s->cfg.entries[i].base_name);
  }
  return rows;
}

bool area_page(const CdCatalogue& cat, int16_t lib, int page, int page_size, AreaPage* out) {
  const AreaFiles* area = find_area(cat, lib);
  if (area == nullptr) return false;
  out->lib = lib;
  out->name = area->name;
  out->files = static_cast<int64_t>(area->offsets.size());
  out->pages = std::max<int64_t>(1, (out->files + page_size - 1) / page_size);
  out->page = std::max(0, page);
  out->rows.clear();
  const std::size_t first = static_cast<std::size_t>(out->page) * static_cast<std::size_t>(page_size);
  for (std::size_t i = first; i < area->offsets.size() && i < first + static_cast<std::size_t>(page_size); ++i) {
    FileView f;
    if (read_file_at(cat, area->offsets[i], &f)) out->rows.push_back(std::move(f));
  }
  return true;
}

SearchPage run_search(WebState* s, const std::string& typed, int page) {
  SearchPage out;
  out.typed = typed;
  out.page = std::clamp(page, 0, SEARCH_MAX_PAGES - 1);
  const std::string query = search_query(typed);
  if (query.empty()) {
    out.no_words = true;
    return out;
  }
  const int limit = (out.page + 1) * s->opt.page_size;
  std::vector<SearchHit> all;
  s->searching.acquire();
  struct Release {
    WebState* s;
    ~Release() { s->searching.release(); }
  } release{s};
  for (std::size_t i = 0; i < s->cds.size(); ++i) {
    CdSlot* slot = s->cds[i].get();
    sqlite3* db = nullptr;
    SearchState state;
    std::string path;
    {
      std::lock_guard<std::mutex> hold(slot->m);
      state = slot->search;
      path = slot->fts_path;
      if (state == SearchState::Ready && !slot->idle.empty()) {
        db = slot->idle.back();
        slot->idle.pop_back();
      }
    }
    const std::string base = cp437_to_utf8(s->cfg.entries[i].base_name, sizeof s->cfg.entries[i].base_name);
    if (state != SearchState::Ready) {
      out.notes.push_back(base + (state == SearchState::Building || state == SearchState::Waiting
                                      ? ": its search index is being built; try again shortly"
                                      : ": no search index (the catalogue is missing or damaged)"));
      continue;
    }
    if (db == nullptr) db = open_search_index(path);
    int matches = 0;
    if (db == nullptr || !search_one(db, static_cast<int>(i), query, limit, SEARCH_COUNT_CAP, &all, &matches)) {
      out.notes.push_back(base + ": the search failed");
    } else {
      out.total += matches;
      out.capped = out.capped || matches >= SEARCH_COUNT_CAP;
    }
    if (db != nullptr) {
      std::lock_guard<std::mutex> hold(slot->m);
      // An index replaced meanwhile has closed its connections: this one
      // belongs to the old file.
      if (slot->search == SearchState::Ready && slot->idle.size() < static_cast<std::size_t>(SEARCHES_AT_ONCE)) slot->idle.push_back(db);
      else sqlite3_close(db);
    }
  }
  std::sort(all.begin(), all.end(), [](const SearchHit& a, const SearchHit& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.cd != b.cd) return a.cd < b.cd;
    return a.offset < b.offset;
  });
  const int shown = std::min(out.total, SEARCH_MAX_PAGES * s->opt.page_size);
  out.pages = (shown + s->opt.page_size - 1) / s->opt.page_size;
  const std::size_t first = static_cast<std::size_t>(out.page) * static_cast<std::size_t>(s->opt.page_size);
  for (std::size_t k = first; k < all.size() && k < first + static_cast<std::size_t>(s->opt.page_size); ++k)
    out.hits.push_back(std::move(all[k]));
  return out;
}

OrderOutcome place_order(WebState* s, int cd, const std::string& area, const std::string& file,
                         const std::string& user) {
  OrderOutcome out;
  std::shared_ptr<CdCatalogue> cat = cd_catalogue(s, cd);
  if (cd < 0 || static_cast<std::size_t>(cd) >= s->cds.size()) {
    out.status = OrderStatus::UnknownCd;
    out.message = "There is no such CD.";
    return out;
  }
  if (cat == nullptr || cat->state != CdState::Sound) {
    out.status = OrderStatus::NoCatalogue;
    out.message = "This CD's catalogue cannot be read just now; nothing can be ordered from it.";
    return out;
  }
  int16_t lib = 0;
  if (!strict_area(area, &lib) || find_area(*cat, lib) == nullptr) {
    out.status = OrderStatus::UnknownArea;
    out.message = "This CD has no such area.";
    return out;
  }
  FileView f;
  if (!find_file(*cat, lib, file, &f)) {
    out.status = OrderStatus::UnknownFile;
    out.message = "This area has no such file.";
    return out;
  }
  if (lib < 0) {
    // The mailer looks such an area up under a key the catalogue never holds.
    out.status = OrderStatus::NotOrderable;
    out.message = "Files of this area cannot be ordered.";
    return out;
  }
  std::string name;
  if (!utf8_to_cp437(trim(user), &name) || name.empty() || name.size() > REQUEST_USER_MAX) {
    out.status = OrderStatus::BadUser;
    out.message = "Give your name as the BBS knows it: 1 to " + std::to_string(REQUEST_USER_MAX) +
                  " characters of the PC's character set, no control characters.";
    return out;
  }
  const RequestFields fields{s->cfg.entries[cd].base_name, std::to_string(lib), f.rec.name, name};
  if (check_request(fields) != RequestFault::None) {
    out.status = OrderStatus::NotOrderable;
    out.message = "This file cannot be ordered: " + request_fault_text(check_request(fields)) + ".";
    return out;
  }
  const double give_up = now_seconds() + s->opt.queue_wait_ms / 1000.0;
  AppendResult r;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(dos_lock());
      r = append_request_once(fields);
    }
    if ((r != AppendResult::Busy && r != AppendResult::Finishing) || now_seconds() >= give_up) break;
    sleep_ms(55);
  }
  out.line = request_line(fields);
  out.file = f.rec.name;
  out.lib = lib;
  if (r == AppendResult::Appended) {
    out.status = OrderStatus::Queued;
    out.waiting = queued_for(read_queue(), s->cfg.entries[cd].base_name);
    out.message = "Your order is queued.";
    std::fprintf(stderr, "cdweb: order %s queued, %d waiting for the CD\n", out.line.c_str(), out.waiting);
  } else if (r == AppendResult::Busy || r == AppendResult::Finishing) {
    out.status = OrderStatus::Busy;
    out.message = "The mailer is working on the queue just now, so your order was not queued. Please try again in a minute.";
  } else {
    out.status = OrderStatus::Failed;
    out.message = "The queue could not be written; your order was not queued. Please tell the sysop.";
  }
  return out;
}

std::string session_for(WebState* s, const std::string& cookie, std::string* sid, bool* created) {
  std::lock_guard<std::mutex> hold(s->session_m);
  const int64_t now = static_cast<int64_t>(now_seconds());
  auto it = s->sessions.find(cookie);
  if (it != s->sessions.end()) {
    it->second.last = now;
    *sid = cookie;
    *created = false;
    return it->second.token;
  }
  if (s->sessions.size() >= 20000) {
    auto oldest = s->sessions.begin();
    for (auto k = s->sessions.begin(); k != s->sessions.end(); ++k)
      if (k->second.last < oldest->second.last) oldest = k;
    s->sessions.erase(oldest);
  }
  *sid = random_hex();
  *created = true;
  Session fresh{random_hex(), now, ""};
  s->sessions[*sid] = fresh;
  return fresh.token;
}

bool session_token_ok(WebState* s, const std::string& sid, const std::string& token) {
  std::lock_guard<std::mutex> hold(s->session_m);
  auto it = s->sessions.find(sid);
  return it != s->sessions.end() && equal_constant_time(it->second.token, token);
}

void session_set_name(WebState* s, const std::string& sid, const std::string& name) {
  std::lock_guard<std::mutex> hold(s->session_m);
  auto it = s->sessions.find(sid);
  if (it != s->sessions.end()) it->second.name = name;
}

std::string session_name(WebState* s, const std::string& sid) {
  std::lock_guard<std::mutex> hold(s->session_m);
  auto it = s->sessions.find(sid);
  return it != s->sessions.end() ? it->second.name : "";
}

bool rate_allow(WebState* s, const std::string& address, int* retry_seconds) {
  std::lock_guard<std::mutex> hold(s->rate_m);
  const double now = now_seconds();
  const double interval = s->opt.order_interval_ms / 1000.0;
  auto it = s->rate.find(address);
  if (it == s->rate.end()) {
    if (s->rate.size() >= 100000) s->rate.clear();
    it = s->rate.emplace(address, std::make_pair(static_cast<double>(s->opt.order_burst), now)).first;
  }
  double& tokens = it->second.first;
  double& at = it->second.second;
  tokens = std::min<double>(s->opt.order_burst, tokens + (interval > 0 ? (now - at) / interval : 1e9));
  at = now;
  if (tokens >= 1.0) {
    tokens -= 1.0;
    return true;
  }
  *retry_seconds = static_cast<int>((1.0 - tokens) * interval) + 1;
  return false;
}

bool equal_constant_time(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff = static_cast<unsigned char>(diff | (x ^ y));
  }
  return diff == 0;
}
