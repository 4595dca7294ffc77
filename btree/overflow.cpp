// Node overflow: a full node first passes entries to its right and then to
// its left sibling under the same parent, one entry at a time; only when the
// new entry still does not fit is it split by byte balance.
//
// The parent is not edited beyond dropping the entry of the one child whose
// smallest pair changed; the level above re-synchronises it (resync.cpp).
#include <cstdlib>

#include "btree/block_guard.h"
#include "btree/tree_internal.h"

namespace {

int usable(const Tree* tree) { return tree_block_size(tree) - NODE_HEADER; }

bool shifted(int16_t r) { return r == INS_SHIFTED || r == INS_SHIFT_PLACED; }

// Drops the parent's entry whose child is `child`, if it has one. A node that
// a split has just made has none yet; positions handed down may be stale
// after an earlier shift of the same walk, so the entry is found by block.
int16_t drop_parent_entry(Tree* tree, int32_t parent_block, int32_t child, int16_t context) {
  LockedBlock p(tree, get_node(tree, parent_block, context));
  if (!p) return -1;
  if (is_leaf(p.get())) {
    cb_fail(CBE_CORRUPT, context);
    return -1;
  }
  for (int i = 0; i < key_count(p.get()); ++i) {
    if (entry_child(p.get(), i) == child) {
      remove_entry(tree, p.get(), i);
      break;
    }
  }
  if (p.put() != 1) {
    cb_fail(CBE_PUT_BLOCK, context);
    return -1;
  }
  return 1;
}

// The end of a shift with result r: when entries moved, the parent's entry
// for the child whose smallest pair changed is dropped; the sibling is put.
int16_t end_shift(Tree* tree, int16_t r, int32_t parent_block, int32_t changed, LockedBlock& sib,
                  int16_t context) {
  if (shifted(r) && drop_parent_entry(tree, parent_block, changed, context) != 1) r = INS_FAILED;
  if (sib.put() != 1 && r != INS_FAILED) {
    cb_fail(CBE_PUT_BLOCK, context);
    return INS_FAILED;
  }
  return r;
}

int16_t shift_right_leaf(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node,
                         int pos, int32_t sib_block, unsigned char* sib) {
  int16_t r = INS_PLACED;
  for (int i = key_count(node) - 1; i >= pos; --i) {
    const SearchKey e = key_of_entry(node, i, k.allow_duplicates);
    const int16_t fits = key_fits(tree, e, sib, 0);
    if (fits == -1) return INS_FAILED;
    if (fits == 1) break;
    if (place_key(tree, e, sib_block, sib, 0) != 1) return INS_FAILED;
    drop_entry(tree, block, node, i);
    r = INS_SHIFTED;
    const int16_t now = key_fits(tree, k, node, pos);
    if (now == -1) return INS_FAILED;
    if (now == 0) {
      if (place_key(tree, k, block, node, pos) != 1) return INS_FAILED;
      return INS_SHIFT_PLACED;
    }
  }
  if (pos == key_count(node)) {
    const int16_t fits = key_fits(tree, k, sib, 0);
    if (fits == -1) return INS_FAILED;
    if (fits == 0) {
      if (place_key(tree, k, sib_block, sib, 0) != 1) return INS_FAILED;
      r = INS_SHIFT_PLACED;
    }
  }
  return r;
}

// The node's low path never moves right: a new entry bound for the low path
// (pos -1) sorts before every entry the node could pass on.
int16_t shift_right_inner(Tree* tree, const SearchKey& k, unsigned char* node, int pos,
                          unsigned char* sib) {
  int16_t r = INS_PLACED;
  for (int i = key_count(node) - 1; i >= pos && i >= 0; --i) {
    const SearchKey e = key_of_entry(node, i, k.allow_duplicates);
    const int16_t fits = key_fits(tree, e, sib, -1);
    if (fits == -1) return INS_FAILED;
    if (fits == 1) break;
    if (place_in_node(tree, e, sib, -1) != 1) return INS_FAILED;
    remove_entry(tree, node, i);
    r = INS_SHIFTED;
    const int16_t now = key_fits(tree, k, node, pos);
    if (now == -1) return INS_FAILED;
    if (now == 0) {
      if (place_in_node(tree, k, node, pos) != 1) return INS_FAILED;
      return INS_SHIFT_PLACED;
    }
  }
  if (pos == key_count(node)) {
    const int16_t fits = key_fits(tree, k, sib, -1);
    if (fits == -1) return INS_FAILED;
    if (fits == 0) {
      if (place_in_node(tree, k, sib, -1) != 1) return INS_FAILED;
      r = INS_SHIFT_PLACED;
    }
  }
  return r;
}

// Passes a leaf's first pairs, one at a time, to the end of its left
// sibling while the new pair, bound for pos, does not fit; places it as soon
// as it does, in the node or, when it would stand first, at the end of the
// sibling. Cursors and marks go with the pairs they stand on.
//
// On entry: node (block) and sib (sib_block, its left sibling under the same
// parent) are locked leaves; the new pair does not fit in node at pos.
// Leaves: both changed but not put, no other block locked. Returns
// INS_PLACED (nothing moved), INS_SHIFTED (pairs moved, the new one not
// placed), INS_SHIFT_PLACED, or INS_FAILED.
int16_t shift_left_leaf(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node,
                        int pos, int32_t sib_block, unsigned char* sib) {
  int16_t r = INS_PLACED;
  while (pos > 0) {
    const SearchKey e = key_of_entry(node, 0, 1);
    const int end = key_count(sib);
    const int16_t fits = key_fits(tree, e, sib, end);
    if (fits == -1) return INS_FAILED;
    if (fits == 1) break;
    if (place_key(tree, e, sib_block, sib, end) != 1) return INS_FAILED;
    remove_entry(tree, node, 0);
    // The first pair is now the sibling's last; the others close up.
    const PairMove moves[] = {
        {block, 0, 1, sib_block, key_count(sib) - 1},
        {block, 1, TO_LAST_ENTRY, block, -1},
    };
    follow_moved_pairs(tree, moves, 2);
    r = INS_SHIFTED;
    --pos;
    const int16_t now = key_fits(tree, k, node, pos);
    if (now == -1) return INS_FAILED;
    if (now == 0) {
      if (place_key(tree, k, block, node, pos) != 1) return INS_FAILED;
      return INS_SHIFT_PLACED;
    }
  }
  if (pos == 0) {
    const int end = key_count(sib);
    const int16_t fits = key_fits(tree, k, sib, end);
    if (fits == -1) return INS_FAILED;
    if (fits == 0) {
      if (place_key(tree, k, sib_block, sib, end) != 1) return INS_FAILED;
      r = INS_SHIFT_PLACED;
    }
  }
  return r;
}

// The inner half of shift_left_leaf: the node's low path goes to the end of
// its left sibling as an entry keyed by the smallest pair under it, and the
// child of entry 0 takes its place, one child at a time.
//
// On entry: node (block) and sib are locked inner nodes, sib the left
// sibling under the same parent; the new entry does not fit at pos (-1: it
// is bound for the low path). Locks and releases the leaf of each moving
// child's smallest pair.
// Leaves: both changed but not put. Returns a result as shift_left_leaf.
int16_t shift_left_inner(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node,
                         int pos, unsigned char* sib) {
  int16_t r = INS_PLACED;
  while (pos >= 0) {
    // The walk to the smallest pair starts at the node itself, as it always
    // has: the pool sees the same gets.
    SearchKey e;
    LockedBlock leaf(tree, smallest_pair_under(tree, block, low_path(node), k.allow_duplicates,
                                               CBC_SHIFT_LEFT, &e));
    if (!leaf) return INS_FAILED;
    const int end = key_count(sib);
    const int16_t fits = key_fits(tree, e, sib, end);
    if (fits != 0) {
      leaf.release();
      if (fits == -1) return INS_FAILED;
      break;
    }
    if (place_in_node(tree, e, sib, end) != 1) return INS_FAILED;
    remove_entry(tree, node, -1);
    if (leaf.release() != 1) {
      cb_fail(CBE_RELEASE_BLOCK, CBC_SHIFT_LEFT);
      return INS_FAILED;
    }
    r = INS_SHIFTED;
    --pos;
    const int16_t now = key_fits(tree, k, node, pos);
    if (now == -1) return INS_FAILED;
    if (now == 0) {
      if (place_in_node(tree, k, node, pos) != 1) return INS_FAILED;
      return INS_SHIFT_PLACED;
    }
  }
  if (pos == -1) {
    const int end = key_count(sib);
    const int16_t fits = key_fits(tree, k, sib, end);
    if (fits == -1) return INS_FAILED;
    if (fits == 0) {
      if (place_in_node(tree, k, sib, end) != 1) return INS_FAILED;
      r = INS_SHIFT_PLACED;
    }
  }
  return r;
}

// Cost on the right of also moving entry n-1 when entries n.. go right.
int right_cost(const Tree* tree, const SearchKey& k, const unsigned char* node, int pos, int n) {
  if (is_leaf(node)) {
    if (n == pos)
      return LEAF_ENTRY + (key_equals_entry(tree, k, node, pos - 1) == 1 ? 0 : key_length(node, pos - 1));
    return LEAF_ENTRY + (entries_share(tree, node, n - 1, n) ? 0 : key_length(node, n - 1));
  }
  if (n == pos)
    return INNER_ENTRY +
           (pos < key_count(node) && key_equals_entry(tree, k, node, pos) == 1 ? 0 : k.key_length);
  if (n == pos - 1)
    return INNER_ENTRY + (key_equals_entry(tree, k, node, n) == 1 ? 0 : key_length(node, n));
  return INNER_ENTRY + (entries_share(tree, node, n, n + 1) ? 0 : key_length(node, n));
}

// Cost on the left of keeping entry i when entries i+1.. (leaf: i..) go right.
int left_cost(const Tree* tree, const SearchKey& k, const unsigned char* node, int pos, int i) {
  const int esize = entry_size(node);
  if (i == pos) return esize + (key_equals_entry(tree, k, node, i) == 1 ? 0 : key_length(node, i));
  if (i > 0 && entries_share(tree, node, i, i - 1)) return esize;
  return esize + key_length(node, i);
}

int16_t split_new_key_right(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node,
                            int pos, int32_t parent_block, int parent_pos) {
  const int count = key_count(node);
  int n = pos;
  int left = entry_span_bytes(node, 0, pos - 1);
  int right = entry_span_bytes(node, pos, count - 1);
  if (is_leaf(node))
    right += LEAF_ENTRY +
             (pos < count && key_equals_entry(tree, k, node, pos) == 1 ? 0 : k.key_length);
  while (left > right) {
    if (n <= 1) break;
    const int s = right_cost(tree, k, node, pos, n);
    if (right + s >= usable(tree)) break;
    if (std::abs(left - s - right) >= std::abs(left - right)) break;
    --n;
    right += s;
    left = entry_span_bytes(node, 0, n - 1);
  }
  if (add_right_sibling(tree, block, node) != 1) return INS_FAILED;
  if (move_keys_right_held(tree, block, node, count - n) != 1) return INS_FAILED;
  if (insert_into_node(tree, k, right_sibling(node), parent_block, parent_pos) == INS_FAILED)
    return INS_FAILED;
  return INS_SPLIT;
}

int16_t split_new_key_left(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node,
                           int pos, int32_t parent_block, int parent_pos) {
  const int count = key_count(node);
  const bool leaf = is_leaf(node);
  const int esize = entry_size(node);
  // A new entry bound for an inner node's low path keeps the old low path on
  // the left as entry 0; the balance starts after it.
  const int first = pos < 0 ? 0 : pos;
  int i = first;
  int left = entry_span_bytes(node, 0, pos - 1) + esize +
             (pos > 0 && key_equals_entry(tree, k, node, pos - 1) == 1 ? 0 : k.key_length);
  auto right_span = [&](int from) {
    return leaf ? entry_span_bytes(node, from, count - 1) : entry_span_bytes(node, from + 1, count - 1);
  };
  int right = right_span(i);
  while (right > left && i < count) {
    const int h = left_cost(tree, k, node, pos, i);
    if (left + h >= usable(tree)) break;
    if (std::abs(right - h - left) >= std::abs(right - left)) break;
    ++i;
    left += h;
    right = right_span(i);
  }
  if (add_right_sibling(tree, block, node) != 1) return INS_FAILED;
  if (move_keys_right_held(tree, block, node, count - i) != 1) return INS_FAILED;
  // The new key goes into the node this split works in, in the caller's lock,
  // which puts it.
  bool edited;
  if (insert_into_held(tree, k, block, node, parent_block, parent_pos, &edited) == INS_FAILED)
    return INS_FAILED;
  return INS_SPLIT;
}

}  // namespace

