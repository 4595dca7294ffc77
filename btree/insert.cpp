// Insertion: cbinsert, the descent to the receiving leaf, and the choice in
// each node between placing the entry and the overflow algorithm.
#include "btree/block_guard.h"
#include "btree/tree_internal.h"

namespace {

// An equal key standing in the neighbouring leaf, just across the insertion
// position: the test beside the position alone does not see it.
int16_t duplicate_in_neighbour(Tree* tree, const SearchKey& k, const unsigned char* leaf,
                               int pos) {
  int32_t other = 0;
  bool first = true;
  if (pos == key_count(leaf) && right_sibling(leaf) != 0) {
    other = right_sibling(leaf);
  } else if (pos == 0 && left_sibling(leaf) != 0) {
    other = left_sibling(leaf);
    first = false;
  } else {
    return 0;
  }
  LockedBlock n(tree, get_node(tree, other, CBC_INSERT_KEY));
  if (!n) return -1;
  const int count = key_count(n.get());
  const int16_t equal = is_leaf(n.get()) && count > 0
                            ? key_equals_entry(tree, k, n.get(), first ? 0 : count - 1)
                            : 0;
  if (n.release() != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_INSERT_KEY);
    return -1;
  }
  return equal;
}

}  // namespace

int16_t cbinsert(Tree* tree, const void* key, int16_t key_length, int32_t item,
                 int16_t allow_duplicates) {
  cb_function = CBF_INSERT;
  const PublicCall call;
  if (valid_tree(tree) != 1 || valid_control_record(tree->control) != 1) return -1;
  if (key_length < 0 || valid_key_length(key_length) != 1 ||
      key_length > tree_block_size(tree) - KEY_MARGIN)
    return -1;
  const SearchKey k{static_cast<const unsigned char*>(key), key_length, item, allow_duplicates, 0};
  ControlRecord* c = tree->control;
  if (c->root_block == 0) return make_first_node(tree, k);
  unsigned char* root = get_header(tree, c->root_block, CBC_LOW_PATH);
  if (root == nullptr) return -1;
  PathBound bound;
  const int16_t r = insert_below(tree, k, c->root_block, root, 0, 0, 1, &bound);
  if (r == INS_FAILED) return -1;
  if (level_changed(r) && grow_root(tree) != 1) return -1;
  return 1;
}

int16_t make_first_node(Tree* tree, const SearchKey& k) {
  int32_t b;
  unsigned char* n = alloc_block(tree, &b);
  if (n == nullptr) {
    cb_context = CBC_FIRST_NODE;
    return -1;
  }
  init_leaf_node(n, 0, 0, tree_block_size(tree));
  mark_node_sound(n);
  if (put_node(tree, n, 0) != 1) {
    cb_fail(CBE_PUT_BLOCK, CBC_FIRST_NODE);
    return -1;
  }
  ControlRecord* c = tree->control;
  c->root_block = c->first_leaf = c->last_leaf = b;
  c->depth = 1;
  return insert_into_node(tree, k, b, 0, 0) == INS_PLACED ? 1 : -1;
}

