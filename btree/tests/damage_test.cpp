// Damaged index files: every damage is reported (mostly as "node in tree is
// corrupted") or harmlessly read; nothing is read or written outside a
// block, no call loops, and no buffer stays locked.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "btree/tests/test_util.h"

namespace {

class Damage : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_library();
    ASSERT_EQ(cbinit(5, 512), 1);
    path_ = scratch_path("damage.idx");
    Tree* t = cbcreate(path_.c_str(), nullptr, 64);
    for (int i = 0; i < 120; ++i) {
      // Appended, not added: GCC 12 at -O3 falsely reports -Wrestrict for "text" + temporary.
      const std::string k = std::string("k").append(std::to_string(i * 37 % 1000));
      ASSERT_EQ(cbinsert(t, k.data(), static_cast<int16_t>(k.size()), i, 0), 1);
    }
    depth_ = t->control->depth;
    root_ = t->control->root_block;
    ASSERT_EQ(cbclose(t), 1);
    good_ = read_file_bytes(path_);
  }
  void TearDown() override { reset_library(); }

  // Writes the good file with a change to the control record, parity kept.
  void write_with_control(int at, int32_t value, bool word) {
    auto bytes = good_;
    if (word) store_i16le(&bytes[static_cast<size_t>(at)], static_cast<int16_t>(value));
    else store_i32le(&bytes[static_cast<size_t>(at)], value);
    store_i16le(&bytes[24], control_parity(bytes.data(), 12));
    write_file_bytes(path_, bytes);
  }
  int16_t insert_until_failure(Tree* t) {
    for (int i = 0; i < 400; ++i) {
      // Appended, not added: GCC 12 at -O3 falsely reports -Wrestrict for "text" + temporary.
      const std::string k = std::string("n").append(std::to_string(i));
      if (cbinsert(t, k.data(), static_cast<int16_t>(k.size()), i, 0) != 1) return cb_error;
    }
    return CBE_NONE;
  }
  std::string path_;
  std::vector<unsigned char> good_;
  int16_t depth_ = 0;
  int32_t root_ = 0;
};

TEST_F(Damage, ADepthBelowThePathFoundIsCorruption) {
  ASSERT_GE(depth_, 3);
  write_with_control(22, 1, true);
  Tree* t = cbopen(path_.c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  int32_t item;
  EXPECT_EQ(cbfind(t, "k37", 3, &item), -1);
  EXPECT_EQ(cb_error, CBE_CORRUPT);
  EXPECT_EQ(cb_context, CBC_FIND_LEAF);
  EXPECT_EQ(cbinsert(t, "k38", 3, 1, 0), -1);
  EXPECT_EQ(cb_error, CBE_CORRUPT);
  EXPECT_EQ(cb_context, CBC_INSERT_KEY);
  EXPECT_TRUE(pool_unlocked(cb_pool));
}

TEST_F(Damage, AFreeChainIntoALiveNodeIsCorruption) {
  write_with_control(18, root_, false);
  Tree* t = cbopen(path_.c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(insert_until_failure(t), CBE_CORRUPT);
  EXPECT_EQ(cb_context, CBC_GET_EMPTY);
  EXPECT_TRUE(pool_unlocked(cb_pool));
}

TEST_F(Damage, AChildNumberThatReadsAsALeafIsCorruption) {
  auto bytes = good_;
  unsigned char* root = &bytes[static_cast<size_t>(root_) * 64];
  ASSERT_NE(low_path(root), -1);
  store_i32le(root + NODE_HEADER + 8, -1);  // entry 0's child
  write_file_bytes(path_, bytes);
  Tree* t = cbopen(path_.c_str(), nullptr);
  int32_t item;
  EXPECT_EQ(cbfind(t, "k999", 4, &item), -1);
  EXPECT_EQ(cb_error, CBE_CORRUPT);
  EXPECT_TRUE(pool_unlocked(cb_pool));
}

TEST_F(Damage, RandomDamageNeverEscapesABlock) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    auto bytes = good_;
    const size_t blocks = bytes.size() / 64;
    for (int f = 0; f < 1 + static_cast<int>(rng() % 5); ++f) {
      const size_t blk = 1 + rng() % (blocks - 1);
      const size_t off = blk * 64 + (rng() % 2 ? rng() % 16 : rng() % 64);
      bytes[off] = static_cast<unsigned char>(rng() % 4 == 0 ? 0xFF : rng());
    }
    const bool control_changed = rng() % 3 == 0;
    if (control_changed) {
      const int field = static_cast<int>(rng() % 5);
      store_i32le(&bytes[2 + 4 * static_cast<size_t>(field)], static_cast<int32_t>(rng() % 40) - 3);
      store_i16le(&bytes[24], control_parity(bytes.data(), 12));
    }
    write_file_bytes(path_, bytes);
    Tree* t = cbopen(path_.c_str(), nullptr);
    // Only a control record that no longer fits its file is refused at open.
    if (t == nullptr && control_changed) {
      EXPECT_EQ(cb_error, CBE_CORRUPT) << round;
      EXPECT_EQ(cb_context, CBC_READ_CONTROL) << round;
      continue;
    }
    ASSERT_NE(t, nullptr) << round;
    for (int q = 0; q < 30; ++q) {
      // Appended, not added: GCC 12 at -O3 falsely reports -Wrestrict for "text" + temporary.
      const std::string k = std::string("k").append(std::to_string(rng() % 1000));
      int32_t item;
      const int16_t found = cbfind(t, k.data(), static_cast<int16_t>(k.size()), &item);
      EXPECT_TRUE(found == CB_FOUND || found == CB_NEXT_PAIR || found == CB_BEYOND_LAST || found == -1) << round;
      const int16_t put = cbinsert(t, k.data(), static_cast<int16_t>(k.size()), 5000 + q, q % 2);
      EXPECT_TRUE(put == 1 || put == -1) << round;
      ASSERT_TRUE(pool_unlocked(cb_pool)) << round << " " << q;
    }
    ASSERT_EQ(cbclose(t), 1) << round;
  }
}

}  // namespace
