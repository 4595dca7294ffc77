// Node access: key order, in-node search, room tests, descent helpers,
// header accessors, allocation and the free chain, and the soundness check
// of blocks read from a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "btree/block_guard.h"
#include "btree/tests/test_util.h"
#include "platform/dos/dos_file.h"

namespace {

using Pairs = std::vector<std::pair<std::string, int32_t>>;

// Writes a sound node holding pairs (in the given order), equal adjacent keys
// sharing one copy. child_base != 0 makes an inner node whose entry i points at
// child_base + i and whose low path is low.
void build_node(unsigned char* n, int16_t block_size, const Pairs& pairs, int32_t low = -1,
                int32_t child_base = 0, CompareFn compare = default_compare) {
  std::memset(n, 0, static_cast<size_t>(block_size));
  if (low == -1) init_leaf_node(n, 0, 0, block_size);
  else init_inner_node(n, low, 0, 0, block_size);
  set_key_count(n, static_cast<int16_t>(pairs.size()));
  const int esize = entry_size(n);
  int end = block_size;
  // Lay out the key bytes from the last entry down.
  std::vector<int16_t> offsets(pairs.size());
  for (size_t i = pairs.size(); i-- > 0;) {
    const std::string& k = pairs[i].first;
    const bool shares_next = i + 1 < pairs.size() &&
        compare(reinterpret_cast<const unsigned char*>(k.data()), static_cast<int16_t>(k.size()),
                reinterpret_cast<const unsigned char*>(pairs[i + 1].first.data()),
                static_cast<int16_t>(pairs[i + 1].first.size())) == 0;
    if (shares_next) {
      offsets[i] = offsets[i + 1];
    } else {
      end -= static_cast<int>(k.size());
      std::memcpy(n + end, k.data(), k.size());
      offsets[i] = static_cast<int16_t>(end);
    }
  }
  for (size_t i = 0; i < pairs.size(); ++i) {
    unsigned char* e = n + NODE_HEADER + i * esize;
    store_i16le(e, offsets[i]);
    store_i16le(e + 2, static_cast<int16_t>(pairs[i].first.size()));
    store_i32le(e + 4, pairs[i].second);
    if (esize == INNER_ENTRY) store_i32le(e + 8, child_base + static_cast<int32_t>(i));
  }
  set_key_start(n, static_cast<int16_t>(end));
}

SearchKey key(const std::string& s, int32_t item = 0) {  // s must outlive the key
  return SearchKey{reinterpret_cast<const unsigned char*>(s.data()),
                   static_cast<int16_t>(s.size()), item, 0, 0};
}

int16_t cmp(const std::string& a, const std::string& b) {
  return default_compare(reinterpret_cast<const unsigned char*>(a.data()),
                         static_cast<int16_t>(a.size()),
                         reinterpret_cast<const unsigned char*>(b.data()),
                         static_cast<int16_t>(b.size()));
}

TEST(Compare, DefaultOrderFoldsOnlyAsciiLettersAndPutsShorterFirst) {
  struct Case {
    std::string a, b;
    int16_t expected;
  } cases[] = {
      {"", "", 0},         {"", "a", -1},         {"a", "", 1},
      {"abc", "ABC", 0},   {"ab", "abc", -1},     {"abc", "ab", 1},
      {"_", "a", -1},      {"_", "A", -1},        {"Z", "_", 1},
      {"z", "_", 1},       {std::string("a\0b", 3), std::string("a\0c", 3), -1},  {"\xe4", "\xc4", 1},
      {"01FILE.ZIP", "01file.zip", 0},            {"\x7f", "\x80", -1},
      {std::string("ab\0", 3), "ab", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(cmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

// The default order one byte at a time: the first pair of bytes that differ
// once A-Z are folded to a-z decides, then the shorter key comes first.
int16_t bytewise_fold_compare(const std::vector<unsigned char>& a,
                              const std::vector<unsigned char>& b) {
  const auto fold = [](unsigned char c) -> unsigned char {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
  };
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]) ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Each key in an allocation of its own size, so that a compare reading past
// a key's end is caught by the address sanitizer.
int16_t cmp_bytes(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  auto a_copy = std::make_unique<unsigned char[]>(a.size());
  auto b_copy = std::make_unique<unsigned char[]>(b.size());
  std::copy(a.begin(), a.end(), a_copy.get());
  std::copy(b.begin(), b.end(), b_copy.get());
  return default_compare(a_copy.get(), static_cast<int16_t>(a.size()), b_copy.get(),
                         static_cast<int16_t>(b.size()));
}

// Bytes on both sides of the letters, both letter cases, NUL and bytes with
// the high bit set (whose low seven bits are letters, too).
const unsigned char TRICKY_BYTES[] = {0x00, '0', '@', 'A', 'M', 'Z', '[', '_', '`',
                                      'a',  'm', 'z', '{', 0x7f, 0x80, 0xc1, 0xe1, 0xff};

TEST(Compare, AgreesWithAByteAtATimeFoldWhereverTheKeysDiffer) {
  // One key of each length up to 20 (three runs of 8 bytes and a part), the
  // other the same but for one byte or its length, at every position.
  const std::string base = "01abcdefGHIJKLMNopqr";
  for (size_t len = 0; len <= base.size(); ++len) {
    const std::vector<unsigned char> k(base.begin(), base.begin() + static_cast<long>(len));
    for (size_t other_len = 0; other_len <= base.size(); ++other_len) {
      const std::vector<unsigned char> o(base.begin(), base.begin() + static_cast<long>(other_len));
      ASSERT_EQ(cmp_bytes(k, o), bytewise_fold_compare(k, o)) << len << " vs " << other_len;
    }
    for (size_t d = 0; d < len; ++d)
      for (unsigned char x : TRICKY_BYTES)
        for (unsigned char y : TRICKY_BYTES) {
          std::vector<unsigned char> a = k, b = k;
          a[d] = x;
          b[d] = y;
          ASSERT_EQ(cmp_bytes(a, b), bytewise_fold_compare(a, b))
              << "length " << len << " at " << d << ": " << int{x} << " vs " << int{y};
          b.push_back(y);  // and with b one byte longer
          ASSERT_EQ(cmp_bytes(a, b), bytewise_fold_compare(a, b));
          ASSERT_EQ(cmp_bytes(b, a), bytewise_fold_compare(b, a));
        }
  }
}

TEST(Compare, AgreesWithAByteAtATimeFoldOnEveryPairOfByteValues) {
  // In the middle of a run of 8 and in the shorter last run.
  for (size_t at : {3u, 10u}) {
    std::vector<unsigned char> a(12, 'q'), b(12, 'q');
    for (int x = 0; x < 256; ++x)
      for (int y = 0; y < 256; ++y) {
        a[at] = static_cast<unsigned char>(x);
        b[at] = static_cast<unsigned char>(y);
        ASSERT_EQ(cmp_bytes(a, b), bytewise_fold_compare(a, b)) << x << " vs " << y;
      }
  }
}

TEST(Compare, AgreesWithAByteAtATimeFoldAfterDifferencesOfLetterCaseAlone) {
  // Bytes differing only in case before the byte that decides, in the same
  // run of 8 or in an earlier one; and keys equal but for case throughout.
  const std::string base = "abcdefghijklmnopqrstuvwx";
  for (size_t d1 = 0; d1 < base.size(); ++d1)
    for (size_t d2 = d1; d2 < base.size(); ++d2)
      for (unsigned char last : {'0', 'A', 'z', '{', '\xe1'}) {
        std::vector<unsigned char> a(base.begin(), base.end()), b = a;
        b[d1] = static_cast<unsigned char>(b[d1] - 32);  // upper case
        if (d2 > d1) b[d2] = last;
        ASSERT_EQ(cmp_bytes(a, b), bytewise_fold_compare(a, b)) << d1 << " " << d2;
        ASSERT_EQ(cmp_bytes(b, a), bytewise_fold_compare(b, a)) << d1 << " " << d2;
      }
}

TEST(Compare, AgreesWithAByteAtATimeFoldOnRandomKeysOfTrickyBytes) {
  std::mt19937 rng(12);
  std::uniform_int_distribution<int> byte(0, sizeof TRICKY_BYTES - 1), len(0, 26);
  auto random_key = [&] {
    std::vector<unsigned char> k(static_cast<size_t>(len(rng)));
    for (unsigned char& c : k) c = TRICKY_BYTES[byte(rng)];
    return k;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::vector<unsigned char> a = random_key();
    // Often a long common prefix, so that later runs of 8 bytes decide.
    std::vector<unsigned char> b = i % 2 == 0 ? random_key() : a;
    if (i % 2 == 1 && !b.empty()) b[static_cast<size_t>(rng()) % b.size()] = TRICKY_BYTES[byte(rng)];
    ASSERT_EQ(cmp_bytes(a, b), bytewise_fold_compare(a, b));
  }
}

class NodeSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.compare = default_compare;
    control_.block_size = 128;
    tree_.control = &control_;
    build_node(leaf_, 128, {{"P", 1}, {"Q", 5}, {"Q", 9}, {"R", 2}});
  }
  Tree tree_{};
  ControlRecord control_{};
  unsigned char leaf_[128];
};

TEST_F(NodeSearch, FindsPairsAndInsertionPositions) {
  struct Case {
    std::string k;
    int32_t item;
    int16_t result;
    int position;
  } cases[] = {
      {"Q", 9, 0, 2},  {"Q", 7, -1, 2}, {"Q", 10, -1, 3}, {"S", 0, 1, 4},
      {"P", 0, -1, 0}, {"p", 1, 0, 0},  {"Q", -1, -1, 1}, {"R", 2, 0, 3},
  };
  for (const Case& c : cases) {
    int pos = -9;
    EXPECT_EQ(search_node(&tree_, key(c.k).key, key(c.k).key_length, c.item, leaf_, &pos),
              c.result)
        << c.k << "," << c.item;
    EXPECT_EQ(pos, c.position) << c.k << "," << c.item;
  }
  unsigned char empty[128];
  build_node(empty, 128, {});
  int pos = -9;
  EXPECT_EQ(search_node_key(&tree_, key("A"), empty, &pos), 1);
  EXPECT_EQ(pos, 0);
  init_inner_node(empty, 7, 0, 0, 128);  // no child at all
  EXPECT_EQ(search_node_key(&tree_, key("A"), empty, &pos), 1);
  EXPECT_EQ(pos, 0);
}

// A key order given by pointer rather than the default one: bytes as they
// are, shorter first.
int16_t plain_compare(const unsigned char* a, int16_t la, const unsigned char* b, int16_t lb) {
  const int r = std::memcmp(a, b, static_cast<size_t>(std::min(la, lb)));
  if (r != 0) return r < 0 ? -1 : 1;
  if (la == lb) return 0;
  return la < lb ? -1 : 1;
}

TEST(NodeSearchModel, AgreesWithALinearScanOfTheNode) {
  // Random nodes of distinct pairs (keys equal but for letter case, ties
  // broken by item, negative items), leaves and inner nodes, in the default
  // order and in one given by pointer; every stored pair and pairs between
  // them are looked up. The search must give the first position whose pair
  // is not below the probe, and the comparison with the pair there (1 past
  // the end).
  struct Order {
    const char* name;
    CompareFn compare;
  } const orders[] = {{"default", default_compare}, {"plain", plain_compare}};
  std::mt19937 rng(7);
  const char letters[] = "aAbB_";
  for (const Order& order : orders) {
    ControlRecord control{};
    control.block_size = 512;
    Tree tree{};
    tree.control = &control;
    tree.compare = order.compare;
    auto pair_cmp = [&](const std::string& k1, int32_t i1, const std::string& k2, int32_t i2) {
      return compare_pair(&tree, reinterpret_cast<const unsigned char*>(k1.data()),
                          static_cast<int16_t>(k1.size()), i1,
                          reinterpret_cast<const unsigned char*>(k2.data()),
                          static_cast<int16_t>(k2.size()), i2);
    };
    auto random_pair = [&] {
      std::string k(rng() % 4, ' ');
      for (char& c : k) c = letters[rng() % 5];
      return std::make_pair(k, static_cast<int32_t>(rng() % 5) - 2);
    };
    for (int round = 0; round < 300; ++round) {
      Pairs pairs;
      const int want = static_cast<int>(rng() % 14);
      for (int i = 0; i < want; ++i) pairs.push_back(random_pair());
      std::sort(pairs.begin(), pairs.end(), [&](const auto& x, const auto& y) {
        return pair_cmp(x.first, x.second, y.first, y.second) < 0;
      });
      pairs.erase(std::unique(pairs.begin(), pairs.end(),
                              [&](const auto& x, const auto& y) {
                                return pair_cmp(x.first, x.second, y.first, y.second) == 0;
                              }),
                  pairs.end());
      unsigned char n[512];
      const bool inner = round % 2 == 1;
      build_node(n, 512, pairs, inner ? 3 : -1, inner ? 10 : 0, order.compare);
      Pairs probes = pairs;
      for (int i = 0; i < 20; ++i) probes.push_back(random_pair());
      for (const auto& [k, item] : probes) {
        size_t expect_pos = 0;
        while (expect_pos < pairs.size() &&
               pair_cmp(pairs[expect_pos].first, pairs[expect_pos].second, k, item) < 0)
          ++expect_pos;
        const int16_t expect_r =
            expect_pos == pairs.size()
                ? 1
                : pair_cmp(k, item, pairs[expect_pos].first, pairs[expect_pos].second);
        int pos = -9;
        const int16_t r = search_node(&tree, reinterpret_cast<const unsigned char*>(k.data()),
                                      static_cast<int16_t>(k.size()), item, n, &pos);
        ASSERT_EQ(r, expect_r) << order.name << " round " << round << " '" << k << "'," << item;
        ASSERT_EQ(pos, static_cast<int>(expect_pos)) << order.name << " round " << round << " '"
                                                     << k << "'," << item;
      }
    }
  }
}

TEST_F(NodeSearch, EqualNeighboursShareOneCopyOfTheirKey) {
  EXPECT_EQ(key_offset(leaf_, 1), key_offset(leaf_, 2));
  EXPECT_EQ(node_used_bytes(&tree_, leaf_), 16 + 4 * 8 + 3);
  EXPECT_EQ(entry_span_bytes(leaf_, 1, 2), 2 * 8 + 1);
  EXPECT_EQ(entry_span_bytes(leaf_, 2, 1), 0);
  EXPECT_TRUE(entries_share(&tree_, leaf_, 1, 2));
  EXPECT_FALSE(entries_share(&tree_, leaf_, 0, 1));
  int16_t off = 0;
  EXPECT_EQ(find_shared_key(&tree_, key("q"), leaf_, 1, &off), 1);
  EXPECT_EQ(off, key_offset(leaf_, 1));
  EXPECT_EQ(find_shared_key(&tree_, key("q"), leaf_, 3, &off), 1);  // the entry before
  EXPECT_EQ(find_shared_key(&tree_, key("S"), leaf_, 4, &off), 0);
  EXPECT_EQ(duplicate_not_allowed(&tree_, key("r"), leaf_, 4), 1);
  EXPECT_EQ(duplicate_not_allowed(&tree_, key("r"), leaf_, 2), 0);
  const std::string r = "r";
  SearchKey dup = key(r);
  dup.allow_duplicates = 1;
  EXPECT_EQ(duplicate_not_allowed(&tree_, dup, leaf_, 4), 0);
}

TEST_F(NodeSearch, EmptyKeysTakeTheOffsetOfTheNextEntryWithoutSharingIt) {
  unsigned char n[128];
  build_node(n, 128, {{"", 1}, {"abc", 2}});
  EXPECT_EQ(key_offset(n, 0), key_offset(n, 1));
  EXPECT_FALSE(entries_share(&tree_, n, 0, 1));
  EXPECT_TRUE(node_sound(n, 128));
}

TEST_F(NodeSearch, RoomCountsSharedBytesOnlyNextToTheirEqualKey) {
  // 100 bytes of keys make the node nearly full: used 16 + 2*8 + 100 = 132 > 128.
  unsigned char n[128];
  build_node(n, 128, {{std::string(40, 'a'), 1}, {std::string(50, 'b'), 2}});
  ASSERT_EQ(node_used_bytes(&tree_, n), 16 + 16 + 90);  // 6 bytes free
  const std::string a40(40, 'A');
  // Room left: 128 - (16 + 90) - 16 = 6: an entry needs 8 even when it shares.
  EXPECT_EQ(key_fits_with_range(&tree_, key(a40, 5), n, 1, 0, 1), 0);
  // Keeping only entry 0: room 128 - 48 - 16 = 64.
  EXPECT_EQ(key_fits_with_range(&tree_, key(a40, 5), n, 1, 0, 0), 1);
  EXPECT_EQ(key_fits_with_range(&tree_, key(std::string(57, 'c')), n, 1, 0, 0), 0);
  EXPECT_EQ(key_fits_with_range(&tree_, key(std::string(56, 'c')), n, 1, 0, 0), 1);
  // Equal to the kept entry at the position: its bytes cost nothing.
  const std::string b50(50, 'b');
  EXPECT_EQ(key_fits_with_range(&tree_, key(b50, 1), n, 1, 1, 1), 1);  // room 128-58-16=54
  // The same key at a position outside first..last+1 is charged in full.
  EXPECT_EQ(key_fits_with_range(&tree_, key(std::string(48, 'b')), n, 3, 1, 1), 0);
}

TEST(NodeSound, RefusesNodesReachingOutsideTheirBlock) {
  unsigned char good[64];
  build_node(good, 64, {{"ab", 1}, {"cd", 2}});
  ASSERT_TRUE(node_sound(good, 64));
  struct Case {
    const char* what;
    int at;
    int16_t value;
  } cases[] = {
      {"negative key count", 12, -1},
      {"entries past key start", 12, 6},
      {"key start past the block", 14, 65},
      {"key start below the entries", 14, 20},
      {"key offset before key start", 16, 58},
      {"key past the block end", 18 + 8, 3},
      {"negative key length", 18, -2},
  };
  for (const Case& c : cases) {
    unsigned char bad[64];
    std::memcpy(bad, good, 64);
    store_i16le(bad + c.at, c.value);
    EXPECT_FALSE(node_sound(bad, 64)) << c.what;
  }
  unsigned char freed[64];
  std::memcpy(freed, good, 64);
  set_low_path(freed, 0);
  EXPECT_FALSE(node_sound(freed, 64));
}

// A small tree written by hand: inner root 3 over leaves 1 and 2.
class NodeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_library();
    ASSERT_EQ(cbinit(6, 128), 1);
    path_ = scratch_path("nodes.idx");
    tree_ = cbcreate(path_.c_str(), nullptr, 128);
    ASSERT_NE(tree_, nullptr);
  }
  void TearDown() override { reset_library(); }

