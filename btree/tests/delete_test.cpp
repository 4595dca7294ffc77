// Deletion on hand-built indexes whose shape is known: the only pair of a
// leaf, joins made and not made at the fill threshold, cursors and marks that
// follow their pairs, moves of entries between neighbours, inner joins and
// the removal of root levels, the smallest pool, and the failures of
// cbdelete.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "btree/tests/test_util.h"
#include "platform/dos/dos_file.h"
#include "btree/check/index_check.h"

namespace {

using Pair = std::pair<std::string, int32_t>;
using Leaf = std::vector<Pair>;

int16_t key_cmp(const std::string& a, const std::string& b) {
  return default_compare(reinterpret_cast<const unsigned char*>(a.data()),
                         static_cast<int16_t>(a.size()),
                         reinterpret_cast<const unsigned char*>(b.data()),
                         static_cast<int16_t>(b.size()));
}

// One node to be written: its header and its entries (child 0 in a leaf).
struct NodeLayout {
  int32_t low = -1;
  int32_t left = 0, right = 0;
  std::vector<std::pair<Pair, int32_t>> entries;
};

void write_node(unsigned char* b, int16_t bs, const NodeLayout& n) {
  std::memset(b, 0, static_cast<size_t>(bs));
  if (n.low == -1) init_leaf_node(b, n.left, n.right, bs);
  else init_inner_node(b, n.low, n.left, n.right, bs);
  const int count = static_cast<int>(n.entries.size());
  set_key_count(b, static_cast<int16_t>(count));
  std::vector<int16_t> offsets(n.entries.size());
  int end = bs;
  for (int i = count - 1; i >= 0; --i) {
    const std::string& k = n.entries[i].first.first;
    if (i + 1 < count && key_cmp(k, n.entries[i + 1].first.first) == 0) {
      offsets[i] = offsets[i + 1];
      continue;
    }
    end -= static_cast<int>(k.size());
    std::memcpy(b + end, k.data(), k.size());
    offsets[i] = static_cast<int16_t>(end);
  }
  set_key_start(b, static_cast<int16_t>(end));
  for (int i = 0; i < count; ++i) {
    unsigned char* e = entry_at(b, i);
    store_i16le(e, offsets[i]);
    store_i16le(e + 2, static_cast<int16_t>(n.entries[i].first.first.size()));
    store_i32le(e + 4, n.entries[i].first.second);
    if (n.low != -1) store_i32le(e + 8, n.entries[i].second);
  }
}

// A sound index built bottom-up: the given leaves, then one level per
// element of fanouts (each node of that level takes the next so many nodes
// of the level below). Blocks are numbered from the root down, left to
// right; blocks[0] is the root level, blocks.back() the leaves.
struct Built {
  std::vector<std::vector<int32_t>> blocks;
  int32_t block(size_t level, size_t i) const { return blocks[level][i]; }
};

Built build_index(const std::string& path, int16_t bs, const std::vector<Leaf>& leaves,
                  const std::vector<std::vector<int>>& fanouts) {
  // Level sizes from the leaves up.
  std::vector<size_t> sizes{leaves.size()};
  for (const auto& f : fanouts) sizes.push_back(f.size());
  Built built;
  built.blocks.resize(sizes.size());
  int32_t next = 1;
  for (size_t up = sizes.size(); up-- > 0;) {
    const size_t level = sizes.size() - 1 - up;  // 0 at the root
    for (size_t i = 0; i < sizes[up]; ++i) built.blocks[level].push_back(next++);
  }
  std::vector<NodeLayout> nodes(static_cast<size_t>(next));
  std::vector<Pair> smallest(static_cast<size_t>(next));
  const size_t leaf_level = sizes.size() - 1;
  for (size_t i = 0; i < leaves.size(); ++i) {
    const int32_t b = built.block(leaf_level, i);
    for (const auto& p : leaves[i]) nodes[b].entries.push_back({p, 0});
    smallest[b] = leaves[i].front();
  }
  for (size_t up = 1; up < sizes.size(); ++up) {
    const size_t level = leaf_level - up;
    size_t child = 0;
    for (size_t i = 0; i < sizes[up]; ++i) {
      const int32_t b = built.block(level, i);
      const int fan = fanouts[up - 1][i];
      nodes[b].low = built.block(level + 1, child);
      smallest[b] = smallest[nodes[b].low];
      for (int j = 1; j < fan; ++j) {
        const int32_t c = built.block(level + 1, child + static_cast<size_t>(j));
        nodes[b].entries.push_back({smallest[c], c});
      }
      child += static_cast<size_t>(fan);
    }
  }
  for (const auto& level : built.blocks)
    for (size_t i = 0; i < level.size(); ++i) {
      nodes[level[i]].left = i > 0 ? level[i - 1] : 0;
      nodes[level[i]].right = i + 1 < level.size() ? level[i + 1] : 0;
    }
  std::vector<unsigned char> bytes(static_cast<size_t>(next) * static_cast<size_t>(bs), 0);
  ControlRecord rec{};
  rec.block_size = bs;
  rec.root_block = 1;
  rec.last_block = next - 1;
  rec.first_leaf = built.blocks.back().front();
  rec.last_leaf = built.blocks.back().back();
  rec.depth = static_cast<int16_t>(sizes.size());
  encode_control(&rec, bytes.data());
  for (int32_t b = 1; b < next; ++b)
    write_node(bytes.data() + static_cast<size_t>(b) * static_cast<size_t>(bs), bs, nodes[b]);
  write_file_bytes(path, bytes);
  return built;
}

// A leaf of n pairs with one-letter keys from first on and the given item.
Leaf letters(char first, int n, int32_t item = 0) {
  Leaf leaf;
  for (int i = 0; i < n; ++i) leaf.push_back({std::string(1, static_cast<char>(first + i)), item});
  return leaf;
}

// A leaf whose pairs use exactly `used` bytes with the header (at least 27):
// keys of the letter first and two digits, the last key lengthened to make up
// the rest.
Leaf leaf_of_size(char first, int used) {
  const int pairs = (used - NODE_HEADER) / 11;
  Leaf leaf;
  for (int i = 0; i < pairs; ++i)
    leaf.push_back({std::string(1, first) + static_cast<char>('0' + i / 10) +
                        static_cast<char>('0' + i % 10),
                    0});
  leaf.back().first += std::string(static_cast<size_t>(used - NODE_HEADER - 11 * pairs), 'z');
  return leaf;
}

class Delete : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_library();
    ASSERT_EQ(cbinit(5, 512), 1);
  }
  void TearDown() override { reset_library(); }

  Tree* open(const std::string& path) {
    Tree* t = cbopen(path.c_str(), nullptr);
    EXPECT_NE(t, nullptr);
    return t;
  }

  static int16_t del(Tree* t, const std::string& k, int32_t item = 0) {
    return cbdelete(t, k.data(), static_cast<int16_t>(k.size()), item);
  }

  // Flushes and checks the file; returns the result for closer looks.
  static IndexCheck checked(Tree* t, const std::string& path) {
    EXPECT_EQ(cbflush(t), 1);
    IndexCheck c = check_index(path);
    for (const auto& v : c.violations) ADD_FAILURE() << v;
    EXPECT_TRUE(c.ok);
    return c;
  }

  // The node in block, read through the pool and copied.
  static std::vector<unsigned char> node(Tree* t, int32_t block) {
    unsigned char* n = get_header(t, block, CBC_NONE);
    EXPECT_NE(n, nullptr);
    std::vector<unsigned char> copy(n, n + tree_block_size(t));
    release_node(t, n);
    return copy;
  }

  static std::vector<Pair> pairs_of(Tree* t, int32_t block) {
    const std::vector<unsigned char> n = node(t, block);
    std::vector<Pair> out;
    for (int i = 0; i < key_count(n.data()); ++i)
      out.push_back({std::string(reinterpret_cast<const char*>(entry_key(n.data(), i)),
                                 static_cast<size_t>(key_length(n.data(), i))),
                     entry_item(n.data(), i)});
    return out;
  }
};

