// Node editing: placing and removing entries, and moving runs of entries
// between neighbours with the cursors and marks that stand on them.
#include "btree/node_edit.h"

#include <cassert>
#include <cstring>

#include "btree/block_guard.h"
#include "btree/control.h"
#include "btree/library.h"

namespace {

// A debug build checks every node an edit leaves; the check reads the node's
// entries once.
void assert_sound(const Tree* tree, const unsigned char* node) {
  assert(node_sound(node, tree_block_size(tree)));
  (void)tree;
  (void)node;
}

// Puts the sibling and then the node after a move between them, both checked
// first. When the sibling's put fails the node is put all the same (at once
// with write_node_now), and the failure is reported in the context.
int16_t put_both(const Tree* tree, LockedBlock& sib, LockedBlock& node, int16_t write_node_now,
                 int16_t context) {
  assert_sound(tree, node.get());
  assert_sound(tree, sib.get());
  if (sib.put() != 1) {
    node.put(write_node_now);
    cb_fail(CBE_PUT_BLOCK, context);
    return -1;
  }
  if (node.put() != 1) {
    cb_fail(CBE_PUT_BLOCK, context);
    return -1;
  }
  return 1;
}

}  // namespace

int16_t key_fits(Tree* tree, const SearchKey& k, const unsigned char* node, int pos) {
  const int count = key_count(node);
  if ((is_leaf(node) && count == 0) || (!is_leaf(node) && count == -1)) return 0;
  if (is_leaf(node) || pos != -1)
    return key_fits_with_range(tree, k, node, pos, 0, count - 1) == 1 ? 0 : 1;
  // The new child becomes the low path; the old one needs an entry at 0.
  SearchKey old;
  LockedBlock leaf(tree, smallest_pair_under(tree, low_path(node), low_path(node),
                                             k.allow_duplicates, CBC_INSERT_KEY, &old));
  if (!leaf) return -1;
  const int16_t fits = key_fits_with_range(tree, old, node, 0, 0, count - 1);
  if (leaf.release() != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_INSERT_KEY);
    return -1;
  }
  return fits == 1 ? 0 : 1;
}

int16_t place_key(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node, int pos) {
  if (place_in_node(tree, k, node, pos) != 1) return -1;
  if (is_leaf(node)) {
    const PairMove up{block, pos, TO_LAST_ENTRY, block, 1};
    follow_moved_pairs(tree, &up, 1);
  }
  return 1;
}

// Places an entry at pos of the locked node, which has room for it: its key
// bytes go between those of the entries before and after it, the ones before
// moving down to make room (or it shares the copy of an equal neighbour), and
// its slot opens at pos.
//
// On entry: key_fits(tree, k, node, pos) is 0. For pos -1 in an inner node
// that holds a child, the entry's child becomes the low path and the old low
// path is placed as entry 0, keyed by the smallest pair under it; the leaf
// holding that pair is locked while its key is copied and released again.
// Leaves: the node changed but not put; no other block locked.
int16_t place_in_node(Tree* tree, const SearchKey& k, unsigned char* node, int pos) {
  const SearchKey* key = &k;
  SearchKey old;
  LockedBlock leaf(tree, nullptr);
  if (!is_leaf(node) && pos == -1) {
    if (key_count(node) == -1) {
      set_low_path(node, k.child);
      set_key_count(node, 0);
      assert_sound(tree, node);
      return 1;
    }
    leaf.hold(smallest_pair_under(tree, low_path(node), low_path(node), k.allow_duplicates,
                                  CBC_INSERT_KEY, &old));
    if (!leaf) return -1;
    set_low_path(node, k.child);
    key = &old;
    pos = 0;
  }
  const int count = key_count(node);
  const int esize = entry_size(node);
  const int16_t length = key->key_length;
  int16_t offset;
  if (find_shared_key(tree, *key, node, pos, &offset) != 1) {
    const int start = key_start(node);
    const int end = pos == count ? tree_block_size(tree) : key_offset(node, pos);
    std::memmove(node + start - length, node + start, static_cast<size_t>(end - start));
    offset = static_cast<int16_t>(end - length);
    std::memcpy(node + offset, key->key, static_cast<size_t>(length));
    set_key_start(node, static_cast<int16_t>(start - length));
    for (int i = 0; i < pos; ++i)
      set_key_offset(node, i, static_cast<int16_t>(key_offset(node, i) - length));
  }
  unsigned char* slot = entry_at(node, pos);
  std::memmove(slot + esize, slot, static_cast<size_t>((count - pos) * esize));
  store_i16le(slot, offset);
  store_i16le(slot + 2, length);
  store_i32le(slot + 4, key->item);
  if (esize == INNER_ENTRY) store_i32le(slot + 8, key->child);
  set_key_count(node, static_cast<int16_t>(count + 1));
  assert_sound(tree, node);
  if (leaf && leaf.release() != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_INSERT_KEY);
    return -1;
  }
  return 1;
}

