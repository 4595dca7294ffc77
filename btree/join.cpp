// Joining under-filled siblings after a deletion. A node that uses fewer
// bytes than the fill threshold is offered to its left neighbour under the
// same parent; when the two would fit in one node below the threshold, every
// entry of the right one moves to the end of the left one and the right one
// is freed. Then the left neighbour is offered the next child in turn.
//
// The parent is not edited here: its entry for a freed child stays until the
// level above removes it (delete.cpp), guided by the result 3.

#include "btree/block_guard.h"
#include "btree/tree_internal.h"

namespace {

// 1 when the block has been freed (low path 0), 0 when not, -1 on failure.
int16_t freed(Tree* tree, int32_t block) {
  int32_t low;
  if (get_low_path(tree, block, &low) != 1) return -1;
  return low == 0 ? 1 : 0;
}

// joined_size for a left node the caller holds locked (through get_node);
// the caller unlocks it.
int32_t joined_size_locked(Tree* tree, LockedBlock& left, int32_t right_block);

}  // namespace

// Offers the under-filled child at parent_pos (-1: the low path) of the node
// in parent_block to its left neighbour under the same parent, and then, when
// that joined them or the child has no left neighbour, the right neighbour
// to the node that remains.
//
// On entry: nothing is locked. Locks the parent for the whole offer (its
// entries name the neighbours), each child's header for a moment, and the
// two nodes of a join (join_if_small).
// Leaves: the parent released unchanged (its entries for freed children stay
// until the caller removes them), joined nodes put, nothing locked. Returns
// DEL_REMOVED (nothing joined), DEL_FREED (a child was freed) or -1.
int16_t join_siblings(Tree* tree, int32_t parent_block, int parent_pos) {
  if (parent_block == 0) return DEL_REMOVED;
  LockedBlock guard(tree, get_node(tree, parent_block, CBC_REMOVE_UNUSED));
  if (!guard) return -1;
  const unsigned char* p = guard.get();
  if (is_leaf(p) || parent_pos < -1 || parent_pos >= key_count(p)) {
    cb_fail(CBE_CORRUPT, CBC_REMOVE_UNUSED);
    return -1;
  }
  int16_t left_result = DEL_REMOVED, right_result = DEL_REMOVED;
  int32_t x;
  if (parent_pos >= 0) {
    x = parent_pos == 0 ? low_path(p) : entry_child(p, parent_pos - 1);
    const int32_t n = entry_child(p, parent_pos);
    const int16_t gone = freed(tree, n);
    if (gone == -1) return -1;
    if (gone == 0) {
      left_result = join_if_small(tree, x, n);
      if (left_result == -1) return -1;
      if (left_result == DEL_REMOVED) {
        // Not joined: the right side is not examined.
        if (guard.release() != 1) {
          cb_fail(CBE_RELEASE_BLOCK, CBC_REMOVE_UNUSED);
          return -1;
        }
        return DEL_REMOVED;
      }
    }
  } else {
    x = low_path(p);  // the child itself
  }
  if (parent_pos < key_count(p) - 1) {
    const int32_t r = entry_child(p, parent_pos + 1);
    const int16_t gone = freed(tree, x);
    if (gone == -1) return -1;
    if (gone == 0) {
      right_result = join_if_small(tree, x, r);
      if (right_result == -1) return -1;
    }
  }
  if (guard.release() != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_REMOVE_UNUSED);
    return -1;
  }
  return left_result == DEL_FREED || right_result == DEL_FREED ? DEL_FREED : DEL_REMOVED;
}