TEST_F(Delete, PairNotStoredChangesNothing) {
  const std::string path = scratch_path("absent.idx");
  build_index(path, 512, {letters('a', 3, 5)}, {});
  Tree* t = open(path);
  int32_t item;
  ASSERT_EQ(cbfind(t, "b", 1, &item), CB_FOUND);
  ASSERT_EQ(cbflush(t), 1);
  const std::vector<unsigned char> before = read_file_bytes(path);
  const int16_t state = t->cursor_state, pos = t->cursor_pos;
  struct Case {
    std::string key;
    int32_t item;
  };
  // The same key with another item, a key between two, one past the end.
  for (const Case& c : {Case{"b", 4}, Case{"b", 6}, Case{"bb", 5}, Case{"z", 5}}) {
    SCOPED_TRACE(c.key + " " + std::to_string(c.item));
    cb_function = cb_error = cb_context = 0;
    EXPECT_EQ(del(t, c.key, c.item), -1);
    EXPECT_EQ(cb_function, CBF_DELETE);
    EXPECT_EQ(cb_error, CBE_NOT_FOUND);
    EXPECT_EQ(cb_context, CBC_DELETE_KEY);
    EXPECT_STREQ(error_text(cb_error), "key not found");
    EXPECT_EQ(t->cursor_state, state);
    EXPECT_EQ(t->cursor_pos, pos);
    EXPECT_TRUE(pool_unlocked(cb_pool));
  }
  ASSERT_EQ(cbflush(t), 1);
  EXPECT_EQ(read_file_bytes(path), before);
}

