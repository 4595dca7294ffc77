// The index checker against hand-built files: sound trees pass with the right
// summary, each single damage is caught by its own violation, and no file,
// however damaged, makes the checker or the lister misbehave.
#include "btree/check/index_check.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "btree/check/tests/index_writer.h"

namespace {

// These tests build an index in memory with TestIndex, write it to a scratch file and run the
// path-based checker or lister on that file. Two sound trees, one a single leaf and one with two
// levels, serve as the base for most cases. Damage comes in two stages: fields are changed before
// the file is written, so lengths and parity still agree, or raw bytes are changed afterwards, so
// they may not. The tests match on a fragment of the violation text rather than the full list,
// because one fault can produce several violations.
class IndexCheckTest : public ::testing::Test {
 protected:
  // Runs before each test. The process id and the test name together make the directory unique, so
  // test processes running side by side do not overwrite each other's file.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("idxcheck_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "test.idx").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Kept apart from path_ because one test also needs the directory itself and the name of an
  // absent file within it.
  std::filesystem::path dir_;
  std::string path_;
};

// One leaf root, block size 64: an empty key, a key stored twice in two
// letter cases sharing one copy, and a negative item.
TestIndex one_level() {
  TestIndex t(64);
  // add_leaf returns 1, the first number after the control record, so block 1 is at once the root
  // and both ends of the leaf chain. The keys take 4 bytes, which puts key_start at 60: "", "ab"
  // and "AB" all have offset 60, and "cd" has 62.
  t.root_block = t.first_leaf = t.last_leaf = t.add_leaf(0, 0, {{"", 3}, {"ab", 1}, {"AB", 2}, {"cd", -1}});
  // Depth counts levels of nodes, the leaf level included, so a lone leaf root has depth 1, not 0.
  t.depth = 1;
  return t;
}

// Depth 2, block size 64: leaves 1, 2, 3 under root 4, and the free chain
// 5 -> 6.
//   root 4: low_path 1 | ("c",1) -> 2 | ("e",5) -> 3
//   leaf 1: ("a",1) ("b",2) ("B",3)    leaf 2: ("c",1) ("d",2)    leaf 3: ("e",5) ("f",6)
TestIndex two_levels() {
  TestIndex t(64);
  // Blocks are numbered in the order they are added, starting at 1. The sibling, child and
  // free-chain numbers below rely on that order, and some name blocks that do not exist yet, so
  // moving a call breaks the links.
  t.add_leaf(0, 2, {{"a", 1}, {"b", 2}, {"B", 3}});
  t.add_leaf(1, 3, {{"c", 1}, {"d", 2}});
  t.add_leaf(2, 0, {{"e", 5}, {"f", 6}});
  // Each entry repeats the smallest pair of the leaf it points to, item included: ("c",1) for leaf
  // 2 and ("e",5) for leaf 3. Leaf 1 has no entry because low_path leads to it.
  t.root_block = t.add_node(1, 0, 0, {{"c", 1, 2}, {"e", 5, 3}});
  // The argument is the next free block, not the new block's own number: this call makes block 5
  // point to 6, and the next makes block 6 end the chain with 0.
  t.add_free(6);
  t.add_free(0);
  t.free_head = 5;
  t.first_leaf = 1;
  t.last_leaf = 3;
  t.depth = 2;
  return t;
}

// Serves both as the text to search and as the failure message. The line end after each violation
// keeps a searched fragment from matching across two of them.
std::string joined(const IndexCheck& r) {
  std::string s;
  for (const auto& v : r.violations) s += v + "\n";
  return s;
}

TEST_F(IndexCheckTest, SoundLeafRootPassesWithItsSummary) {
  one_level().write(path_);
  IndexCheck r = check_index(path_);
  EXPECT_TRUE(r.ok) << joined(r);
  EXPECT_EQ(r.blocks, 2);
  EXPECT_EQ(r.block_size, 64);
  EXPECT_EQ(r.depth, 1);
  EXPECT_EQ(r.pairs, 4);
  EXPECT_EQ(r.free_blocks, 0);
  // 16 header + 4 x 8 entries + 4 key bytes ("ab" shared, "" takes none).
  EXPECT_DOUBLE_EQ(r.fill, 52.0 / 64.0);
}

TEST_F(IndexCheckTest, SoundTwoLevelTreeWithFreeChainPasses) {
  two_levels().write(path_);
  IndexCheck r = check_index(path_);
  EXPECT_TRUE(r.ok) << joined(r);
  // The control record, four tree nodes and two free blocks make 7.
  EXPECT_EQ(r.blocks, 7);
  EXPECT_EQ(r.depth, 2);
  // Only leaf pairs count, 3 + 2 + 2. The root's two entries repeat pairs already held in leaves
  // and add nothing.
  EXPECT_EQ(r.pairs, 7);
  EXPECT_EQ(r.free_blocks, 2);
}

TEST_F(IndexCheckTest, EmptyIndexIsSound) {
  // A fresh TestIndex has only block 0, with root, leaves, free chain and depth all 0, which is
  // the sound form of an empty tree.
  TestIndex(512).write(path_);
  IndexCheck r = check_index(path_);
  EXPECT_TRUE(r.ok) << joined(r);
  EXPECT_EQ(r.blocks, 1);
  EXPECT_EQ(r.pairs, 0);
  // There are no nodes to divide by, so fill must be exactly 0 and not the result of 0 / 0.
  EXPECT_EQ(r.fill, 0.0);
}

// The key order is the caller's: "AB" and "ab" stored as two keys with their
// own bytes are sound under a byte order that tells letter case apart, and a
// fault under the default order, which makes them one key.
TEST_F(IndexCheckTest, UsesTheGivenCompareFunction) {
  TestIndex t(64);
  // The final false turns sharing off, so "AB" gets its own bytes at offset 60 and "ab" at 62. In
  // byte order 'A' (65) comes before 'a' (97), so the entries ascend.
  t.root_block = t.first_leaf = t.last_leaf = t.add_leaf(0, 0, {{"AB", 1}, {"ab", 2}}, false);
  t.depth = 1;
  t.write(path_);
  CompareFn bytewise = [](const unsigned char* a, int16_t la, const unsigned char* b,
                          int16_t lb) -> int16_t {
    int r = std::string(reinterpret_cast<const char*>(a), la)
                .compare(std::string(reinterpret_cast<const char*>(b), lb));
    // compare may return any int, and narrowing that to 16 bits could change its sign or turn it
    // into 0, so only -1, 0 or 1 is passed on.
    return static_cast<int16_t>(r < 0 ? -1 : (r > 0 ? 1 : 0));
  };
  IndexCheck r = check_index(path_, bytewise);
  EXPECT_TRUE(r.ok) << joined(r);
  // Under the default order the pairs still ascend, since the keys are equal and item 1 precedes
  // 2. What is left as the fault is that equal neighbours do not share one copy.
  r = check_index(path_);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(joined(r).find("block 1: entries 0 and 1 have equal keys but separate key bytes"),
            std::string::npos)
      << joined(r);
}

// One table row: a sound tree, how to spoil it, and the text that must result. Rows use one of the
// two hooks and pass a do-nothing function for the other, since calling an empty std::function
// would throw.
struct Damage {
  const char* name;
  std::function<void(TestIndex&)> build;               // changes before writing
  std::function<void(std::vector<unsigned char>&)> bytes;  // changes to the written file
  const char* expected;                                 // part of one violation line
};

void no_file_change(std::vector<unsigned char>&) {}
void no_tree_change(TestIndex&) {}

TEST_F(IndexCheckTest, EachSingleDamageIsCaughtByItsViolation) {
  // Offsets count from the start of a block: low_path 0, left_sibling 4, right_sibling 8,
  // key_count 12, key_start 14, entries from 16. Leaf entries take 8 bytes and inner ones 12, so
  // the root's child numbers lie at 16 + 8 and 28 + 8. Leaf 2 has two entries, so its slots end at
  // 16 + 2 x 8 = 32 and key_start may be 32..64; a 64-byte leaf holds at most (64 - 16) / 8 = 6
  // entries. The sound parity is 0x40 ^ 4 ^ 6 ^ 1 ^ 3 ^ 5 ^ 2 = 0x47, and flipping its lowest bit
  // gives 0x46.
  const Damage cases[] = {
      {"parity word", no_tree_change, [](auto& f) { f[24] ^= 0x01; },
       "control record: parity 0x0046, expected 0x0047"},
      {"file one byte too long", no_tree_change, [](auto& f) { f.push_back(0); },
       "file is 449 bytes long, expected 448 for 7 blocks of 64 bytes"},
      {"file missing its last block", no_tree_change, [](auto& f) { f.resize(384); },
       "file is 384 bytes long, expected 448"},
      {"key_start below the entry slots", [](TestIndex& t) { t.set16(2, 14, 20); },
       no_file_change, "block 2: key_start 20 outside 32..64"},
      {"key_start past the block end", [](TestIndex& t) { t.set16(2, 14, 65); }, no_file_change,
       "block 2: key_start 65 outside 32..64"},
      {"key bytes past the block end", [](TestIndex& t) { t.set16(2, 16, 64); }, no_file_change,
       "block 2: entry 0: key bytes at offset 64, length 1 lie outside 62..64"},
      {"key_count past the block", [](TestIndex& t) { t.set16(2, 12, 7); }, no_file_change,
       "block 2: key_count 7 outside 0..6"},
      {"pairs out of order in a leaf",
       [](TestIndex& t) { t.set_leaf(2, 1, 3, {{"c", 1}, {"d", 5}, {"d", 2}}); }, no_file_change,
       "block 2: entries 1 and 2 out of order"},
      {"same pair twice in a leaf",
       [](TestIndex& t) { t.set_leaf(2, 1, 3, {{"c", 1}, {"d", 2}, {"D", 2}}); }, no_file_change,
       "block 2: entries 1 and 2 hold the same pair"},
      {"pairs out of order across the leaf chain",
       [](TestIndex& t) { t.set_leaf(1, 0, 2, {{"a", 1}, {"b", 2}, {"x", 3}}); }, no_file_change,
       "leaf chain: last pair of block 1 does not sort before first pair of block 2"},
      {"equal neighbours with separate key bytes",
       [](TestIndex& t) { t.set_leaf(1, 0, 2, {{"a", 1}, {"b", 2}, {"B", 3}}, false); },
       no_file_change, "block 1: entries 1 and 2 have equal keys but separate key bytes"},
      {"key bytes stranded below key_start", [](TestIndex& t) { t.set16(2, 14, 60); },
       no_file_change, "block 2: entry 0: key bytes at offset 62, expected 60"},
      {"broken left_sibling back-link", [](TestIndex& t) { t.set32(2, 4, 3); }, no_file_change,
       "block 2: left_sibling 3, expected 1"},
      {"broken right_sibling link", [](TestIndex& t) { t.set32(3, 8, 1); }, no_file_change,
       "block 3: right_sibling 1, expected 0"},
      {"first_leaf not the leftmost leaf", [](TestIndex& t) { t.first_leaf = 2; },
       no_file_change, "control record: first_leaf 2, expected 1"},
      {"leaves at different depths",
       [](TestIndex& t) {
         // Leaf 3 becomes an inner node over a new leaf 7 one level deeper.
         int32_t deep = t.add_leaf(0, 0, {{"e", 5}, {"f", 6}});
         // An inner node with no entries is still well formed, because low_path gives it one
         // child. Block 3 stays at level 2 and the new leaf lands at level 3, while the control
         // record still says 2.
         t.set_node(3, deep, 2, 0, {});
         // Moves the end of the leaf chain to the new leaf, which is now the rightmost one.
         t.last_leaf = deep;
       },
       no_file_change, "block 7: leaf at level 3, depth is 2"},
      {"inner entry not the smallest pair under its child",
       [](TestIndex& t) { t.set_node(4, 1, 0, 0, {{"c", 0, 2}, {"e", 5, 3}}); }, no_file_change,
       "block 4: entry 0 is not the smallest pair under its child 2 (first pair of block 2)"},
      {"inner node with key_count -1", [](TestIndex& t) { t.set16(4, 12, -1); }, no_file_change,
       "block 4: inner node holds no child (key_count -1)"},
      {"child outside the file", [](TestIndex& t) { t.set32(4, 16 + 8, 9); }, no_file_change,
       "block 4: child 9 outside 1..6"},
      {"a child reached twice (cycle in the tree)", [](TestIndex& t) { t.set32(4, 28 + 8, 4); },
       no_file_change, "block 4: reached a second time from the tree (from block 4)"},
      {"freed block in the tree", [](TestIndex& t) { t.set32(4, 28 + 8, 6); }, no_file_change,
       "block 6: freed block (low_path 0) reached from the tree"},
      {"cycle in the free chain", [](TestIndex& t) { t.set32(6, 4, 5); }, no_file_change,
       "free chain: comes back to block 5 (a cycle)"},
      {"free chain leaves the file", [](TestIndex& t) { t.set32(6, 4, 40); }, no_file_change,
       "block 6: next free block 40 outside 1..6"},
      {"live block on the free chain", [](TestIndex& t) { t.set32(6, 4, 2); }, no_file_change,
       "block 2: both in the tree and on the free chain"},
      {"orphan block", [](TestIndex& t) { t.add_free(0); }, no_file_change,
       "block 7: neither in the tree nor on the free chain"},
      {"empty leaf below the root", [](TestIndex& t) { t.set_leaf(2, 1, 3, {}); },
       no_file_change, "block 2: leaf below the root holds no pairs"},
      {"root_block outside the file", [](TestIndex& t) { t.root_block = 12; }, no_file_change,
       "control record: root_block 12 outside 0..6"},
      {"empty tree with leaves", [](TestIndex& t) { t.root_block = 0; }, no_file_change,
       "control record: empty tree (root_block 0) but depth 2"},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    // Built afresh for each row, so damage from one case cannot carry over into the next.
    TestIndex t = two_levels();
    // Must come before write(), which works out last_block and the parity from the changed tree.
    // Damage made here therefore does not also show up as a parity or file length error.
    d.build(t);
    t.write(path_);
    std::vector<unsigned char> bytes = read_bytes(path_);
    // Works on the finished file, where nothing is recomputed, so a changed parity word or length
    // stays wrong.
    d.bytes(bytes);
    write_bytes(path_, bytes);
    IndexCheck r = check_index(path_);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(joined(r).find(d.expected), std::string::npos) << joined(r);
  }
}

// The stranded bytes of an empty key: its entry must stand where the next
// key's bytes begin, as the engine places it.
TEST_F(IndexCheckTest, EmptyKeyMustSitAtThePackedPosition) {
  TestIndex t = one_level();
  // The value 58 is still above the end of the entry slots, 16 + 4 x 8 = 48, so the range check on
  // key_start has nothing to report and the packing check must find the gap.
  t.set16(1, 14, 58);  // two stray bytes below the keys
  t.write(path_);
  IndexCheck r = check_index(path_);
  EXPECT_NE(joined(r).find("block 1: entry 0: key bytes at offset 60, expected 58"),
            std::string::npos)
      << joined(r);
}

TEST_F(IndexCheckTest, FilesTooShortOrMissingAreReportedNotRead) {
  // The bytes are the whole file. The first two are the block size, low byte first: 0x00 0x02 is
  // 512, 0x14 0x00 is 20, and 0x00 0x80 is -32768 as a signed 16-bit number. The last two cases
  // show that an impossible block size is named even when nothing follows it.
  struct Short {
    std::vector<unsigned char> bytes;
    const char* expected;
  } cases[] = {
      {{}, "file is 0 bytes long, too short to hold its block size"},
      {{0x02}, "file is 1 bytes long, too short to hold its block size"},
      {{0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, "too short to hold a control record"},
      {{0x14, 0x00}, "block size 20 cannot hold a control record"},
      {{0x00, 0x80}, "block size -32768 cannot hold a control record"},
  };
  for (const Short& s : cases) {
    SCOPED_TRACE(s.expected);
    write_bytes(path_, s.bytes);
    IndexCheck r = check_index(path_);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(joined(r).find(s.expected), std::string::npos) << joined(r);
  }
  IndexCheck missing = check_index((dir_ / "absent.idx").string());
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(joined(missing).find("cannot "), std::string::npos);
  // A directory exists but is no index file, so it must be told apart by its kind.
  IndexCheck directory = check_index(dir_.string());
  EXPECT_FALSE(directory.ok);
  EXPECT_NE(joined(directory).find("not a regular file"), std::string::npos);
}

TEST_F(IndexCheckTest, ListsThePairsOfTheLeafChainInOrder) {
  two_levels().write(path_);
  std::vector<std::pair<std::string, int32_t>> pairs;
  std::string error;
  ASSERT_TRUE(list_index_pairs(path_, &pairs, &error)) << error;
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"a", 1}, {"b", 2}, {"b", 3}, {"c", 1}, {"d", 2}, {"e", 5}, {"f", 6}};
  // "B" shares the bytes of "b", which was stored first.
  EXPECT_EQ(pairs, expected);

