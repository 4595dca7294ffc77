// A sound index with one field changed: the engine refuses it with "node in
// tree is corrupted" before it writes anything, at open when the control
// record disagrees with its file, on the way down when a child number leads
// to a node in the wrong place, and in allocation when no block number is
// left; nothing it does then changes the file.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "btree/tests/test_util.h"

namespace {

constexpr int BLOCK = 64;

// 100 keys key000..key099 at block size 64: five levels, root 45, last
// block 53 and no free block, the file 54 blocks long.
class SoundIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_library();
    ASSERT_EQ(cbinit(5, 512), 1);
    path_ = scratch_path("sound.idx");
    Tree* t = cbcreate(path_.c_str(), nullptr, BLOCK);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(cbinsert(t, key(i).data(), 6, i, 0), 1);
    ASSERT_EQ(t->control->root_block, 45);
    ASSERT_EQ(t->control->last_block, 53);
    ASSERT_EQ(t->control->depth, 5);
    first_leaf_ = t->control->first_leaf;
    ASSERT_EQ(cbclose(t), 1);
    good_ = read_file_bytes(path_);
    ASSERT_EQ(good_.size(), 54u * BLOCK);
  }
  void TearDown() override { reset_library(); }

  static std::string key(int i) {
    char k[8];
    std::snprintf(k, sizeof k, "key%03d", i);
    return k;
  }
  unsigned char* block(std::vector<unsigned char>& bytes, int32_t b) {
    return &bytes[static_cast<size_t>(b) * BLOCK];
  }
  // The sound file with one int32 of the control record changed, its parity
  // made right again.
  std::vector<unsigned char> with_control(int at, int32_t value) {
    auto bytes = good_;
    store_i32le(&bytes[static_cast<size_t>(at)], value);
    store_i16le(&bytes[24], control_parity(bytes.data(), 12));
    return bytes;
  }

  std::string path_;
  std::vector<unsigned char> good_;
  int32_t first_leaf_ = 0;
};