// Removes entry i of the locked node: its slot closes, and its key bytes go
// unless a neighbour shares them (an empty key has none). i -1 in an inner
// node removes the low path: entry 0's child takes its place and entry 0
// goes; a node with no entry is left without a child (key_count -1).
//
// On entry: the node is locked; an i outside the entries changes nothing.
// Leaves: the node changed but not put. Cursors and marks are not touched.
void remove_entry(const Tree* tree, unsigned char* node, int i) {
  if (!is_leaf(node) && i == -1) {
    if (key_count(node) == 0) {
      set_key_count(node, -1);
      assert_sound(tree, node);
      return;
    }
    set_low_path(node, entry_child(node, 0));
    i = 0;
  }
  const int count = key_count(node);
  if (count < 1 || i >= count) return;
  const int esize = entry_size(node);
  const bool shared = (i > 0 && entries_share(tree, node, i, i - 1)) ||
                      (i + 1 < count && entries_share(tree, node, i, i + 1));
  const int offset = key_offset(node, i);
  const int length = key_length(node, i);
  unsigned char* slot = entry_at(node, i);
  std::memmove(slot, slot + esize, static_cast<size_t>((count - 1 - i) * esize));
  std::memset(entry_at(node, count - 1), 0, static_cast<size_t>(esize));
  set_key_count(node, static_cast<int16_t>(count - 1));
  if (!shared && length != 0) {
    const int start = key_start(node);
    std::memmove(node + start + length, node + start, static_cast<size_t>(offset - start));
    std::memset(node + start, 0, static_cast<size_t>(length));
    set_key_start(node, static_cast<int16_t>(start + length));
    for (int j = 0; j < i; ++j)
      set_key_offset(node, j, static_cast<int16_t>(key_offset(node, j) + length));
  }
  assert_sound(tree, node);
}

void drop_entry(Tree* tree, int32_t block, unsigned char* node, int i) {
  remove_entry(tree, node, i);
  const int count = key_count(node);
  // The pairs after i close up; a cursor on the dropped pair stays at i, on
  // the next pair, unless the pair was the leaf's last: then it goes on to
  // the right sibling's first pair, or beyond the last pair.
  const PairMove moves[] = {
      {block, i, i == count ? i + 1 : i, right_sibling(node), -i},
      {block, i + 1, TO_LAST_ENTRY, block, -1},
  };
  follow_moved_pairs(tree, moves, 2);
}

void follow_moved_pairs(const Tree* tree, const PairMove* moves, int count) {
  auto follow = [&](int16_t& state, int32_t& block, int16_t& pos) {
    for (int m = 0; m < count; ++m) {
      const PairMove& mv = moves[m];
      if (block != mv.from_block || pos < mv.first || pos >= mv.end) continue;
      if (mv.to_block == 0) {
        state = CB_BEYOND_LAST;
        block = -1;
        pos = -1;
      } else {
        block = mv.to_block;
        pos = static_cast<int16_t>(pos + mv.shift);
      }
      return;
    }
  };
  for (Tree* t = tree_list; t != nullptr; t = t->next) {
    if (t->control != tree->control) continue;
    follow(t->cursor_state, t->cursor_block, t->cursor_pos);
    follow(t->mark_state, t->mark_block, t->mark_pos);
  }
}

