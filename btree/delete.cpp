// Deletion: cbdelete, the removal of a pair from a node, and the removal of a
// root level.
//
// cbdelete works in two passes over the path to the pair:
//   1. A descent that remembers (block, entry index) at every level, as
//      cbinsert's does, finds the leaf, puts the handle's cursor on the pair
//      and removes it (delete_from_node). An emptied leaf is freed; an
//      under-filled node is joined with its neighbours (join.cpp). On the
//      way back up each level removes its entries whose child was freed
//      (result 3), which may under-fill and join that level in turn. Root
//      levels left with a low path only are then removed.
//   2. When the pair was the first of its leaf, one inner entry may still
//      carry it. A second descent finds that entry, drops it, and lets the
//      parent re-synchronisation insert it anew with the smallest pair now
//      under its child; a split this causes travels up as in cbinsert.
// Every cursor and mark on the deleted pair ends on the pair after it, or in
// CB_BEYOND_LAST when there is none. Freed blocks go to the free chain, from which
// later insertions take their blocks first.
#include <vector>

#include "btree/block_guard.h"
#include "btree/tree_internal.h"

namespace {

// A descent deeper than the tree is a cycle in the file.
bool too_deep(const Tree* tree, int level) {
  if (level <= tree->control->depth) return false;
  cb_fail(CBE_CORRUPT, CBC_DELETE_UNUSED);
  return true;
}

// Checks that the locked leaf holds the pair, then puts the handle's cursor
// on it and removes it; the cursor upkeep of the removal moves it to the next
// pair. The call unlocks the leaf.
int16_t delete_pair_from_leaf(Tree* tree, const SearchKey& k, int32_t leaf, unsigned char* node,
                              int32_t parent_block, int parent_pos, bool* was_first) {
  LockedBlock n(tree, node);
  int pos;
  if (search_node_key(tree, k, n.get(), &pos) != 0) {
    if (n.release() != 1) {
      cb_fail(CBE_RELEASE_BLOCK, CBC_DELETE_KEY);
      return -1;
    }
    cb_fail(CBE_NOT_FOUND, CBC_DELETE_KEY);
    return -1;
  }
  *was_first = pos == 0;
  tree->cursor_state = CB_ON_PAIR;
  tree->cursor_block = leaf;
  tree->cursor_pos = static_cast<int16_t>(pos);
  return delete_from_locked(tree, k, leaf, n.take(), parent_block, parent_pos);
}

// After a deletion below reported DEL_FREED: removes the entries of the
// inner node in block whose child was freed. Only the descended child (at
// pos, -1 for the low path) and the child after it can have been freed. The
// last removal goes through delete_from_node, which offers the node for
// joining; a node that lost its only child is freed itself.
//
// On entry: nothing is locked; parent_block holds the node at parent_pos.
// Locks the node, and each child's header for a moment to see whether it
// was freed.
// Leaves: the node put (dirty when an entry went), nothing locked. Returns
// DEL_REMOVED, DEL_FREED (this node was freed or joined: the level above
// removes its entry in turn) or -1.
int16_t remove_freed_entries(Tree* tree, int32_t block, int pos, int32_t parent_block,
                             int parent_pos) {
  LockedBlock guard(tree, get_node(tree, block, CBC_REMOVE_UNUSED));
  if (!guard) return -1;
  unsigned char* n = guard.get();
  const int count = key_count(n);
  if (is_leaf(n) || pos < -1 || pos >= count) {
    cb_fail(CBE_CORRUPT, CBC_REMOVE_UNUSED);
    return -1;
  }
  // 1 when the child has been freed (low path 0), 0 when not, -1 on failure.
  auto gone = [&](int32_t child) -> int16_t {
    int32_t low;
    if (get_low_path(tree, child, &low) != 1) return -1;
    return low == 0 ? 1 : 0;
  };
  const int16_t this_gone = gone(pos == -1 ? low_path(n) : entry_child(n, pos));
  if (this_gone == -1) return -1;
  int target = -2, also = -2;  // entries to remove; -2 none
  if (pos == -1 && this_gone == 1) {
    if (count == 0) {
      // The node has lost its only child: it goes too.
      if (free_block(tree, block, n) != 1) return -1;
      if (guard.put() != 1) {
        cb_fail(CBE_PUT_BLOCK, CBC_REMOVE_UNUSED);
        return -1;
      }
      return DEL_FREED;
    }
    // Entry 0's child takes the low path; entry 0 itself is removed below.
    set_low_path(n, entry_child(n, 0));
    target = 0;
  } else {
    const int16_t next_gone = pos + 1 < count ? gone(entry_child(n, pos + 1)) : 0;
    if (next_gone == -1) return -1;
    if (this_gone == 1) target = pos;
    if (next_gone == 1) {
      if (this_gone == 1) also = pos + 1;
      else target = pos + 1;
    }
  }
  if (target == -2) {  // nothing was freed here after all
    if (guard.release() != 1) {
      cb_fail(CBE_RELEASE_BLOCK, CBC_REMOVE_UNUSED);
      return -1;
    }
    return DEL_REMOVED;
  }
  if (also != -2) remove_entry(tree, n, also);
  // The entry's pair, copied out of the block for the search that removes it.
  std::vector<unsigned char> bytes(entry_key(n, target), entry_key(n, target) + key_length(n, target));
  const SearchKey k{bytes.data(), key_length(n, target), entry_item(n, target), 1,
                    entry_child(n, target)};
  if (guard.put() != 1) {
    cb_fail(CBE_PUT_BLOCK, CBC_REMOVE_UNUSED);
    return -1;
  }
  return delete_from_node(tree, k, block, parent_block, parent_pos);
}

// One level of the descent, as insert_below's: the node's header, locked by
// the caller through get_header, tells the leaf that holds the pair from an
// inner node whose child is entered in turn, each checked against its place
// on the path; the call unlocks it.
int16_t delete_below(Tree* tree, const SearchKey& k, int32_t block, unsigned char* header,
                     int32_t parent_block, int parent_pos, int level, PathBound* bound,
                     bool* was_first) {
  LockedBlock h(tree, header);
  const int32_t low = low_path(h.get());
  if (low == -1) {
    LockedBlock n(tree, check_node(tree, h.take(), CBC_DELETE_KEY));
    if (!n || check_on_path(tree, n.get(), level, *bound, CBC_DELETE_KEY) != 1) return -1;
    return delete_pair_from_leaf(tree, k, block, n.take(), parent_block, parent_pos, was_first);
  }
  if (low == 0 || too_deep(tree, level + 1)) {
    h.release();
    cb_fail(CBE_CORRUPT, CBC_DELETE_UNUSED);
    return -1;
  }
  LockedBlock n(tree, check_node(tree, h.take(), CBC_LOCATE_SUBTREE));
  if (!n || check_on_path(tree, n.get(), level, *bound, CBC_LOCATE_SUBTREE) != 1) return -1;
  int index;
  const int32_t child = child_in_node(tree, k, n.get(), &index);
  follow_child(n.get(), index, bound);
  if (n.release() != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_LOCATE_SUBTREE);
    return -1;
  }
  unsigned char* below = get_header(tree, child, CBC_LOW_PATH);
  if (below == nullptr) return -1;
  const int16_t r =
      delete_below(tree, k, child, below, block, index, level + 1, bound, was_first);
  if (r == -1) return -1;
  if (r == DEL_FREED) return remove_freed_entries(tree, block, index, parent_block, parent_pos);
  return DEL_REMOVED;
}

