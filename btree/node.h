// Node blocks: their layout, the space arithmetic, the key order, the search
// inside a node, the descent helpers, the one-field header accessors and the
// allocation and freeing of node blocks.
//
// Layout of a node block (little-endian):
//   0 int32 low_path      -1 in a leaf; the child below entry 0 in an inner
//                         node; 0 in a freed block
//   4 int32 left_sibling  (in a freed block: next block of the free chain)
//   8 int32 right_sibling
//  12 int16 key_count     -1 in an inner node that holds no child at all
//  14 int16 key_start     offset of the lowest key byte; block_size when none
//  16 entries: leaf  {int16 key_offset, int16 key_length, int32 item}        8 bytes
//              inner {int16 key_offset, int16 key_length, int32 item, int32 child} 12
// Key bytes lie in entry order, back to back, from key_start to the block's
// end; adjacent entries whose keys compare equal share one copy (same
// key_offset). An empty key has the key_offset of the entry after it.
//
// Blocks read from a file are not trusted: get_node checks a node's header and
// entries against its block before any entry is used, and reports a node that
// would reach outside its block as CBE_CORRUPT.
//
// The invariants of a whole index (order, levels, sibling chains, inner
// entries, free chain) are listed in docs/btree.md.
#pragma once

#include <cstdint>

#include "btree/btree.h"
#include "common/little_endian.h"

constexpr int NODE_HEADER = 16;
constexpr int LEAF_ENTRY = 8;
constexpr int INNER_ENTRY = 12;

// A key must leave a block room for a node header and one inner entry, so
// that every node can hold at least one entry: keys are at most the block (or
// buffer) size minus this margin.
constexpr int16_t KEY_MARGIN = NODE_HEADER + INNER_ENTRY;
static_assert(KEY_MARGIN == 28);

// Header fields.
inline int32_t low_path(const unsigned char* n) { return load_i32le(n); }
inline int32_t left_sibling(const unsigned char* n) { return load_i32le(n + 4); }
inline int32_t right_sibling(const unsigned char* n) { return load_i32le(n + 8); }
inline int16_t key_count(const unsigned char* n) { return load_i16le(n + 12); }
inline int16_t key_start(const unsigned char* n) { return load_i16le(n + 14); }
inline void set_low_path(unsigned char* n, int32_t v) { store_i32le(n, v); }
inline void set_left(unsigned char* n, int32_t v) { store_i32le(n + 4, v); }
inline void set_right(unsigned char* n, int32_t v) { store_i32le(n + 8, v); }
inline void set_key_count(unsigned char* n, int16_t v) { store_i16le(n + 12, v); }
inline void set_key_start(unsigned char* n, int16_t v) { store_i16le(n + 14, v); }

inline bool is_leaf(const unsigned char* n) { return low_path(n) == -1; }
inline int entry_size(const unsigned char* n) { return is_leaf(n) ? LEAF_ENTRY : INNER_ENTRY; }

// Entry fields of entry i.
inline unsigned char* entry_at(unsigned char* n, int i) {
  return n + NODE_HEADER + i * entry_size(n);
}
inline const unsigned char* entry_at(const unsigned char* n, int i) {
  return n + NODE_HEADER + i * entry_size(n);
}
inline int16_t key_offset(const unsigned char* n, int i) { return load_i16le(entry_at(n, i)); }
inline int16_t key_length(const unsigned char* n, int i) { return load_i16le(entry_at(n, i) + 2); }
inline int32_t entry_item(const unsigned char* n, int i) { return load_i32le(entry_at(n, i) + 4); }
inline int32_t entry_child(const unsigned char* n, int i) { return load_i32le(entry_at(n, i) + 8); }
inline const unsigned char* entry_key(const unsigned char* n, int i) {
  return n + key_offset(n, i);
}
inline void set_key_offset(unsigned char* n, int i, int16_t v) { store_i16le(entry_at(n, i), v); }

// A key and its item as the tree algorithms hand them to node operations.
struct SearchKey {
  const unsigned char* key;
  int16_t key_length;
  int32_t item;
  int16_t allow_duplicates;
  int32_t child;  // for an entry bound for an inner node: its child block
};

// The entry at position i of a node, as a SearchKey pointing into the node.
SearchKey key_of_entry(const unsigned char* node, int i, int16_t allow_duplicates);

// Checked access to node blocks through the tree's file. get_node refuses a
// block number below 1, a freed block (low_path 0) and a node whose header or
// entries reach outside the block (CBE_CORRUPT); a failed get is CBE_GET_BLOCK.
// Both carry the given context.
unsigned char* get_node(Tree* tree, int32_t block, int16_t context);
// A block locked only for its header (any block number above 0).
unsigned char* get_header(Tree* tree, int32_t block, int16_t context);
// The checks of get_node for a block already locked through get_header, so
// that one get serves a look at the header and then the node: returns the
// node, or null after releasing it (CBE_CORRUPT in the given context).
unsigned char* check_node(Tree* tree, unsigned char* header, int16_t context);
int16_t put_node(Tree* tree, unsigned char* node, int16_t write_now);
// A node the engine has just initialised in a locked block is sound: later
// gets of the block skip the check.
void mark_node_sound(unsigned char* node);
int16_t release_node(Tree* tree, unsigned char* node);
// 1 when the node's header and entries lie inside a block of block_size bytes
// and its key bytes are packed as the format requires.
bool node_sound(const unsigned char* node, int16_t block_size);