int16_t handle_overflow(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node,
                        int pos, int32_t parent_block, int parent_pos) {
  const int16_t r1 = shift_right(tree, k, block, node, pos, parent_block, parent_pos);
  if (r1 == INS_FAILED) return INS_FAILED;
  if (r1 == INS_SHIFT_PLACED) return INS_SHIFT_PLACED;
  const int16_t r2 = shift_left(tree, k, block, node, pos, parent_block, parent_pos);
  if (r2 == INS_FAILED) return INS_FAILED;
  if (r2 == INS_SHIFT_PLACED) return INS_SHIFT_PLACED;
  // Entries may have left the node: find the position again, in an inner
  // node with the low path's test as insert_into_node makes it.
  search_node_key(tree, k, node, &pos);
  if (!is_leaf(node) && pos == 0) {
    int16_t cmp;
    if (compare_low_path_key(tree, k, node, &cmp) != 1) return INS_FAILED;
    if (cmp < 0) pos = -1;
  }
  const int16_t fits = key_fits(tree, k, node, pos);
  if (fits == -1) return INS_FAILED;
  if (fits == 1) return split_node(tree, k, block, node, pos, parent_block, parent_pos);
  if (place_key(tree, k, block, node, pos) != 1) return INS_FAILED;
  return r1 == INS_SHIFTED || r2 == INS_SHIFTED ? INS_SHIFTED : INS_PLACED;
}