// Removes root levels while the root is a freed block or an inner node with
// its low path only.
int16_t shrink_root(Tree* tree) {
  ControlRecord* c = tree->control;
  while (c->root_block != 0) {
    LockedBlock h(tree, get_header(tree, c->root_block, CBC_REMOVE_ROOT));
    if (!h) return -1;
    const bool collapse =
        low_path(h.get()) == 0 || (low_path(h.get()) != -1 && key_count(h.get()) == 0);
    if (!collapse) {
      if (h.release() != 1) {
        cb_fail(CBE_RELEASE_BLOCK, CBC_REMOVE_ROOT);
        return -1;
      }
      break;
    }
    if (remove_root(tree, h.take()) != 1) return -1;
  }
  // A root freed with the last pair leaves an empty tree, whatever levels
  // above its leaf went with it.
  if (c->root_block == 0) c->depth = 0;
  return 1;
}

// Finds the inner entry that still carries the deleted pair, drops it and
// re-synchronises its node, which inserts the entry again keyed by the
// smallest pair now under its child.
//
// On entry: nothing is locked; block is at the given level (the root is 1)
// and parent_block holds it at parent_pos. Each node on the way is locked
// only while it is searched.
// Leaves: the node that held the entry put, nothing locked. Returns an INS_
// result: a split or shift on the way travels up as in an insertion.
int16_t refresh_entry(Tree* tree, const SearchKey& k, int32_t block, int32_t parent_block,
                      int parent_pos, int level) {
  if (too_deep(tree, level)) return INS_FAILED;
  LockedBlock guard(tree, get_node(tree, block, CBC_RESYNC));
  if (!guard) return INS_FAILED;
  unsigned char* n = guard.get();
  if (is_leaf(n)) {
    if (guard.release() != 1) {
      cb_fail(CBE_RELEASE_BLOCK, CBC_RESYNC);
      return INS_FAILED;
    }
    return INS_PLACED;
  }
  int pos;
  if (search_node_key(tree, k, n, &pos) == 0) {
    remove_entry(tree, n, pos);
    // The re-synchronisation works in this lock of the node, changed.
    return resync_locked(tree, block, guard.take(), true, pos, parent_block, parent_pos);
  }
  const int index = pos - 1;
  const int32_t child = index == -1 ? low_path(n) : entry_child(n, index);
  if (guard.release() != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_RESYNC);
    return INS_FAILED;
  }
  const int16_t r = refresh_entry(tree, k, child, block, index, level + 1);
  if (r == INS_FAILED) return INS_FAILED;
  if (level_changed(r)) return resync_parent(tree, block, index, parent_block, parent_pos);
  return r;
}

}  // namespace