// Pairs are named under the tree's order: with the default one, a key in
// other letter case names the stored pair.
TEST_F(Delete, KeysCompareUnderTheTreesOrder) {
  const std::string path = scratch_path("case.idx");
  build_index(path, 512, {{{"abc", 1}, {"abc", 2}, {"abd", 0}}}, {});
  Tree* t = open(path);
  ASSERT_EQ(del(t, "ABC", 2), 1);
  EXPECT_EQ(pairs_of(t, 1), (Leaf{{"abc", 1}, {"abd", 0}}));
  EXPECT_EQ(del(t, "ab", 1), -1);  // a shorter key is another key
  EXPECT_EQ(cb_error, CBE_NOT_FOUND);
  checked(t, path);
}

TEST_F(Delete, FailuresOfTheEntry) {
  const std::string path = scratch_path("entry.idx");
  Tree* t = cbcreate(path.c_str(), nullptr, 64);
  ASSERT_NE(t, nullptr);
  // An empty tree.
  EXPECT_EQ(del(t, "a"), -1);
  EXPECT_EQ(cb_error, CBE_NOT_FOUND);
  EXPECT_EQ(cb_context, CBC_DELETE_EMPTY);
  EXPECT_STREQ(context_text(cb_context), "deleting from empty tree");
  // Key lengths that no stored key can have.
  ASSERT_EQ(cbinsert(t, "a", 1, 0, 0), 1);
  EXPECT_EQ(cbdelete(t, "a", -1, 0), -1);
  EXPECT_EQ(cb_error, CBE_NOT_FOUND);
  EXPECT_EQ(cb_context, CBC_VALIDATE);
  const std::string long_key(64 - 27, 'a');
  EXPECT_EQ(del(t, long_key), -1);
  EXPECT_EQ(cb_error, CBE_NOT_FOUND);
  // A handle that is not open.
  Tree bogus{};
  EXPECT_EQ(del(&bogus, "a"), -1);
  EXPECT_EQ(cb_function, CBF_DELETE);
  EXPECT_EQ(cb_error, CBE_BAD_TREE);
  EXPECT_EQ(cb_context, CBC_VALIDATE);
  EXPECT_STREQ(function_text(CBF_DELETE), "cbdelete");
  // A freed block where the root should be.
  ASSERT_EQ(del(t, "a"), 1);
  t->control->root_block = 1;
  t->control->depth = 1;
  EXPECT_EQ(del(t, "a"), -1);
  EXPECT_EQ(cb_error, CBE_CORRUPT);
  EXPECT_EQ(cb_context, CBC_DELETE_UNUSED);
  t->control->root_block = 0;
  t->control->depth = 0;
  EXPECT_TRUE(pool_unlocked(cb_pool));
}

TEST_F(Delete, TheLastPairEmptiesTheTree) {
  const std::string path = scratch_path("last.idx");
  Tree* t = cbcreate(path.c_str(), nullptr, 512);
  ASSERT_EQ(cbinsert(t, "only", 4, 9, 0), 1);
  int32_t item;
  ASSERT_EQ(cbfind(t, "only", 4, &item), CB_FOUND);
  ASSERT_EQ(del(t, "only", 9), 1);
  const ControlRecord* c = t->control;
  EXPECT_EQ(c->root_block, 0);
  EXPECT_EQ(c->depth, 0);
  EXPECT_EQ(c->first_leaf, 0);
  EXPECT_EQ(c->last_leaf, 0);
  EXPECT_EQ(c->free_head, 1);
  EXPECT_EQ(c->last_block, 1);
  EXPECT_EQ(t->cursor_state, -3);
  const IndexCheck k = checked(t, path);
  EXPECT_EQ(k.free_blocks, 1);
  // The next insertion takes the freed block.
  ASSERT_EQ(cbinsert(t, "again", 5, 1, 0), 1);
  EXPECT_EQ(c->root_block, 1);
  EXPECT_EQ(c->last_block, 1);
  EXPECT_EQ(c->free_head, 0);
  checked(t, path);
}

// A chain of inner nodes that each hold a low path only, over a leaf with one
// pair: deleting it frees the leaf and every node above, and the tree is
// empty with depth 0.
TEST_F(Delete, TheLastPairUnderSingleChildLevels) {
  const std::string path = scratch_path("chain.idx");
  build_index(path, 64, {{{"x", 1}}}, {{1}, {1}});
  ASSERT_TRUE(check_index(path).ok);
  Tree* t = open(path);
  ASSERT_EQ(t->control->depth, 3);
  ASSERT_EQ(del(t, "x", 1), 1) << error_text(cb_error);
  EXPECT_EQ(t->control->root_block, 0);
  EXPECT_EQ(t->control->depth, 0);
  EXPECT_EQ(t->control->free_head, 1);  // the root, freed last
  EXPECT_EQ(checked(t, path).free_blocks, 3);
}

