// Lookups in key order: a lookup that lands in the leaf of the one before it
// answers from that leaf without descending from the root. Its answers and
// cursor must be those of a descent whatever happened between the two: an
// insertion into that leaf or a split of it, a lookup through another
// handle or of another file in the same pool, a key just past the leaf's
// last pair or before its first, a key stored only with negative items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "btree/tests/test_util.h"

namespace {

struct Pair {
  std::string key;  // with its NUL
  int32_t item;
};

int16_t len(const std::string& k) { return static_cast<int16_t>(k.size()); }
const unsigned char* bytes(const std::string& k) {
  return reinterpret_cast<const unsigned char*>(k.data());
}
int pair_order(const std::string& k1, int32_t i1, const std::string& k2, int32_t i2) {
  const int r = default_compare(bytes(k1), len(k1), bytes(k2), len(k2));
  if (r != 0) return r;
  return i1 < i2 ? -1 : i1 > i2 ? 1 : 0;
}

// The stored pairs in order, and cbfind's answer from them: the first pair
// at or after (key, 0).
struct Model {
  std::vector<Pair> pairs;
  static bool below(const Pair& a, const Pair& b) {
    return pair_order(a.key, a.item, b.key, b.item) < 0;
  }
  void add(const std::string& k, int32_t item) {
    pairs.insert(std::lower_bound(pairs.begin(), pairs.end(), Pair{k, item}, below), Pair{k, item});
  }
  int16_t find(const std::string& k, int32_t* item) const {
    const auto at = std::lower_bound(pairs.begin(), pairs.end(), Pair{k, 0}, below);
    if (at == pairs.end()) return CB_BEYOND_LAST;
    *item = at->item;
    return default_compare(bytes(at->key), len(at->key), bytes(k), len(k)) == 0 ? 2 : 3;
  }
};

std::string catalogue_key(int i) {
  char k[32];
  std::snprintf(k, sizeof k, "%02dF%05d.ZIP", i % 7, i * 7919 % 100000);
  return std::string(k) + '\0';
}

// The same key with its name in lower case, and one that sorts just after
// it (a '!' before the NUL).
std::string lower(std::string k) {
  for (char& c : k) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return k;
}
std::string just_after(const std::string& k) { return k.substr(0, k.size() - 1) + "!" + '\0'; }

TEST(LookupInKeyOrder, AnswersAsTheDescentWhateverCameBetween) {
  reset_library();
  ASSERT_EQ(cbinit(5, 512), 1);
  const std::string path = scratch_path("order.idx");
  const std::string other_path = scratch_path("other.idx");
  Tree* t = cbcreate(path.c_str(), nullptr, 512);
  Tree* other = cbcreate(other_path.c_str(), nullptr, 512);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(other, nullptr);
  Model m;
  for (int i = 0; i < 3000; ++i) {
    const std::string k = catalogue_key(i);
    // Some keys only with a negative item, some with a negative and a
    // positive one: (key, 0) sorts between them.
    if (i % 50 == 0) {
      ASSERT_EQ(cbinsert(t, k.data(), len(k), -7, 0), 1);
      m.add(k, -7);
      continue;
    }
    if (i % 40 == 0) {
      ASSERT_EQ(cbinsert(t, k.data(), len(k), -5, 1), 1);
      m.add(k, -5);
    }
    ASSERT_EQ(cbinsert(t, k.data(), len(k), i * 3, 1), 1);
    m.add(k, i * 3);
    if (i % 10 == 0) {
      ASSERT_EQ(cbinsert(other, k.data(), len(k), i, 0), 1);
    }
  }
  ASSERT_EQ(cbflush(t), 1);
  Tree* second = cbopen(path.c_str(), nullptr);  // shares the file and its blocks
  Tree* descent = cbopen(path.c_str(), nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(descent, nullptr);

  std::vector<std::string> queries;
  for (const Pair& p : m.pairs) {
    if (!queries.empty() && queries.back() == just_after(p.key)) continue;
    queries.push_back(p.key);
    queries.push_back(lower(p.key));
    queries.push_back(just_after(p.key));
  }
  queries.push_back(std::string("00") + '\0');  // before every pair
  int added = 0;
  for (std::size_t q = 0; q < queries.size(); ++q) {
    const std::string& k = queries[q];
    Tree* asking = q % 89 == 0 ? second : t;
    if (q % 97 == 0) {
      // A new pair in the leaf the next lookups land in, which in time
      // splits it.
      const std::string added_key = k.substr(0, k.size() - 1) + "A" + '\0';
      ASSERT_EQ(cbinsert(t, added_key.data(), len(added_key), 900000 + added, 1), 1);
      m.add(added_key, 900000 + added++);
    }
    if (q % 131 == 0) {
      int32_t ignored;
      cbfind(other, k.data(), len(k), &ignored);
    }
    int32_t want_item = -1, got_item = -1;
    const int16_t want = m.find(k, &want_item);
    const int16_t got = cbfind(asking, k.data(), len(k), &got_item);
    ASSERT_EQ(got, want) << "query " << q << ": " << k.c_str();
    if (want != CB_BEYOND_LAST) {
      ASSERT_EQ(got_item, want_item) << "query " << q << ": " << k.c_str();
    }
    // The cursor stands where a descent from the root puts it.
    ASSERT_EQ(find_leaf(descent, bytes(k), len(k), 0), want == CB_BEYOND_LAST ? CB_BEYOND_LAST : 1);
    ASSERT_EQ(asking->cursor_state, descent->cursor_state) << "query " << q;
    ASSERT_EQ(asking->cursor_block, descent->cursor_block) << "query " << q;
    ASSERT_EQ(asking->cursor_pos, descent->cursor_pos) << "query " << q;
  }
  EXPECT_EQ(cbexit(), 1);
  reset_library();
}

// A leaf whose pairs do not ascend passes the check of its packing (the
// order is not checked when a block is read): lookups in key order through
// it must still give defined results and read nothing outside the node,
// however the search of the leaf ends. Here one pair of an ascending leaf
// is replaced, in turn at each position, by one above all the others, and
// looked up right after the lookup that ends on it.
TEST(LookupInKeyOrder, LeafOutOfOrderIsReadInsideItsBlock) {
  std::vector<std::string> keys;
  for (int i = 0; i < 20; ++i) keys.push_back(std::string("K").append(std::to_string(10 + i)).append(1, '\0'));
  const std::string big = std::string("K99") + '\0';
  for (std::size_t j = 0; j < keys.size(); ++j) {
    // In key order up to the replaced one, which ends the lookup on the pair
    // above all; then that pair's key, then the rest.
    std::vector<std::string> queries(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(j) + 1);
    queries.push_back(big);
    queries.insert(queries.end(), keys.begin() + static_cast<std::ptrdiff_t>(j) + 1, keys.end());
    reset_library();
    ASSERT_EQ(cbinit(5, 512), 1);
    const std::string path = scratch_path("unordered.idx");
    Tree* t = cbcreate(path.c_str(), nullptr, 512);
    ASSERT_NE(t, nullptr);
    for (std::size_t i = 0; i < keys.size(); ++i)
      ASSERT_EQ(cbinsert(t, keys[i].data(), len(keys[i]), static_cast<int32_t>(i), 0), 1);
    ASSERT_EQ(cbclose(t), 1);
    // The leaf is block 1; its keys, all of one length, lie back to back at
    // the block's end, in order.
    std::vector<unsigned char> file = read_file_bytes(path);
    ASSERT_EQ(file.size(), 1024u);
    const std::size_t first = 1024 - keys.size() * big.size();
    ASSERT_EQ(std::memcmp(&file[first], keys[0].data(), big.size()), 0);
    std::memcpy(&file[first + j * big.size()], big.data(), big.size());
    // The free bytes after the last entry, which no reader may take for an
    // entry, hold one that points just past the block.
    const std::size_t past_last = 512 + 16 + keys.size() * 8;
    const unsigned char stray[8] = {0x00, 0x02, 0x08, 0x00, 0, 0, 0, 0};  // offset 512, length 8
    std::memcpy(&file[past_last], stray, sizeof stray);
    write_file_bytes(path, file);

    t = cbopen(path.c_str(), nullptr);
    ASSERT_NE(t, nullptr);
    for (const std::string& k : queries) {
      int32_t item = -1;
      const int16_t r = cbfind(t, k.data(), len(k), &item);
      EXPECT_TRUE(r == CB_FOUND || r == CB_NEXT_PAIR || r == CB_BEYOND_LAST) << j << ", " << k.c_str() << ": " << r;
      EXPECT_TRUE(pool_unlocked(cb_pool));
    }
    EXPECT_EQ(cbclose(t), 1);
    EXPECT_EQ(cbexit(), 1);
  }
  reset_library();
}

}  // namespace