// The two passes described at the top of this file: the descent that removes
// the pair and joins what it under-fills, the removal of root levels left
// with one child, and, when the pair was the first of its leaf, the refresh
// of the inner entry that carried it.
//
// On entry: the tree is open. Leaves: nothing locked; changed blocks dirty
// in the pool and the control record changed in memory, both written on
// flush; the handle's cursor on the pair after the deleted one.
int16_t cbdelete(Tree* tree, const void* key, int16_t key_length, int32_t item) {
  cb_function = CBF_DELETE;
  const PublicCall call;
  if (valid_tree(tree) != 1 || valid_control_record(tree->control) != 1) return -1;
  ControlRecord* c = tree->control;
  // No key of this length can be stored in the tree.
  if (key_length < 0 || key_length > tree_block_size(tree) - KEY_MARGIN) {
    cb_fail(CBE_NOT_FOUND, CBC_VALIDATE);
    return -1;
  }
  if (c->root_block == 0) {
    cb_fail(CBE_NOT_FOUND, CBC_DELETE_EMPTY);
    return -1;
  }
  const SearchKey k{static_cast<const unsigned char*>(key), key_length, item, 1, 0};
  unsigned char* root = get_header(tree, c->root_block, CBC_LOW_PATH);
  if (root == nullptr) return -1;
  bool was_first = false;
  PathBound bound;
  if (delete_below(tree, k, c->root_block, root, 0, 0, 1, &bound, &was_first) == -1) return -1;
  if (shrink_root(tree) != 1) return -1;
  if (was_first && c->depth > 1) {
    const int16_t s = refresh_entry(tree, k, c->root_block, 0, 0, 1);
    if (s == INS_FAILED) return -1;
    if (level_changed(s) && grow_root(tree) != 1) return -1;
  }
  return 1;
}

// Removes the pair (or inner entry) k from the node in block, with the
// cursors and marks on it; frees a leaf left empty; offers a node left under
// the fill threshold for joining with its neighbours under parent_block.
//
// On entry: nothing is locked; parent_block (0 at the root) holds the node at
// parent_pos.
// Leaves: the node put before the join (which locks up to four blocks of its
// own), nothing locked. Returns DEL_REMOVED, DEL_FREED (the node was freed or
// a join freed a node: the parent removes the entry) or -1.
int16_t delete_from_node(Tree* tree, const SearchKey& k, int32_t block, int32_t parent_block,
                         int parent_pos) {
  unsigned char* n = get_node(tree, block, CBC_DELETE_KEY);
  if (n == nullptr) return -1;
  return delete_from_locked(tree, k, block, n, parent_block, parent_pos);
}

int16_t delete_from_locked(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node,
                           int32_t parent_block, int parent_pos) {
  assert(block_locked(node));
  LockedBlock guard(tree, node);
  unsigned char* n = guard.get();
  int pos;
  if (search_node_key(tree, k, n, &pos) != 0) {
    cb_fail(CBE_NOT_FOUND, CBC_DELETE_KEY);
    return -1;
  }
  // An inner node keeps its low path, so only a leaf can be left empty.
  const bool emptied = is_leaf(n) && key_count(n) <= 1;
  drop_entry(tree, block, n, pos);
  int16_t r = DEL_REMOVED;
  if (emptied) {
    if (free_block(tree, block, n) != 1) return -1;
    r = DEL_FREED;
  }
  const bool small = !emptied && node_used_bytes(tree, n) < fill_threshold(tree);
  // The node is returned before the join, which locks up to four blocks of
  // its own, so that a deletion fits in the smallest pool.
  if (guard.put() != 1) {
    cb_fail(CBE_PUT_BLOCK, CBC_DELETE_KEY);
    return -1;
  }
  if (small) {
    const int16_t j = join_siblings(tree, parent_block, parent_pos);
    if (j == -1) return -1;
    if (j == DEL_FREED) r = DEL_FREED;
  }
  return r;
}

int16_t remove_root(Tree* tree, unsigned char* root) {
  assert(block_locked(root));
  ControlRecord* c = tree->control;
  const int32_t old = c->root_block;
  LockedBlock n(tree, root);
  int16_t r = 1;
  if (low_path(n.get()) == 0) {
    c->root_block = 0;  // the root was freed when it became empty
  } else {
    c->root_block = low_path(n.get());
    r = free_block(tree, old, n.get());
  }
  --c->depth;
  if (n.put() != 1 && r != -1) {
    cb_fail(CBE_PUT_BLOCK, CBC_REMOVE_ROOT);
    return -1;
  }
  return r;
}
