// Model tests of deletion: indexes changed by cbinsert and cbdelete are
// compared with a std::set of the same pairs after every operation (result,
// error, the deleting handle's cursor, the cursor and mark of a second
// handle), examined by the index checker while they change and at the end,
// listed, and searched pair by pair after closing and reopening.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "btree/tests/test_util.h"
#include "btree/check/index_check.h"

namespace {

using Pair = std::pair<std::string, int32_t>;

int16_t key_cmp(const std::string& a, const std::string& b) {
  return default_compare(reinterpret_cast<const unsigned char*>(a.data()),
                         static_cast<int16_t>(a.size()),
                         reinterpret_cast<const unsigned char*>(b.data()),
                         static_cast<int16_t>(b.size()));
}

struct PairLess {
  bool operator()(const Pair& a, const Pair& b) const {
    const int16_t r = key_cmp(a.first, b.first);
    if (r != 0) return r < 0;
    return a.second < b.second;
  }
};
using Model = std::set<Pair, PairLess>;

enum class Run { kMix, kDrainRandom, kDrainAscending, kDrainDescending };

struct Config {
  const char* name;
  int16_t block_size;
  int16_t buffers;
  int count;       // pairs inserted first (kMix: operations)
  int max_key;     // longest key drawn
  int alphabet;    // distinct letters drawn
  bool duplicates; // equal keys with several items
  Run run;
  unsigned seed;
};

std::string key_text(std::mt19937& rng, const Config& c) {
  std::uniform_int_distribution<int> len(0, c.max_key);
  std::uniform_int_distribution<int> ch(0, c.alphabet - 1);
  std::string k(static_cast<size_t>(len(rng)), 'a');
  for (char& x : k) x = static_cast<char>((ch(rng) % 2 ? 'A' : 'a') + ch(rng) % 26);
  return k;
}

// Whether the exact pair is stored: the cursor placed for the pair lands on
// it only then.
bool pair_stored(Tree* t, const Pair& p) {
  const auto* k = reinterpret_cast<const unsigned char*>(p.first.data());
  const auto len = static_cast<int16_t>(p.first.size());
  if (find_leaf(t, k, len, p.second) != 1) return false;
  int32_t item;
  if (cursor_item(t, &item) != 1) return false;
  return item == p.second && cursor_key_equals(t, k, len) == 1;
}

// The pair at a leaf position, as a handle's cursor or mark designates it.
std::optional<Pair> pair_at(Tree* t, int16_t state, int32_t block, int16_t pos) {
  if (state != 1) return std::nullopt;
  unsigned char* n = get_node(t, block, CBC_NONE);
  if (n == nullptr) return std::nullopt;
  std::optional<Pair> p;
  if (is_leaf(n) && pos >= 0 && pos < key_count(n))
    p = Pair{std::string(reinterpret_cast<const char*>(entry_key(n, pos)),
                         static_cast<size_t>(key_length(n, pos))),
             entry_item(n, pos)};
  release_node(t, n);
  return p;
}

bool same_pair(const std::optional<Pair>& a, const std::optional<Pair>& b) {
  if (!a || !b) return !a && !b;
  return key_cmp(a->first, b->first) == 0 && a->second == b->second;
}

struct Harness {
  const Config& c;
  std::string path;
  Tree* t = nullptr;
  Model model;
  std::vector<Pair> stored;  // the model's pairs, for drawing one at random
  // A second handle on the index whose cursor and mark stand on pairs drawn
  // at random; none: beyond the last pair.
  Tree* watcher = nullptr;
  bool watching = false;  // the watcher's positions have been placed
  std::optional<Pair> watched_cursor, watched_mark;