  int32_t new_node(const Pairs& pairs, int32_t low = -1, int32_t child_base = 0) {
    int32_t b = 0;
    unsigned char* n = alloc_block(tree_, &b);
    EXPECT_NE(n, nullptr);
    build_node(n, tree_->control->block_size, pairs, low, child_base);
    EXPECT_EQ(put_node(tree_, n, 0), 1);
    return b;
  }
  std::string path_;
  Tree* tree_ = nullptr;
};

TEST_F(NodeFile, ChildForKeyAndLowPathLeaf) {
  const int32_t l1 = new_node({{"A", 1}});
  const int32_t l2 = new_node({{"F", 1}});
  const int32_t l3 = new_node({{"M", 1}});
  // Entries (F,1) -> l2 and (M,1) -> l3, low path l1.
  const int32_t root = new_node({{"F", 1}, {"M", 1}}, l1, l2);
  ASSERT_EQ(l3, l2 + 1);
  tree_->control->depth = 2;
  struct Case {
    std::string k;
    int32_t item, child;
    int index;
  } cases[] = {{"B", 0, l1, -1}, {"F", 0, l1, -1}, {"F", 1, l2, 0},
               {"K", 7, l2, 0},  {"M", 1, l3, 1},  {"Z", 0, l3, 1}};
  for (const Case& c : cases) {
    int index = -9;
    EXPECT_EQ(child_for_key(tree_, key(c.k, c.item), root, &index), c.child) << c.k;
    EXPECT_EQ(index, c.index) << c.k;
  }
  int32_t leaf = 0;
  ASSERT_EQ(low_path_leaf(tree_, root, &leaf), 1);
  EXPECT_EQ(leaf, l1);
  ASSERT_EQ(low_path_leaf(tree_, l2, &leaf), 1);
  EXPECT_EQ(leaf, l2);
  unsigned char* n = get_node(tree_, root, CBC_NONE);
  int16_t c = 9;
  ASSERT_EQ(compare_low_path_key(tree_, key("A", 0), n, &c), 1);
  EXPECT_EQ(c, -1);
  ASSERT_EQ(compare_low_path_key(tree_, key("A", 1), n, &c), 1);
  EXPECT_EQ(c, 0);
  release_node(tree_, n);
  EXPECT_TRUE(pool_unlocked(cb_pool));
}

