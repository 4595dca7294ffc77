// Node access and in-node search.
#include "btree/node.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "btree/block_guard.h"
#include "btree/control.h"
#include "btree/library.h"
#include "common/ascii_case.h"

namespace {

LruFile* file_of(const Tree* tree) { return tree->control->file; }

}  // namespace

int16_t tree_block_size(const Tree* tree) { return tree->control->block_size; }

SearchKey key_of_entry(const unsigned char* node, int i, int16_t allow_duplicates) {
  SearchKey k;
  k.key = entry_key(node, i);
  k.key_length = key_length(node, i);
  k.item = entry_item(node, i);
  k.allow_duplicates = allow_duplicates;
  k.child = is_leaf(node) ? 0 : entry_child(node, i);
  return k;
}

// Checks a node against the format's rules for one block, reading only inside
// the block: the header (not a freed block, a key count that fits the kind,
// entries below key_start, key_start inside the block), children that are
// block numbers, and the key bytes packed in entry order from key_start to
// the block's end, equal neighbours sharing one copy.
//
// On entry: node points to block_size readable bytes. Changes nothing.
bool node_sound(const unsigned char* node, int16_t block_size) {
  const int32_t low = low_path(node);
  if (low == 0) return false;
  const int count = key_count(node);
  const int start = key_start(node);
  const int esize = entry_size(node);
  if (count < (low == -1 ? 0 : -1)) return false;
  const int slots = count < 0 ? 0 : count;
  if (NODE_HEADER + slots * esize > start || start > block_size) return false;
  // A child is a block of the file: a number that could read as a leaf's -1
  // would change the kind of the node that takes it as its low path.
  if (low != -1) {
    if (low < 1) return false;
    for (int i = 0; i < slots; ++i)
      if (entry_child(node, i) < 1) return false;
  }
  if (slots == 0) return start == block_size;
  // Key bytes back to back in entry order from key_start to the block's end;
  // an entry either begins where the previous key ends or shares its copy.
  int prev_off = -1, prev_len = 0, end = start;
  for (int i = 0; i < slots; ++i) {
    const int off = key_offset(node, i);
    const int len = key_length(node, i);
    if (len < 0) return false;
    if (off == end) {
      end = off + len;
    } else if (off != prev_off || len != prev_len) {
      return false;
    }
    if (end > block_size) return false;
    prev_off = off;
    prev_len = len;
  }
  return end == block_size;
}

unsigned char* get_header(Tree* tree, int32_t block, int16_t context) {
  if (block < 1) {
    cb_fail(CBE_CORRUPT, context);
    return nullptr;
  }
  unsigned char* n = get_block(file_of(tree), block);
  if (n == nullptr) cb_fail(CBE_GET_BLOCK, context);
  return n;
}

unsigned char* get_node(Tree* tree, int32_t block, int16_t context) {
  unsigned char* n = get_header(tree, block, context);
  if (n == nullptr) return nullptr;
  return check_node(tree, n, context);
}

unsigned char* check_node(Tree* tree, unsigned char* n, int16_t context) {
  BlockBuffer* buf = buffer_of(n);
  // Blocks read from the file are checked once; the engine's own changes keep
  // a node sound. A freed block is refused whether checked or not.
  if (low_path(n) == 0 || (buf->checked == 0 && !node_sound(n, tree_block_size(tree)))) {
    release_block(file_of(tree), n);
    cb_fail(CBE_CORRUPT, context);
    return nullptr;
  }
  buf->checked = 1;
  return n;
}

int16_t put_node(Tree* tree, unsigned char* node, int16_t write_now) {
  return put_block(file_of(tree), node, write_now);
}

void mark_node_sound(unsigned char* node) { buffer_of(node)->checked = 1; }

int16_t release_node(Tree* tree, unsigned char* node) {
  return release_block(file_of(tree), node);
}

// ---- space ----