  // Puts the watcher's mark and cursor on two pairs drawn at random.
  void place_watcher(std::mt19937& rng) {
    if (stored.empty()) return;
    auto put = [&](const Pair& p) {
      ASSERT_EQ(find_leaf(watcher, reinterpret_cast<const unsigned char*>(p.first.data()),
                          static_cast<int16_t>(p.first.size()), p.second),
                1);
    };
    const Pair m = stored[rng() % stored.size()];
    ASSERT_NO_FATAL_FAILURE(put(m));
    watcher->mark_state = watcher->cursor_state;
    watcher->mark_block = watcher->cursor_block;
    watcher->mark_pos = watcher->cursor_pos;
    const Pair k = stored[rng() % stored.size()];
    ASSERT_NO_FATAL_FAILURE(put(k));
    watched_mark = m;
    watched_cursor = k;
    watching = true;
    ASSERT_NO_FATAL_FAILURE(check_watcher());
  }

  // A deleted pair moves the positions on it to the pair after it.
  void watched_pair_deleted(const Pair& p) {
    const auto next = model.upper_bound(p);
    const std::optional<Pair> after =
        next == model.end() ? std::nullopt : std::optional<Pair>(*next);
    if (same_pair(watched_cursor, p)) watched_cursor = after;
    if (same_pair(watched_mark, p)) watched_mark = after;
  }

  void check_watcher() {
    if (watcher == nullptr || !watching) return;
    ASSERT_TRUE(same_pair(pair_at(watcher, watcher->cursor_state, watcher->cursor_block,
                                  watcher->cursor_pos),
                          watched_cursor));
    ASSERT_TRUE(same_pair(pair_at(watcher, watcher->mark_state, watcher->mark_block,
                                  watcher->mark_pos),
                          watched_mark));
    ASSERT_EQ(watcher->cursor_state == -3, !watched_cursor);
    ASSERT_EQ(watcher->mark_state == -3, !watched_mark);
    ASSERT_TRUE(pool_unlocked(cb_pool));
  }

  explicit Harness(const Config& config) : c(config) {}

  void insert(const Pair& p) {
    const int32_t last = t->control->last_block;
    const int16_t r = cbinsert(t, p.first.data(), static_cast<int16_t>(p.first.size()), p.second,
                               c.duplicates ? 1 : 0);
    const auto at = model.lower_bound({p.first, INT32_MIN});
    const bool key_there = at != model.end() && key_cmp(at->first, p.first) == 0;
    if (model.count(p) != 0 || (key_there && !c.duplicates)) {
      ASSERT_EQ(r, -1) << p.first;
    } else {
      ASSERT_EQ(r, 1) << p.first << " " << p.second << ": " << error_text(cb_error) << " / "
                      << context_text(cb_context);
      model.insert(p);
      stored.push_back(p);
    }
    ASSERT_TRUE(pool_unlocked(cb_pool));
    ASSERT_NO_FATAL_FAILURE(grew_only_from_empty_chain(last));
    ASSERT_NO_FATAL_FAILURE(check_watcher());
  }

  // The file grows only when the free chain is empty; nothing frees a block
  // after an operation's last allocation, so the chain is still empty then.
  void grew_only_from_empty_chain(int32_t last_before) {
    if (t->control->last_block > last_before) {
      ASSERT_EQ(t->control->free_head, 0);
    }
  }

  // Deletes the pair at stored[i] and checks the result and the cursor.
  void erase_at(size_t i) {
    const Pair p = stored[i];
    stored[i] = stored.back();
    stored.pop_back();
    const int32_t last = t->control->last_block;
    const int16_t r = cbdelete(t, p.first.data(), static_cast<int16_t>(p.first.size()), p.second);
    ASSERT_EQ(r, 1) << p.first << " " << p.second << ": " << error_text(cb_error) << " / "
                    << context_text(cb_context);
    model.erase(p);
    ASSERT_TRUE(pool_unlocked(cb_pool));
    ASSERT_NO_FATAL_FAILURE(grew_only_from_empty_chain(last));
    watched_pair_deleted(p);
    ASSERT_NO_FATAL_FAILURE(check_watcher());
    const auto next = model.upper_bound(p);
    if (next == model.end()) {
      ASSERT_EQ(t->cursor_state, -3) << p.first;
    } else {
      ASSERT_EQ(t->cursor_state, 1) << p.first;
      int32_t item;
      ASSERT_EQ(cursor_item(t, &item), 1);
      ASSERT_EQ(item, next->second) << p.first;
      ASSERT_EQ(cursor_key_equals(t, reinterpret_cast<const unsigned char*>(next->first.data()),
                                  static_cast<int16_t>(next->first.size())),
                1);
    }
  }