// One get of the left node serves its header and, unless both are inner
// nodes with a low path only, the measure of the two together.
int16_t join_if_small(Tree* tree, int32_t left_block, int32_t right_block) {
  LockedBlock left(tree, get_header(tree, left_block, CBC_LOW_PATH));
  if (!left) return -1;
  int32_t size;
  if (low_path(left.get()) != -1 && key_count(left.get()) == 0) {
    if (left.release() != 1) {
      cb_fail(CBE_RELEASE_BLOCK, CBC_LOW_PATH);
      return -1;
    }
    // Two inner nodes holding a low path each always fit together.
    int16_t right_count;
    if (get_key_count(tree, right_block, &right_count) != 1) return -1;
    if (right_count == 0) return join_into_left(tree, right_block) == 1 ? DEL_FREED : -1;
    size = joined_size(tree, left_block, right_block);
  } else {
    left.hold(check_node(tree, left.take(), CBC_NODE_SPACE));
    if (!left) return -1;
    size = joined_size_locked(tree, left, right_block);
  }
  if (size == -1) return -1;
  if (size >= fill_threshold(tree)) return DEL_REMOVED;
  return join_into_left(tree, right_block) == 1 ? DEL_FREED : -1;
}

// The bytes one node would use holding the entries of both neighbours: for
// leaves, the two pair runs with the key the boundary pairs share counted
// once; for inner nodes, also the right node's low path as an entry keyed by
// the smallest pair under it, sharing a copy with an equal key on either
// side.
//
// On entry: nothing is locked. Locks both nodes and, for inner nodes, the
// leaf of that smallest pair; releases them all, unchanged.
// Returns the size, or -1.
int32_t joined_size(Tree* tree, int32_t left_block, int32_t right_block) {
  LockedBlock left(tree, get_node(tree, left_block, CBC_NODE_SPACE));
  if (!left) return -1;
  return joined_size_locked(tree, left, right_block);
}

namespace {

int32_t joined_size_locked(Tree* tree, LockedBlock& left, int32_t right_block) {
  assert(block_locked(left.get()));
  LockedBlock right(tree, get_node(tree, right_block, CBC_NODE_SPACE));
  if (!right) return -1;
  const unsigned char* a = left.get();
  const unsigned char* b = right.get();
  if (is_leaf(a) != is_leaf(b)) {
    cb_fail(CBE_CORRUPT, CBC_NODE_SPACE);
    return -1;
  }
  const int ac = key_count(a), bc = key_count(b);
  int32_t size = entry_span_bytes(a, 0, ac - 1) + entry_span_bytes(b, 0, bc - 1) + NODE_HEADER;
  if (is_leaf(a)) {
    // A's last key and B's first key will share one copy.
    if (ac > 0 && bc > 0 && entry_keys_equal(tree, a, ac - 1, b, 0) == 1) size -= key_length(b, 0);
  } else {
    // B's low path becomes an entry of A, keyed by the smallest pair under it.
    SearchKey low;
    LockedBlock leaf(tree, smallest_pair_under(tree, low_path(b), low_path(b), 1, CBC_NODE_SPACE,
                                               &low));
    if (!leaf) {
      cb_context = CBC_NODE_SPACE;
      return -1;
    }
    const bool equals_a = ac > 0 && key_equals_entry(tree, low, a, ac - 1) == 1;
    const bool equals_b = bc > 0 && key_equals_entry(tree, low, b, 0) == 1;
    size += INNER_ENTRY;
    if (!equals_a && !equals_b) size += low.key_length;
    if (equals_a && equals_b) size -= low.key_length;
    if (leaf.release() != 1) {
      cb_fail(CBE_RELEASE_BLOCK, CBC_NODE_SPACE);
      return -1;
    }
  }
  const int16_t released_b = right.release();
  if (left.release() != 1 || released_b != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_NODE_SPACE);
    return -1;
  }
  return size;
}

}  // namespace

int16_t join_into_left(Tree* tree, int32_t block) {
  LockedBlock node(tree, get_node(tree, block, CBC_JOIN));
  if (!node) return -1;
  const int n = key_count(node.get()) + (is_leaf(node.get()) ? 0 : 1);
  if (move_keys_left(tree, block, n) != 1 || free_block(tree, block, node.get()) != 1) return -1;
  if (node.put() != 1) {
    cb_fail(CBE_PUT_BLOCK, CBC_JOIN);
    return -1;
  }
  return 1;
}