  TestIndex(64).write(path_);
  // pairs still holds the seven entries from the first call, so this also requires the lister to
  // replace old contents rather than append to them.
  ASSERT_TRUE(list_index_pairs(path_, &pairs, &error)) << error;
  EXPECT_TRUE(pairs.empty());
}

TEST_F(IndexCheckTest, ListingRefusesABrokenLeafChain) {
  // The sound chain runs 1, 2, 3, and offset 8 of block 3 is its right_sibling. Setting that to 1
  // closes a loop, 4 leads to the root, and 70 lies beyond last_block 6.
  const Damage cases[] = {
      {"chain comes back", [](TestIndex& t) { t.set32(3, 8, 1); }, no_file_change,
       "leaf chain: comes back to block 1 (a cycle)"},
      {"chain reaches an inner node", [](TestIndex& t) { t.set32(3, 8, 4); }, no_file_change,
       "block 4: on the leaf chain but not a leaf"},
      {"chain leaves the file", [](TestIndex& t) { t.set32(3, 8, 70); }, no_file_change,
       "leaf chain: block 70 outside 1..6"},
      {"leaf with key bytes outside the block", [](TestIndex& t) { t.set16(2, 16, 64); },
       no_file_change, "block 2: entry 0: key bytes at offset 64, length 1 lie outside"},
      {"control record parity", no_tree_change, [](auto& f) { f[24] ^= 0x01; },
       "control record parity error"},
      {"file too short", no_tree_change, [](auto& f) { f.resize(1); },
       "too short to hold its block size"},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    TestIndex t = two_levels();
    d.build(t);
    t.write(path_);
    std::vector<unsigned char> bytes = read_bytes(path_);
    d.bytes(bytes);
    write_bytes(path_, bytes);
    std::vector<std::pair<std::string, int32_t>> pairs;
    std::string error;
    EXPECT_FALSE(list_index_pairs(path_, &pairs, &error));
    EXPECT_NE(error.find(d.expected), std::string::npos) << error;
  }
}