int16_t tree_block_size(const Tree* tree);

// Space arithmetic.
int node_used_bytes(const Tree* tree, const unsigned char* node);
int node_free_bytes(const Tree* tree, const unsigned char* node);
int entry_span_bytes(const unsigned char* node, int first, int last);
int16_t key_fits_with_range(Tree* tree, const SearchKey& k, const unsigned char* node, int pos,
                            int first, int last);

// Order.
int16_t compare_pair(const Tree* tree, const unsigned char* k1, int16_t len1, int32_t item1,
                     const unsigned char* k2, int16_t len2, int32_t item2);
// The pair order of (key, item) against entry i of the node, and in
// *key_order the order of the keys alone.
int16_t compare_with_entry(const Tree* tree, const unsigned char* key, int16_t length, int32_t item,
                           const unsigned char* node, int i, int16_t* key_order);
int16_t search_node(const Tree* tree, const unsigned char* key, int16_t length, int32_t item,
                    const unsigned char* node, int* position);
int16_t search_node_key(const Tree* tree, const SearchKey& k, const unsigned char* node,
                        int* position);
int16_t key_equals_entry(const Tree* tree, const SearchKey& k, const unsigned char* node, int i);
int16_t entry_keys_equal(const Tree* tree, const unsigned char* a, int i, const unsigned char* b,
                         int j);
// Two stored entries of one node share key bytes: same key_offset and equal
// keys. (An empty key has the key_offset of the entry after it without sharing
// that entry's bytes.)
bool entries_share(const Tree* tree, const unsigned char* node, int i, int j);
int16_t find_shared_key(const Tree* tree, const SearchKey& k, const unsigned char* node, int pos,
                        int16_t* offset);
int16_t duplicate_not_allowed(const Tree* tree, const SearchKey& k, const unsigned char* node,
                              int pos);
int16_t cursor_key_equals(Tree* tree, const unsigned char* key, int16_t length);
// The leaf under the handle's cursor, locked, once the cursor is found to
// stand on one of its entries (CBE_BAD_CURSOR otherwise); null on failure.
unsigned char* get_cursor_leaf(Tree* tree, int16_t context);

// Descent.
int32_t child_for_key(Tree* tree, const SearchKey& k, int32_t block, int* index);
// The choice of child_for_key in an inner node the caller holds locked.
int32_t child_in_node(const Tree* tree, const SearchKey& k, const unsigned char* node, int* index);
int16_t low_path_leaf(Tree* tree, int32_t block, int32_t* leaf);
int16_t compare_low_path_key(Tree* tree, const SearchKey& k, const unsigned char* node,
                             int16_t* comparison);
// The smallest pair under a subtree: walks the low paths from block `from`
// down to a leaf, locks it and sets *out to its first pair, pointing into the
// leaf, with out->child = child. Returns the leaf, which the caller releases
// once it no longer needs the key; null on failure (an empty leaf is
// CBE_CORRUPT in the given context). `from` is the child itself, or a node
// whose low path leads down to it. *leaf_block, when given, receives the
// leaf's block number.
unsigned char* smallest_pair_under(Tree* tree, int32_t from, int32_t child,
                                   int16_t allow_duplicates, int16_t context, SearchKey* out,
                                   int32_t* leaf_block = nullptr);

// The sibling sib_block of the locked node in block, locked and checked: a
// node cannot be its own neighbour, and neighbours are of one kind (both
// CBE_CORRUPT in the given context). Null on failure, nothing locked.
unsigned char* get_neighbour(Tree* tree, int32_t block, const unsigned char* node,
                             int32_t sib_block, int16_t context);

// Allocation.
unsigned char* alloc_block(Tree* tree, int32_t* block);
int16_t free_block(Tree* tree, int32_t block, unsigned char* node);

// Header accessors: get the block, read or write one field, release or put.
int16_t get_low_path(Tree* tree, int32_t block, int32_t* value);
int16_t get_right_sibling(Tree* tree, int32_t block, int32_t* value,
                          int16_t context = CBC_RIGHT_SIBLING);
int16_t get_left_sibling(Tree* tree, int32_t block, int32_t* value);
int16_t get_key_count(Tree* tree, int32_t block, int16_t* value);
int16_t set_right_sibling(Tree* tree, int32_t block, int32_t value);
int16_t set_left_sibling(Tree* tree, int32_t block, int32_t value);

void init_leaf_node(unsigned char* node, int32_t left, int32_t right, int16_t block_size);
void init_inner_node(unsigned char* node, int32_t low, int32_t left, int32_t right,
                     int16_t block_size);
