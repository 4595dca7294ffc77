// The algorithms' steps as they call each other: the frame's handle calls,
// and the insertion, overflow, re-synchronisation and deletion steps. Node
// editing (node_edit.h), node access (node.h), the descent's checks
// (path_check.h) and the library's state (library.h) lie below; calls never
// run upwards.
//
// Every block an operation gets is unlocked by exactly one put or release
// before the operation returns, on every path (LockedBlock, block_guard.h).
// Failures set cb_error and cb_context and return -1 (or null).
#pragma once

#include <cassert>
#include <cstdint>

#include "btree/block_guard.h"
#include "btree/btree.h"
#include "btree/control.h"
#include "btree/library.h"
#include "btree/lru.h"
#include "btree/node.h"
#include "btree/node_edit.h"
#include "btree/path_check.h"

// ---- frame (frame.cpp; its state and cb_fail in library.h) ----

// Held for the length of a public cb function: a debug build (or one with
// CDORDER_ASSERT) asserts on the way out that the operation left no block
// locked, whether it succeeded or failed.
struct PublicCall {
  PublicCall() = default;
  PublicCall(const PublicCall&) = delete;
  PublicCall& operator=(const PublicCall&) = delete;
  ~PublicCall() {
    assert(pool_unlocked(cb_pool));
  }
};

Tree* new_tree(CompareFn compare, ControlRecord* control);
int16_t free_tree(Tree* tree);
int16_t valid_tree(const Tree* tree);
int16_t valid_key_length(int16_t length);

// ---- insertion (insert.cpp) ----
constexpr int16_t INS_FAILED = -1;
constexpr int16_t INS_PLACED = 1;
constexpr int16_t INS_SPLIT = 2;
constexpr int16_t INS_SHIFTED = 4;
constexpr int16_t INS_SHIFT_PLACED = 5;

inline bool level_changed(int16_t r) {
  return r == INS_SPLIT || r == INS_SHIFTED || r == INS_SHIFT_PLACED;
}

int16_t make_first_node(Tree* tree, const SearchKey& k);
// The descent from the node in block at the given level (the root is 1),
// whose header the caller has locked through get_header; the call unlocks it.
// bound: the path's bound at this node (path_check.h), updated on the way down.
int16_t insert_below(Tree* tree, const SearchKey& k, int32_t block, unsigned char* header,
                     int32_t parent_block, int parent_pos, int level, PathBound* bound);
int16_t insert_into_node(Tree* tree, const SearchKey& k, int32_t block, int32_t parent_block,
                         int parent_pos);
// insert_into_node for a node the caller has locked through get_node; the
// call unlocks it as insert_into_node unlocks its own get.
int16_t insert_into_locked(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node,
                           int32_t parent_block, int parent_pos);
// The steps of insert_into_node in a node the caller holds locked and keeps:
// *edited is set once they reach the node's edit, after which the caller puts
// the node (changed or not, as insert_into_node puts it); before that it is
// left unchanged. after_low_path: the entry is one for a child that the
// node's level reaches after the node's low path, so that in a sound tree it
// sorts above every pair under the low path; one that sorts below is
// refused, unplaced, as CBE_CORRUPT.
int16_t insert_into_held(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node,
                         int32_t parent_block, int parent_pos, bool* edited,
                         bool after_low_path = false);

// ---- overflow (overflow.cpp) ----
int16_t handle_overflow(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node,
                        int pos, int32_t parent_block, int parent_pos);
int16_t shift_right(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node, int pos,
                    int32_t parent_block, int parent_pos);
int16_t shift_left(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node, int pos,
                   int32_t parent_block, int parent_pos);
int16_t split_node(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node, int pos,
                   int32_t parent_block, int parent_pos);

// ---- re-synchronisation and root growth (resync.cpp) ----
int16_t resync_parent(Tree* tree, int32_t block, int pos, int32_t parent_block, int parent_pos);
// resync_parent for a node the caller has locked through get_node; changed:
// the caller edited it, and the walk puts it where it would have released
// it. The call unlocks it.
int16_t resync_locked(Tree* tree, int32_t block, unsigned char* node, bool changed, int pos,
                      int32_t parent_block, int parent_pos);
// The right sibling of a child that is itself the leaf of its smallest pair,
// read in the lock that supplied the pair, just before that lock's release.
struct ChildRight {
  bool known = false;
  int32_t block = 0;
};
// node: the caller's lock of block, marked changed when the insertion edited
// it, so that the caller's unlock puts it. child_right, when given, tells the
// child's right sibling when child is a leaf: a read of it that follows at
// once needs no get of its own.
int16_t insert_child_entry(Tree* tree, int32_t block, LockedBlock& node, int32_t child,
                           int32_t parent_block, int parent_pos, int* out_pos,
                           ChildRight* child_right = nullptr);
int16_t grow_root(Tree* tree);
int16_t make_root_node(Tree* tree);

// ---- lookup (find.cpp) ----
int16_t find_leaf(Tree* tree, const unsigned char* key, int16_t length, int32_t item);
int16_t cursor_item(Tree* tree, int32_t* item);

// ---- deletion (delete.cpp, join.cpp) ----
// Node deletion results: -1 failure; 1 the pair was removed and no node was
// freed or joined; 3 a node was freed or joined into its left sibling, so its
// parent holds an entry (or low path) whose child is now a freed block.
constexpr int16_t DEL_REMOVED = 1;
constexpr int16_t DEL_FREED = 3;

// A node using fewer bytes than this is offered for joining.
inline int fill_threshold(const Tree* tree) { return 3 * (tree_block_size(tree) - NODE_HEADER) / 4; }

int16_t delete_from_node(Tree* tree, const SearchKey& k, int32_t block, int32_t parent_block,
                         int parent_pos);
// delete_from_node for a node the caller has locked through get_node; the
// call unlocks it.
int16_t delete_from_locked(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node,
                           int32_t parent_block, int parent_pos);
// root: the root's block, locked by the caller through get_header (the get
// that found the root level to go); the call unlocks it.
int16_t remove_root(Tree* tree, unsigned char* root);
int16_t join_siblings(Tree* tree, int32_t parent_block, int parent_pos);
int16_t join_if_small(Tree* tree, int32_t left_block, int32_t right_block);
int32_t joined_size(Tree* tree, int32_t left_block, int32_t right_block);
int16_t join_into_left(Tree* tree, int32_t block);
