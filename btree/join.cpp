// Joining under-filled siblings after a deletion. A node that uses fewer
// bytes than the fill threshold is offered to its left neighbour under the
// same parent; when the two would fit in one node below the threshold, every
// entry of the right one moves to the end of the left one and the right one
// is freed. Then the left neighbour is offered the next child in turn.
//
// The parent is not edited here: its entry for a freed child stays until the
// level above removes it (delete.cpp), guided by the result 3.

#include "btree/tree_internal.h"

namespace {

// 1 when the block has been freed (low path 0), 0 when not, -1 on failure.
int16_t freed(Tree* tree, int32_t block) {
  int32_t low;
  if (get_low_path(tree, block, &low) != 1) return -1;
  return low == 0 ? 1 : 0;
}

}  // namespace

int16_t join_siblings(Tree* tree, int32_t parent_block, int parent_pos) {
  if (parent_block == 0) return DEL_REMOVED;
  unsigned char* p = get_node(tree, parent_block, CBC_REMOVE_UNUSED);
  if (p == nullptr) return -1;
  auto fail = [&]() {
    release_node(tree, p);
    return static_cast<int16_t>(-1);
  };
  if (is_leaf(p) || parent_pos < -1 || parent_pos >= key_count(p)) {
    cb_fail(CBE_CORRUPT, CBC_REMOVE_UNUSED);
    return fail();
  }
  int16_t left_result = DEL_REMOVED, right_result = DEL_REMOVED;
  int32_t x;
  if (parent_pos >= 0) {
    x = parent_pos == 0 ? low_path(p) : entry_child(p, parent_pos - 1);
    const int32_t n = entry_child(p, parent_pos);
    const int16_t gone = freed(tree, n);
    if (gone == -1) return fail();
    if (gone == 0) {
      left_result = join_if_small(tree, x, n);
      if (left_result == -1) return fail();
      if (left_result == DEL_REMOVED) {
        // Not joined: the right side is not examined.
        if (release_node(tree, p) != 1) {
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
    if (gone == -1) return fail();
    if (gone == 0) {
      right_result = join_if_small(tree, x, r);
      if (right_result == -1) return fail();
    }
  }
  if (release_node(tree, p) != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_REMOVE_UNUSED);
    return -1;
  }
  return left_result == DEL_FREED || right_result == DEL_FREED ? DEL_FREED : DEL_REMOVED;
}

int16_t join_if_small(Tree* tree, int32_t left_block, int32_t right_block) {
  int32_t low;
  int16_t count;
  if (get_low_path(tree, left_block, &low) != 1 || get_key_count(tree, left_block, &count) != 1)
    return -1;
  if (low != -1 && count == 0) {
    // Two inner nodes holding a low path each always fit together.
    int16_t right_count;
    if (get_key_count(tree, right_block, &right_count) != 1) return -1;
    if (right_count == 0) return join_into_left(tree, right_block) == 1 ? DEL_FREED : -1;
  }
  const int32_t size = joined_size(tree, left_block, right_block);
  if (size == -1) return -1;
  if (size >= fill_threshold(tree)) return DEL_REMOVED;
  return join_into_left(tree, right_block) == 1 ? DEL_FREED : -1;
}

int32_t joined_size(Tree* tree, int32_t left_block, int32_t right_block) {
  unsigned char* a = get_node(tree, left_block, CBC_NODE_SPACE);
  if (a == nullptr) return -1;
  unsigned char* b = get_node(tree, right_block, CBC_NODE_SPACE);
  if (b == nullptr) {
    release_node(tree, a);
    return -1;
  }
  auto fail = [&]() {
    release_node(tree, b);
    release_node(tree, a);
    return -1;
  };
  if (is_leaf(a) != is_leaf(b)) {
    cb_fail(CBE_CORRUPT, CBC_NODE_SPACE);
    return fail();
  }
  const int ac = key_count(a), bc = key_count(b);
  int32_t size = entry_span_bytes(a, 0, ac - 1) + entry_span_bytes(b, 0, bc - 1) + kNodeHeader;
  if (is_leaf(a)) {
    // A's last key and B's first key will share one copy.
    if (ac > 0 && bc > 0 && entry_keys_equal(tree, a, ac - 1, b, 0) == 1) size -= key_length(b, 0);
  } else {
    // B's low path becomes an entry of A, keyed by the smallest pair under it.
    SearchKey low;
    unsigned char* leaf = smallest_pair_under(tree, low_path(b), low_path(b), 1, CBC_NODE_SPACE, &low);
    if (leaf == nullptr) {
      cb_context = CBC_NODE_SPACE;
      return fail();
    }
    const bool equals_a = ac > 0 && key_equals_entry(tree, low, a, ac - 1) == 1;
    const bool equals_b = bc > 0 && key_equals_entry(tree, low, b, 0) == 1;
    size += kInnerEntry;
    if (!equals_a && !equals_b) size += low.key_length;
    if (equals_a && equals_b) size -= low.key_length;
    if (release_node(tree, leaf) != 1) {
      cb_fail(CBE_RELEASE_BLOCK, CBC_NODE_SPACE);
      return fail();
    }
  }
  const int16_t released_b = release_node(tree, b);
  if (release_node(tree, a) != 1 || released_b != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_NODE_SPACE);
    return -1;
  }
  return size;
}

int16_t join_into_left(Tree* tree, int32_t block) {
  unsigned char* node = get_node(tree, block, CBC_JOIN);
  if (node == nullptr) return -1;
  const int n = key_count(node) + (is_leaf(node) ? 0 : 1);
  if (move_keys_left(tree, block, n) != 1 || free_block(tree, block, node) != 1) {
    release_node(tree, node);
    return -1;
  }
  if (put_node(tree, node, 0) != 1) {
    cb_fail(CBE_PUT_BLOCK, CBC_JOIN);
    return -1;
  }
  return 1;
}