TEST_F(NodeFile, AllocationAppendsThenReusesFreedBlocksLastInFirstOut) {
  for (int32_t want = 1; want <= 7; ++want) EXPECT_EQ(new_node({{"k", want}}), want);
  EXPECT_EQ(tree_->control->last_block, 7);
  EXPECT_EQ(read_file_bytes(path_).size(), 8u * 128);  // appended blocks written at once
  for (int32_t b : {7, 4}) {
    unsigned char* n = get_node(tree_, b, CBC_NONE);
    ASSERT_EQ(free_block(tree_, b, n), 1);
    ASSERT_EQ(put_node(tree_, n, 0), 1);
  }
  EXPECT_EQ(tree_->control->free_head, 4);
  int32_t b = 0;
  unsigned char* n = alloc_block(tree_, &b);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(entry_item(n, 0), 4);  // a reused block keeps its old bytes
  EXPECT_EQ(cb_context, CBC_GET_EMPTY);
  init_leaf_node(n, 0, 0, 128);
  put_node(tree_, n, 0);
  EXPECT_EQ(new_node({}), 7);
  EXPECT_EQ(new_node({}), 8);
  EXPECT_EQ(tree_->control->free_head, 0);
}

TEST_F(NodeFile, FreeingUnlinksTheNodeFromItsLevel) {
  const int32_t a = new_node({{"a", 1}}), b = new_node({{"b", 1}}), c = new_node({{"c", 1}});
  ASSERT_EQ(set_right_sibling(tree_, a, b), 1);
  ASSERT_EQ(set_left_sibling(tree_, b, a), 1);
  ASSERT_EQ(set_right_sibling(tree_, b, c), 1);
  ASSERT_EQ(set_left_sibling(tree_, c, b), 1);
  ControlRecord* rec = tree_->control;
  rec->first_leaf = a;
  rec->last_leaf = c;
  auto free_it = [&](int32_t blk) {
    unsigned char* n = get_node(tree_, blk, CBC_NONE);
    ASSERT_EQ(free_block(tree_, blk, n), 1);
    put_node(tree_, n, 0);
  };
  free_it(a);
  EXPECT_EQ(rec->first_leaf, b);
  int32_t v = -9;
  ASSERT_EQ(get_left_sibling(tree_, b, &v), 1);
  EXPECT_EQ(v, 0);
  free_it(c);
  EXPECT_EQ(rec->last_leaf, b);
  free_it(b);
  EXPECT_EQ(rec->first_leaf, 0);
  EXPECT_EQ(rec->last_leaf, 0);
  EXPECT_EQ(rec->free_head, b);
  ASSERT_EQ(get_left_sibling(tree_, b, &v), 1);
  EXPECT_EQ(v, c);  // the chain: b -> c -> a
  ASSERT_EQ(get_left_sibling(tree_, c, &v), 1);
  EXPECT_EQ(v, a);
  ASSERT_EQ(get_low_path(tree_, a, &v), 1);
  EXPECT_EQ(v, 0);
  // A freed block is no node.
  EXPECT_EQ(get_node(tree_, a, CBC_FIND_LEAF), nullptr);
  EXPECT_EQ(cb_error, CBE_CORRUPT);
  EXPECT_TRUE(pool_unlocked(cb_pool));
}