int16_t add_right_sibling(Tree* tree, int32_t block, unsigned char* node) {
  int32_t nb;
  unsigned char* fresh = alloc_block(tree, &nb);
  if (fresh == nullptr) return -1;
  const int32_t right = right_sibling(node);
  if (is_leaf(node))
    init_leaf_node(fresh, block, right, tree_block_size(tree));
  else
    init_inner_node(fresh, low_path(node), block, right, tree_block_size(tree));
  mark_node_sound(fresh);
  if (put_node(tree, fresh, 0) != 1) return -1;
  if (right == 0) {
    if (is_leaf(node)) tree->control->last_leaf = nb;
  } else if (set_left_sibling(tree, right, nb) != 1) {
    return -1;
  }
  set_right(node, nb);
  return 1;
}

// ---- moving entries to the right sibling ----

namespace {

// Copies the last `slots` entries of node, from entry first on, with their
// key bytes to the front of sib, whose entry `slots` onwards (`existing` of
// them) are in place already. The moved key bytes are one run at the top of
// the node; the last moved key shares the copy of sib's next entry when the
// two are equal.
void copy_run_to_front(const Tree* tree, const unsigned char* node, int first, int slots,
                       unsigned char* sib, int existing) {
  const int16_t bs = tree_block_size(tree);
  const int esize = entry_size(node);
  const int count = key_count(node);
  if (slots > 0) {
    const int run_start = key_offset(node, first);
    int run_end = bs;
    const int next = slots;  // the sibling's first entry that was already there
    const bool share_last =
        existing > 0 && entry_keys_equal(tree, node, count - 1, sib, next) == 1;
    if (share_last) run_end = key_offset(node, count - 1);
    const int run_len = run_end - run_start;
    const int new_base = key_start(sib) - run_len;
    std::memcpy(sib + new_base, node + run_start, static_cast<size_t>(run_len));
    set_key_start(sib, static_cast<int16_t>(new_base));
    for (int s = 0; s < slots; ++s) {
      const int from = first + s;
      unsigned char* dst = entry_at(sib, s);
      std::memcpy(dst, entry_at(node, from), static_cast<size_t>(esize));
      const int off = key_offset(node, from);
      store_i16le(dst, static_cast<int16_t>(share_last && off >= run_end ? key_offset(sib, next)
                                                                      : new_base + (off - run_start)));
    }
  }
  set_key_count(sib, static_cast<int16_t>(existing + slots));
}

// The node keeps entries 0..keep-1 of its keep + n; their key bytes move up
// to the end of the block and the freed bytes are zeroed.
void keep_first_entries(const Tree* tree, unsigned char* node, int keep, int n) {
  const int16_t bs = tree_block_size(tree);
  const int start = key_start(node);
  const int kept_end = keep > 0 ? key_offset(node, keep - 1) + key_length(node, keep - 1) : start;
  const int delta = bs - kept_end;
  std::memmove(node + start + delta, node + start, static_cast<size_t>(kept_end - start));
  std::memset(node + start, 0, static_cast<size_t>(delta));
  set_key_start(node, static_cast<int16_t>(start + delta));
  for (int i = 0; i < keep; ++i)
    set_key_offset(node, i, static_cast<int16_t>(key_offset(node, i) + delta));
  std::memset(entry_at(node, keep), 0, static_cast<size_t>(n * entry_size(node)));
  set_key_count(node, static_cast<int16_t>(keep));
}

// Moves the last n pairs of a leaf to the front of its right sibling.
void move_right_leaf(Tree* tree, int32_t block, unsigned char* node, int32_t sib_block,
                     unsigned char* sib, int n) {
  const int count = key_count(node);
  const int keep = count - n;
  const int sib_count = key_count(sib);
  // 1. Open n slots at the front of the sibling.
  unsigned char* base = entry_at(sib, 0);
  std::memmove(base + n * LEAF_ENTRY, base, static_cast<size_t>(sib_count * LEAF_ENTRY));
  // 2. The pairs keep..count-1 and their key bytes fill them.
  copy_run_to_front(tree, node, keep, n, sib, sib_count);
  // 3. The node keeps pairs 0..keep-1.
  keep_first_entries(tree, node, keep, n);
  // 4. Cursors and marks follow their pairs: the sibling's move up n, the
  //    moved ones go with them.
  const PairMove moves[] = {
      {sib_block, 0, sib_count != 0 ? TO_LAST_ENTRY : 0, sib_block, n},
      {block, keep, TO_LAST_ENTRY, sib_block, -keep},
  };
  follow_moved_pairs(tree, moves, 2);
}

// Moves the last n children of an inner node to the front of its right
// sibling: the child of entry count-n becomes the sibling's low path, entries
// count-n+1.. become its first entries, and the sibling's own low path (when
// it has one) becomes the entry after them, keyed by the smallest pair under
// it.
//
// On entry: node and sib are locked and sound, sib is node's right sibling.
// Locks and releases the leaf holding the sibling's smallest pair.
// Returns 1, or -1 when that leaf cannot be had (then neither node changed).
// Leaves: both nodes changed but not put.
int16_t move_right_inner(Tree* tree, unsigned char* node, unsigned char* sib, int n) {
  const int count = key_count(node);
  const int keep = count - n;
  int sib_count = key_count(sib);
  const bool sib_has_child = sib_count != -1;
  // 1. Open n slots at the front of the sibling; when it has a low path, the
  //    last of them takes it as an entry keyed by the smallest pair under it.
  if (sib_has_child) {
    SearchKey low;
    LockedBlock leaf(tree, smallest_pair_under(tree, low_path(sib), low_path(sib), 1,
                                               CBC_LOW_KEY_RIGHT, &low));
    if (!leaf) {
      cb_context = CBC_LOW_KEY_RIGHT;
      return -1;
    }
    unsigned char* base = entry_at(sib, 0);
    std::memmove(base + n * INNER_ENTRY, base, static_cast<size_t>(sib_count * INNER_ENTRY));
    int16_t offset;
    if (sib_count > 0 && tree->compare(low.key, low.key_length, entry_key(sib, n),
                                       key_length(sib, n)) == 0) {
      offset = key_offset(sib, n);
    } else {
      offset = static_cast<int16_t>(key_start(sib) - low.key_length);
      std::memcpy(sib + offset, low.key, static_cast<size_t>(low.key_length));
      set_key_start(sib, offset);
    }
    unsigned char* e = entry_at(sib, n - 1);
    store_i16le(e, offset);
    store_i16le(e + 2, low.key_length);
    store_i32le(e + 4, low.item);
    store_i32le(e + 8, low_path(sib));
    ++sib_count;
    if (leaf.release() != 1) {
      cb_fail(CBE_RELEASE_BLOCK, CBC_LOW_KEY_RIGHT);
      return -1;
    }
  } else {
    sib_count = 0;  // a sibling without a child gets exactly n-1 entries
  }
  // 2. The child of entry keep becomes the sibling's low path; entries
  //    keep+1..count-1 and their key bytes fill the slots before the old low
  //    path's.
  set_low_path(sib, entry_child(node, keep));
  copy_run_to_front(tree, node, keep + 1, n - 1, sib, sib_count);
  // 3. The node keeps entries 0..keep-1.
  keep_first_entries(tree, node, keep, n);
  return 1;
}

}  // namespace