  // A pair that is not stored: -1, "key not found", the cursor unmoved.
  void erase_absent(const Pair& p) {
    ASSERT_EQ(model.count(p), 0u);
    const int16_t state = t->cursor_state, pos = t->cursor_pos;
    const int32_t block = t->cursor_block;
    const int32_t last = t->control->last_block, free_head = t->control->free_head;
    ASSERT_EQ(cbdelete(t, p.first.data(), static_cast<int16_t>(p.first.size()), p.second), -1);
    ASSERT_EQ(cb_error, CBE_NOT_FOUND);
    ASSERT_EQ(t->cursor_state, state);
    ASSERT_EQ(t->cursor_block, block);
    ASSERT_EQ(t->cursor_pos, pos);
    ASSERT_EQ(t->control->last_block, last);
    ASSERT_EQ(t->control->free_head, free_head);
    ASSERT_TRUE(pool_unlocked(cb_pool));
  }

  // Flushes and runs the checker on the file as it now stands.
  void check_file() {
    ASSERT_EQ(cbflush(t), 1);
    const IndexCheck check = check_index(path);
    for (const auto& v : check.violations) ADD_FAILURE() << v;
    ASSERT_TRUE(check.ok);
    ASSERT_EQ(check.pairs, static_cast<int64_t>(model.size()));
    // Every block is in the tree or on the free chain, and the file only
    // grows when the free chain is empty.
    ASSERT_EQ(check.blocks - 1, t->control->last_block);
    if (model.empty()) {
      ASSERT_EQ(check.depth, 0);
      ASSERT_EQ(check.free_blocks, t->control->last_block);
    }
  }