TEST_F(NodeFile, SettersMarkDirtyAndAccessorFailuresCarryTheirContext) {
  const int32_t a = new_node({{"a", 1}});
  ASSERT_EQ(cbflush(tree_), 1);
  ASSERT_EQ(set_right_sibling(tree_, a, 9), 1);
  unsigned char* n = get_block(tree_->control->file, a);
  EXPECT_EQ(buffer_of(n)->dirty, 1);
  release_block(tree_->control->file, n);
  EXPECT_EQ(load_i32le(read_file_bytes(path_).data() + 128 * a + 8), 0);  // not written yet

  struct Case {
    const char* what;
    int16_t (*call)(Tree*, int32_t);
    int16_t context;
  } cases[] = {
      {"low path", [](Tree* t, int32_t b) { int32_t v; return get_low_path(t, b, &v); }, CBC_LOW_PATH},
      {"right", [](Tree* t, int32_t b) { int32_t v; return get_right_sibling(t, b, &v); }, CBC_RIGHT_SIBLING},
      {"left", [](Tree* t, int32_t b) { int32_t v; return get_left_sibling(t, b, &v); }, CBC_LEFT_SIBLING},
      {"count", [](Tree* t, int32_t b) { int16_t v; return get_key_count(t, b, &v); }, CBC_KEY_COUNT},
      {"fix right", [](Tree* t, int32_t b) { return set_right_sibling(t, b, 1); }, CBC_FIX_RIGHT},
      {"fix left", [](Tree* t, int32_t b) { return set_left_sibling(t, b, 1); }, CBC_FIX_LEFT},
  };
  for (const Case& c : cases) {
    // Block 5 lies past the end of the file: the get fails.
    EXPECT_EQ(c.call(tree_, 5), -1) << c.what;
    EXPECT_EQ(cb_error, CBE_GET_BLOCK) << c.what;
    EXPECT_EQ(cb_context, c.context) << c.what;
    EXPECT_TRUE(pool_unlocked(cb_pool)) << c.what;
  }
}

