#include "cdweb/web_state.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "cdweb/archive_view.h"
#include "cdweb/cp437.h"
#include "cdweb/dos_lock.h"
#include "cdweb/queue_view.h"
#include "platform/dos/dos_path.h"

namespace {

void print_warning(const char* text) { std::fprintf(stderr, "cdweb: %s", text); }

const CfgReader WEB_CFG_READER = {'\n', print_warning, nullptr};

// The index file's name: the base name, with anything but letters, digits,
// '-' and '_' replaced, so a configured name can never leave the directory.
std::string index_file_name(const char* base) {
  std::string name;
  for (const char* p = base; *p != '\0'; ++p) {
    const char c = *p;
    // Ranges are spelled out so the locale has no say, and bytes above 7Fh are replaced as well.
    // "CD.1" gives CD_1.fts, and an empty name gives _.fts.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    name.push_back(plain ? c : '_');
  }
  return (name.empty() ? "_" : name) + ".fts";
}

void close_idle(CdSlot* slot) {
  for (SearchConn* conn : slot->idle) close_search_index(conn);
  slot->idle.clear();
}

bool stat_cfg(WebConfig* c) {
  std::string host;
  {
    std::lock_guard<std::mutex> hold(dos_lock());
    if (!dos_host_path("cdrom.cfg", &host)) return false;
  }
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return false;
  c->cfg_size = static_cast<int64_t>(st.st_size);
  c->cfg_mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  c->cfg_inode = static_cast<int64_t>(st.st_ino);
  return true;
}

// Reads cdrom.cfg into a new configuration, keeping the slot (snapshot and
// index) of every CD that old names with the same base name and catalogue
// directory.
std::shared_ptr<WebConfig> read_config(const std::string& index_dir, const WebConfig* old) {
  auto c = std::make_shared<WebConfig>();
  stat_cfg(c.get());
  bool read;
  {
    std::lock_guard<std::mutex> hold(dos_lock());
    read = read_cdrom_cfg("cdrom.cfg", &c->cfg, WEB_CFG_READER);
  }
  if (!read) return nullptr;
  for (int i = 0; i < std::max<int>(0, c->cfg.cd_count); ++i) {
    const std::string fts = index_dir + "/" + index_file_name(c->cfg.entries[i].base_name);
    std::shared_ptr<CdSlot> slot;
    for (int k = 0; old != nullptr && k < static_cast<int>(old->cds.size()) && slot == nullptr; ++k)
      if (old->cds[k]->fts_path == fts && std::string(old->cfg.catalogue_dir) == c->cfg.catalogue_dir &&
          std::string(old->cfg.entries[k].base_name) == c->cfg.entries[i].base_name)
        slot = old->cds[k];
    if (slot == nullptr) {
      slot = std::make_shared<CdSlot>();
      slot->fts_path = fts;
    }
    c->cds.push_back(slot);
  }
  return c;
}

void refresh_config(WebState* s) {
  const std::shared_ptr<const WebConfig> old = web_config(s);
  WebConfig now;
  if (!stat_cfg(&now) ||
      (now.cfg_size == old->cfg_size && now.cfg_mtime_ns == old->cfg_mtime_ns && now.cfg_inode == old->cfg_inode))
    return;
  std::shared_ptr<WebConfig> fresh = read_config(s->index_dir, old.get());
  if (fresh == nullptr) return;  // being rewritten, or gone: keep serving the last one read
  std::lock_guard<std::mutex> hold(s->config_m);
  s->config = fresh;
}

bool same_files(const CatalogueStamp& a, const CatalogueStamp& b) {
  return a.idx_inode == b.idx_inode && a.dat_inode == b.dat_inode;
}

// Reads the CD's catalogue again when it is new, unsound, or its files were
// replaced or its index's bytes changed; a mailer's pass only rewrites
// records in place and the same control block.
void refresh_catalogue(const CdromConfig& cfg, int cd, CdSlot* slot) {
  const CatalogueStamp now = catalogue_stamp(cfg, cd);
  std::shared_ptr<CdCatalogue> cat;
  CatalogueStamp seen;
  {
    std::lock_guard<std::mutex> hold(slot->m);
    cat = slot->cat;
    seen = slot->seen;
  }
  bool reread = cat == nullptr || cat->cd != cd;
  if (!reread && !(now == seen)) {
    std::string idx, dat, dir;
    reread = cat->state != CdState::Sound || !same_files(now, cat->stamp) ||
             !catalogue_host_paths(cfg, cd, &idx, &dat, &dir) ||
             catalogue_fingerprint(idx, now.dat_size) != cat->fingerprint;
    std::lock_guard<std::mutex> hold(slot->m);
    slot->seen = now;
  }
  if (!reread) return;
  std::shared_ptr<CdCatalogue> fresh = load_catalogue(cfg, cd);
  std::lock_guard<std::mutex> hold(slot->m);
  slot->cat = fresh;
  slot->seen = fresh->stamp;
}

// True when it built an index (or tried to).
bool refresh_search_index(const CdromConfig& cfg, int cd, CdSlot* slot) {
  std::shared_ptr<CdCatalogue> current;
  std::string path;
  {
    std::lock_guard<std::mutex> hold(slot->m);
    current = slot->cat;
    path = slot->fts_path;
    if (current->state != CdState::Sound) {
      slot->search = SearchState::None;
      return false;
    }
    if (slot->fts_fingerprint == current->fingerprint && slot->search == SearchState::Ready &&
        (slot->fts_members || !cfg.entries[cd].online))
      return false;
  }
  // The names inside archives are indexed when the disc is in; an index
  // built without them is built again once it is.
  bool disc_in = false;
  if (cfg.entries[cd].online) {
    std::string why;
    std::lock_guard<std::mutex> hold(dos_lock());
    disc_in = disc_in_drive(cfg, cd, &why) == DiscIn::In;
  }
  {
    std::lock_guard<std::mutex> hold(slot->m);
    if (slot->fts_fingerprint == current->fingerprint && slot->search == SearchState::Ready && !disc_in) return false;
  }
  bool has_members = false;
  if (search_index_fingerprint(path, &has_members) == current->fingerprint && (has_members || !disc_in)) {
    std::lock_guard<std::mutex> hold(slot->m);
    close_idle(slot);
    slot->fts_fingerprint = current->fingerprint;
    slot->fts_members = has_members;
    slot->search = SearchState::Ready;
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(slot->m);
    slot->search = SearchState::Building;
  }
  std::string error;
  MemberNames members;
  if (disc_in) members = [&cfg, cd](const FileView& f) { return archive_member_names(cfg, cd, f.rec); };
  const bool built = build_search_index(*current, path, &error, members);
  std::lock_guard<std::mutex> hold(slot->m);
  close_idle(slot);
  if (built) {
    slot->fts_fingerprint = current->fingerprint;
    slot->fts_members = disc_in;
    slot->search = SearchState::Ready;
  } else {
    slot->search = SearchState::Failed;
    slot->search_problem = error;
    std::fprintf(stderr, "cdweb: search index of %s: %s\n", cfg.entries[cd].base_name, error.c_str());
  }
  return true;
}

}  // namespace

