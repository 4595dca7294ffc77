// Parent re-synchronisation and root growth. After a split or a shift below,
// the parent walks its children's sibling chain and inserts an entry for
// every child it lacks, keyed by the smallest pair under that child; the same
// walk over a new root grows the tree by one level.
#include "btree/tree_internal.h"

namespace {

// The right sibling of block, read through a lock of its own.
int16_t next_on_level(Tree* tree, int32_t block, int32_t* right) {
  unsigned char* n = get_header(tree, block, CBC_RESYNC);
  if (n == nullptr) return -1;
  *right = right_sibling(n);
  if (release_node(tree, n) != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_RESYNC);
    return -1;
  }
  return 1;
}

}  // namespace

int16_t insert_child_entry(Tree* tree, int32_t block, unsigned char* node, int32_t child,
                           int32_t parent_block, int parent_pos, int* out_pos) {
  SearchKey k;
  unsigned char* leaf = smallest_pair_under(tree, child, child, 1, CBC_RESYNC, &k);
  if (leaf == nullptr) return INS_FAILED;
  const int16_t r = insert_into_node(tree, k, block, parent_block, parent_pos);
  if (r == INS_FAILED) {
    release_node(tree, leaf);
    return INS_FAILED;
  }
  search_node_key(tree, k, node, out_pos);
  if (release_node(tree, leaf) != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_RESYNC);
    return INS_FAILED;
  }
  return r;
}

int16_t resync_parent(Tree* tree, int32_t block, int pos, int32_t parent_block, int parent_pos) {
  int16_t result = INS_PLACED;
  unsigned char* p = get_node(tree, block, CBC_RESYNC);
  if (p == nullptr) return INS_FAILED;
  auto fail = [&]() {
    release_node(tree, p);
    return INS_FAILED;
  };
  if (is_leaf(p)) {
    cb_fail(CBE_CORRUPT, CBC_RESYNC);
    return fail();
  }

  // The first child that may lack an entry: the one after the child before
  // the descended one, skipping it when the parent records it already.
  int i = pos - 1 < -1 ? -1 : pos - 1;
  const int32_t c = i == -1 ? low_path(p) : entry_child(p, i);
  int32_t candidate;
  if (next_on_level(tree, c, &candidate) != 1) return fail();
  ++i;
  if (i < key_count(p) && entry_child(p, i) == candidate) {
    if (next_on_level(tree, candidate, &candidate) != 1) return fail();
    ++i;
  }

  int32_t stop;
  if (i < key_count(p)) {
    stop = entry_child(p, i);
  } else if (right_sibling(p) == 0) {
    stop = 0;
  } else if (get_low_path(tree, right_sibling(p), &stop) != 1) {
    cb_context = CBC_RESYNC;
    return fail();
  }

  // A level holds fewer nodes than the file has blocks; a walk that ends
  // before its stop, or longer than that, follows a broken or circular chain.
  const int32_t most = tree->control->last_block;
  for (int32_t walked = 0; candidate != stop; ++walked) {
    if (candidate == 0 || walked > most) {
      cb_fail(CBE_CORRUPT, CBC_RESYNC);
      return fail();
    }
    int at;
    const int16_t r = insert_child_entry(tree, block, p, candidate, parent_block, parent_pos, &at);
    if (r == INS_FAILED) return fail();
    if (level_changed(r)) {
      if (at >= key_count(p)) {
        // The new entry went on to the parent's new right sibling.
        block = right_sibling(p);
        if (release_node(tree, p) != 1) {
          cb_fail(CBE_RELEASE_BLOCK, CBC_RESYNC);
          return INS_FAILED;
        }
        p = get_node(tree, block, CBC_RESYNC);
        if (p == nullptr) return INS_FAILED;
      }
      result = r;
    }
    if (get_right_sibling(tree, candidate, &candidate) != 1) return fail();
  }
  if (release_node(tree, p) != 1) {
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
  buffer_of(n)->checked = 1;
  if (put_node(tree, n, 0) != 1) {
    cb_fail(CBE_PUT_BLOCK, CBC_NEW_ROOT);
    return -1;
  }
  c->root_block = b;
  ++c->depth;
  return 1;
}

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
    unsigned char* n = get_node(tree, current, CBC_NEW_ROOT);
    if (n == nullptr) return -1;
    auto fail = [&]() {
      release_node(tree, n);
      cb_context = CBC_NEW_ROOT;
      return -1;
    };
    const int32_t most = c->last_block;
    for (int32_t walked = 0; next != 0; ++walked) {
      if (walked > most) {  // a circular chain on the old root's level
        cb_fail(CBE_CORRUPT, CBC_NEW_ROOT);
        release_node(tree, n);
        return -1;
      }
      int at;
      const int16_t r = insert_child_entry(tree, current, n, next, 0, 0, &at);
      if (r == INS_FAILED) return fail();
      if (r == INS_SPLIT) {
        current = right_sibling(n);
        if (release_node(tree, n) != 1) {
          cb_fail(CBE_RELEASE_BLOCK, CBC_NEW_ROOT);
          return -1;
        }
        n = get_node(tree, current, CBC_NEW_ROOT);
        if (n == nullptr) return -1;
      }
      if (get_right_sibling(tree, next, &next) != 1) return fail();
    }
    if (release_node(tree, n) != 1) {
      cb_fail(CBE_RELEASE_BLOCK, CBC_NEW_ROOT);
      return -1;
    }
    if (c->root_block == current) return 1;
  }
}