int node_used_bytes(const Tree* tree, const unsigned char* node) {
  const int count = key_count(node) < 0 ? 0 : key_count(node);
  return NODE_HEADER + count * entry_size(node) + (tree_block_size(tree) - key_start(node));
}

int node_free_bytes(const Tree* tree, const unsigned char* node) {
  return tree_block_size(tree) - node_used_bytes(tree, node);
}

int entry_span_bytes(const unsigned char* node, int first, int last) {
  if (first < 0) first = 0;
  if (last < first) return 0;
  return (last - first + 1) * entry_size(node) +
         (key_offset(node, last) + key_length(node, last) - key_offset(node, first));
}

int16_t key_fits_with_range(Tree* tree, const SearchKey& k, const unsigned char* node, int pos,
                            int first, int last) {
  const int room = tree_block_size(tree) - entry_span_bytes(node, first, last) - NODE_HEADER;
  int need = entry_size(node);
  if (last < first || first > pos || last + 1 < pos) {
    need += k.key_length;
  } else {
    const bool left = first < pos && key_equals_entry(tree, k, node, pos - 1) == 1;
    const bool right = last >= pos && key_equals_entry(tree, k, node, pos) == 1;
    if (!left && !right) need += k.key_length;
  }
  return need <= room ? 1 : 0;
}

// ---- order ----

namespace {

// A to Z folded to a to z, every other byte value unchanged (ascii_case.h),
// as a table: the comparison is the engine's innermost loop.
struct FoldTable {
  unsigned char fold[256];
  constexpr FoldTable() : fold() {
    for (int c = 0; c < 256; ++c)
      fold[c] = static_cast<unsigned char>(ascii_lower(static_cast<char>(c)));
  }
};
constexpr FoldTable FOLD;

// Of two 8-byte runs loaded from memory whose XOR is x (not 0), the position
// of the first byte in which they differ.
inline int first_differing_byte(uint64_t x) {
  if constexpr (std::endian::native == std::endian::little) return std::countr_zero(x) >> 3;
  else return std::countl_zero(x) >> 3;
}

// The default order. Bytes that are equal fold equal, so runs of equal bytes
// are skipped eight at a time; only the first unequal pair of a run is
// folded and compared, and when the two differ in letter case alone the scan
// goes on after them.
inline int16_t fold_compare(const unsigned char* key1, int16_t len1, const unsigned char* key2,
                            int16_t len2) {
  if (len1 == 0) return len2 == 0 ? 0 : -1;
  if (len2 == 0) return 1;
  const int n = len1 < len2 ? len1 : len2;
  int i = 0;
  while (i < n) {
    if (n - i >= 8) {
      uint64_t a, b;
      std::memcpy(&a, key1 + i, sizeof a);
      std::memcpy(&b, key2 + i, sizeof b);
      if (a == b) {
        i += 8;
        continue;
      }
      i += first_differing_byte(a ^ b);
    } else if (key1[i] == key2[i]) {
      ++i;
      continue;
    }
    const unsigned char a = FOLD.fold[key1[i]], b = FOLD.fold[key2[i]];
    if (a != b) return a < b ? -1 : 1;
    ++i;
  }
  if (len1 == len2) return 0;
  return len1 < len2 ? -1 : 1;
}

// The tree's key order; the default one is called inline.
inline int16_t compare_keys(const Tree* tree, const unsigned char* k1, int16_t len1,
                            const unsigned char* k2, int16_t len2) {
  if (tree->compare == default_compare) return fold_compare(k1, len1, k2, len2);
  return tree->compare(k1, len1, k2, len2);
}

// The default order as a type of its own, so that the templates below are
// made once for it, with the compare inline, and once for a compare given
// by pointer.
struct FoldOrder {
  int16_t operator()(const unsigned char* k1, int16_t len1, const unsigned char* k2,
                     int16_t len2) const {
    return fold_compare(k1, len1, k2, len2);
  }
};

// Pair order with the key order given as a callable.
template <typename KeyOrder>
inline int16_t pair_order(KeyOrder order, const unsigned char* k1, int16_t len1, int32_t item1,
                          const unsigned char* k2, int16_t len2, int32_t item2) {
  const int16_t r = order(k1, len1, k2, len2);
  if (r != 0) return r;
  if (item1 < item2) return -1;
  return item1 > item2 ? 1 : 0;
}

// Binary search of the node's pairs for (key, item); see search_node. Each
// entry's fields are read straight from its slot. The search ends next to
// the pair it returns the comparison with: either the last one compared, or
// the one compared when hi last moved down (hi + 1 is then the position),
// so that comparison is kept rather than made again.
template <typename KeyOrder>
int16_t search_pairs(KeyOrder order, const unsigned char* key, int16_t length, int32_t item,
                     const unsigned char* node, int* position) {
  *position = 0;
  const int count = key_count(node);
  if (count <= 0) return 1;
  const int esize = entry_size(node);
  const unsigned char* entries = node + NODE_HEADER;
  int lo = 0, hi = count - 1, mid = 0;
  int16_t r = 0, r_above = 0;
  while (hi >= lo) {
    mid = (lo + hi) / 2;
    const unsigned char* e = entries + mid * esize;
    r = pair_order(order, key, length, item, node + load_i16le(e), load_i16le(e + 2), load_i32le(e + 4));
    if (r == 0) {
      *position = mid;
      return 0;
    }
    if (r < 0) {
      hi = mid - 1;
      r_above = r;
    } else {
      lo = mid + 1;
    }
  }
  const int p = r == 1 ? mid + 1 : mid;
  if (p < count && p != mid) r = r_above;
  *position = p;
  return r;
}

}  // namespace

