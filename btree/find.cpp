// Key lookup: cbfind and the descent that places the cursor.
#include "btree/block_guard.h"
#include "btree/tree_internal.h"

namespace {

void cursor_beyond(Tree* tree) {
  tree->cursor_state = CB_BEYOND_LAST;
  tree->cursor_block = -1;
  tree->cursor_pos = -1;
}

void cursor_on(Tree* tree, int32_t block, int pos) {
  tree->cursor_state = CB_ON_PAIR;
  tree->cursor_block = block;
  tree->cursor_pos = static_cast<int16_t>(pos);
}

}  // namespace

namespace {

// find_leaf, which hands the leaf it ends in to the caller when the cursor
// stands on one of its pairs (*held, which the caller unlocks; null when the
// cursor went on to the right sibling or beyond the last pair).
int16_t descend_to_leaf(Tree* tree, const unsigned char* key, int16_t length, int32_t item,
                        unsigned char** held) {
  *held = nullptr;
  const ControlRecord* c = tree->control;
  if (c->root_block == 0) {
    cursor_beyond(tree);
    return CB_BEYOND_LAST;
  }
  int32_t b = c->root_block;
  // A sound tree has depth levels; a longer path means a cycle in the file.
  for (int level = 1;; ++level) {
    LockedBlock guard(tree, get_node(tree, b, CBC_FIND_LEAF));
    if (!guard) return -1;
    const unsigned char* n = guard.get();
    int p;
    const int16_t r = search_node(tree, key, length, item, n, &p);
    if (!is_leaf(n)) {
      const int32_t next = r == 0 ? entry_child(n, p) : p == 0 ? low_path(n) : entry_child(n, p - 1);
      guard.release();
      if (level >= c->depth) {
        cb_fail(CBE_CORRUPT, CBC_FIND_LEAF);
        return -1;
      }
      b = next;
      continue;
    }
    int16_t result = 1;
    if (r == 1) {
      if (right_sibling(n) == 0) {
        cursor_beyond(tree);
        result = CB_BEYOND_LAST;
      } else {
        cursor_on(tree, right_sibling(n), 0);
      }
    } else {
      cursor_on(tree, b, p);
      *held = guard.take();
      return result;
    }
    guard.release();
    return result;
  }
}

}  // namespace

// Descends from the root to the leaf where the pair (key, item) is or would
// be, and puts the handle's cursor on it, or on the next pair: the first of
// the right sibling, or beyond the last pair.
//
// On entry: the tree is open. Each node on the way is locked only while it
// is searched; nothing is left locked or changed.
// Returns 1 (the cursor is on a pair), CB_BEYOND_LAST, or -1.
int16_t find_leaf(Tree* tree, const unsigned char* key, int16_t length, int32_t item) {
  unsigned char* held;
  const int16_t r = descend_to_leaf(tree, key, length, item, &held);
  if (held != nullptr) release_node(tree, held);
  return r;
}

int16_t cursor_item(Tree* tree, int32_t* item) {
  if (tree->cursor_state != CB_ON_PAIR) return tree->cursor_state;
  LockedBlock guard(tree, get_cursor_leaf(tree, CBC_LEAF_ITEM));
  if (!guard) return -1;
  *item = entry_item(guard.get(), tree->cursor_pos);
  if (guard.release() != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_LEAF_ITEM);
    return -1;
  }
  return 1;
}

int16_t cbfind(Tree* tree, const void* key, int16_t key_length, int32_t* item) {
  cb_function = CBF_FIND;
  const PublicCall call;
  if (valid_tree(tree) != 1 || valid_control_record(tree->control) != 1) return -1;
  const auto* k = static_cast<const unsigned char*>(key);
  unsigned char* held;
  const int16_t r = descend_to_leaf(tree, k, key_length, 0, &held);
  if (r != 1) return r;
  // The item and the key at the cursor come from one get of its leaf: the
  // leaf the descent ended in, or the right sibling the cursor went on to.
  // Without its item a found key is no answer: the caller would act on an
  // item never written. The cursor stays where the descent put it.
  LockedBlock leaf(tree, held != nullptr ? held : get_cursor_leaf(tree, CBC_LEAF_ITEM));
  if (!leaf) return -1;
  const unsigned char* n = leaf.get();
  const int pos = tree->cursor_pos;
  const bool equal = tree->compare(k, key_length, entry_key(n, pos), ::key_length(n, pos)) == 0;
  *item = entry_item(n, pos);
  if (leaf.release() != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_LEAF_ITEM);
    return -1;
  }
  return equal ? CB_FOUND : CB_NEXT_PAIR;
}