// Moves the last n entries of the node in block to the front of its right
// sibling, in a leaf with the cursors and marks on them; the halves above do
// the moving for each kind of node.
//
// On entry: no block of the two is locked; n is at most the node's entries
// (an inner node's n counts the child that becomes the sibling's low path).
// The parent is not changed: its entry for the sibling no longer carries the
// sibling's smallest pair, and re-synchronisation or the caller mends it.
// Leaves: both nodes put (dirty), nothing locked; on failure nothing locked
// and, when the sibling is refused, neither node changed.
namespace {

// Locks the right sibling of the locked node into sib and moves the entries.
int16_t move_right_into(Tree* tree, int32_t block, unsigned char* node, LockedBlock& sib, int n) {
  const int32_t sib_block = right_sibling(node);
  sib.hold(get_neighbour(tree, block, node, sib_block, CBC_MOVE_RIGHT));
  if (!sib) return -1;
  if (is_leaf(node)) {
    move_right_leaf(tree, block, node, sib_block, sib.get(), n);
    return 1;
  }
  return move_right_inner(tree, node, sib.get(), n);
}

}  // namespace

int16_t move_keys_right(Tree* tree, int32_t block, int n) {
  if (n == 0) return 1;
  LockedBlock node(tree, get_node(tree, block, CBC_MOVE_RIGHT));
  if (!node) return -1;
  LockedBlock sib(tree, nullptr);
  if (move_right_into(tree, block, node.get(), sib, n) != 1) return -1;
  return put_both(tree, sib, node, 1, CBC_MOVE_RIGHT);
}