// Root with the leaves A (low path), N and C: deleting the only pair of one
// of them frees it, links its neighbours past it, removes its entry, and
// moves first_leaf or last_leaf when it was at an end.
TEST_F(Delete, OnlyPairOfALeaf) {
  struct Case {
    const char* name;
    size_t leaf;  // which of the three holds one pair
  };
  for (const Case& cs : {Case{"first", 0}, Case{"middle", 1}, Case{"last", 2}}) {
    SCOPED_TRACE(cs.name);
    const std::string path = scratch_path(std::string("only_") + cs.name + ".idx");
    std::vector<Leaf> leaves{leaf_of_size('a', 400), leaf_of_size('h', 400),
                             leaf_of_size('p', 400)};
    leaves[cs.leaf] = {{std::string(1, leaves[cs.leaf].front().first[0]), 3}};
    const Built b = build_index(path, 512, leaves, {{3}});
    Tree* t = open(path);
    const int32_t gone = b.block(1, cs.leaf);
    const std::string key = leaves[cs.leaf].front().first;
    ASSERT_EQ(del(t, key, 3), 1) << error_text(cb_error);
    const ControlRecord* c = t->control;
    EXPECT_EQ(c->free_head, gone);
    EXPECT_EQ(c->depth, 2);
    std::vector<int32_t> rest;
    for (size_t i = 0; i < 3; ++i)
      if (i != cs.leaf) rest.push_back(b.block(1, i));
    EXPECT_EQ(c->first_leaf, rest.front());
    EXPECT_EQ(c->last_leaf, rest.back());
    EXPECT_EQ(right_sibling(node(t, rest[0]).data()), rest[1]);
    EXPECT_EQ(left_sibling(node(t, rest[1]).data()), rest[0]);
    const std::vector<unsigned char> root = node(t, c->root_block);
    EXPECT_EQ(low_path(root.data()), rest[0]);
    ASSERT_EQ(key_count(root.data()), 1);
    EXPECT_EQ(entry_child(root.data(), 0), rest[1]);
    // The cursor is on the pair after the deleted one.
    if (cs.leaf == 2) {
      EXPECT_EQ(t->cursor_state, -3);
    } else {
      EXPECT_EQ(t->cursor_block, b.block(1, cs.leaf + 1));
      EXPECT_EQ(t->cursor_pos, 0);
    }
    const IndexCheck k = checked(t, path);
    EXPECT_EQ(k.free_blocks, 1);
    ASSERT_EQ(cbclose(t), 1);
  }
}

// Root with the leaves A (low path), N, C and D. A pair is deleted from N,
// which falls below the fill threshold (372 bytes in 512-byte blocks). It is
// joined into A when the two use fewer than 372 bytes together; only then is
// C offered to A in turn.
TEST_F(Delete, JoinsAtTheFillThreshold) {
  struct Case {
    const char* name;
    int a, n, c;        // bytes used by A, by N after the deletion, by C
    bool n_joined, c_joined;
  };
  const Case cases[] = {
      {"below", 200, 187, 400, true, false},       // 200 + 187 - 16 = 371
      {"at", 200, 188, 400, false, false},         // 372: not joined
      {"right side not examined", 300, 200, 34, false, false},
      {"both", 100, 100, 100, true, true},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    const std::string path = scratch_path(std::string("join_") + cs.name + ".idx");
    Leaf n = leaf_of_size('h', cs.n);
    n.insert(n.begin(), {"g", 0});  // the pair to delete: 9 more bytes
    const std::vector<Leaf> leaves{leaf_of_size('a', cs.a), n, leaf_of_size('p', cs.c),
                                   leaf_of_size('w', 400)};
    const Built b = build_index(path, 512, leaves, {{4}});
    ASSERT_TRUE(check_index(path).ok);
    Tree* t = open(path);
    const int32_t a = b.block(1, 0), nb = b.block(1, 1), cb = b.block(1, 2);
    ASSERT_EQ(fill_threshold(t), 372);
    ASSERT_EQ(del(t, "g"), 1) << error_text(cb_error);
    std::vector<Pair> expect_a = leaves[0];
    if (cs.n_joined) expect_a.insert(expect_a.end(), leaves[1].begin() + 1, leaves[1].end());
    if (cs.c_joined) expect_a.insert(expect_a.end(), leaves[2].begin(), leaves[2].end());
    EXPECT_EQ(pairs_of(t, a), expect_a);
    if (cs.n_joined && !cs.c_joined) {
      EXPECT_EQ(node_used_bytes(t, node(t, a).data()), cs.a + cs.n - 16);
    }
    EXPECT_EQ(low_path(node(t, nb).data()) == 0, cs.n_joined);
    EXPECT_EQ(low_path(node(t, cb).data()) == 0, cs.c_joined);
    const std::vector<unsigned char> root = node(t, t->control->root_block);
    EXPECT_EQ(key_count(root.data()), 3 - (cs.n_joined ? 1 : 0) - (cs.c_joined ? 1 : 0));
    // The deleting handle's cursor is on the pair after "g", wherever it went.
    int32_t item;
    ASSERT_EQ(cursor_item(t, &item), 1);
    const std::string& next = leaves[1][1].first;
    EXPECT_EQ(cursor_key_equals(t, reinterpret_cast<const unsigned char*>(next.data()),
                                static_cast<int16_t>(next.size())),
              1);
    EXPECT_EQ(t->cursor_block, cs.n_joined ? a : nb);
    const IndexCheck k = checked(t, path);
    EXPECT_EQ(k.free_blocks, (cs.n_joined ? 1 : 0) + (cs.c_joined ? 1 : 0));
    ASSERT_EQ(cbclose(t), 1);
  }
}

