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

// The path of cbfind's last descent: the blocks it got, root first, and the
// change stamp of the pool at its end (lru_change_stamp).
struct LastPath {
  const LruFile* file = nullptr;
  CompareFn compare = nullptr;
  uint64_t stamp = 0;
  int depth = 0;     // levels of the descent, when it ended in a leaf
  int position = 0;  // the entry of the leaf the last lookup ended on
  int32_t blocks[16];
};
LastPath g_last_path;

// find_leaf, which hands the leaf it ends in to the caller when the cursor
// stands on one of its pairs (*held, which the caller unlocks; null when the
// cursor went on to the right sibling or beyond the last pair). With `path`,
// the blocks got on the way are stored there while they fit.
int16_t descend_to_leaf(Tree* tree, const unsigned char* key, int16_t length, int32_t item,
                        unsigned char** held, LastPath* path = nullptr) {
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
    if (path != nullptr && level <= 16) {
      path->blocks[level - 1] = b;
      path->depth = level;
    }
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

namespace {

// A lookup that lands in the leaf of the last one, as lookups in key order
// do, without the descent. The descent from the root would get the leaf's
// ancestors and the leaf, each already cached: when the most recently used
// buffers are exactly that path in that order, the descent would change
// nothing in the pool (each get and release moves a buffer to the recent end
// it is already at), and the leaf alone decides the answer. So it is taken
// only when nothing has changed since (no block, no file: the change stamp)
// and the pool's recent end is that path, and only for a pair that lies
// between the leaf's first and last pair, which the descent reaches in that
// leaf whichever way the inner entries lead. The pool is left as the descent
// would leave it, so every later transfer is the one it would have been.
// Returns 2 or 3 as cbfind, with the cursor set; 0 when the descent is due.
// The position of (key, 0) in the leaf and the order of the keys there;
// false when the search ends past the last entry, which in a leaf whose
// pairs ascend it cannot once the ends are checked, but can in a damaged one
// (the descent then has the last word).
bool search_leaf(const Tree* tree, const unsigned char* key, int16_t length, const unsigned char* n,
                 int* p, int16_t* key_order) {
  search_node(tree, key, length, 0, n, p);
  if (*p >= key_count(n)) return false;
  compare_with_entry(tree, key, length, 0, n, *p, key_order);
  return true;
}

int16_t find_in_last_leaf(Tree* tree, const unsigned char* key, int16_t length, int32_t* item) {
  LastPath& last = g_last_path;
  const ControlRecord* c = tree->control;
  if (last.file == nullptr || last.file != c->file || last.compare != tree->compare ||
      last.stamp != lru_change_stamp() || last.depth != c->depth ||
      last.blocks[0] != c->root_block)
    return 0;
  const unsigned char* n = lru_most_recent(c->file, last.blocks, last.depth);
  if (n == nullptr || !is_leaf(n) || key_count(n) <= 0) return 0;
  // The pair sought against the one the last lookup ended on, then against
  // its right neighbour: in key order the answer is one of the two. Failing
  // that, the leaf's ends tell whether the pair lies in the leaf at all; most
  // lookups out of key order find it does not.
  const int count = key_count(n);
  const int at = last.position < count ? last.position : count - 1;
  int16_t key_order;
  int16_t r = compare_with_entry(tree, key, length, 0, n, at, &key_order);
  int p = at;
  if (r > 0) {
    if (at + 1 >= count) return 0;
    r = compare_with_entry(tree, key, length, 0, n, at + 1, &key_order);
    p = at + 1;
    if (r > 0) {
      if (compare_with_entry(tree, key, length, 0, n, count - 1, &key_order) > 0 ||
          !search_leaf(tree, key, length, n, &p, &key_order))
        return 0;
    }
  } else if (r < 0 && at > 0) {
    if (compare_with_entry(tree, key, length, 0, n, 0, &key_order) < 0 ||
        !search_leaf(tree, key, length, n, &p, &key_order))
      return 0;
  } else if (r < 0) {
    return 0;  // below the leaf's first pair
  }
  cursor_on(tree, last.blocks[last.depth - 1], p);
  last.position = p;
  *item = entry_item(n, p);
  return key_order == 0 ? CB_FOUND : CB_NEXT_PAIR;
}

}  // namespace

int16_t cbfind(Tree* tree, const void* key, int16_t key_length, int32_t* item) {
  cb_function = CBF_FIND;
  const PublicCall call;
  if (valid_tree(tree) != 1 || valid_control_record(tree->control) != 1) return -1;
  const auto* k = static_cast<const unsigned char*>(key);
  if (const int16_t quick = find_in_last_leaf(tree, k, key_length, item); quick != 0) return quick;
  unsigned char* held;
  LastPath& path = g_last_path;
  path.file = nullptr;
  path.depth = 0;
  const int16_t r = descend_to_leaf(tree, k, key_length, 0, &held, &path);
  if (held != nullptr && path.depth == tree->control->depth && path.depth <= 16) {
    path.file = tree->control->file;
    path.compare = tree->compare;
    path.position = tree->cursor_pos;
  }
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
  // The stamp after the releases; the path counts only when the descent
  // went down exactly depth levels to this leaf (path.file is set).
  path.stamp = lru_change_stamp();
  return equal ? CB_FOUND : CB_NEXT_PAIR;
}
