// Insertion and lookup: the first node, duplicates, key sharing, cursors,
// the overflow mechanisms block for block, the three repaired cases of the
// written algorithm, and failures.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "btree/tests/test_util.h"
#include "platform/dos/dos_file.h"
#include "btree/check/index_check.h"

namespace {

using Pairs = std::vector<std::pair<std::string, int32_t>>;

class Insert : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_library();
    ASSERT_EQ(cbinit(6, 512), 1);
  }
  void TearDown() override { reset_library(); }

  Tree* create(int16_t block_size, const std::string& name = "ins.idx") {
    path_ = scratch_path(name);
    Tree* t = cbcreate(path_.c_str(), nullptr, block_size);
    EXPECT_NE(t, nullptr);
    return t;
  }
  static int16_t put(Tree* t, const std::string& k, int32_t item, int16_t dup = 0) {
    return cbinsert(t, k.data(), static_cast<int16_t>(k.size()), item, dup);
  }
  static int16_t find(Tree* t, const std::string& k, int32_t* item) {
    return cbfind(t, k.data(), static_cast<int16_t>(k.size()), item);
  }
  // The pairs of one node, as stored.
  Pairs node_pairs(Tree* t, int32_t block) {
    Pairs out;
    unsigned char* n = get_node(t, block, CBC_NONE);
    EXPECT_NE(n, nullptr);
    if (n == nullptr) return out;
    for (int i = 0; i < key_count(n); ++i)
      out.emplace_back(std::string(reinterpret_cast<const char*>(entry_key(n, i)),
                                   static_cast<size_t>(key_length(n, i))),
                       entry_item(n, i));
    release_node(t, n);
    return out;
  }
  std::vector<int32_t> node_children(Tree* t, int32_t block) {
    std::vector<int32_t> out;
    unsigned char* n = get_node(t, block, CBC_NONE);
    out.push_back(low_path(n));
    for (int i = 0; i < key_count(n); ++i) out.push_back(entry_child(n, i));
    release_node(t, n);
    return out;
  }
  void expect_sound_file(Tree* t) {
    ASSERT_EQ(cbflush(t), 1);
    const IndexCheck c = check_index(path_);
    for (const auto& v : c.violations) ADD_FAILURE() << v;
    EXPECT_TRUE(c.ok);
  }
  std::string path_;
};

TEST_F(Insert, TheFirstPairMakesOneLeafThatIsRootFirstAndLast) {
  Tree* t = create(0);
  ASSERT_EQ(put(t, "01README.TXT", 112), 1);
  const ControlRecord* c = t->control;
  EXPECT_EQ(c->root_block, 1);
  EXPECT_EQ(c->first_leaf, 1);
  EXPECT_EQ(c->last_leaf, 1);
  EXPECT_EQ(c->last_block, 1);
  EXPECT_EQ(c->depth, 1);
  EXPECT_EQ(node_pairs(t, 1), (Pairs{{"01README.TXT", 112}}));
  ASSERT_EQ(cbclose(t), 1);
  const auto bytes = read_file_bytes(path_);
  ASSERT_EQ(bytes.size(), 1024u);
  EXPECT_EQ(load_i32le(&bytes[2]), 1);      // root_block on disk after the close
  EXPECT_EQ(load_i32le(&bytes[512]), -1);   // a leaf
  EXPECT_EQ(load_i16le(&bytes[512 + 12]), 1);
  EXPECT_EQ(load_i16le(&bytes[512 + 14]), 512 - 12);
}