// Cursors and marks of every handle on the index follow their pairs into the
// left sibling, at their old position plus its former key count.
TEST_F(Delete, CursorsFollowTheirPairsIntoTheLeftSibling) {
  const std::string path = scratch_path("follow.idx");
  const std::vector<Leaf> leaves{letters('a', 3), letters('g', 4), leaf_of_size('p', 400)};
  const Built b = build_index(path, 512, leaves, {{3}});
  Tree* t = open(path);
  Tree* other = open(path);
  const int32_t a = b.block(1, 0), nb = b.block(1, 1);
  int32_t item;
  ASSERT_EQ(cbfind(other, "j", 1, &item), CB_FOUND);  // N's last pair
  other->mark_state = 1;
  other->mark_block = nb;
  other->mark_pos = 2;  // "i"
  ASSERT_EQ(cbfind(t, "c", 1, &item), CB_FOUND);       // A's last pair: stays put
  ASSERT_EQ(del(other, "g"), 1);
  EXPECT_EQ(low_path(node(t, nb).data()), 0);  // N joined into A
  EXPECT_EQ(other->cursor_block, a);           // the deleting handle: on "h"
  EXPECT_EQ(other->cursor_pos, 3);
  EXPECT_EQ(other->mark_block, a);
  EXPECT_EQ(other->mark_pos, 4);
  EXPECT_EQ(t->cursor_block, a);
  EXPECT_EQ(t->cursor_pos, 2);
  ASSERT_EQ(cbfind(other, "j", 1, &item), CB_FOUND);
  EXPECT_EQ(other->cursor_block, a);
  EXPECT_EQ(other->cursor_pos, 5);
  // A cursor on the last pair follows it through the joins that deleting
  // the pairs before it brings, and goes to the -3 state with it.
  const std::vector<Pair> last_leaf = pairs_of(t, b.block(1, 2));
  const std::string& last = last_leaf.back().first;
  ASSERT_EQ(cbfind(t, last.data(), static_cast<int16_t>(last.size()), &item), CB_FOUND);
  for (const auto& p : last_leaf) {
    ASSERT_EQ(t->cursor_state, 1);
    ASSERT_EQ(cursor_key_equals(t, reinterpret_cast<const unsigned char*>(last.data()),
                                static_cast<int16_t>(last.size())),
              1);
    ASSERT_EQ(del(other, p.first, p.second), 1);
  }
  EXPECT_EQ(t->control->depth, 1);
  EXPECT_EQ(t->cursor_state, -3);
  EXPECT_EQ(other->cursor_state, -3);
  checked(t, path);
}

// Depth 3: a leaf join empties an inner node down to its low path, which is
// then joined with its right neighbour (whose low path becomes an entry keyed
// by the smallest pair under it); the root is left with its low path only and
// its level is removed.
TEST_F(Delete, InnerJoinAndRemovalOfARootLevel) {
  const std::string path = scratch_path("inner.idx");
  const std::vector<Leaf> leaves{letters('a', 3), letters('e', 2), letters('k', 3),
                                 leaf_of_size('p', 400)};
  const Built b = build_index(path, 512, leaves, {{2, 2}, {2}});
  Tree* t = open(path);
  const int32_t i1 = b.block(1, 0), i2 = b.block(1, 1);
  ASSERT_EQ(t->control->depth, 3);
  ASSERT_EQ(del(t, "e"), 1) << error_text(cb_error);
  const ControlRecord* c = t->control;
  EXPECT_EQ(c->depth, 2);
  EXPECT_EQ(c->root_block, i1);
  const std::vector<unsigned char> root = node(t, i1);
  EXPECT_EQ(low_path(root.data()), b.block(2, 0));
  ASSERT_EQ(key_count(root.data()), 2);
  EXPECT_EQ(entry_child(root.data(), 0), b.block(2, 2));
  EXPECT_EQ(entry_item(root.data(), 0), 0);
  EXPECT_EQ(entry_child(root.data(), 1), b.block(2, 3));
  EXPECT_EQ(left_sibling(root.data()), 0);
  EXPECT_EQ(right_sibling(root.data()), 0);
  // Freed: the old root, I2 and the joined leaf, most recent first.
  const IndexCheck k = checked(t, path);
  EXPECT_EQ(k.free_blocks, 3);
  EXPECT_EQ(c->free_head, b.block(0, 0));
  EXPECT_EQ(low_path(node(t, i2).data()), 0);
  EXPECT_EQ(pairs_of(t, b.block(2, 0)), (Leaf{{"a", 0}, {"b", 0}, {"c", 0}, {"f", 0}}));
}

