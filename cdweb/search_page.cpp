// Searching every CD's index for the search page, within a time budget:
// every CD's matches ranked side by side, then the page's own hits, at
// most one page of them, dressed with their marks and snippets.
#include <algorithm>
#include <mutex>

#include "cdweb/cp437.h"
#include "cdweb/monotonic.h"
#include "cdweb/web_state.h"

namespace {

// Connections kept open per index for the next searches.
constexpr std::size_t IDLE_PER_INDEX = 8;

// Time the page's hits have for their marks when ranking used the budget
// up: the worst queries take longer than that just to start, and their
// hits are shown unmarked.
constexpr double DRESS_MIN_SECONDS = 0.020;

SearchConn* take_connection(CdSlot* slot, SearchState* state, uint64_t* fingerprint, bool* members) {
  std::string path;
  {
    std::lock_guard<std::mutex> hold(slot->m);
    *state = slot->search;
    *fingerprint = slot->fts_fingerprint;
    *members = slot->fts_members;
    if (*state != SearchState::Ready) return nullptr;
    if (!slot->idle.empty()) {
      SearchConn* conn = slot->idle.back();
      slot->idle.pop_back();
      return conn;
    }
    path = slot->fts_path;
  }
  return open_search_index(path);
}

void give_back(CdSlot* slot, SearchConn* conn, uint64_t fingerprint) {
  std::lock_guard<std::mutex> hold(slot->m);
  // An index replaced meanwhile has closed its connections: this one
  // belongs to the old file, even when the new one is ready by now.
  if (slot->search == SearchState::Ready && slot->fts_fingerprint == fingerprint &&
      slot->idle.size() < IDLE_PER_INDEX)
    slot->idle.push_back(conn);
  else
    close_search_index(conn);
}

// One CD's part of a search. The connection is held from ranking to
// dressing, so both read the same index even if it is replaced meanwhile.
struct CdSearch {
  SearchState state = SearchState::Waiting;
  SearchConn* conn = nullptr;
  uint64_t fingerprint = 0;  // of the index the connection reads
  bool members = false;      // the index holds the names inside archives
  SearchRun run = SearchRun::Done;
  std::vector<SearchHit> hits;
  int matches = 0;
  double start = 0;  // seconds the query took to start
  std::vector<SearchHit*> shown;
  bool dressed = true;
};

}  // namespace

bool run_search(WebState* s, const std::string& typed, int page, SearchPage* out) {
  *out = SearchPage{};
  out->typed = typed;
  out->page = std::max(0, page);
  if (out->page >= SEARCH_MAX_PAGES) return false;
  const std::shared_ptr<const WebConfig> c = web_config(s);
  for (int i = 0; i < static_cast<int>(c->cds.size()); ++i)
    out->base_names.push_back(cp437_to_utf8(c->cfg.entries[i].base_name, sizeof c->cfg.entries[i].base_name));
  const std::string query = search_query(typed);
  if (query.empty()) {
    out->no_words = true;
    return out->page == 0;
  }
  const int limit = (out->page + 1) * s->opt.page_size;
  const double deadline = monotonic_seconds() + s->opt.search_budget_ms / 1000.0;
  std::vector<CdSearch> cds(c->cds.size());
  s->fanout.run(cds.size(), [&](std::size_t i) {
    CdSearch& cd = cds[i];
    cd.conn = take_connection(c->cds[i].get(), &cd.state, &cd.fingerprint, &cd.members);
    if (cd.state != SearchState::Ready) return;
    cd.run = cd.conn == nullptr ? SearchRun::Failed
                                : rank_one(cd.conn, static_cast<int>(i), query, limit, SEARCH_COUNT_CAP, deadline,
                                           &cd.hits, &cd.matches, &cd.start);
  });
  std::vector<SearchHit*> all;
  std::string without_members;
  for (std::size_t i = 0; i < cds.size(); ++i) {
    const CdSearch& cd = cds[i];
    const std::string& base = out->base_names[i];
    if (cd.state != SearchState::Ready) {
      out->notes.push_back(base + (cd.state == SearchState::Building || cd.state == SearchState::Waiting
                                       ? ": its search index is being built; try again shortly"
                                       : ": no search index (the catalogue is missing or damaged)"));
      continue;
    }
    if (!cd.members) without_members += (without_members.empty() ? "" : ", ") + base;
    if (cd.run == SearchRun::Failed) out->notes.push_back(base + ": the search failed");
    out->total += cd.matches;
    out->capped = out->capped || cd.matches >= SEARCH_COUNT_CAP;
    out->stopped = out->stopped || cd.run == SearchRun::Stopped;
    for (SearchHit& h : cds[i].hits) all.push_back(&h);
  }
  if (!without_members.empty())
    out->members_note = "Names inside archives are searched only on CDs whose disc was in its drive when their "
                        "search index was built; not on " + without_members + ".";
  // Each CD gave its best `limit`, so the best `limit` of all are among them.
  std::sort(all.begin(), all.end(), [](const SearchHit* a, const SearchHit* b) {
    if (a->rank != b->rank) return a->rank < b->rank;
    if (a->cd != b->cd) return a->cd < b->cd;
    return a->offset < b->offset;
  });
  const int shown = std::min(out->total, SEARCH_MAX_PAGES * s->opt.page_size);
  out->pages = (shown + s->opt.page_size - 1) / s->opt.page_size;
  // A search stopped early may have found too few for this page: it says
  // so rather than that there is no such page.
  const bool exists = !(out->page > 0 && out->page >= out->pages && !out->stopped);
  if (exists) {
    const std::size_t first = static_cast<std::size_t>(out->page) * static_cast<std::size_t>(s->opt.page_size);
    for (std::size_t k = first; k < all.size() && k < first + static_cast<std::size_t>(s->opt.page_size); ++k)
      cds[static_cast<std::size_t>(all[k]->cd)].shown.push_back(all[k]);
    const double dress_by = std::max(deadline, monotonic_seconds() + DRESS_MIN_SECONDS);
    s->fanout.run(cds.size(), [&](std::size_t i) {
      CdSearch& cd = cds[i];
      if (cd.shown.empty()) return;
      // Marking starts the query again, which SQLite cannot stop while it
      // starts: a CD whose query would not start in the time left is shown
      // unmarked at once.
      const bool in_time = monotonic_seconds() + cd.start <= dress_by;
      cd.dressed = dress_hits(cd.conn, query, in_time ? dress_by : 0, cd.shown);
    });
    for (std::size_t k = first; k < all.size() && k < first + static_cast<std::size_t>(s->opt.page_size); ++k)
      out->hits.push_back(std::move(*all[k]));
    for (std::size_t i = 0; i < cds.size(); ++i)
      if (!cds[i].dressed && cds[i].run != SearchRun::Failed) out->notes.push_back(out->base_names[i] + ": the search failed");
  }
  for (std::size_t i = 0; i < cds.size(); ++i)
    if (cds[i].conn != nullptr) give_back(c->cds[i].get(), cds[i].conn, cds[i].fingerprint);
  return exists;
}