int16_t default_compare(const unsigned char* key1, int16_t len1, const unsigned char* key2,
                        int16_t len2) {
  return fold_compare(key1, len1, key2, len2);
}

int16_t compare_pair(const Tree* tree, const unsigned char* k1, int16_t len1, int32_t item1,
                     const unsigned char* k2, int16_t len2, int32_t item2) {
  if (tree->compare == default_compare)
    return pair_order(FoldOrder{}, k1, len1, item1, k2, len2, item2);
  return pair_order(tree->compare, k1, len1, item1, k2, len2, item2);
}

int16_t compare_with_entry(const Tree* tree, const unsigned char* key, int16_t length, int32_t item,
                           const unsigned char* node, int i, int16_t* key_order) {
  const unsigned char* e = entry_at(node, i);
  *key_order = compare_keys(tree, key, length, node + load_i16le(e), load_i16le(e + 2));
  if (*key_order != 0) return *key_order;
  const int32_t stored = load_i32le(e + 4);
  return static_cast<int16_t>((item > stored) - (item < stored));
}

int16_t search_node(const Tree* tree, const unsigned char* key, int16_t length, int32_t item,
                    const unsigned char* node, int* position) {
  if (tree->compare == default_compare)
    return search_pairs(FoldOrder{}, key, length, item, node, position);
  return search_pairs(tree->compare, key, length, item, node, position);
}

int16_t search_node_key(const Tree* tree, const SearchKey& k, const unsigned char* node,
                        int* position) {
  return search_node(tree, k.key, k.key_length, k.item, node, position);
}

int16_t key_equals_entry(const Tree* tree, const SearchKey& k, const unsigned char* node, int i) {
  return compare_keys(tree, k.key, k.key_length, entry_key(node, i), key_length(node, i)) == 0
             ? 1
             : 0;
}

int16_t entry_keys_equal(const Tree* tree, const unsigned char* a, int i, const unsigned char* b,
                         int j) {
  return compare_keys(tree, entry_key(a, i), key_length(a, i), entry_key(b, j), key_length(b, j)) ==
                 0
             ? 1
             : 0;
}