int16_t move_keys_right_held(Tree* tree, int32_t block, unsigned char* node, int n) {
  if (n == 0) return 1;
  LockedBlock sib(tree, nullptr);
  if (move_right_into(tree, block, node, sib, n) != 1) return -1;
  assert_sound(tree, node);
  assert_sound(tree, sib.get());
  if (sib.put() != 1) {
    cb_fail(CBE_PUT_BLOCK, CBC_MOVE_RIGHT);
    return -1;
  }
  return 1;
}

// ---- moving entries to the left sibling ----

namespace {

// Appends the first `moved` entries of node and their key bytes to the end of
// left. Left's key bytes move down to leave the end of the block to the
// moved run; the first moved key shares left's last copy when the two are
// equal. 1, or 0 when the run does not fit (left unchanged).
bool append_run(const Tree* tree, const unsigned char* node, int moved, unsigned char* left) {
  if (moved == 0) return true;
  const int16_t bs = tree_block_size(tree);
  const int esize = entry_size(node);
  const int lc = key_count(left);
  const bool share = lc > 0 && entry_keys_equal(tree, left, lc - 1, node, 0) == 1;
  const int run_start = key_offset(node, 0);
  const int run_end = key_offset(node, moved - 1) + key_length(node, moved - 1);
  int copy_start = share ? run_start + key_length(node, 0) : run_start;
  if (copy_start > run_end) copy_start = run_end;
  const int copy_len = run_end - copy_start;
  if (moved * esize + copy_len > node_free_bytes(tree, left)) return false;
  const int ls = key_start(left);
  std::memmove(left + ls - copy_len, left + ls, static_cast<size_t>(bs - ls));
  set_key_start(left, static_cast<int16_t>(ls - copy_len));
  for (int i = 0; i < lc; ++i)
    set_key_offset(left, i, static_cast<int16_t>(key_offset(left, i) - copy_len));
  std::memcpy(left + bs - copy_len, node + copy_start, static_cast<size_t>(copy_len));
  const int16_t shared_offset = lc > 0 ? key_offset(left, lc - 1) : 0;
  for (int s = 0; s < moved; ++s) {
    unsigned char* dst = entry_at(left, lc + s);
    std::memcpy(dst, entry_at(node, s), static_cast<size_t>(esize));
    const int off = key_offset(node, s);
    store_i16le(dst, static_cast<int16_t>(off < copy_start ? shared_offset
                                                       : bs - copy_len + (off - copy_start)));
  }
  set_key_count(left, static_cast<int16_t>(lc + moved));
  return true;
}

// The node keeps its entries from `moved` on, at the front; their key bytes
// stay at the end of the block and the bytes of the moved ones are zeroed.
void drop_first_entries(const Tree* tree, unsigned char* node, int moved) {
  const int16_t bs = tree_block_size(tree);
  const int esize = entry_size(node);
  const int rest = key_count(node) - moved;
  const int old_start = key_start(node);
  const int new_start = rest > 0 ? key_offset(node, moved) : bs;
  std::memmove(entry_at(node, 0), entry_at(node, moved), static_cast<size_t>(rest * esize));
  std::memset(entry_at(node, rest), 0, static_cast<size_t>(moved * esize));
  std::memset(node + old_start, 0, static_cast<size_t>(new_start - old_start));
  set_key_start(node, static_cast<int16_t>(new_start));
  set_key_count(node, static_cast<int16_t>(rest));
}

// Moves the first n pairs of a leaf to the end of its left sibling. 1, or -1
// when they do not fit (a damaged file: the caller measured them).
int16_t move_left_leaf(Tree* tree, int32_t block, unsigned char* node, int32_t left_block,
                       unsigned char* left, int n) {
  const int left_count_before = key_count(left);
  // 1. The pairs 0..n-1 and their key bytes go to the end of the sibling.
  if (!append_run(tree, node, n, left)) {
    cb_fail(CBE_CORRUPT, CBC_MOVE_LEFT);
    return -1;
  }
  // 2. The node keeps pairs n.. at its front.
  drop_first_entries(tree, node, n);
  // 3. Cursors and marks follow their pairs.
  const PairMove moves[] = {
      {block, 0, n, left_block, left_count_before},
      {block, n, TO_LAST_ENTRY, block, -n},
  };
  follow_moved_pairs(tree, moves, 2);
  return 1;
}

// Moves the low path and the first n-1 entries of an inner node to the end of
// its left sibling: the low path goes first, as an entry keyed by the
// smallest pair under it, then the entries; the child of the first entry left
// behind becomes the node's low path.
//
// On entry: node and left are locked and sound, left is node's left sibling
// and holds a child. Locks and releases the leaf holding the smallest pair
// under the node's low path.
// Returns 1, or -1 when that leaf cannot be had or the entries do not fit in
// the sibling (a damaged file: the caller measured them); the sibling may then
// hold the low path's entry already.
// Leaves: both nodes changed but not put.
int16_t move_left_inner(Tree* tree, unsigned char* node, unsigned char* left, int n) {
  const int moved = n - 1;
  // 1. The low path goes first, keyed by the smallest pair under it.
  SearchKey low;
  LockedBlock leaf(tree, smallest_pair_under(tree, low_path(node), low_path(node), 1,
                                             CBC_MOVE_LEFT, &low));
  if (!leaf) {
    cb_context = CBC_MOVE_LEFT;
    return -1;
  }
  const int16_t fits = key_fits(tree, low, left, key_count(left));
  if (fits != 0 || place_in_node(tree, low, left, key_count(left)) != 1) {
    leaf.release();
    if (fits == 1) cb_fail(CBE_CORRUPT, CBC_MOVE_LEFT);
    return -1;
  }
  if (leaf.release() != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_MOVE_LEFT);
    return -1;
  }
  // 2. The entries 0..moved-1 and their key bytes follow it.
  if (!append_run(tree, node, moved, left)) {
    cb_fail(CBE_CORRUPT, CBC_MOVE_LEFT);
    return -1;
  }
  // 3. The node keeps entries moved.. at its front; the child of the first
  //    of them becomes its low path.
  drop_first_entries(tree, node, moved);
  if (key_count(node) > 0) remove_entry(tree, node, -1);
  return 1;
}

}  // namespace