// A holder that edits a block in place of a get, change and put marks its
// guard changed: whichever way the guard lets go, the block must be left
// dirty, or the edit is lost when the buffer is reused. An unmarked guard
// leaves the block as it found it.
TEST_F(NodeFile, AGuardMarkedChangedPutsItsBlockOnEveryWayOut) {
  const int32_t a = new_node({{"a", 1}});
  const int32_t b = new_node({{"b", 1}});
  struct Case {
    const char* way;
    bool marked;
    void (*let_go)(LockedBlock&, Tree*, int32_t other);
  } cases[] = {
      {"destructor", true, [](LockedBlock&, Tree*, int32_t) {}},
      {"unlock", true, [](LockedBlock& g, Tree*, int32_t) { EXPECT_EQ(g.unlock(), 1); }},
      {"hold", true,
       [](LockedBlock& g, Tree* t, int32_t other) { g.hold(get_node(t, other, CBC_NONE)); }},
      {"unmarked unlock", false, [](LockedBlock& g, Tree*, int32_t) { EXPECT_EQ(g.unlock(), 1); }},
      {"unmarked destructor", false, [](LockedBlock&, Tree*, int32_t) {}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(cbflush(tree_), 1);  // every buffer clean
    unsigned char* data = nullptr;
    {
      LockedBlock guard(tree_, get_node(tree_, a, CBC_NONE));
      ASSERT_TRUE(guard) << c.way;
      data = guard.get();
      if (c.marked) guard.mark_changed();
      c.let_go(guard, tree_, b);
    }
    EXPECT_EQ(buffer_of(data)->dirty, c.marked ? 1 : 0) << c.way;
    EXPECT_TRUE(pool_unlocked(cb_pool)) << c.way;
  }
}

TEST_F(NodeFile, CursorKeyEqualsChecksTheCursorPosition) {
  const int32_t a = new_node({{"abc", 1}, {"abd", 2}});
  tree_->cursor_block = a;
  tree_->cursor_pos = 1;
  EXPECT_EQ(cursor_key_equals(tree_, key("ABD").key, 3), 1);
  EXPECT_EQ(cursor_key_equals(tree_, key("abc").key, 3), 0);
  tree_->cursor_pos = 2;
  EXPECT_EQ(cursor_key_equals(tree_, key("abc").key, 3), -1);
  EXPECT_EQ(cb_error, CBE_BAD_CURSOR);
  EXPECT_EQ(cb_context, CBC_CURRENT_KEY);
  EXPECT_TRUE(pool_unlocked(cb_pool));
}

// Inserting into a full leaf whose right sibling has room: the leaf's last
// entry moves over, the new key still does not fit, and goes itself to the
// front of the right sibling; the parent is then re-synchronised. The tree is
// written by hand so that the leaves hold exactly what the case needs.
TEST_F(NodeFile, TheNewKeyGoesToTheRightSiblingWhenEverythingAfterItHasMoved) {
  NodeFile::TearDown();
  reset_library();
  ASSERT_EQ(cbinit(6, 512), 1);
  path_ = scratch_path("front.idx");
  tree_ = cbcreate(path_.c_str(), nullptr, 64);
  ASSERT_NE(tree_, nullptr);
  const int32_t l1 = new_node({{"aaaa", 1}, {"bbbb", 1}, {"bbbc", 1}, {"bbbd", 1}});
  const int32_t l2 = new_node({{"cccc", 1}});
  const int32_t root = new_node({{"cccc", 1}}, l1, l2);
  ASSERT_EQ(set_right_sibling(tree_, l1, l2), 1);
  ASSERT_EQ(set_left_sibling(tree_, l2, l1), 1);
  ControlRecord* c = tree_->control;
  c->root_block = root;
  c->first_leaf = l1;
  c->last_leaf = l2;
  c->depth = 2;
  ASSERT_EQ(cbinsert(tree_, "bbbcz", 5, 1, 0), 1) << error_text(cb_error) << " / " << context_text(cb_context);
  EXPECT_EQ(c->last_block, 3);  // no split
  auto pairs = [&](int32_t b) {
    Pairs out;
    unsigned char* n = get_node(tree_, b, CBC_NONE);
    for (int i = 0; i < key_count(n); ++i)
      out.emplace_back(std::string(reinterpret_cast<const char*>(entry_key(n, i)),
                                   static_cast<size_t>(key_length(n, i))),
                       entry_item(n, i));
    release_node(tree_, n);
    return out;
  };
  EXPECT_EQ(pairs(l1), (Pairs{{"aaaa", 1}, {"bbbb", 1}, {"bbbc", 1}}));
  EXPECT_EQ(pairs(l2), (Pairs{{"bbbcz", 1}, {"bbbd", 1}, {"cccc", 1}}));
  EXPECT_EQ(pairs(root), (Pairs{{"bbbcz", 1}}));
  EXPECT_TRUE(pool_unlocked(cb_pool));
}

}  // namespace