bool entries_share(const Tree* tree, const unsigned char* node, int i, int j) {
  return key_offset(node, i) == key_offset(node, j) && entry_keys_equal(tree, node, i, node, j);
}

int16_t find_shared_key(const Tree* tree, const SearchKey& k, const unsigned char* node, int pos,
                        int16_t* offset) {
  if (pos < key_count(node) && key_equals_entry(tree, k, node, pos) == 1) {
    *offset = key_offset(node, pos);
    return 1;
  }
  if (pos > 0) {
    *offset = key_offset(node, pos - 1);
    return key_equals_entry(tree, k, node, pos - 1);
  }
  return 0;
}

int16_t duplicate_not_allowed(const Tree* tree, const SearchKey& k, const unsigned char* node,
                              int pos) {
  if ((pos < key_count(node) && key_equals_entry(tree, k, node, pos) == 1) ||
      (pos - 1 >= 0 && key_equals_entry(tree, k, node, pos - 1) == 1))
    return k.allow_duplicates == 0 ? 1 : 0;
  return 0;
}

unsigned char* get_cursor_leaf(Tree* tree, int16_t context) {
  LockedBlock guard(tree, get_node(tree, tree->cursor_block, context));
  if (!guard) return nullptr;
  const unsigned char* n = guard.get();
  if (!is_leaf(n) || tree->cursor_pos < 0 || tree->cursor_pos >= key_count(n)) {
    cb_fail(CBE_BAD_CURSOR, context);
    return nullptr;
  }
  return guard.take();
}

int16_t cursor_key_equals(Tree* tree, const unsigned char* key, int16_t length) {
  LockedBlock guard(tree, get_cursor_leaf(tree, CBC_CURRENT_KEY));
  if (!guard) return -1;
  const unsigned char* n = guard.get();
  const int16_t r = compare_keys(tree, key, length, entry_key(n, tree->cursor_pos),
                                 key_length(n, tree->cursor_pos)) == 0
                        ? 1
                        : 0;
  guard.release();
  return r;
}

// ---- descent ----

int32_t child_in_node(const Tree* tree, const SearchKey& k, const unsigned char* node,
                      int* index) {
  int pos;
  if (search_node_key(tree, k, node, &pos) != 0) --pos;
  *index = pos;
  return pos == -1 ? low_path(node) : entry_child(node, pos);
}

int32_t child_for_key(Tree* tree, const SearchKey& k, int32_t block, int* index) {
  LockedBlock guard(tree, get_node(tree, block, CBC_LOCATE_SUBTREE));
  if (!guard) return -1;
  const unsigned char* n = guard.get();
  if (is_leaf(n)) {  // reached as an inner node
    cb_fail(CBE_CORRUPT, CBC_LOCATE_SUBTREE);
    return -1;
  }
  int pos;
  const int32_t child = child_in_node(tree, k, n, &pos);
  if (guard.release() != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_LOCATE_SUBTREE);
    return -1;
  }
  *index = pos;
  return child;
}

int16_t low_path_leaf(Tree* tree, int32_t block, int32_t* leaf) {
  int32_t b = block;
  int32_t visited;
  // A sound tree reaches a leaf within depth levels; a longer path is a cycle.
  int levels = 0;
  do {
    visited = b;
    LockedBlock n(tree, get_node(tree, b, CBC_LOW_PATH_LEAF));
    if (!n) return -1;
    b = low_path(n.get());
    if (n.release() != 1) {
      cb_fail(CBE_RELEASE_BLOCK, CBC_LOW_PATH_LEAF);
      return -1;
    }
    if (++levels > tree->control->depth + 1 && b != -1) {
      cb_fail(CBE_CORRUPT, CBC_LOW_PATH_LEAF);
      return -1;
    }
  } while (b != -1);
  *leaf = visited;
  return 1;
}