// Passes entries of a full node to its right sibling under the same parent
// (not across to another parent's child), and drops the parent's entry for
// the sibling, whose smallest pair has changed.
//
// On entry: node (block) is locked and the entry does not fit at pos;
// parent_block (0 at the root: nothing to do) holds it at parent_pos.
// Locks the parent for a moment, then the sibling.
// Leaves: the sibling put, the parent put when its entry was dropped; node
// still locked, changed. Returns an INS_ result.
int16_t shift_right(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node, int pos,
                    int32_t parent_block, int parent_pos) {
  if (parent_block == 0) return INS_PLACED;
  LockedBlock parent(tree, get_node(tree, parent_block, CBC_SHIFT_RIGHT));
  if (!parent) return INS_FAILED;
  const int parent_count = key_count(parent.get());
  if (parent.release() != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_SHIFT_RIGHT);
    return INS_FAILED;
  }
  if (parent_pos >= parent_count - 1) return INS_PLACED;
  const int32_t sib_block = right_sibling(node);
  LockedBlock sib(tree, get_neighbour(tree, block, node, sib_block, CBC_SHIFT_RIGHT));
  if (!sib) return INS_FAILED;
  int16_t r = is_leaf(node) ? shift_right_leaf(tree, k, block, node, pos, sib_block, sib.get())
                            : shift_right_inner(tree, k, node, pos, sib.get());
  // The right sibling's smallest pair has changed.
  return end_shift(tree, r, parent_block, sib_block, sib, CBC_SHIFT_RIGHT);
}