// Moves the first n entries of the node in block to the end of its left
// sibling, in a leaf with the cursors and marks on them; the halves above do
// the moving for each kind of node.
//
// On entry: no block of the two is locked; n is at most the node's entries
// (an inner node's n counts its low path) and the caller has measured that
// they fit in the sibling. The parent is not changed: the caller removes or
// mends its entry for the node.
// Leaves: both nodes put (dirty), nothing locked, also on failure.
int16_t move_keys_left(Tree* tree, int32_t block, int n) {
  if (n == 0) return 1;
  LockedBlock node(tree, get_node(tree, block, CBC_MOVE_LEFT));
  if (!node) return -1;
  const int32_t left_block = left_sibling(node.get());
  LockedBlock left(tree, get_node(tree, left_block, CBC_MOVE_LEFT));
  if (!left) return -1;
  const bool leaf = is_leaf(node.get());
  const int moved = leaf ? n : n - 1;  // stored entries that move
  // Both nodes come checked from get_node; the sizes below keep every copy
  // inside the two blocks.
  if (is_leaf(left.get()) != leaf || key_count(left.get()) < 0 || moved < 0 ||
      moved > key_count(node.get())) {
    cb_fail(CBE_CORRUPT, CBC_MOVE_LEFT);
    return -1;
  }
  const int16_t r = leaf ? move_left_leaf(tree, block, node.get(), left_block, left.get(), n)
                         : move_left_inner(tree, node.get(), left.get(), n);
  if (r != 1) return -1;
  return put_both(tree, left, node, 0, CBC_MOVE_LEFT);
}