// Random damage anywhere in a sound file: every run must end, without a read
// outside the file's bytes (the sanitizer build watches), and a damaged
// control record or header must never pass unnoticed.
TEST_F(IndexCheckTest, RandomDamageNeverCrashesOrHangs) {
  TestIndex t = two_levels();
  t.write(path_);
  const std::vector<unsigned char> sound = read_bytes(path_);
  // The fixed seed makes each run produce the same damage, so a round number in a failure message
  // is enough to reproduce it.
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000; ++round) {
    std::vector<unsigned char> bytes = sound;
    const int flips = 1 + static_cast<int>(rng() % 6);
    bool header_hit = false;
    for (int i = 0; i < flips; ++i) {
      size_t at = rng() % bytes.size();
      unsigned char old = bytes[at];
      // The random byte may equal the old one, which is no damage at all. That is why the old
      // value is kept and compared before the round counts as a header hit.
      bytes[at] = static_cast<unsigned char>(rng());
      // Block 0's first 26 bytes and the 16-byte headers of the tree's
      // nodes (blocks 1 to 4) are all meaningful.
      if (bytes[at] != old && ((at < 26) || (at >= 64 && at < 320 && at % 64 < 16)))
        header_hit = true;
    }
    // Every tenth round also cuts the file to a random length from 0 to its full 448 bytes; the +
    // 1 makes the full length possible.
    if (round % 10 == 0) bytes.resize(rng() % (bytes.size() + 1));
    write_bytes(path_, bytes);
    IndexCheck r = check_index(path_);
    // Damage elsewhere, such as in the filler of a free block, can leave a sound index, so failure
    // is demanded only after a header hit in a file of full length.
    if (header_hit && bytes.size() == sound.size()) {
      EXPECT_FALSE(r.ok) << "round " << round;
    }
    std::vector<std::pair<std::string, int32_t>> pairs;
    std::string error;
    // The result is ignored on purpose: the lister does not check the tree's shape, so it may
    // succeed on a damaged file. Here it only has to return.
    list_index_pairs(path_, &pairs, &error);
  }
}

}  // namespace
