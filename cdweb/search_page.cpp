// Searching every CD's index for the search page, within a time budget.
#include <algorithm>
#include <mutex>

#include "cdweb/cp437.h"
#include "cdweb/monotonic.h"
#include "cdweb/web_state.h"

namespace {

// Connections kept open per index for the next searches.
constexpr std::size_t IDLE_PER_INDEX = 8;

sqlite3* take_connection(CdSlot* slot, SearchState* state) {
  std::string path;
  {
    std::lock_guard<std::mutex> hold(slot->m);
    *state = slot->search;
    if (*state != SearchState::Ready) return nullptr;
    if (!slot->idle.empty()) {
      sqlite3* db = slot->idle.back();
      slot->idle.pop_back();
      return db;
    }
    path = slot->fts_path;
  }
  return open_search_index(path);
}

void give_back(CdSlot* slot, sqlite3* db) {
  std::lock_guard<std::mutex> hold(slot->m);
  // An index replaced meanwhile has closed its connections: this one
  // belongs to the old file.
  if (slot->search == SearchState::Ready && slot->idle.size() < IDLE_PER_INDEX) slot->idle.push_back(db);
  else sqlite3_close(db);
}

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
  std::vector<SearchHit> all;
  for (std::size_t i = 0; i < c->cds.size(); ++i) {
    CdSlot* slot = c->cds[i].get();
    SearchState state;
    sqlite3* db = take_connection(slot, &state);
    const std::string& base = out->base_names[i];
    if (state != SearchState::Ready) {
      out->notes.push_back(base + (state == SearchState::Building || state == SearchState::Waiting
                                       ? ": its search index is being built; try again shortly"
                                       : ": no search index (the catalogue is missing or damaged)"));
      continue;
    }
    int matches = 0;
    const SearchRun run = db == nullptr ? SearchRun::Failed
                                        : search_one(db, static_cast<int>(i), query, limit, SEARCH_COUNT_CAP, deadline,
                                                     &all, &matches);
    if (run == SearchRun::Failed) out->notes.push_back(base + ": the search failed");
    out->total += matches;
    out->capped = out->capped || matches >= SEARCH_COUNT_CAP;
    out->stopped = out->stopped || run == SearchRun::Stopped;
    if (db != nullptr) give_back(slot, db);
  }
  std::sort(all.begin(), all.end(), [](const SearchHit& a, const SearchHit& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.cd != b.cd) return a.cd < b.cd;
    return a.offset < b.offset;
  });
  const int shown = std::min(out->total, SEARCH_MAX_PAGES * s->opt.page_size);
  out->pages = (shown + s->opt.page_size - 1) / s->opt.page_size;
  // A search stopped early may have found too few for this page: it says
  // so rather than that there is no such page.
  if (out->page > 0 && out->page >= out->pages && !out->stopped) return false;
  const std::size_t first = static_cast<std::size_t>(out->page) * static_cast<std::size_t>(s->opt.page_size);
  for (std::size_t k = first; k < all.size() && k < first + static_cast<std::size_t>(s->opt.page_size); ++k)
    out->hits.push_back(std::move(all[k]));
  return true;
}