// The walk of low_path_leaf, which keeps the leaf it ends in locked: the
// pool sees the same blocks touched in the same order as a walk followed by
// a get of the leaf, less the second get.
unsigned char* smallest_pair_under(Tree* tree, int32_t from, int32_t child,
                                   int16_t allow_duplicates, int16_t context, SearchKey* out,
                                   int32_t* leaf_block) {
  int32_t b = from;
  for (int levels = 1;; ++levels) {
    LockedBlock n(tree, get_node(tree, b, CBC_LOW_PATH_LEAF));
    if (!n) return nullptr;
    if (is_leaf(n.get())) {
      if (key_count(n.get()) < 1) {
        cb_fail(CBE_CORRUPT, context);
        return nullptr;
      }
      *out = key_of_entry(n.get(), 0, allow_duplicates);
      out->child = child;
      if (leaf_block != nullptr) *leaf_block = b;
      return n.take();
    }
    b = low_path(n.get());
    if (n.release() != 1) {
      cb_fail(CBE_RELEASE_BLOCK, CBC_LOW_PATH_LEAF);
      return nullptr;
    }
    if (levels > tree->control->depth + 1) {  // as low_path_leaf: a cycle
      cb_fail(CBE_CORRUPT, CBC_LOW_PATH_LEAF);
      return nullptr;
    }
  }
}

int16_t compare_low_path_key(Tree* tree, const SearchKey& k, const unsigned char* node,
                             int16_t* comparison) {
  if (key_count(node) == -1) {
    *comparison = -1;
    return 1;
  }
  SearchKey first;
  LockedBlock leaf(tree, smallest_pair_under(tree, low_path(node), 0, 1, CBC_LOW_PATH_LEAF, &first));
  if (!leaf) return -1;
  *comparison = compare_pair(tree, k.key, k.key_length, k.item, first.key, first.key_length,
                             first.item);
  if (leaf.release() != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_LOW_PATH_LEAF);
    return -1;
  }
  return 1;
}

unsigned char* get_neighbour(Tree* tree, int32_t block, const unsigned char* node,
                             int32_t sib_block, int16_t context) {
  if (sib_block == block) {
    cb_fail(CBE_CORRUPT, context);
    return nullptr;
  }
  LockedBlock sib(tree, get_node(tree, sib_block, context));
  if (!sib) return nullptr;
  if (is_leaf(sib.get()) != is_leaf(node)) {
    cb_fail(CBE_CORRUPT, context);
    return nullptr;
  }
  return sib.take();
}

// ---- allocation ----

// Takes a block for a new node: the head of the free chain, or else a new
// block past the last one, which is written at once (zeroed) so that the
// file grows in step with last_block.
//
// On entry: the control record is loaded. Leaves: the block locked, its
// contents undefined (the caller initialises and puts it), and its number in
// *block; free_head or last_block updated in memory. Null on failure, with
// nothing locked.
unsigned char* alloc_block(Tree* tree, int32_t* block) {
  cb_context = CBC_GET_EMPTY;
  ControlRecord* c = tree->control;
  if (c->free_head != 0) {
    unsigned char* n = get_header(tree, c->free_head, CBC_GET_EMPTY);
    if (n == nullptr) return nullptr;
    if (low_path(n) != 0) {  // the chain leads into a block still in use
      release_block(c->file, n);
      cb_fail(CBE_CORRUPT, CBC_GET_EMPTY);
      return nullptr;
    }
    *block = c->free_head;
    c->free_head = left_sibling(n);
    buffer_of(n)->checked = 0;
    return n;
  }
  // Block numbers are int32: a file whose last block is the largest of them
  // cannot grow (the test comes before the sum, which could not be made).
  if (c->last_block == INT32_MAX) {
    cb_fail(CBE_GET_EMPTY, CBC_GET_EMPTY);
    return nullptr;
  }
  const int32_t b = c->last_block + 1;
  // A block past the last one cannot be cached; if it is, last_block is wrong
  // and the new node would alias a block in use.
  if (b < 1 || block_cached(c->file, b)) {
    cb_fail(CBE_CORRUPT, CBC_GET_EMPTY);
    return nullptr;
  }
  unsigned char* n = get_empty_block(c->file, b);
  if (n == nullptr) {
    cb_fail(CBE_GET_EMPTY, CBC_GET_EMPTY);
    return nullptr;
  }
  c->last_block = b;
  *block = b;
  if (put_block(c->file, n, 1) != 1) {
    cb_fail(CBE_PUT_BLOCK, CBC_GET_EMPTY);
    return nullptr;
  }
  n = get_block(c->file, b);
  if (n == nullptr) cb_fail(CBE_GET_BLOCK, CBC_GET_EMPTY);
  return n;
}