// Two inner nodes left with a low path each are joined whatever their size:
// with 8-byte keys in 64-byte blocks the joined node would use 36 bytes, the
// fill threshold itself.
TEST_F(Delete, InnerNodesWithALowPathEachJoinAtOnce) {
  const std::string path = scratch_path("at_once.idx");
  const std::vector<Leaf> leaves{{{"aaaaaaaa", 0}}, {{"cccccccc", 0}}, {{"eeeeeeee", 0}}};
  const Built b = build_index(path, 64, leaves, {{2, 1}, {2}});
  Tree* t = open(path);
  ASSERT_EQ(fill_threshold(t), 36);
  ASSERT_EQ(del(t, "cccccccc"), 1) << error_text(cb_error);
  EXPECT_EQ(t->control->depth, 2);
  EXPECT_EQ(t->control->root_block, b.block(1, 0));
  const std::vector<unsigned char> root = node(t, b.block(1, 0));
  ASSERT_EQ(key_count(root.data()), 1);
  EXPECT_EQ(node_used_bytes(t, root.data()), 36);
  EXPECT_EQ(entry_child(root.data(), 0), b.block(2, 2));
  checked(t, path);
}

// Deleting the first pair of a leaf leaves the entry above it carrying a pair
// that is gone; it is replaced by the leaf's new first pair, also when that
// entry sits levels above the leaf and when the new key is longer.
TEST_F(Delete, EntriesCarryTheNewSmallestPair) {
  const std::string path = scratch_path("smallest.idx");
  const std::vector<Leaf> leaves{leaf_of_size('a', 400), leaf_of_size('h', 400),
                                 {{"n", 1}, {"nnnnnnnnnnnnnnnnnnnn", 2}}, leaf_of_size('t', 400)};
  const Built b = build_index(path, 512, leaves, {{2, 2}, {2}});
  Tree* t = open(path);
  // "n" heads the subtree of the root's entry: that entry changes.
  ASSERT_EQ(del(t, "n", 1), 1);
  std::vector<unsigned char> root = node(t, t->control->root_block);
  ASSERT_EQ(key_count(root.data()), 1);
  EXPECT_EQ(key_length(root.data(), 0), 20);
  EXPECT_EQ(entry_item(root.data(), 0), 2);
  // "h00" heads a leaf under the root's low path: the entry in I1 changes.
  ASSERT_EQ(del(t, "h00"), 1);
  const std::vector<unsigned char> i1 = node(t, b.block(1, 0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry_key(i1.data(), 0)), 3), "h01");
  checked(t, path);
}

// With four buffers, the fewest a pool may have: a leaf join empties inner
// node I2, which joins into I1, and then I3 joins into I1 as well. The node
// that lost the pair is not held while its parent's children are joined, so
// the root, I1, I3 and the leaf under I3's low path are all that is locked.
TEST_F(Delete, InnerDoubleJoinInTheSmallestPool) {
  reset_library();
  ASSERT_EQ(cbinit(4, 512), 1);
  const std::string path = scratch_path("small_pool.idx");
  const std::vector<Leaf> leaves{letters('a', 2), letters('c', 2), letters('e', 2),
                                 letters('g', 2), letters('k', 2), leaf_of_size('p', 400)};
  const Built b = build_index(path, 512, leaves, {{2, 2, 2}, {3}});
  Tree* t = open(path);
  ASSERT_EQ(del(t, "g"), 1) << error_text(cb_error) << " / " << context_text(cb_context);
  EXPECT_TRUE(pool_unlocked(cb_pool));
  EXPECT_EQ(t->control->root_block, b.block(1, 0));
  EXPECT_EQ(t->control->depth, 2);
  const std::vector<unsigned char> root = node(t, b.block(1, 0));
  EXPECT_EQ(key_count(root.data()), 4);
  const IndexCheck k = checked(t, path);
  EXPECT_EQ(k.free_blocks, 4);  // the old root, I2, I3 and the leaf of "g"
  EXPECT_EQ(k.pairs, 9 + static_cast<int64_t>(leaves[5].size()));
}

// A failing block read during the deletion is reported, and no block stays
// locked.
TEST_F(Delete, AReadFailureIsReported) {
  const std::string path = scratch_path("fault.idx");
  const std::vector<Leaf> leaves{letters('a', 3), letters('g', 3), leaf_of_size('p', 400)};
  build_index(path, 512, leaves, {{3}});
  Tree* t = open(path);
  dos_fault_arm(DosOp::Read, 1);  // the next read: the root is not cached
  EXPECT_EQ(del(t, "g"), -1);
  EXPECT_EQ(cb_error, CBE_GET_BLOCK);
  EXPECT_TRUE(pool_unlocked(cb_pool));
  dos_fault_reset();
}