  void verify_closed_and_reopened(const std::vector<Pair>& deleted) {
    ASSERT_EQ(cbclose(t), 1);
    t = nullptr;
    const IndexCheck check = check_index(path);
    for (const auto& v : check.violations) ADD_FAILURE() << v;
    ASSERT_TRUE(check.ok);
    ASSERT_EQ(check.pairs, static_cast<int64_t>(model.size()));
    std::vector<Pair> listed;
    std::string error;
    ASSERT_TRUE(list_index_pairs(path, &listed, &error)) << error;
    ASSERT_EQ(listed.size(), model.size());
    size_t i = 0;
    for (const auto& p : model) {
      ASSERT_EQ(key_cmp(listed[i].first, p.first), 0) << i;
      ASSERT_EQ(listed[i].second, p.second) << i;
      ++i;
    }
    t = cbopen(path.c_str(), nullptr);
    ASSERT_NE(t, nullptr);
    for (const auto& p : model) ASSERT_TRUE(pair_stored(t, p)) << p.first << " " << p.second;
    for (const auto& p : deleted) {
      if (model.count(p) == 0) {
        ASSERT_FALSE(pair_stored(t, p)) << p.first << " " << p.second;
      }
    }
    // cbfind agrees with the model on every deleted key.
    for (const auto& p : deleted) {
      int32_t got = INT32_MIN;
      const int16_t r = cbfind(t, p.first.data(), static_cast<int16_t>(p.first.size()), &got);
      const auto at = model.lower_bound({p.first, 0});
      if (at == model.end()) {
        ASSERT_EQ(r, -3) << p.first;
      } else {
        ASSERT_EQ(r, key_cmp(at->first, p.first) == 0 ? 2 : 3) << p.first;
        ASSERT_EQ(got, at->second) << p.first;
      }
    }
    ASSERT_TRUE(pool_unlocked(cb_pool));
  }
};

Pair draw_pair(std::mt19937& rng, const Config& c, int serial) {
  std::string k = key_text(rng, c);
  const int32_t item = c.duplicates ? static_cast<int32_t>(rng() % 7) - 2 : serial;
  return {std::move(k), item};
}

void run_model(const Config& c) {
  SCOPED_TRACE(c.name);
  reset_library();
  ASSERT_EQ(cbinit(c.buffers, 512), 1);
  Harness h(c);
  h.path = scratch_path(std::string(c.name) + ".idx");
  h.t = cbcreate(h.path.c_str(), nullptr, c.block_size);
  ASSERT_NE(h.t, nullptr);
  std::mt19937 rng(c.seed);
  std::vector<Pair> deleted;
  const int check_every = 97;

  if (c.run == Run::kMix) {
    // Insertions outweigh deletions at first, then deletions win, so the
    // tree grows, shrinks to near empty and grows again.
    int serial = 0;
    h.watcher = cbopen(h.path.c_str(), nullptr);
    ASSERT_NE(h.watcher, nullptr);
    for (int op = 0; op < c.count; ++op) {
      if (op % 50 == 0 || (h.watched_cursor == std::nullopt && !h.stored.empty())) {
        ASSERT_NO_FATAL_FAILURE(h.place_watcher(rng));
      }
      const int phase = op * 3 / c.count;  // 0 grow, 1 shrink, 2 grow
      const unsigned insert_share = phase == 1 ? 30 : 65;
      if (h.stored.empty() || rng() % 100 < insert_share) {
        ASSERT_NO_FATAL_FAILURE(h.insert(draw_pair(rng, c, serial++)));
      } else if (rng() % 10 == 0) {
        // Not stored: the same key with another item, or a key never drawn.
        Pair p = h.stored[rng() % h.stored.size()];
        p.second = rng() % 2 ? serial + 100000 : p.second - 100000;
        if (rng() % 2) p.first += "~";
        ASSERT_NO_FATAL_FAILURE(h.erase_absent(p));
      } else {
        size_t i = rng() % h.stored.size();
        // Now and then the pair under the watcher's cursor or mark.
        const std::optional<Pair> aim = rng() % 2 ? h.watched_cursor : h.watched_mark;
        if (aim && rng() % 3 == 0) {
          i = static_cast<size_t>(std::find(h.stored.begin(), h.stored.end(), *aim) -
                                  h.stored.begin());
          ASSERT_LT(i, h.stored.size());
        }
        deleted.push_back(h.stored[i]);
        ASSERT_NO_FATAL_FAILURE(h.erase_at(i));
      }
      if (op % check_every == 0) {
        ASSERT_NO_FATAL_FAILURE(h.check_file());
      }
    }
    ASSERT_NO_FATAL_FAILURE(h.check_file());
    ASSERT_EQ(cbclose(h.watcher), 1);
    h.watcher = nullptr;
    ASSERT_NO_FATAL_FAILURE(h.verify_closed_and_reopened(deleted));
    ASSERT_EQ(cbexit(), 1);
    return;
  }

  for (int i = 0; i < c.count; ++i) ASSERT_NO_FATAL_FAILURE(h.insert(draw_pair(rng, c, i)));
  ASSERT_NO_FATAL_FAILURE(h.check_file());
  const int32_t built_last_block = h.t->control->last_block;
  std::vector<Pair> order(h.model.begin(), h.model.end());
  if (c.run == Run::kDrainRandom) std::shuffle(order.begin(), order.end(), rng);
  if (c.run == Run::kDrainDescending) std::reverse(order.begin(), order.end());
  for (size_t n = 0; n < order.size(); ++n) {
    const auto at = std::find(h.stored.begin(), h.stored.end(), order[n]);
    ASSERT_NE(at, h.stored.end());
    deleted.push_back(order[n]);
    ASSERT_NO_FATAL_FAILURE(h.erase_at(static_cast<size_t>(at - h.stored.begin())));
    if (n % check_every == 0) {
      ASSERT_NO_FATAL_FAILURE(h.check_file());
    }
    if (n == order.size() / 2) {
      // Half way: everything checked after a close and reopen as well.
      ASSERT_NO_FATAL_FAILURE(h.verify_closed_and_reopened(deleted));
    }
  }
  // Empty: no root, no leaves, every block on the free chain. Deleting the
  // first pair of a leaf can lengthen the key of an inner entry, and a full
  // inner node then splits: before anything was freed, that grows the file.
  const ControlRecord* k = h.t->control;
  ASSERT_EQ(k->root_block, 0);
  ASSERT_EQ(k->depth, 0);
  ASSERT_EQ(k->first_leaf, 0);
  ASSERT_EQ(k->last_leaf, 0);
  const int32_t drained_last_block = k->last_block;
  ASSERT_GE(drained_last_block, built_last_block);
  ASSERT_NO_FATAL_FAILURE(h.check_file());
  ASSERT_EQ(cbdelete(h.t, "a", 1, 0), -1);
  ASSERT_EQ(cb_error, CBE_NOT_FOUND);
  ASSERT_EQ(cb_context, CBC_DELETE_EMPTY);
  ASSERT_NO_FATAL_FAILURE(h.verify_closed_and_reopened(deleted));

  // And back up again in the order of the first build: the same insertions
  // need the same number of blocks, all taken from the free chain.
  std::mt19937 again(c.seed);
  for (int i = 0; i < c.count; ++i) ASSERT_NO_FATAL_FAILURE(h.insert(draw_pair(again, c, i)));
  ASSERT_EQ(h.t->control->last_block, drained_last_block);
  ASSERT_NO_FATAL_FAILURE(h.check_file());
  ASSERT_EQ(check_index(h.path).free_blocks, drained_last_block - built_last_block);
  ASSERT_NO_FATAL_FAILURE(h.verify_closed_and_reopened(deleted));
  ASSERT_EQ(cbexit(), 1);
}

TEST(DeleteModel, RandomMixesOfInsertionsAndDeletions) {
  const Config configs[] = {
      {"m38", 38, 4, 3000, 10, 26, false, Run::kMix, 101},
      {"m38dup", 38, 4, 3000, 3, 2, true, Run::kMix, 102},
      {"m64", 64, 4, 5000, 36, 26, false, Run::kMix, 103},
      {"m64dup", 64, 5, 5000, 4, 3, true, Run::kMix, 104},
      {"m512", 512, 5, 12000, 60, 26, false, Run::kMix, 105},
      {"m512long", 512, 5, 6000, 484, 26, true, Run::kMix, 106},
      {"m512dup", 512, 4, 12000, 6, 3, true, Run::kMix, 107},
  };
  for (const Config& c : configs) {
    ASSERT_NO_FATAL_FAILURE(run_model(c));
  }
}

TEST(DeleteModel, DeletingEverythingAndBuildingAgain) {
  const Config configs[] = {
      {"r38", 38, 4, 600, 10, 26, false, Run::kDrainRandom, 201},
      {"a38", 38, 4, 600, 10, 26, false, Run::kDrainAscending, 202},
      {"d38", 38, 4, 600, 10, 26, false, Run::kDrainDescending, 203},
      {"r64", 64, 4, 1500, 36, 26, true, Run::kDrainRandom, 204},
      {"a64", 64, 5, 1500, 20, 26, false, Run::kDrainAscending, 205},
      {"d64", 64, 5, 1500, 4, 3, true, Run::kDrainDescending, 206},
      {"r512", 512, 5, 5000, 120, 26, false, Run::kDrainRandom, 207},
      {"a512", 512, 4, 5000, 40, 26, false, Run::kDrainAscending, 208},
      {"d512", 512, 5, 5000, 484, 26, true, Run::kDrainDescending, 209},
      {"r512dup", 512, 5, 4000, 6, 2, true, Run::kDrainRandom, 210},
  };
  for (const Config& c : configs) {
    ASSERT_NO_FATAL_FAILURE(run_model(c));
  }
}

}  // namespace