CdSlot::~CdSlot() { close_idle(this); }

bool web_open(WebState* s, const WebOptions& opt, std::string* error) {
  s->opt = opt;
  CdromConfig first{};
  bool read;
  {
    std::lock_guard<std::mutex> hold(dos_lock());
    read = read_cdrom_cfg("cdrom.cfg", &first, WEB_CFG_READER);
  }
  if (!read) {
    *error = "Cannot open cdrom.cfg";
    return false;
  }
  std::string dir = opt.index_dir;
  if (dir.empty()) {
    std::lock_guard<std::mutex> hold(dos_lock());
    if (!dos_host_path(first.catalogue_dir[0] != '\0' ? first.catalogue_dir : ".", &dir)) {
      *error = std::string("the catalogue directory '") + first.catalogue_dir + "' names no place";
      return false;
    }
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 && ::mkdir(dir.c_str(), 0777) != 0) {
    *error = "cannot make the index directory " + dir;
    return false;
  }
  s->index_dir = dir;
  std::shared_ptr<WebConfig> c = read_config(dir, nullptr);
  if (c == nullptr) {
    *error = "Cannot open cdrom.cfg";
    return false;
  }
  s->config = c;
  return true;
}

std::shared_ptr<const WebConfig> web_config(WebState* s) {
  std::lock_guard<std::mutex> hold(s->config_m);
  return s->config;
}

int web_cd_count(WebState* s) { return static_cast<int>(web_config(s)->cds.size()); }

CdromEntry web_cd_entry(WebState* s, int cd) {
  const std::shared_ptr<const WebConfig> c = web_config(s);
  return cd >= 0 && cd < static_cast<int>(c->cds.size()) ? c->cfg.entries[cd] : CdromEntry{};
}