// One level of the descent. The node's header tells a leaf, which takes the
// pair, from an inner node, whose child for the pair is searched and entered
// in turn; one get of each node serves both. A sound tree reaches its leaves
// at level depth (the root is level 1); a longer path is a cycle. Each node
// is checked against its place on the path (check_on_path) before anything
// is changed.
int16_t insert_below(Tree* tree, const SearchKey& k, int32_t block, unsigned char* header,
                     int32_t parent_block, int parent_pos, int level, PathBound* bound) {
  assert(block_locked(header));
  LockedBlock h(tree, header);
  const int32_t low = low_path(h.get());
  if (low == -1) {
    LockedBlock n(tree, check_node(tree, h.take(), CBC_INSERT_KEY));
    if (!n || check_on_path(tree, n.get(), level, *bound, CBC_INSERT_KEY) != 1) return INS_FAILED;
    return insert_into_locked(tree, k, block, n.take(), parent_block, parent_pos);
  }
  if (low == 0 || level >= tree->control->depth) {
    h.release();
    cb_fail(CBE_CORRUPT, CBC_INSERT_KEY);
    return INS_FAILED;
  }
  LockedBlock n(tree, check_node(tree, h.take(), CBC_LOCATE_SUBTREE));
  if (!n || check_on_path(tree, n.get(), level, *bound, CBC_LOCATE_SUBTREE) != 1)
    return INS_FAILED;
  int index;
  const int32_t child = child_in_node(tree, k, n.get(), &index);
  follow_child(n.get(), index, bound);
  if (n.release() != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_LOCATE_SUBTREE);
    return INS_FAILED;
  }
  unsigned char* below = get_header(tree, child, CBC_LOW_PATH);
  if (below == nullptr) return INS_FAILED;
  const int16_t r = insert_below(tree, k, child, below, block, index, level + 1, bound);
  if (r == INS_FAILED) return INS_FAILED;
  if (level_changed(r)) return resync_parent(tree, block, index, parent_block, parent_pos);
  return r;
}

// Inserts the entry into the node in block: refuses a pair (or, without
// duplicates, a key) that is stored already, places the entry when it fits,
// and otherwise hands the node to the overflow algorithm.
//
// On entry: nothing of the insertion is locked; parent_block (0 at the root)
// holds the node at parent_pos (-1 for its low path), as the descent found it.
// Leaves: the node put (dirty when changed), nothing locked. Returns an INS_
// result: INS_SPLIT or an INS_SHIFTED kind tells the caller to
// re-synchronise the parent.
int16_t insert_into_node(Tree* tree, const SearchKey& k, int32_t block, int32_t parent_block,
                         int parent_pos) {
  unsigned char* n = get_node(tree, block, CBC_INSERT_KEY);
  if (n == nullptr) return INS_FAILED;
  return insert_into_locked(tree, k, block, n, parent_block, parent_pos);
}

int16_t insert_into_locked(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node,
                           int32_t parent_block, int parent_pos) {
  assert(block_locked(node));
  LockedBlock guard(tree, node);
  bool edited = false;
  const int16_t r = insert_into_held(tree, k, block, node, parent_block, parent_pos, &edited);
  if (!edited) return r;
  if (guard.put() != 1 && r != INS_FAILED) {
    cb_fail(CBE_PUT_BLOCK, CBC_INSERT_KEY);
    return INS_FAILED;
  }
  return r;
}

int16_t insert_into_held(Tree* tree, const SearchKey& k, int32_t block, unsigned char* n,
                         int32_t parent_block, int parent_pos, bool* edited,
                         bool after_low_path) {
  *edited = false;
  int pos;
  if (search_node_key(tree, k, n, &pos) == 0) {
    cb_fail(CBE_DUP_PAIR, CBC_INSERT_KEY);
    return INS_FAILED;
  }
  if (!is_leaf(n) && pos == 0) {
    int16_t cmp;
    if (compare_low_path_key(tree, k, n, &cmp) != 1) return INS_FAILED;
    if (cmp == 0) {
      cb_fail(CBE_DUP_PAIR, CBC_INSERT_KEY);
      return INS_FAILED;
    }
    if (cmp < 0 && after_low_path) {
      cb_fail(CBE_CORRUPT, CBC_INSERT_KEY);
      return INS_FAILED;
    }
    if (cmp < 0) pos = -1;
  }
  if (is_leaf(n) && k.allow_duplicates == 0) {
    int16_t dup = duplicate_not_allowed(tree, k, n, pos);
    if (dup == 0) dup = duplicate_in_neighbour(tree, k, n, pos);
    if (dup != 0) {
      if (dup == 1) cb_fail(CBE_DUP_KEY, CBC_INSERT_KEY);
      return INS_FAILED;
    }
  }
  const int16_t fits = key_fits(tree, k, n, pos);
  if (fits == -1) return INS_FAILED;
  *edited = true;
  return fits == 1 ? handle_overflow(tree, k, block, n, pos, parent_block, parent_pos)
                   : place_key(tree, k, block, n, pos);
}