// Equal keys share one copy across a join: in leaves, A's last key and N's
// first; in inner nodes, A's last key, the key made for B's low path and B's
// first key. The joined node uses exactly the bytes joined_size foresaw.
TEST_F(Delete, JoinsShareEqualKeys) {
  const std::string path = scratch_path("share.idx");
  const std::vector<Leaf> leaves{{{"a", 0}, {"b", 0}}, {{"k", 1}},
                                 {{"k", 2}, {"k", 5}, {"k", 6}}, {{"k", 7}}, {{"m", 0}}};
  const Built b = build_index(path, 512, leaves, {{2, 3}, {2}});
  Tree* t = open(path);
  const int32_t i1 = b.block(1, 0);
  // Inner: I2 holds entries for (k,7) and (m,0); (m,0) goes with its leaf.
  ASSERT_EQ(joined_size(t, i1, b.block(1, 1)), 16 + 13 + 26 + 12 - 1);
  ASSERT_EQ(del(t, "m"), 1) << error_text(cb_error);
  EXPECT_EQ(t->control->root_block, i1);
  std::vector<unsigned char> n = node(t, i1);
  ASSERT_EQ(key_count(n.data()), 3);
  EXPECT_EQ(key_start(n.data()), 511);  // one copy of "k"
  EXPECT_EQ(node_used_bytes(t, n.data()), 16 + 36 + 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(key_offset(n.data(), i), 511);
  checked(t, path);
  // Leaves: deleting (k,5) leaves the leaf of (k,2) small; it joins into the
  // leaf of (k,1), and then the leaf of (k,7) does, all sharing one "k".
  const int32_t l2 = b.block(2, 1);
  ASSERT_EQ(joined_size(t, l2, b.block(2, 2)), 16 + 9 + 25 - 1);
  ASSERT_EQ(del(t, "k", 5), 1);
  n = node(t, l2);
  EXPECT_EQ(pairs_of(t, l2), (Leaf{{"k", 1}, {"k", 2}, {"k", 6}, {"k", 7}}));
  EXPECT_EQ(key_start(n.data()), 511);
  EXPECT_EQ(node_used_bytes(t, n.data()), 16 + 32 + 1);
  checked(t, path);
}

// move_keys_left of fewer than all entries: the first n go to the end of the
// left sibling; in an inner node the low path goes first, keyed by the
// smallest pair under it, and the child of the first entry left behind
// becomes the low path.
TEST_F(Delete, MoveKeysLeftOfAPart) {
  const std::string path = scratch_path("part.idx");
  const std::vector<Leaf> leaves{letters('a', 2), letters('e', 4), letters('j', 1),
                                 letters('l', 1), letters('n', 1), letters('p', 1)};
  const Built b = build_index(path, 512, leaves, {{2, 4}, {2}});
  Tree* t = open(path);
  const int32_t l1 = b.block(2, 0), l2 = b.block(2, 1);
  t->cursor_state = 1;
  t->cursor_block = l2;
  t->cursor_pos = 1;  // "f": moves
  t->mark_state = 1;
  t->mark_block = l2;
  t->mark_pos = 3;  // "h": stays, one place down
  ASSERT_EQ(move_keys_left(t, l2, 2), 1);
  EXPECT_EQ(pairs_of(t, l1), (Leaf{{"a", 0}, {"b", 0}, {"e", 0}, {"f", 0}}));
  EXPECT_EQ(pairs_of(t, l2), (Leaf{{"g", 0}, {"h", 0}}));
  EXPECT_EQ(key_start(node(t, l2).data()), 510);
  // The freed slots and key bytes read as zero.
  auto free_area_zero = [&](int32_t block) {
    const std::vector<unsigned char> n = node(t, block);
    const int from = NODE_HEADER + key_count(n.data()) * entry_size(n.data());
    return std::all_of(n.begin() + from, n.begin() + key_start(n.data()),
                       [](unsigned char c) { return c == 0; });
  };
  EXPECT_TRUE(free_area_zero(l2));
  EXPECT_EQ(t->cursor_block, l1);
  EXPECT_EQ(t->cursor_pos, 3);
  EXPECT_EQ(t->mark_block, l2);
  EXPECT_EQ(t->mark_pos, 1);

  const int32_t i1 = b.block(1, 0), i2 = b.block(1, 1);
  ASSERT_EQ(move_keys_left(t, i2, 2), 1);
  const std::vector<unsigned char> left = node(t, i1);
  ASSERT_EQ(key_count(left.data()), 3);
  EXPECT_EQ(entry_child(left.data(), 1), b.block(2, 2));  // I2's old low path, keyed "j"
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry_key(left.data(), 1)), 1), "j");
  EXPECT_EQ(entry_child(left.data(), 2), b.block(2, 3));  // I2's old entry 0, "l"
  const std::vector<unsigned char> right = node(t, i2);
  EXPECT_EQ(low_path(right.data()), b.block(2, 4));  // the child of "n"
  ASSERT_EQ(key_count(right.data()), 1);
  EXPECT_EQ(entry_child(right.data(), 0), b.block(2, 5));
  EXPECT_EQ(key_start(right.data()), 511);
  EXPECT_TRUE(free_area_zero(i2));
  EXPECT_TRUE(pool_unlocked(cb_pool));
}