int16_t free_block(Tree* tree, int32_t block, unsigned char* node) {
  ControlRecord* c = tree->control;
  const int32_t left = left_sibling(node), right = right_sibling(node);
  if (is_leaf(node)) {
    if (left == 0) c->first_leaf = right;
    if (right == 0) c->last_leaf = left;
  }
  if (left != 0 && set_right_sibling(tree, left, right) != 1) return -1;
  if (right != 0 && set_left_sibling(tree, right, left) != 1) return -1;
  set_left(node, c->free_head);
  set_low_path(node, 0);
  c->free_head = block;
  return 1;
}

// ---- header accessors ----

namespace {

int16_t read_field(Tree* tree, int32_t block, int16_t context, int32_t (*field)(const unsigned char*),
                   int32_t* value) {
  LockedBlock n(tree, get_header(tree, block, context));
  if (!n) return -1;
  *value = field(n.get());
  if (n.release() != 1) {
    cb_fail(CBE_RELEASE_BLOCK, context);
    return -1;
  }
  return 1;
}

int16_t write_field(Tree* tree, int32_t block, int16_t context,
                    void (*field)(unsigned char*, int32_t), int32_t value) {
  LockedBlock n(tree, get_header(tree, block, context));
  if (!n) return -1;
  field(n.get(), value);
  if (n.put() != 1) {
    cb_fail(CBE_PUT_BLOCK, context);
    return -1;
  }
  return 1;
}

}  // namespace

int16_t get_low_path(Tree* tree, int32_t block, int32_t* value) {
  return read_field(tree, block, CBC_LOW_PATH, low_path, value);
}
int16_t get_right_sibling(Tree* tree, int32_t block, int32_t* value, int16_t context) {
  return read_field(tree, block, context, right_sibling, value);
}
int16_t get_left_sibling(Tree* tree, int32_t block, int32_t* value) {
  return read_field(tree, block, CBC_LEFT_SIBLING, left_sibling, value);
}
int16_t get_key_count(Tree* tree, int32_t block, int16_t* value) {
  int32_t v;
  if (read_field(tree, block, CBC_KEY_COUNT, [](const unsigned char* n) -> int32_t { return key_count(n); },
                 &v) != 1)
    return -1;
  *value = static_cast<int16_t>(v);
  return 1;
}
int16_t set_right_sibling(Tree* tree, int32_t block, int32_t value) {
  return write_field(tree, block, CBC_FIX_RIGHT, set_right, value);
}
int16_t set_left_sibling(Tree* tree, int32_t block, int32_t value) {
  return write_field(tree, block, CBC_FIX_LEFT, set_left, value);
}

void init_leaf_node(unsigned char* node, int32_t left, int32_t right, int16_t block_size) {
  set_low_path(node, -1);
  set_left(node, left);
  set_right(node, right);
  set_key_count(node, 0);
  set_key_start(node, block_size);
}

void init_inner_node(unsigned char* node, int32_t low, int32_t left, int32_t right,
                     int16_t block_size) {
  set_low_path(node, low);
  set_left(node, left);
  set_right(node, right);
  set_key_count(node, -1);
  set_key_start(node, block_size);
}