TEST_F(Insert, DuplicatesKeyBytesAndOrder) {
  Tree* t = create(0);
  ASSERT_EQ(put(t, "Q", 5), 1);
  EXPECT_EQ(put(t, "Q", 5, 1), -1);
  EXPECT_EQ(cb_error, CBE_DUP_PAIR);
  EXPECT_EQ(cb_context, CBC_INSERT_KEY);
  EXPECT_EQ(cb_function, CBF_INSERT);
  EXPECT_EQ(put(t, "Q", 9), -1);
  EXPECT_EQ(cb_error, CBE_DUP_KEY);
  EXPECT_EQ(put(t, "q", 9), -1);  // letter case does not make another key
  EXPECT_EQ(cb_error, CBE_DUP_KEY);
  ASSERT_EQ(put(t, "q", 9, 1), 1);
  ASSERT_EQ(put(t, "Q", -1, 1), 1);
  ASSERT_EQ(put(t, "", 3), 1);
  ASSERT_EQ(put(t, "P", 0), 1);
  // Equal keys share the bytes stored first, whatever their case.
  EXPECT_EQ(node_pairs(t, 1), (Pairs{{"", 3}, {"P", 0}, {"Q", -1}, {"Q", 5}, {"Q", 9}}));
  unsigned char* n = get_node(t, 1, CBC_NONE);
  EXPECT_EQ(key_offset(n, 2), key_offset(n, 3));
  EXPECT_EQ(key_offset(n, 3), key_offset(n, 4));
  EXPECT_EQ(key_start(n), 512 - 2);
  release_node(t, n);

  // Key lengths: up to the buffer size minus 28; beyond it nothing is recorded.
  cb_error = 77;
  EXPECT_EQ(put(t, std::string(485, 'x'), 1), -1);
  EXPECT_EQ(put(t, "x", 1) == 1 && cb_error == 77, true);
  EXPECT_EQ(put(t, std::string(484, 'y'), 1), 1);
  expect_sound_file(t);
}

TEST_F(Insert, ABlockSmallerThanTheBuffersLimitsTheKeyToo) {
  Tree* t = create(64);
  EXPECT_EQ(put(t, std::string(37, 'k'), 1), -1);
  EXPECT_EQ(put(t, std::string(36, 'k'), 1), 1);
}

TEST_F(Insert, CursorsFollowTheirPairsAndTheNewPairTakesNone) {
  Tree* t = create(0);
  ASSERT_EQ(put(t, "b", 1), 1);
  ASSERT_EQ(put(t, "d", 1), 1);
  Tree* other = cbopen(path_.c_str(), nullptr);
  ASSERT_NE(other, nullptr);
  int32_t item;
  ASSERT_EQ(find(t, "d", &item), 2);
  ASSERT_EQ(find(other, "b", &item), 2);
  ASSERT_EQ(put(other, "c", 1), 1);
  EXPECT_EQ(t->cursor_pos, 2);      // after the new pair: moved up
  EXPECT_EQ(other->cursor_pos, 0);  // before it: unchanged
  EXPECT_EQ(t->cursor_state, 1);
  ASSERT_EQ(put(t, "a", 1), 1);
  EXPECT_EQ(t->cursor_pos, 3);
  EXPECT_EQ(other->cursor_pos, 1);
  EXPECT_EQ(cursor_key_equals(t, reinterpret_cast<const unsigned char*>("d"), 1), 1);
  EXPECT_EQ(cursor_key_equals(other, reinterpret_cast<const unsigned char*>("b"), 1), 1);
}