// move_keys_right into a sibling that holds entries already: the moved ones
// go in front of them, cursors and marks on both nodes stay on their pairs;
// in an inner node the child of the first moving entry becomes the
// sibling's low path and the old low path an entry keyed by the smallest
// pair under it.
TEST_F(Delete, MoveKeysRightIntoANonEmptySibling) {
  const std::string path = scratch_path("right.idx");
  const std::vector<Leaf> leaves{letters('a', 3), letters('e', 4), letters('j', 1),
                                 letters('l', 1), letters('n', 1), letters('p', 1)};
  const Built b = build_index(path, 512, leaves, {{2, 4}, {2}});
  Tree* t = open(path);
  const int32_t l1 = b.block(2, 0), l2 = b.block(2, 1);
  t->cursor_state = 1;
  t->cursor_block = l2;
  t->cursor_pos = 1;  // "f": stays, two places up
  t->mark_state = 1;
  t->mark_block = l1;
  t->mark_pos = 2;  // "c": moves to the front of the sibling
  ASSERT_EQ(move_keys_right(t, l1, 2), 1);
  EXPECT_EQ(pairs_of(t, l1), (Leaf{{"a", 0}}));
  EXPECT_EQ(pairs_of(t, l2), (Leaf{{"b", 0}, {"c", 0}, {"e", 0}, {"f", 0}, {"g", 0}, {"h", 0}}));
  EXPECT_EQ(key_start(node(t, l1).data()), 511);
  EXPECT_EQ(t->cursor_block, l2);
  EXPECT_EQ(t->cursor_pos, 3);
  EXPECT_EQ(t->mark_block, l2);
  EXPECT_EQ(t->mark_pos, 1);

  const int32_t i1 = b.block(1, 0), i2 = b.block(1, 1);
  ASSERT_EQ(move_keys_right(t, i1, 1), 1);
  const std::vector<unsigned char> left = node(t, i1);
  EXPECT_EQ(low_path(left.data()), l1);
  EXPECT_EQ(key_count(left.data()), 0);
  EXPECT_EQ(key_start(left.data()), 512);
  const std::vector<unsigned char> right = node(t, i2);
  EXPECT_EQ(low_path(right.data()), l2);  // the child of I1's entry
  ASSERT_EQ(key_count(right.data()), 4);
  EXPECT_EQ(entry_child(right.data(), 0), b.block(2, 2));  // I2's old low path, keyed "j"
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry_key(right.data(), 0)), 1), "j");
  EXPECT_EQ(entry_child(right.data(), 1), b.block(2, 3));
  EXPECT_TRUE(node_sound(right.data(), 512));
  EXPECT_TRUE(pool_unlocked(cb_pool));
}

// Every block read that the deletions make is failed in turn: each failing
// cbdelete returns -1 with an error recorded and leaves no block locked. (A
// failed write-back only makes the pool take another buffer.)
TEST_F(Delete, ReadFailuresAnywhereLeaveNoBlockLocked) {
  reset_library();
  ASSERT_EQ(cbinit(4, 512), 1);
  const std::string path = scratch_path("faults.idx");
  Tree* t = cbcreate(path.c_str(), nullptr, 64);
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) {
    // Appended, not added: GCC 12 at -O3 falsely reports -Wrestrict for "text" + temporary.
    keys.push_back(std::string(1, static_cast<char>('a' + i % 26)).append(std::to_string(i)));
    ASSERT_EQ(cbinsert(t, keys.back().data(), static_cast<int16_t>(keys.back().size()), i, 0), 1);
  }
  ASSERT_EQ(cbclose(t), 1);
  const std::vector<unsigned char> original = read_file_bytes(path);
  for (DosOp op : {DosOp::Read}) {
    int failures = 0;
    for (long nth = 1; nth < 400; ++nth) {
      SCOPED_TRACE(std::to_string(static_cast<int>(op)) + " " + std::to_string(nth));
      write_file_bytes(path, original);
      t = open(path);
      ASSERT_NE(t, nullptr);
      dos_fault_arm(op, nth);
      bool failed = false;
      for (int i = 0; i < 300 && !failed; i += 3) {
        cb_error = 0;
        const int16_t r = cbdelete(t, keys[i].data(), static_cast<int16_t>(keys[i].size()), i);
        ASSERT_TRUE(pool_unlocked(cb_pool));
        if (r == -1) {
          ASSERT_NE(cb_error, 0);
          failed = true;
        }
      }
      dos_fault_reset();
      if (failed) ++failures;
      reset_library();
      ASSERT_EQ(cbinit(4, 512), 1);
      if (!failed) break;  // the deletions make fewer transfers than nth
    }
    EXPECT_GT(failures, 10);
  }
}

}  // namespace
