// Model tests: indexes built by cbinsert are compared with a std::set of the
// same pairs, examined by the index checker, and searched with cbfind for
// every key and for absent ones, after closing and reopening.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "btree/tests/test_util.h"
#include "btree/check/index_check.h"

namespace {

// Each test passes a table of configurations to one routine, which draws pairs from a seeded
// generator and feeds them to an index and a model set in step, predicting every return code from
// the model beforehand. The tree is then closed, so that the file itself can be checked and
// listed, and reopened for the searches. Both sides order pairs by default_compare and then by
// signed item, so keys differing only in letter case count as equal throughout.
struct PairLess {
  bool operator()(const std::pair<std::string, int32_t>& a,
                  const std::pair<std::string, int32_t>& b) const {
    const int16_t r = default_compare(reinterpret_cast<const unsigned char*>(a.first.data()),
                                      static_cast<int16_t>(a.first.size()),
                                      reinterpret_cast<const unsigned char*>(b.first.data()),
                                      static_cast<int16_t>(b.first.size()));
    if (r != 0) return r < 0;
    return a.second < b.second;
  }
};
using Model = std::set<std::pair<std::string, int32_t>, PairLess>;

int16_t key_cmp(const std::string& a, const std::string& b) {
  return default_compare(reinterpret_cast<const unsigned char*>(a.data()),
                         static_cast<int16_t>(a.size()),
                         reinterpret_cast<const unsigned char*>(b.data()),
                         static_cast<int16_t>(b.size()));
}

// The tables fill this by position, so a new field needs a value in every row. The name also
// becomes the index file's name and is kept distinct.
struct Config {
  const char* name;
  int16_t block_size;
  int16_t buffers;
  int count;
  int max_key;         // longest key drawn
  int alphabet;        // distinct first characters
  bool duplicates;     // many equal keys, duplicates allowed
  int order;           // 0 random, 1 ascending, 2 descending
  unsigned seed;
};

std::string key_text(std::mt19937& rng, const Config& c) {
  std::uniform_int_distribution<int> len(0, c.max_key);
  std::uniform_int_distribution<int> ch(0, c.alphabet - 1);
  std::string k(static_cast<size_t>(len(rng)), 'a');
  // With an alphabet of 2 this draws only a, b, A and B, two letters once case is folded; lengths
  // 0 to 3 then give 1 + 2 + 4 + 8 = 15 distinct keys.
  for (char& x : k) x = static_cast<char>((ch(rng) % 2 ? 'A' : 'a') + ch(rng) % 26);
  return k;
}

// Builds the index of one configuration and checks it in every way.
void run_model(const Config& c) {
  SCOPED_TRACE(c.name);
  // A failed ASSERT_ returns before cbexit and the caller's loop goes on, so each run starts by
  // resetting the library.
  reset_library();
  ASSERT_EQ(cbinit(c.buffers, 512), 1);
  const std::string path = scratch_path(std::string(c.name) + ".idx");
  Tree* t = cbcreate(path.c_str(), nullptr, c.block_size);
  ASSERT_NE(t, nullptr);
  std::mt19937 rng(c.seed);
  std::vector<std::pair<std::string, int32_t>> input;
  for (int i = 0; i < c.count; ++i) {
    std::string k = key_text(rng, c);
    // Items run from -2 to 4 with duplicates, so whole pairs recur and some lie below the item 0
    // where searches start. Otherwise the item is the draw number, and only keys can recur.
    const int32_t item = c.duplicates ? static_cast<int32_t>(rng() % 7) - 2 : i;
    input.emplace_back(std::move(k), item);
  }
  if (c.order != 0) {
    std::sort(input.begin(), input.end(), PairLess());
    if (c.order == 2) std::reverse(input.begin(), input.end());
  }
  Model model;
  for (const auto& [k, item] : input) {
    const bool pair_there = model.count({k, item}) != 0;
    bool key_there = false;
    // INT32_MIN sorts before any other item of k, so this lands on the first pair of that key if
    // there is one.
    auto it = model.lower_bound({k, INT32_MIN});
    if (it != model.end() && key_cmp(it->first, k) == 0) key_there = true;
    const int16_t r = cbinsert(t, k.data(), static_cast<int16_t>(k.size()), item,
                               c.duplicates ? 1 : 0);
    // A repeated pair is refused even when duplicates are allowed, so this case is tested before
    // the repeated key.
    if (pair_there) {
      ASSERT_EQ(r, -1) << k;
      ASSERT_EQ(cb_error, CBE_DUP_PAIR) << k;
    } else if (key_there && !c.duplicates) {
      ASSERT_EQ(r, -1) << k;
      ASSERT_EQ(cb_error, CBE_DUP_KEY) << k;
    } else {
      ASSERT_EQ(r, 1) << k << " " << item << ": " << error_text(cb_error) << " / "
                      << context_text(cb_context);
      model.insert({k, item});
    }
    // Refused insertions must release their blocks too.
    ASSERT_TRUE(pool_unlocked(cb_pool));
  }
  ASSERT_EQ(cbclose(t), 1);

  const IndexCheck check = check_index(path);
  for (const auto& v : check.violations) ADD_FAILURE() << v;
  ASSERT_TRUE(check.ok);
  EXPECT_EQ(check.pairs, static_cast<int64_t>(model.size()));
  // The run only inserts, so no block should end up on the free chain.
  EXPECT_EQ(check.free_blocks, 0);
  std::vector<std::pair<std::string, int32_t>> listed;
  std::string error;
  ASSERT_TRUE(list_index_pairs(path, &listed, &error)) << error;
  // The loop below indexes listed by model position, so the sizes must agree first.
  ASSERT_EQ(listed.size(), model.size());
  size_t i = 0;
  for (const auto& p : model) {
    // Compared in key order, not byte by byte: equal neighbours can share one stored copy, whose
    // letter case may differ from the model's.
    ASSERT_EQ(key_cmp(listed[i].first, p.first), 0) << i;
    ASSERT_EQ(listed[i].second, p.second) << i;
    ++i;
  }

  t = cbopen(path.c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  // Every key: found on its first pair with an item of 0 or more, or on the
  // pair that follows.
  for (const auto& [k, item] : model) {
    int32_t got = INT32_MIN;
    const int16_t r = cbfind(t, k.data(), static_cast<int16_t>(k.size()), &got);
    // If "a" has only items -2 and -1 and the next pair is ("b", -1), the search must return 3
    // with item -1; with no next pair it must return -3.
    auto at = model.lower_bound({k, 0});
    if (at == model.end()) {
      ASSERT_EQ(r, -3) << k;
    } else if (key_cmp(at->first, k) == 0) {
      ASSERT_EQ(r, 2) << k;
      ASSERT_EQ(got, at->second) << k;
    } else {
      ASSERT_EQ(r, 3) << k;
      ASSERT_EQ(got, at->second) << k;
    }
    (void)item;
  }
  // Absent keys.
  for (int n = 0; n < 200; ++n) {
    // No drawn key contains "~", which sorts above every letter, so this key is absent. An empty
    // draw gives "~" alone, which lies past every stored key and must return -3.
    std::string k = key_text(rng, c) + "~";
    auto at = model.lower_bound({k, 0});
    int32_t got = INT32_MIN;
    const int16_t r = cbfind(t, k.data(), static_cast<int16_t>(k.size()), &got);
    if (at == model.end()) {
      ASSERT_EQ(r, -3) << k;
      ASSERT_EQ(t->cursor_state, -3);
    } else {
      ASSERT_EQ(r, key_cmp(at->first, k) == 0 ? 2 : 3) << k;
      ASSERT_EQ(got, at->second) << k;
    }
  }
  ASSERT_TRUE(pool_unlocked(cb_pool));
  ASSERT_EQ(cbexit(), 1);
}

TEST(Model, RandomInsertionOrders) {
  const Config configs[] = {
      {"r38", 38, 4, 600, 10, 26, false, 0, 1},
      {"r64", 64, 5, 1500, 20, 26, false, 0, 2},
      {"r128", 128, 6, 3000, 60, 26, false, 0, 3},
      {"r512", 512, 8, 6000, 120, 26, false, 0, 4},
      {"r512small", 512, 4, 6000, 12, 26, false, 0, 5},
  };
  for (const Config& c : configs) run_model(c);
}

TEST(Model, SortedInsertionOrders) {
  const Config configs[] = {
      {"a38", 38, 4, 500, 10, 26, false, 1, 11},   {"d38", 38, 4, 500, 10, 26, false, 2, 12},
      {"a64", 64, 5, 1500, 30, 26, false, 1, 13},  {"d64", 64, 5, 1500, 30, 26, false, 2, 14},
      {"a512", 512, 6, 5000, 40, 26, false, 1, 15}, {"d512", 512, 7, 5000, 40, 26, false, 2, 16},
  };
  for (const Config& c : configs) run_model(c);
}

TEST(Model, ManyEqualKeysWithDuplicatesAllowed) {
  const Config configs[] = {
      {"e38", 38, 4, 400, 3, 2, true, 0, 21},    {"e64", 64, 5, 1500, 4, 3, true, 0, 22},
      {"e128", 128, 4, 3000, 6, 3, true, 0, 23}, {"e512", 512, 8, 5000, 8, 2, true, 0, 24},
      {"e64a", 64, 4, 1200, 4, 3, true, 1, 25},  {"e128d", 128, 6, 2000, 5, 3, true, 2, 26},
  };
  for (const Config& c : configs) run_model(c);
}

TEST(Model, KeysOfEveryLengthUpToTheMaximum) {
  // Each max_key is the block size less 28, as in 512 - 28 = 484: a 16-byte node header and one
  // 12-byte inner entry, so a single longest key exactly fills an inner node.
  const Config configs[] = {
      {"l38", 38, 4, 400, 10, 26, true, 0, 31},   {"l64", 64, 4, 1500, 36, 26, true, 0, 32},
      {"l128", 128, 5, 2000, 100, 26, true, 0, 33}, {"l512", 512, 8, 3000, 484, 26, true, 0, 34},
      {"l512u", 512, 6, 2000, 484, 26, false, 0, 35},
  };
  for (const Config& c : configs) run_model(c);
}

}  // namespace