TEST_F(Insert, LookupResults) {
  Tree* t = create(64);
  int32_t item = 12345;
  EXPECT_EQ(find(t, "x", &item), -3);
  EXPECT_EQ(item, 12345);
  EXPECT_EQ(t->cursor_state, -3);
  const Pairs pairs = {{"alpha", 0}, {"beta", 7}, {"beta", 12}, {"gamma", -5}, {"gamma", 4},
                       {"kappa", -9}, {"mu", 3}, {"omega", -2}};
  for (const auto& [k, i] : pairs) ASSERT_EQ(put(t, k, i, 1), 1);
  for (int n = 0; n < 12; ++n) ASSERT_EQ(put(t, "pad" + std::to_string(n), n), 1);
  ASSERT_EQ(put(t, "zz", -1), 1);
  ASSERT_GE(t->control->depth, 2);
  struct Case {
    std::string k;
    int16_t result;
    int32_t item;
  } cases[] = {
      {"alpha", 2, 0}, {"BETA", 2, 7}, {"gamma", 2, 4}, {"kappa", 3, 3}, {"beta0", 3, -5},
      {"omega", 3, 0}, {"zzz", -3, 0}, {"a", 3, 0}, {"mu", 2, 3},
      {"zz", -3, 0},  // stored only with a negative item, and nothing follows it
  };
  for (const Case& c : cases) {
    item = 12345;
    EXPECT_EQ(find(t, c.k, &item), c.result) << c.k;
    if (c.result != -3) EXPECT_EQ(item, c.item) << c.k;
    else EXPECT_EQ(item, 12345) << c.k;
  }
  // A catalogue key is found only with its NUL counted, as it was stored.
  const char key[] = "01FILE.ZIP";
  ASSERT_EQ(cbinsert(t, key, sizeof key, 224, 0), 1);
  EXPECT_EQ(cbfind(t, key, sizeof key, &item), CB_FOUND);
  EXPECT_EQ(item, 224);
  EXPECT_EQ(cbfind(t, key, sizeof key - 1, &item), CB_NEXT_PAIR);
  EXPECT_EQ(cbfind(nullptr, key, 3, &item), -1);
  EXPECT_EQ(cb_error, CBE_BAD_TREE);
  EXPECT_EQ(cb_function, CBF_FIND);
}

TEST_F(Insert, APairFirstInTheNextLeafIsFoundFromThePreviousOne) {
  Tree* t = create(64);
  for (const char* k : {"aaaa", "bbbb", "cccc", "dddd"}) ASSERT_EQ(put(t, k, 1), 1);
  ASSERT_EQ(put(t, "cccc", 5, 1), 1);  // splits: the right leaf begins with (cccc,1)
  // (cccc,1) stands first in leaf 2; a search for (cccc,0) ends past leaf 1.
  ASSERT_EQ(node_pairs(t, 1), (Pairs{{"aaaa", 1}, {"bbbb", 1}}));
  int32_t item = 0;
  EXPECT_EQ(find(t, "cccc", &item), 2);
  EXPECT_EQ(item, 1);
  EXPECT_EQ(t->cursor_block, 2);
  EXPECT_EQ(t->cursor_pos, 0);

  // The cursor moves to the next leaf without reading it; when the read of
  // the item there fails, the lookup fails instead of answering "found".
  ASSERT_EQ(cbclose(t), 1);
  t = cbopen(path_.c_str(), nullptr);
  dos_fault_reset();
  dos_fault_arm(DosOp::Read, 3);  // root, leaf 1, then leaf 2 for the item
  item = -77;
  EXPECT_EQ(find(t, "cccc", &item), -1);
  EXPECT_EQ(item, -77);
  EXPECT_EQ(cb_error, CBE_GET_BLOCK);
  EXPECT_EQ(cb_context, CBC_LEAF_ITEM);
  EXPECT_TRUE(pool_unlocked(cb_pool));
  dos_fault_reset();
  EXPECT_EQ(find(t, "cccc", &item), 2);
  EXPECT_EQ(item, 1);
}

// Block size 64: 48 usable bytes, a leaf entry of a 4-byte key takes 12.
TEST_F(Insert, TheFirstRootSplitGoesRightByByteBalance) {
  Tree* t = create(64);
  for (const char* k : {"aaaa", "bbbb", "cccc", "dddd", "eeee"}) ASSERT_EQ(put(t, k, 1), 1);
  const ControlRecord* c = t->control;
  EXPECT_EQ(c->depth, 2);
  EXPECT_EQ(c->root_block, 3);
  EXPECT_EQ(c->first_leaf, 1);
  EXPECT_EQ(c->last_leaf, 2);
  EXPECT_EQ(node_pairs(t, 1), (Pairs{{"aaaa", 1}, {"bbbb", 1}}));
  EXPECT_EQ(node_pairs(t, 2), (Pairs{{"cccc", 1}, {"dddd", 1}, {"eeee", 1}}));
  EXPECT_EQ(node_pairs(t, 3), (Pairs{{"cccc", 1}}));
  EXPECT_EQ(node_children(t, 3), (std::vector<int32_t>{1, 2}));
  expect_sound_file(t);
}

