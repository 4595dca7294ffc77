// Parent re-synchronisation and root growth. After a split or a shift below,
// the parent walks its children's sibling chain and inserts an entry for
// every child it lacks, keyed by the smallest pair under that child; the same
// walk over a new root grows the tree by one level.
#include "btree/block_guard.h"
#include "btree/tree_internal.h"

int16_t insert_child_entry(Tree* tree, int32_t block, LockedBlock& node, int32_t child,
                           int32_t parent_block, int parent_pos, int* out_pos,
                           ChildRight* child_right) {
  SearchKey k;
  int32_t leaf_block;
  LockedBlock leaf(tree, smallest_pair_under(tree, child, child, 1, CBC_RESYNC, &k, &leaf_block));
  if (!leaf) return INS_FAILED;
  // The insertion works in the caller's lock of the node; a node it reached
  // the edit of is put when the caller unlocks it, as the insertion's own put
  // would have left it. The child comes after the node's low path on their
  // level: a sibling chain that leads to a child below it is damage.
  bool edited;
  const int16_t r =
      insert_into_held(tree, k, block, node.get(), parent_block, parent_pos, &edited, true);
  if (edited) node.mark_changed();
  if (r == INS_FAILED) return INS_FAILED;
  search_node_key(tree, k, node.get(), out_pos);
  if (child_right != nullptr) {
    child_right->known = leaf_block == child;
    if (child_right->known) child_right->block = right_sibling(leaf.get());
  }
  if (leaf.release() != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_RESYNC);
    return INS_FAILED;
  }
  return r;
}

// Brings the inner node in block up to date after a split or shift below it
// at entry pos (-1: the low path): walks the children's level from the child
// before the descended one to the child the node records next, and inserts
// an entry for every child it lacks, keyed by the smallest pair under it.
// An insertion that splits the node carries the walk on in its new right
// sibling; parent_block and parent_pos locate the node for that insertion.
//
// On entry: nothing of the insertion is locked; the level below is a sound
// sibling chain. Locks the node for the whole walk and, for each entry,
// the leaf of its smallest pair (insert_child_entry).
// Leaves: the node (and any new sibling) put by the insertions, nothing
// locked. Returns INS_PLACED, or the last insertion's INS_SPLIT or INS_SHIFT
// result so that the level above re-synchronises in turn; INS_FAILED.
int16_t resync_parent(Tree* tree, int32_t block, int pos, int32_t parent_block, int parent_pos) {
  unsigned char* node = get_node(tree, block, CBC_RESYNC);
  if (node == nullptr) return INS_FAILED;
  return resync_locked(tree, block, node, false, pos, parent_block, parent_pos);
}

int16_t resync_locked(Tree* tree, int32_t block, unsigned char* node, bool changed, int pos,
                      int32_t parent_block, int parent_pos) {
  assert(block_locked(node));
  int16_t result = INS_PLACED;
  LockedBlock guard(tree, node);
  if (changed) guard.mark_changed();
  const unsigned char* p = guard.get();
  if (is_leaf(p)) {
    cb_fail(CBE_CORRUPT, CBC_RESYNC);
    return INS_FAILED;
  }

  // The first child that may lack an entry: the one after the child before
  // the descended one, skipping it when the parent records it already.
  int i = pos - 1 < -1 ? -1 : pos - 1;
  const int32_t c = i == -1 ? low_path(p) : entry_child(p, i);
  int32_t candidate;
  if (get_right_sibling(tree, c, &candidate, CBC_RESYNC) != 1) return INS_FAILED;
  ++i;
  if (i < key_count(p) && entry_child(p, i) == candidate) {
    if (get_right_sibling(tree, candidate, &candidate, CBC_RESYNC) != 1) return INS_FAILED;
    ++i;
  }

  int32_t stop;
  if (i < key_count(p)) {
    stop = entry_child(p, i);
  } else if (right_sibling(p) == 0) {
    stop = 0;
  } else if (get_low_path(tree, right_sibling(p), &stop) != 1) {
    cb_context = CBC_RESYNC;
    return INS_FAILED;
  }

  // A level holds fewer nodes than the file has blocks; a walk that ends
  // before its stop, or longer than that, follows a broken or circular chain.
  const int32_t most = tree->control->last_block;
  for (int32_t walked = 0; candidate != stop; ++walked) {
    if (candidate == 0 || walked > most) {
      cb_fail(CBE_CORRUPT, CBC_RESYNC);
      return INS_FAILED;
    }
    int at;
    ChildRight next;
    const int16_t r =
        insert_child_entry(tree, block, guard, candidate, parent_block, parent_pos, &at, &next);
    if (r == INS_FAILED) return INS_FAILED;
    if (level_changed(r)) {
      if (at >= key_count(p)) {
        next.known = false;  // other blocks are touched before the next read
        // The new entry went on to the parent's new right sibling.
        block = right_sibling(p);
        if (guard.unlock() != 1) {
          cb_fail(CBE_RELEASE_BLOCK, CBC_RESYNC);
          return INS_FAILED;
        }
        guard.hold(get_node(tree, block, CBC_RESYNC));
        if (!guard) return INS_FAILED;
        p = guard.get();
      }
      result = r;
    }
    if (next.known)
      candidate = next.block;
    else if (get_right_sibling(tree, candidate, &candidate) != 1)
      return INS_FAILED;
  }
  if (guard.unlock() != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_RESYNC);
    return INS_FAILED;
  }
  return result;
}