void web_refresh(WebState* s) {
  refresh_config(s);
  const std::shared_ptr<const WebConfig> c = web_config(s);
  // The CDs are looked at by a few threads at once, so that at start, or
  // after many catalogues were rebuilt, their search indexes are built side
  // by side. At most half the cores (and at most four): the pages and the
  // searches keep the others.
  const std::size_t cds = c->cds.size();
  const std::size_t threads = std::min<std::size_t>({cds, 4, std::max(1u, std::thread::hardware_concurrency() / 2)});
  std::atomic<std::size_t> next{0};
  std::atomic<bool> built{false};
  auto work = [&] {
    for (std::size_t i; (i = next++) < cds;) {
      refresh_catalogue(c->cfg, static_cast<int>(i), c->cds[i].get());
      if (refresh_search_index(c->cfg, static_cast<int>(i), c->cds[i].get())) built = true;
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& t : helpers) t.join();
  // The builds' page caches and buffers, freed in the arenas of several
  // threads, go back to the system rather than stay with the server.
  if (built) malloc_trim(0);
  queued_counts(s);
}

// Call after web_open, and once only: assigning to a thread that is still running ends the
// program. The first round starts at once, without waiting for an interval.
void web_start(WebState* s) {
  s->worker = std::thread([s] {
    std::unique_lock<std::mutex> hold(s->worker_m);
    while (!s->stopping) {
      // Released during the round, which may be long, so that web_close can set the flag
      // meanwhile.
      hold.unlock();
      web_refresh(s);
      hold.lock();
      // The condition is tested before waiting as well, so a stop requested during the round is
      // not missed even though its notification came while nobody waited.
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
}

std::shared_ptr<CdCatalogue> cd_catalogue(WebState* s, int cd) {
  const std::shared_ptr<const WebConfig> c = web_config(s);
  if (cd < 0 || static_cast<std::size_t>(cd) >= c->cds.size()) return nullptr;
  CdSlot* slot = c->cds[static_cast<std::size_t>(cd)].get();
  std::lock_guard<std::mutex> hold(slot->m);
  return slot->cat != nullptr && slot->cat->cd == cd ? slot->cat : nullptr;
}

std::vector<int64_t> queued_counts(WebState* s) {
  const std::shared_ptr<const WebConfig> c = web_config(s);
  const QueueStamp now = queue_stamp();
  {
    std::lock_guard<std::mutex> hold(s->counts_m);
    const bool same_cds = s->counts_config == c;
    if (same_cds && s->counts_stamp == now) return s->counts;
    // One caller counts at a time; the others meanwhile get the last counts.
    if (s->counting) return same_cds ? s->counts : std::vector<int64_t>(c->cds.size(), 0);
    s->counting = true;
  }
  std::vector<int64_t> counts = count_queue(c->cfg);
  std::lock_guard<std::mutex> hold(s->counts_m);
  s->counting = false;
  s->counts_config = c;
  s->counts_stamp = now;
  s->counts = counts;
  return counts;
}

CdRow cd_row(WebState* s, int cd) {
  const std::shared_ptr<const WebConfig> c = web_config(s);
  CdRow r;
  r.cd = cd;
  if (cd < 0 || cd >= static_cast<int>(c->cds.size())) return r;
  const CdromEntry& e = c->cfg.entries[cd];
  r.label = cp437_to_utf8(e.label, sizeof e.label);
  r.base = cp437_to_utf8(e.base_name, sizeof e.base_name);
  CdSlot* slot = c->cds[static_cast<std::size_t>(cd)].get();
  std::shared_ptr<CdCatalogue> cat;
  {
    std::lock_guard<std::mutex> hold(slot->m);
    cat = slot->cat != nullptr && slot->cat->cd == cd ? slot->cat : nullptr;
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
  const std::vector<int64_t> counts = queued_counts(s);
  std::vector<CdRow> rows;
  for (int i = 0; i < web_cd_count(s); ++i) {
    rows.push_back(cd_row(s, i));
    rows.back().queued = static_cast<std::size_t>(i) < counts.size() ? counts[static_cast<std::size_t>(i)] : 0;
  }
  return rows;
}

bool area_page(const CdCatalogue& cat, int16_t lib, int page, int page_size, AreaPage* out) {
  const AreaFiles* area = find_area(cat, lib);
  if (area == nullptr) return false;
  out->lib = lib;
  out->name = area->name;
  out->files = static_cast<int64_t>(area->offsets.size());
  out->pages = static_cast<int>(std::max<int64_t>(1, (out->files + page_size - 1) / page_size));
  out->page = std::max(0, page);
  out->rows.clear();
  if (out->page >= out->pages) return false;
  const std::size_t first = static_cast<std::size_t>(out->page) * static_cast<std::size_t>(page_size);
  for (std::size_t i = first; i < area->offsets.size() && i < first + static_cast<std::size_t>(page_size); ++i) {
    FileView f;
    if (read_file_at(cat, area->offsets[i], &f)) out->rows.push_back(std::move(f));
  }
  return true;
}
