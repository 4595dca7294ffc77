// Node editing: the changes made to one node, and to two neighbouring nodes of
// one level, by the insertion, overflow, re-synchronisation, deletion and join
// algorithms. This layer sits between those algorithms and node access
// (node.h): it locks only the blocks an edit names (a node and its sibling,
// and the leaf that supplies the smallest pair under a low path), and it
// keeps every handle's cursor and mark on its pair when pairs move.
//
// Every edit leaves each node it changes sound (node_sound): key bytes packed
// in entry order from key_start to the end of the block, equal neighbouring
// keys sharing one copy. In a debug build each edit asserts that.
//
// Positions: pos -1 names an inner node's low path. An entry placed at -1
// makes its child the new low path; the old low path becomes entry 0, keyed
// by the smallest pair under it.
#pragma once

#include <climits>
#include <cstdint>

#include "btree/node.h"

// ---- one node ----

// 0: the entry fits at pos of the locked node; 1: it does not; -1: failure
// (only for pos -1, which locks the leaf under the low path for a moment).
int16_t key_fits(Tree* tree, const SearchKey& k, const unsigned char* node, int pos);

// Places the entry at pos of the locked node, which must have room for it
// (key_fits 0). For pos -1 the leaf under the old low path is locked and
// released again. Leaves the node changed but not put. 1 or -1.
int16_t place_in_node(Tree* tree, const SearchKey& k, unsigned char* node, int pos);

// place_in_node, and in a leaf the cursors and marks at pos and after it move
// up one, so that they stay on their pairs.
int16_t place_key(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node, int pos);

// Removes entry i of the locked node (-1: an inner node's low path, whose
// place entry 0's child takes). Its key bytes go unless another entry shares
// them. Cursors and marks are not touched. An i past the entries is ignored.
void remove_entry(const Tree* tree, unsigned char* node, int i);

// remove_entry of a leaf's pair, and every cursor and mark on it moves on to
// the pair after it: the next entry, the first of the right sibling, or
// beyond the last pair.
void drop_entry(Tree* tree, int32_t block, unsigned char* node, int i);

// ---- two neighbours ----

// Links a new, empty node of the same kind (an inner one with the node's low
// path, soon replaced) to the right of the locked node in block: the new
// block is put, the old right neighbour's left link or the tree's last leaf
// follows it, and the node's right link is set (changed, not put). 1 or -1.
int16_t add_right_sibling(Tree* tree, int32_t block, unsigned char* node);

// Moves the last n entries of the node in block to the front of its right
// sibling (n counts the child of an inner node's entry that becomes the
// sibling's low path). Locks both blocks and puts them. 1 or -1.
int16_t move_keys_right(Tree* tree, int32_t block, int n);
// move_keys_right for a node the caller holds locked and puts itself (it is
// left changed, not put); only the sibling is locked and put here.
int16_t move_keys_right_held(Tree* tree, int32_t block, unsigned char* node, int n);

// Moves the first n entries of the node in block to the end of its left
// sibling (n counts an inner node's low path, which goes first). Locks both
// blocks and puts them. 1 or -1.
int16_t move_keys_left(Tree* tree, int32_t block, int n);

// ---- cursors and marks ----

// Pairs at positions first..end-1 of from_block now stand at position p +
// shift of to_block. A to_block of 0 says no pair follows: a cursor or mark
// there goes beyond the last pair.
struct PairMove {
  int32_t from_block;
  int first;
  int end;
  int32_t to_block;
  int shift;
};
constexpr int TO_LAST_ENTRY = INT_MAX;

// Moves every cursor and mark of every handle on the tree's index that stands
// on a moved pair; the first move whose range holds it applies.
void follow_moved_pairs(const Tree* tree, const PairMove* moves, int count);