int16_t make_root_node(Tree* tree) {
  ControlRecord* c = tree->control;
  int32_t b;
  unsigned char* n = alloc_block(tree, &b);
  if (n == nullptr) {
    cb_context = CBC_NEW_ROOT;
    return -1;
  }
  init_inner_node(n, c->root_block, 0, 0, tree_block_size(tree));
  set_key_count(n, 0);
  mark_node_sound(n);
  if (put_node(tree, n, 0) != 1) {
    cb_fail(CBE_PUT_BLOCK, CBC_NEW_ROOT);
    return -1;
  }
  c->root_block = b;
  ++c->depth;
  return 1;
}

// Grows the tree by one level after the root level changed: a new root
// takes the old root as its low path and, walking the old root's level, an
// entry for each node to its right. When that walk splits the new root, the
// level it made changed again and the loop grows another one.
//
// On entry: nothing is locked; the old root's level is a sound sibling chain.
// Locks the new root for its walk and, for each entry, the leaf of its
// smallest pair.
// Leaves: every new root put, nothing locked; the control record holds the
// new root and depth (written on flush). 1 or -1.
int16_t grow_root(Tree* tree) {
  ControlRecord* c = tree->control;
  for (;;) {
    const int32_t old = c->root_block;
    if (make_root_node(tree) != 1) return -1;
    int32_t next;
    if (get_right_sibling(tree, old, &next) != 1) {
      cb_context = CBC_NEW_ROOT;
      return -1;
    }
    int32_t current = c->root_block;
    LockedBlock n(tree, get_node(tree, current, CBC_NEW_ROOT));
    if (!n) return -1;
    const int32_t most = c->last_block;
    for (int32_t walked = 0; next != 0; ++walked) {
      if (walked > most) {  // a circular chain on the old root's level
        cb_fail(CBE_CORRUPT, CBC_NEW_ROOT);
        return -1;
      }
      int at;
      const int16_t r = insert_child_entry(tree, current, n, next, 0, 0, &at);
      if (r == INS_FAILED) {
        cb_context = CBC_NEW_ROOT;
        return -1;
      }
      if (r == INS_SPLIT) {
        current = right_sibling(n.get());
        if (n.unlock() != 1) {
          cb_fail(CBE_RELEASE_BLOCK, CBC_NEW_ROOT);
          return -1;
        }
        n.hold(get_node(tree, current, CBC_NEW_ROOT));
        if (!n) return -1;
      }
      if (get_right_sibling(tree, next, &next) != 1) {
        cb_context = CBC_NEW_ROOT;
        return -1;
      }
    }
    if (n.unlock() != 1) {
      cb_fail(CBE_RELEASE_BLOCK, CBC_NEW_ROOT);
      return -1;
    }
    if (c->root_block == current) return 1;
  }
}