TEST_F(SoundIndex, OpenRefusesAControlRecordThatDisagreesWithItsFile) {
  struct Case {
    const char* what;
    int at;         // offset of the int32 changed, or -1
    int32_t value;
    long length;    // the file's length in bytes; -1: as built
  };
  const Case cases[] = {
      {"last block 0 (new nodes would overwrite block 1, the first leaf)", 6, 0, -1},
      {"last block one short", 6, 52, -1},
      {"last block one past the end", 6, 54, -1},
      {"last block the largest block number", 6, INT32_MAX, -1},
      {"last block negative", 6, -1, -1},
      {"file cut by one block", -1, 0, 53 * BLOCK},
      {"file cut inside its last block", -1, 0, 54 * BLOCK - 10},
      {"file one block longer", -1, 0, 55 * BLOCK},
      {"root past the last block", 2, 54, -1},
      {"root negative", 2, -7, -1},
      {"first leaf past the last block", 10, 54, -1},
      {"last leaf past the last block", 14, 1000, -1},
      {"free chain head past the last block", 18, 54, -1},
      {"free chain head negative", 18, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = c.at < 0 ? good_ : with_control(c.at, c.value);
    if (c.length >= 0) bytes.resize(static_cast<size_t>(c.length), 0);
    write_file_bytes(path_, bytes);
    EXPECT_EQ(cbopen(path_.c_str(), nullptr), nullptr);
    EXPECT_EQ(cb_error, CBE_CORRUPT);
    EXPECT_EQ(cb_context, CBC_READ_CONTROL);
    EXPECT_EQ(tree_list, nullptr);
    EXPECT_EQ(find_control_record(path_.c_str()), nullptr);
    EXPECT_TRUE(pool_unlocked(cb_pool));
    EXPECT_EQ(read_file_bytes(path_), bytes);
    // The figures a caller reports: the file's length, and its record's.
    int64_t held = 0, recorded = 0;
    ASSERT_EQ(index_length(path_.c_str(), &held, &recorded), 1);
    EXPECT_EQ(held, static_cast<int64_t>(bytes.size()));
    const int32_t last = c.at == 6 ? c.value : 53;
    EXPECT_EQ(recorded, (static_cast<int64_t>(last) + 1) * BLOCK);
  }
  // The sound file itself opens, and its figures agree.
  write_file_bytes(path_, good_);
  Tree* t = cbopen(path_.c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  int64_t held = 0, recorded = 0;
  ASSERT_EQ(index_length(path_.c_str(), &held, &recorded), 1);
  EXPECT_EQ(held, recorded);
  EXPECT_EQ(cbclose(t), 1);
}

TEST_F(SoundIndex, TheLengthFiguresNeedAControlRecord) {
  cb_function = CBF_NONE;
  int64_t held = -1, recorded = -1;
  auto bytes = good_;
  bytes[7] ^= 1;  // parity no longer matches
  write_file_bytes(path_ + ".bad", bytes);
  EXPECT_EQ(index_length((path_ + ".bad").c_str(), &held, &recorded), 0);
  bytes.resize(20);
  write_file_bytes(path_ + ".short", bytes);
  EXPECT_EQ(index_length((path_ + ".short").c_str(), &held, &recorded), 0);
  EXPECT_EQ(index_length((path_ + ".none").c_str(), &held, &recorded), 0);
  EXPECT_EQ(held, -1);
  EXPECT_EQ(recorded, -1);
  EXPECT_EQ(cb_function, CBF_NONE);  // not a cb function: the numbers stay
}

// The file can hold no block past the largest block number: an allocation
// there fails before it computes a number that does not exist.
TEST_F(SoundIndex, AllocationPastTheLastBlockNumberIsRefused) {
  Tree* t = cbopen(path_.c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  t->control->last_block = INT32_MAX;
  int16_t r = 1;
  for (int i = 0; i < 40 && r == 1; ++i) {
    const std::string k = "zz" + std::to_string(i);
    r = cbinsert(t, k.data(), static_cast<int16_t>(k.size()), i, 0);
  }
  EXPECT_EQ(r, -1);
  EXPECT_EQ(cb_error, CBE_GET_EMPTY);
  EXPECT_EQ(cb_context, CBC_GET_EMPTY);
  EXPECT_EQ(t->control->last_block, INT32_MAX);
  EXPECT_TRUE(pool_unlocked(cb_pool));
}

// An inner node's low path set to the first leaf: every insertion and
// deletion whose path takes that low path is refused on the way down, before
// anything is changed (when it went on, the re-synchronisation of the node
// walked the first leaves' sibling chain into it and split it with an entry
// below its low path, leaving a node with a key count of -1).
TEST_F(SoundIndex, ALowPathIntoAnotherPartOfTheTreeIsRefusedOnTheWayDown) {
  int damaged = 0;
  for (int32_t b = 1; b <= 53; ++b) {
    const unsigned char* n = block(good_, b);
    if (low_path(n) == -1 || low_path(n) == 0 || low_path(n) == first_leaf_) continue;
    ++damaged;
    auto bytes = good_;
    set_low_path(block(bytes, b), first_leaf_);
    // A pair just below the node's entry 0 is bound for its low path.
    const std::string k(reinterpret_cast<const char*>(entry_key(n, 0)),
                        static_cast<size_t>(key_length(n, 0)));
    const int32_t item = entry_item(n, 0) - 1;
    for (const bool insert : {true, false}) {
      SCOPED_TRACE("block " + std::to_string(b) + (insert ? " insert" : " delete"));
      write_file_bytes(path_, bytes);
      Tree* t = cbopen(path_.c_str(), nullptr);
      ASSERT_NE(t, nullptr);
      const int16_t r = insert ? cbinsert(t, k.data(), 6, item, 1) : cbdelete(t, k.data(), 6, item);
      EXPECT_EQ(r, -1);
      EXPECT_EQ(cb_error, CBE_CORRUPT);
      EXPECT_TRUE(pool_unlocked(cb_pool));
      ASSERT_EQ(cbclose(t), 1);
      EXPECT_EQ(read_file_bytes(path_), bytes);
    }
  }
  EXPECT_GE(damaged, 10);
}

// A depth one above the levels there are puts every leaf above the leaf
// level: writers refuse it; a lookup still finds its pairs.
TEST_F(SoundIndex, ALeafAboveTheLeafLevelIsRefusedOnTheWayDown) {
  auto bytes = good_;
  store_i16le(&bytes[22], 6);
  store_i16le(&bytes[24], control_parity(bytes.data(), 12));
  write_file_bytes(path_, bytes);
  Tree* t = cbopen(path_.c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  int32_t item = -1;
  EXPECT_EQ(cbfind(t, "key042", 6, &item), CB_FOUND);
  EXPECT_EQ(item, 42);
  EXPECT_EQ(cbinsert(t, "key100", 6, 100, 0), -1);
  EXPECT_EQ(cb_error, CBE_CORRUPT);
  EXPECT_EQ(cb_context, CBC_INSERT_KEY);
  EXPECT_EQ(cbdelete(t, "key042", 6, 42), -1);
  EXPECT_EQ(cb_error, CBE_CORRUPT);
  EXPECT_EQ(cb_context, CBC_DELETE_KEY);
  ASSERT_EQ(cbclose(t), 1);
  EXPECT_EQ(read_file_bytes(path_), bytes);
}

}  // namespace