int16_t shift_left(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node, int pos,
                   int32_t parent_block, int parent_pos) {
  if (parent_block == 0 || parent_pos < 0) return INS_PLACED;
  const int32_t sib_block = left_sibling(node);
  LockedBlock sib(tree, get_neighbour(tree, block, node, sib_block, CBC_SHIFT_LEFT));
  if (!sib) return INS_FAILED;
  int16_t r = is_leaf(node) ? shift_left_leaf(tree, k, block, node, pos, sib_block, sib.get())
                            : shift_left_inner(tree, k, block, node, pos, sib.get());
  // The node's own smallest pair has changed.
  return end_shift(tree, r, parent_block, block, sib, CBC_SHIFT_LEFT);
}

int16_t split_node(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node, int pos,
                   int32_t parent_block, int parent_pos) {
  const int count = key_count(node);
  const bool leaf = is_leaf(node);
  const int esize = entry_size(node);
  const int left = entry_span_bytes(node, 0, pos - 1);
  const int right = leaf ? entry_span_bytes(node, pos, count - 1)
                         : entry_span_bytes(node, pos + 1, count - 1);
  if (right < left) return split_new_key_right(tree, k, block, node, pos, parent_block, parent_pos);
  const int need =
      esize + (pos > 0 && key_equals_entry(tree, k, node, pos - 1) == 1 ? 0 : k.key_length);
  if (left + need >= usable(tree))
    return split_new_key_right(tree, k, block, node, pos, parent_block, parent_pos);
  return split_new_key_left(tree, k, block, node, pos, parent_block, parent_pos);
}