TEST_F(Insert, AFullLowPathChildShiftsRightAndTheParentIsResynchronised) {
  Tree* t = create(64);
  for (const char* k : {"aaaa", "bbbb", "cccc", "dddd", "eeee", "aaab", "aaac"})
    ASSERT_EQ(put(t, k, 1), 1);
  int32_t item;
  ASSERT_EQ(find(t, "bbbb", &item), 2);
  ASSERT_EQ(t->cursor_block, 1);
  ASSERT_EQ(put(t, "aaad", 1), 1);
  EXPECT_EQ(node_pairs(t, 1), (Pairs{{"aaaa", 1}, {"aaab", 1}, {"aaac", 1}, {"aaad", 1}}));
  EXPECT_EQ(node_pairs(t, 2), (Pairs{{"bbbb", 1}, {"cccc", 1}, {"dddd", 1}, {"eeee", 1}}));
  EXPECT_EQ(node_pairs(t, 3), (Pairs{{"bbbb", 1}}));  // the right sibling's new first pair
  EXPECT_EQ(node_children(t, 3), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(t->cursor_block, 2);  // the cursor followed (bbbb,1)
  EXPECT_EQ(t->cursor_pos, 0);
  expect_sound_file(t);
  // Slots and key bytes given up by the moves read as zero in the file.
  const auto bytes = read_file_bytes(path_);
  for (int32_t b : {1, 2, 3}) {
    const unsigned char* n = &bytes[static_cast<size_t>(b) * 64];
    const int count = key_count(n) < 0 ? 0 : key_count(n);
    for (int at = NODE_HEADER + count * entry_size(n); at < key_start(n); ++at)
      EXPECT_EQ(n[at], 0) << "block " << b << " byte " << at;
  }
}

TEST_F(Insert, ALastChildShiftsLeftWhenItsLeftSiblingHasRoom) {
  Tree* t = create(64);
  for (const char* k : {"aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff"}) ASSERT_EQ(put(t, k, 1), 1);
  int32_t item;
  ASSERT_EQ(find(t, "cccc", &item), 2);
  Tree* other = cbopen(path_.c_str(), nullptr);
  ASSERT_EQ(find(other, "eeee", &item), 2);
  ASSERT_EQ(put(t, "gggg", 1), 1);
  EXPECT_EQ(node_pairs(t, 1), (Pairs{{"aaaa", 1}, {"bbbb", 1}, {"cccc", 1}}));
  EXPECT_EQ(node_pairs(t, 2), (Pairs{{"dddd", 1}, {"eeee", 1}, {"ffff", 1}, {"gggg", 1}}));
  EXPECT_EQ(node_pairs(t, 3), (Pairs{{"dddd", 1}}));  // the node's own new first pair
  EXPECT_EQ(t->cursor_block, 1);
  EXPECT_EQ(t->cursor_pos, 2);
  EXPECT_EQ(other->cursor_block, 2);
  EXPECT_EQ(other->cursor_pos, 1);
  expect_sound_file(t);
}

TEST_F(Insert, ALowPathChildThatSplitsIsRecordedAsEntryZero) {
  Tree* t = create(64);
  for (const char* k : {"aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff", "aaab", "aaac"})
    ASSERT_EQ(put(t, k, 1), 1);
  ASSERT_EQ(put(t, "aaad", 1), 1);  // leaf 2 is full: no shift, a split
  EXPECT_EQ(node_pairs(t, 1), (Pairs{{"aaaa", 1}, {"aaab", 1}}));
  EXPECT_EQ(node_pairs(t, 4), (Pairs{{"aaac", 1}, {"aaad", 1}, {"bbbb", 1}}));
  EXPECT_EQ(node_pairs(t, 3), (Pairs{{"aaac", 1}, {"cccc", 1}}));
  EXPECT_EQ(node_children(t, 3), (std::vector<int32_t>{1, 4, 2}));
  expect_sound_file(t);
}

TEST_F(Insert, ParentsSplitDuringResyncAndTheRootGrowsAgain) {
  Tree* t = create(64);
  for (int i = 0; i < 300; ++i) {
    char k[8];
    std::snprintf(k, sizeof k, "%04d", (i * 37) % 300);
    ASSERT_EQ(put(t, k, i), 1) << k;
  }
  EXPECT_GE(t->control->depth, 4);
  expect_sound_file(t);
}

// ('', 5) ('', 9) ('aaaaaaaaaa', 4) ('bbb', 9) ('', 7) ('', 2) at block size
// 64: the last insertion shifts the long key right. The empty keys share its
// key_offset without sharing its bytes, which must go with it.
TEST_F(Insert, AnEntryBesideEmptyKeysTakesItsBytesAlongWhenItMoves) {
  Tree* t = create(64);
  const Pairs seq = {{"", 5}, {"", 9}, {"aaaaaaaaaa", 4}, {"bbb", 9}, {"", 7}, {"", 2}};
  for (const auto& [k, i] : seq) ASSERT_EQ(put(t, k, i, 1), 1) << k << i;
  expect_sound_file(t);
  unsigned char* n = get_node(t, t->control->first_leaf, CBC_NONE);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(node_used_bytes(t, n), 16 + key_count(n) * 8 +
                                       (key_count(n) > 0 ? 64 - key_offset(n, 0) : 0));
  EXPECT_EQ(node_free_bytes(t, n), 64 - node_used_bytes(t, n));
  release_node(t, n);
  // Further placements into the leaf overwrite nothing.
  for (int i = 10; i < 30; ++i) ASSERT_EQ(put(t, i % 3 ? "" : "c", i, 1), 1);
  expect_sound_file(t);
}

// ('', 1), a key of 480 bytes with item 2, then ('', 0) at block size 512:
// the split must free room for the empty key and return.
TEST_F(Insert, ASplitBesideAnEmptyKeyFreesRoom) {
  struct Case {
    int16_t block_size;
    int first_length, last_length;
  } cases[] = {{512, 473, 480}, {64, 25, 32}};
  for (const Case& c : cases) {
    for (int len = c.first_length; len <= c.last_length; ++len) {
      Tree* t = create(c.block_size, "split" + std::to_string(len) + ".idx");
      ASSERT_EQ(put(t, "", 1, 1), 1);
      ASSERT_EQ(put(t, std::string(static_cast<size_t>(len), 'k'), 2, 1), 1);
      ASSERT_EQ(put(t, "", 0, 1), 1) << len;
      EXPECT_EQ(t->control->last_block, 3) << len;  // one split, one new root
      int32_t item;
      EXPECT_EQ(find(t, "", &item), 2);
      EXPECT_EQ(item, 0);
      expect_sound_file(t);
      ASSERT_EQ(cbclose(t), 1);
    }
  }
}

// Keys given as first character and total length, padded with '.'. One walk
// of the root's re-synchronisation makes a child shift left and then right;
// the entry the right shift drops is that of its right sibling, found by
// block number, not the one at the stale position.
TEST_F(Insert, ShiftsWithinOneWalkDropTheEntryOfTheChildThatChanged) {
  Tree* t = create(200);
  const char* given[] = {"6/143", "E/45",  "S/121", "L/40",  "A/83",  "N/40",  "U/48",
                        "O/129", "C/104", "3/26",  "0/143", "M/129", "2/143", "8/26",
                        "1/26",  "F/3",   "5/1",   "B/97",  "7/135", "D/12",  "4/1",
                        "9/143", "J/4",   "T/121", "Q/26",  "K/121", "R/142", "G/113",
                        "I/36",  "P/143", "H/157"};
  std::vector<std::string> keys;
  for (const char* s : given) {
    std::string k(1, s[0]);
    k.resize(static_cast<size_t>(std::stoi(s + 2)), '.');
    keys.push_back(k);
    ASSERT_EQ(put(t, k, 0), 1) << s;
  }
  expect_sound_file(t);
  for (const std::string& k : keys) {
    int32_t item = -1;
    EXPECT_EQ(find(t, k, &item), 2) << k.substr(0, 1) << "/" << k.size();
  }
}

TEST_F(Insert, AnEqualKeyInTheNextLeafRefusesADuplicate) {
  Tree* t = create(64);
  for (const char* k : {"aaaa", "bbbb", "cccc", "dddd"}) ASSERT_EQ(put(t, k, 5), 1);
  ASSERT_EQ(put(t, "eeee", 5), 1);  // leaf 2 now begins with (cccc,5)
  ASSERT_EQ(node_pairs(t, 2).front(), (std::pair<std::string, int32_t>{"cccc", 5}));
  // (cccc,1) descends to the end of leaf 1, beside (bbbb,5).
  EXPECT_EQ(put(t, "CCCC", 1), -1);
  EXPECT_EQ(cb_error, CBE_DUP_KEY);
  EXPECT_EQ(cb_context, CBC_INSERT_KEY);
  EXPECT_EQ(put(t, "CCCC", 1, 1), 1);
  EXPECT_TRUE(pool_unlocked(cb_pool));
  expect_sound_file(t);
}

TEST_F(Insert, ManyHandlesKeepTheirCursorsWhileAnotherInserts) {
  Tree* writer = create(64);
  std::vector<std::string> keys;
  // Appended, not added: GCC 12 at -O3 falsely reports -Wrestrict for "text" + temporary.
  for (int i = 0; i < 40; ++i)
    keys.push_back(std::string("k").append(std::to_string(i * 7919 % 1000)));
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(put(writer, keys[i], static_cast<int32_t>(i)), 1);
  std::vector<Tree*> readers;
  for (int i = 0; i < 4; ++i) readers.push_back(cbopen(path_.c_str(), nullptr));
  for (int n = 0; n < 400; ++n) {
    // Readers sit on pairs spread over the index; each insertion must keep them.
    if (n % 25 == 0) {
      for (size_t r = 0; r < readers.size(); ++r) {
        const size_t at = (r * 11 + static_cast<size_t>(n)) % keys.size();
        int32_t item;
        ASSERT_EQ(find(readers[r], keys[at], &item), 2);
      }
    }
    std::vector<int32_t> expect;
    for (Tree* r : readers) {
      int32_t item = -1;
      ASSERT_EQ(cursor_item(r, &item), 1);
      expect.push_back(item);
    }
    // Appended, not added: GCC 12 at -O3 falsely reports -Wrestrict for "text" + temporary.
    const std::string k = std::string("n").append(std::to_string(n * 104729 % 100000));
    keys.push_back(k);
    ASSERT_EQ(put(writer, k, 1000 + n), 1) << k;
    for (size_t r = 0; r < readers.size(); ++r) {
      int32_t item = -1;
      ASSERT_EQ(cursor_item(readers[r], &item), 1) << n;
      ASSERT_EQ(item, expect[r]) << n;
      const std::string& want = keys[expect[r] >= 1000 ? static_cast<size_t>(expect[r] - 1000 + 40)
                                                       : static_cast<size_t>(expect[r])];
      ASSERT_EQ(cursor_key_equals(readers[r], reinterpret_cast<const unsigned char*>(want.data()),
                                  static_cast<int16_t>(want.size())),
                1)
          << n;
    }
  }
  expect_sound_file(writer);
}

TEST_F(Insert, FailingReadsAndDamagedNodesAreReportedWithNothingLocked) {
  Tree* t = create(64);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(put(t, "key" + std::to_string(i), i), 1);
  ASSERT_EQ(cbclose(t), 1);
  struct Case {
    const char* what;
    long nth;
    int16_t context;
  } cases[] = {
      {"root's low path", 1, CBC_LOW_PATH},
      {"child's low path", 2, CBC_LOW_PATH},
  };
  for (const Case& c : cases) {
    t = cbopen(path_.c_str(), nullptr);
    ASSERT_NE(t, nullptr);
    dos_fault_reset();
    dos_fault_arm(DosOp::Read, c.nth);
    EXPECT_EQ(put(t, "new", 1), -1) << c.what;
    EXPECT_EQ(cb_error, CBE_GET_BLOCK) << c.what;
    EXPECT_EQ(cb_context, c.context) << c.what;
    EXPECT_TRUE(pool_unlocked(cb_pool)) << c.what;
    dos_fault_reset();
    ASSERT_EQ(cbclose(t), 1);
  }
  // A key that is not first in its leaf, so that the descent itself reads it.
  t = cbopen(path_.c_str(), nullptr);
  int32_t item;
  std::string probe;
  for (int i = 0; i < 30 && probe.empty(); ++i) {
    ASSERT_EQ(find(t, "key" + std::to_string(i), &item), 2);
    if (t->cursor_pos > 0) probe = "key" + std::to_string(i);
  }
  ASSERT_FALSE(probe.empty());
  const int32_t block = t->cursor_block;
  ASSERT_EQ(cbclose(t), 1);
  t = cbopen(path_.c_str(), nullptr);
  dos_fault_reset();
  dos_fault_arm(DosOp::Read, 1);
  EXPECT_EQ(find(t, probe, &item), -1);
  EXPECT_EQ(cb_error, CBE_GET_BLOCK);
  EXPECT_EQ(cb_context, CBC_FIND_LEAF);
  EXPECT_EQ(t->cursor_state, -2);  // unchanged
  ASSERT_EQ(cbclose(t), 1);

  // A leaf whose key count reaches past its entries' room.
  auto bytes = read_file_bytes(path_);
  auto damaged = bytes;
  store_i16le(&damaged[static_cast<size_t>(block) * 64 + 12], 9);
  write_file_bytes(path_, damaged);
  t = cbopen(path_.c_str(), nullptr);
  EXPECT_EQ(find(t, probe, &item), -1);
  EXPECT_EQ(cb_error, CBE_CORRUPT);
  EXPECT_EQ(cb_context, CBC_FIND_LEAF);
  EXPECT_EQ(put(t, probe, 99, 1), -1);
  EXPECT_EQ(cb_error, CBE_CORRUPT);
  EXPECT_EQ(cb_context, CBC_INSERT_KEY);
  EXPECT_TRUE(pool_unlocked(cb_pool));
  ASSERT_EQ(cbclose(t), 1);

  // A freed block met on the way down.
  damaged = bytes;
  store_i32le(&damaged[static_cast<size_t>(block) * 64], 0);
  write_file_bytes(path_, damaged);
  t = cbopen(path_.c_str(), nullptr);
  EXPECT_EQ(find(t, probe, &item), -1);
  EXPECT_EQ(cb_error, CBE_CORRUPT);
  EXPECT_EQ(cb_context, CBC_FIND_LEAF);
  EXPECT_EQ(put(t, probe, 99, 1), -1);
  EXPECT_EQ(cb_error, CBE_CORRUPT);
  EXPECT_EQ(cb_context, CBC_INSERT_KEY);
  EXPECT_TRUE(pool_unlocked(cb_pool));
}

}  // namespace
