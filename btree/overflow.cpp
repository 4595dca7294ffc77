// Node overflow: a full node first passes entries to its right and then to
// its left sibling under the same parent, one entry at a time; only when the
// new entry still does not fit is it split by byte balance.
//
// The parent is not edited beyond dropping the entry of the one child whose
// smallest pair changed; the level above re-synchronises it (resync.cpp).
#include <cstdlib>
#include <cstring>

#include "btree/tree_internal.h"

namespace {

int usable(const Tree* tree) { return tree_block_size(tree) - kNodeHeader; }

bool shifted(int16_t r) { return r == INS_SHIFTED || r == INS_SHIFT_PLACED; }

// Drops the parent's entry whose child is `child`, if it has one. A node that
// a split has just made has none yet; positions handed down may be stale
// after an earlier shift of the same walk, so the entry is found by block.
int16_t drop_parent_entry(Tree* tree, int32_t parent_block, int32_t child, int16_t context) {
  unsigned char* p = get_node(tree, parent_block, context);
  if (p == nullptr) return -1;
  if (is_leaf(p)) {
    release_node(tree, p);
    cb_fail(CBE_CORRUPT, context);
    return -1;
  }
  for (int i = 0; i < key_count(p); ++i) {
    if (entry_child(p, i) == child) {
      remove_entry(tree, p, i);
      break;
    }
  }
  if (put_node(tree, p, 0) != 1) {
    cb_fail(CBE_PUT_BLOCK, context);
    return -1;
  }
  return 1;
}

int16_t shift_right_leaf(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node,
                         int pos, int32_t sib_block, unsigned char* sib) {
  int16_t r = INS_PLACED;
  for (int i = key_count(node) - 1; i >= pos; --i) {
    const SearchKey e = key_of_entry(node, i, k.allow_duplicates);
    const int16_t fits = key_fits(tree, e, sib, 0);
    if (fits == -1) return INS_FAILED;
    if (fits == 1) break;
    if (place_key(tree, e, sib_block, sib, 0) != 1) return INS_FAILED;
    drop_entry(tree, block, node, i);
    r = INS_SHIFTED;
    const int16_t now = key_fits(tree, k, node, pos);
    if (now == -1) return INS_FAILED;
    if (now == 0) {
      if (place_key(tree, k, block, node, pos) != 1) return INS_FAILED;
      return INS_SHIFT_PLACED;
    }
  }
  if (pos == key_count(node)) {
    const int16_t fits = key_fits(tree, k, sib, 0);
    if (fits == -1) return INS_FAILED;
    if (fits == 0) {
      if (place_key(tree, k, sib_block, sib, 0) != 1) return INS_FAILED;
      r = INS_SHIFT_PLACED;
    }
  }
  return r;
}

// The node's low path never moves right: a new entry bound for the low path
// (pos -1) sorts before every entry the node could pass on.
int16_t shift_right_inner(Tree* tree, const SearchKey& k, unsigned char* node, int pos,
                          unsigned char* sib) {
  int16_t r = INS_PLACED;
  for (int i = key_count(node) - 1; i >= pos && i >= 0; --i) {
    const SearchKey e = key_of_entry(node, i, k.allow_duplicates);
    const int16_t fits = key_fits(tree, e, sib, -1);
    if (fits == -1) return INS_FAILED;
    if (fits == 1) break;
    if (place_in_node(tree, e, sib, -1) != 1) return INS_FAILED;
    remove_entry(tree, node, i);
    r = INS_SHIFTED;
    const int16_t now = key_fits(tree, k, node, pos);
    if (now == -1) return INS_FAILED;
    if (now == 0) {
      if (place_in_node(tree, k, node, pos) != 1) return INS_FAILED;
      return INS_SHIFT_PLACED;
    }
  }
  if (pos == key_count(node)) {
    const int16_t fits = key_fits(tree, k, sib, -1);
    if (fits == -1) return INS_FAILED;
    if (fits == 0) {
      if (place_in_node(tree, k, sib, -1) != 1) return INS_FAILED;
      r = INS_SHIFT_PLACED;
    }
  }
  return r;
}

int16_t shift_left_leaf(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node,
                        int pos, int32_t sib_block, unsigned char* sib) {
  int16_t r = INS_PLACED;
  while (pos > 0) {
    const SearchKey e = key_of_entry(node, 0, 1);
    const int end = key_count(sib);
    const int16_t fits = key_fits(tree, e, sib, end);
    if (fits == -1) return INS_FAILED;
    if (fits == 1) break;
    if (place_key(tree, e, sib_block, sib, end) != 1) return INS_FAILED;
    remove_entry(tree, node, 0);
    const int16_t last = static_cast<int16_t>(key_count(sib) - 1);
    for_each_handle(tree, [&](Tree* t) {
      if (t->cursor_block == block) {
        if (t->cursor_pos == 0) {
          t->cursor_block = sib_block;
          t->cursor_pos = last;
        } else {
          --t->cursor_pos;
        }
      }
      if (t->mark_block == block) {
        if (t->mark_pos == 0) {
          t->mark_block = sib_block;
          t->mark_pos = last;
        } else {
          --t->mark_pos;
        }
      }
    });
    r = INS_SHIFTED;
    --pos;
    const int16_t now = key_fits(tree, k, node, pos);
    if (now == -1) return INS_FAILED;
    if (now == 0) {
      if (place_key(tree, k, block, node, pos) != 1) return INS_FAILED;
      return INS_SHIFT_PLACED;
    }
  }
  if (pos == 0) {
    const int end = key_count(sib);
    const int16_t fits = key_fits(tree, k, sib, end);
    if (fits == -1) return INS_FAILED;
    if (fits == 0) {
      if (place_key(tree, k, sib_block, sib, end) != 1) return INS_FAILED;
      r = INS_SHIFT_PLACED;
    }
  }
  return r;
}

int16_t shift_left_inner(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node,
                         int pos, unsigned char* sib) {
  int16_t r = INS_PLACED;
  while (pos >= 0) {
    int32_t lb;
    if (low_path_leaf(tree, block, &lb) != 1) return INS_FAILED;
    unsigned char* leaf = get_node(tree, lb, CBC_SHIFT_LEFT);
    if (leaf == nullptr) return INS_FAILED;
    if (key_count(leaf) < 1) {
      release_node(tree, leaf);
      cb_fail(CBE_CORRUPT, CBC_SHIFT_LEFT);
      return INS_FAILED;
    }
    SearchKey e = key_of_entry(leaf, 0, k.allow_duplicates);
    e.child = low_path(node);
    const int end = key_count(sib);
    const int16_t fits = key_fits(tree, e, sib, end);
    if (fits != 0) {
      release_node(tree, leaf);
      if (fits == -1) return INS_FAILED;
      break;
    }
    if (place_in_node(tree, e, sib, end) != 1) {
      release_node(tree, leaf);
      return INS_FAILED;
    }
    remove_entry(tree, node, -1);
    if (release_node(tree, leaf) != 1) {
      cb_fail(CBE_RELEASE_BLOCK, CBC_SHIFT_LEFT);
      return INS_FAILED;
    }
    r = INS_SHIFTED;
    --pos;
    const int16_t now = key_fits(tree, k, node, pos);
    if (now == -1) return INS_FAILED;
    if (now == 0) {
      if (place_in_node(tree, k, node, pos) != 1) return INS_FAILED;
      return INS_SHIFT_PLACED;
    }
  }
  if (pos == -1) {
    const int end = key_count(sib);
    const int16_t fits = key_fits(tree, k, sib, end);
    if (fits == -1) return INS_FAILED;
    if (fits == 0) {
      if (place_in_node(tree, k, sib, end) != 1) return INS_FAILED;
      r = INS_SHIFT_PLACED;
    }
  }
  return r;
}

// Cost on the right of also moving entry n-1 when entries n.. go right.
int right_cost(const Tree* tree, const SearchKey& k, const unsigned char* node, int pos, int n) {
  if (is_leaf(node)) {
    if (n == pos)
      return kLeafEntry + (key_equals_entry(tree, k, node, pos - 1) == 1 ? 0 : key_length(node, pos - 1));
    return kLeafEntry + (entries_share(tree, node, n - 1, n) ? 0 : key_length(node, n - 1));
  }
  if (n == pos)
    return kInnerEntry +
           (pos < key_count(node) && key_equals_entry(tree, k, node, pos) == 1 ? 0 : k.key_length);
  if (n == pos - 1)
    return kInnerEntry + (key_equals_entry(tree, k, node, n) == 1 ? 0 : key_length(node, n));
  return kInnerEntry + (entries_share(tree, node, n, n + 1) ? 0 : key_length(node, n));
}

// Cost on the left of keeping entry i when entries i+1.. (leaf: i..) go right.
int left_cost(const Tree* tree, const SearchKey& k, const unsigned char* node, int pos, int i) {
  const int esize = entry_size(node);
  if (i == pos) return esize + (key_equals_entry(tree, k, node, i) == 1 ? 0 : key_length(node, i));
  if (i > 0 && entries_share(tree, node, i, i - 1)) return esize;
  return esize + key_length(node, i);
}

int16_t split_new_key_right(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node,
                            int pos, int32_t parent_block, int parent_pos) {
  const int count = key_count(node);
  int n = pos;
  int left = entry_span_bytes(node, 0, pos - 1);
  int right = entry_span_bytes(node, pos, count - 1);
  if (is_leaf(node))
    right += kLeafEntry +
             (pos < count && key_equals_entry(tree, k, node, pos) == 1 ? 0 : k.key_length);
  while (left > right) {
    if (n <= 1) break;
    const int s = right_cost(tree, k, node, pos, n);
    if (right + s >= usable(tree)) break;
    if (std::abs(left - s - right) >= std::abs(left - right)) break;
    --n;
    right += s;
    left = entry_span_bytes(node, 0, n - 1);
  }
  if (add_right_sibling(tree, block, node) != 1) return INS_FAILED;
  if (move_keys_right(tree, block, count - n) != 1) return INS_FAILED;
  if (insert_into_node(tree, k, right_sibling(node), parent_block, parent_pos) == INS_FAILED)
    return INS_FAILED;
  return INS_SPLIT;
}

int16_t split_new_key_left(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node,
                           int pos, int32_t parent_block, int parent_pos) {
  const int count = key_count(node);
  const bool leaf = is_leaf(node);
  const int esize = entry_size(node);
  // A new entry bound for an inner node's low path keeps the old low path on
  // the left as entry 0; the balance starts after it.
  const int first = pos < 0 ? 0 : pos;
  int i = first;
  int left = entry_span_bytes(node, 0, pos - 1) + esize +
             (pos > 0 && key_equals_entry(tree, k, node, pos - 1) == 1 ? 0 : k.key_length);
  auto right_span = [&](int from) {
    return leaf ? entry_span_bytes(node, from, count - 1) : entry_span_bytes(node, from + 1, count - 1);
  };
  int right = right_span(i);
  while (right > left && i < count) {
    const int h = left_cost(tree, k, node, pos, i);
    if (left + h >= usable(tree)) break;
    if (std::abs(right - h - left) >= std::abs(right - left)) break;
    ++i;
    left += h;
    right = right_span(i);
  }
  if (add_right_sibling(tree, block, node) != 1) return INS_FAILED;
  if (move_keys_right(tree, block, count - i) != 1) return INS_FAILED;
  if (insert_into_node(tree, k, block, parent_block, parent_pos) == INS_FAILED) return INS_FAILED;
  return INS_SPLIT;
}

}  // namespace

int16_t handle_overflow(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node,
                        int pos, int32_t parent_block, int parent_pos) {
  const int16_t r1 = shift_right(tree, k, block, node, pos, parent_block, parent_pos);
  if (r1 == INS_FAILED) return INS_FAILED;
  if (r1 == INS_SHIFT_PLACED) return INS_SHIFT_PLACED;
  const int16_t r2 = shift_left(tree, k, block, node, pos, parent_block, parent_pos);
  if (r2 == INS_FAILED) return INS_FAILED;
  if (r2 == INS_SHIFT_PLACED) return INS_SHIFT_PLACED;
  // Entries may have left the node: find the position again, in an inner
  // node with the low path's test as insert_into_node makes it.
  search_node_key(tree, k, node, &pos);
  if (!is_leaf(node) && pos == 0) {
    int16_t cmp;
    if (compare_low_path_key(tree, k, node, &cmp) != 1) return INS_FAILED;
    if (cmp < 0) pos = -1;
  }
  const int16_t fits = key_fits(tree, k, node, pos);
  if (fits == -1) return INS_FAILED;
  if (fits == 1) return split_node(tree, k, block, node, pos, parent_block, parent_pos);
  if (place_key(tree, k, block, node, pos) != 1) return INS_FAILED;
  return r1 == INS_SHIFTED || r2 == INS_SHIFTED ? INS_SHIFTED : INS_PLACED;
}

int16_t shift_right(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node, int pos,
                    int32_t parent_block, int parent_pos) {
  if (parent_block == 0) return INS_PLACED;
  unsigned char* parent = get_node(tree, parent_block, CBC_SHIFT_RIGHT);
  if (parent == nullptr) return INS_FAILED;
  const int parent_count = key_count(parent);
  if (release_node(tree, parent) != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_SHIFT_RIGHT);
    return INS_FAILED;
  }
  if (parent_pos >= parent_count - 1) return INS_PLACED;
  const int32_t sib_block = right_sibling(node);
  if (sib_block == block) {  // a node cannot be its own neighbour
    cb_fail(CBE_CORRUPT, CBC_SHIFT_RIGHT);
    return INS_FAILED;
  }
  unsigned char* sib = get_node(tree, sib_block, CBC_SHIFT_RIGHT);
  if (sib == nullptr) return INS_FAILED;
  if (is_leaf(sib) != is_leaf(node)) {  // neighbours on one level are of one kind
    release_node(tree, sib);
    cb_fail(CBE_CORRUPT, CBC_SHIFT_RIGHT);
    return INS_FAILED;
  }
  int16_t r = is_leaf(node) ? shift_right_leaf(tree, k, block, node, pos, sib_block, sib)
                            : shift_right_inner(tree, k, node, pos, sib);
  // The right sibling's smallest pair has changed.
  if (shifted(r) && drop_parent_entry(tree, parent_block, sib_block, CBC_SHIFT_RIGHT) != 1)
    r = INS_FAILED;
  if (put_node(tree, sib, 0) != 1 && r != INS_FAILED) {
    cb_fail(CBE_PUT_BLOCK, CBC_SHIFT_RIGHT);
    return INS_FAILED;
  }
  return r;
}

int16_t shift_left(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node, int pos,
                   int32_t parent_block, int parent_pos) {
  if (parent_block == 0 || parent_pos < 0) return INS_PLACED;
  const int32_t sib_block = left_sibling(node);
  if (sib_block == block) {
    cb_fail(CBE_CORRUPT, CBC_SHIFT_LEFT);
    return INS_FAILED;
  }
  unsigned char* sib = get_node(tree, sib_block, CBC_SHIFT_LEFT);
  if (sib == nullptr) return INS_FAILED;
  if (is_leaf(sib) != is_leaf(node)) {
    release_node(tree, sib);
    cb_fail(CBE_CORRUPT, CBC_SHIFT_LEFT);
    return INS_FAILED;
  }
  int16_t r = is_leaf(node) ? shift_left_leaf(tree, k, block, node, pos, sib_block, sib)
                            : shift_left_inner(tree, k, block, node, pos, sib);
  // The node's own smallest pair has changed.
  if (shifted(r) && drop_parent_entry(tree, parent_block, block, CBC_SHIFT_LEFT) != 1)
    r = INS_FAILED;
  if (put_node(tree, sib, 0) != 1 && r != INS_FAILED) {
    cb_fail(CBE_PUT_BLOCK, CBC_SHIFT_LEFT);
    return INS_FAILED;
  }
  return r;
}

int16_t split_node(Tree* tree, const SearchKey& k, int32_t block, unsigned char* node, int pos,
                   int32_t parent_block, int parent_pos) {
  const int count = key_count(node);
  const bool leaf = is_leaf(node);
  const int esize = entry_size(node);
  const int left = entry_span_bytes(node, 0, pos - 1);
  const int right = leaf ? entry_span_bytes(node, pos, count - 1)
                         : entry_span_bytes(node, pos + 1, count - 1);
  if (right < left) return split_new_key_right(tree, k, block, node, pos, parent_block, parent_pos);
  const int need =
      esize + (pos > 0 && key_equals_entry(tree, k, node, pos - 1) == 1 ? 0 : k.key_length);
  if (left + need >= usable(tree))
    return split_new_key_right(tree, k, block, node, pos, parent_block, parent_pos);
  return split_new_key_left(tree, k, block, node, pos, parent_block, parent_pos);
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
  buffer_of(fresh)->checked = 1;
  if (put_node(tree, fresh, 0) != 1) return -1;
  if (right == 0) {
    if (is_leaf(node)) tree->control->last_leaf = nb;
  } else if (set_left_sibling(tree, right, nb) != 1) {
    return -1;
  }
  set_right(node, nb);
  return 1;
}

int16_t move_keys_right(Tree* tree, int32_t block, int n) {
  if (n == 0) return 1;
  unsigned char* node = get_node(tree, block, CBC_MOVE_RIGHT);
  if (node == nullptr) return -1;
  const int32_t sib_block = right_sibling(node);
  unsigned char* sib =
      sib_block == block ? nullptr : get_node(tree, sib_block, CBC_MOVE_RIGHT);
  if (sib_block == block) cb_fail(CBE_CORRUPT, CBC_MOVE_RIGHT);
  if (sib != nullptr && is_leaf(sib) != is_leaf(node)) {
    release_node(tree, sib);
    sib = nullptr;
    cb_fail(CBE_CORRUPT, CBC_MOVE_RIGHT);
  }
  if (sib == nullptr) {
    release_node(tree, node);
    return -1;
  }
  const int16_t bs = tree_block_size(tree);
  const bool leaf = is_leaf(node);
  const int esize = entry_size(node);
  const int count = key_count(node);
  const int keep = count - n;  // entries that stay in the node
  int sib_count = key_count(sib);
  const bool sib_has = leaf ? sib_count != 0 : sib_count != -1;
  const int slots = leaf ? n : n - 1;  // moved entries that stay entries

  // Make room at the front of the sibling.
  if (sib_has) {
    unsigned char* base = entry_at(sib, 0);
    std::memmove(base + n * esize, base, static_cast<size_t>(sib_count * esize));
    if (!leaf) {
      // The sibling's low path becomes its entry n-1, keyed by its smallest pair.
      int32_t lb;
      unsigned char* lleaf = nullptr;
      if (low_path_leaf(tree, low_path(sib), &lb) == 1)
        lleaf = get_node(tree, lb, CBC_LOW_KEY_RIGHT);
      if (lleaf != nullptr && key_count(lleaf) < 1) {
        release_node(tree, lleaf);
        lleaf = nullptr;
        cb_error = CBE_CORRUPT;
      }
      if (lleaf == nullptr) {
        cb_context = CBC_LOW_KEY_RIGHT;
        std::memmove(base, base + n * esize, static_cast<size_t>(sib_count * esize));
        release_node(tree, sib);
        release_node(tree, node);
        return -1;
      }
      const SearchKey low = key_of_entry(lleaf, 0, 1);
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
      store16(e, offset);
      store16(e + 2, low.key_length);
      store32(e + 4, low.item);
      store32(e + 8, low_path(sib));
      ++sib_count;
      if (release_node(tree, lleaf) != 1) {
        cb_fail(CBE_RELEASE_BLOCK, CBC_LOW_KEY_RIGHT);
        release_node(tree, sib);
        release_node(tree, node);
        return -1;
      }
    }
  }
  if (!leaf) set_low_path(sib, entry_child(node, keep));
  if (!sib_has) sib_count = 0;  // an inner sibling without a child gets exactly n-1

  // The moved stored entries' key bytes are a run at the top of the node.
  const int first_moved = leaf ? keep : keep + 1;
  if (slots > 0) {
    const int run_start = key_offset(node, first_moved);
    int run_end = bs;
    // The last moved key equal to the sibling's next entry shares its copy.
    const int next = slots;  // the sibling's first entry that was already there
    const bool share_last = sib_has && sib_count > 0 &&
                            entry_keys_equal(tree, node, count - 1, sib, next) == 1;
    if (share_last) run_end = key_offset(node, count - 1);
    const int run_len = run_end - run_start;
    const int new_base = key_start(sib) - run_len;
    std::memcpy(sib + new_base, node + run_start, static_cast<size_t>(run_len));
    set_key_start(sib, static_cast<int16_t>(new_base));
    for (int s = 0; s < slots; ++s) {
      const int from = first_moved + s;
      const unsigned char* src = entry_at(node, from);
      unsigned char* dst = entry_at(sib, s);
      std::memcpy(dst, src, static_cast<size_t>(esize));
      const int off = key_offset(node, from);
      store16(dst, static_cast<int16_t>(share_last && off >= run_end ? key_offset(sib, next)
                                                       : new_base + (off - run_start)));
    }
  }
  set_key_count(sib, static_cast<int16_t>(sib_count + slots));

  // The node keeps entries 0..keep-1; their key bytes move up to the end.
  const int start = key_start(node);
  const int kept_end = keep > 0 ? key_offset(node, keep - 1) + key_length(node, keep - 1) : start;
  const int delta = bs - kept_end;
  std::memmove(node + start + delta, node + start, static_cast<size_t>(kept_end - start));
  std::memset(node + start, 0, static_cast<size_t>(delta));
  set_key_start(node, static_cast<int16_t>(start + delta));
  for (int i = 0; i < keep; ++i)
    set_key_offset(node, i, static_cast<int16_t>(key_offset(node, i) + delta));
  std::memset(entry_at(node, keep), 0, static_cast<size_t>(n * esize));
  set_key_count(node, static_cast<int16_t>(keep));

  if (leaf) {
    for_each_handle(tree, [&](Tree* t) {
      if (sib_has && t->cursor_block == sib_block) t->cursor_pos = static_cast<int16_t>(t->cursor_pos + n);
      if (sib_has && t->mark_block == sib_block) t->mark_pos = static_cast<int16_t>(t->mark_pos + n);
      if (t->cursor_block == block && t->cursor_pos >= keep) {
        t->cursor_block = sib_block;
        t->cursor_pos = static_cast<int16_t>(t->cursor_pos - keep);
      }
      if (t->mark_block == block && t->mark_pos >= keep) {
        t->mark_block = sib_block;
        t->mark_pos = static_cast<int16_t>(t->mark_pos - keep);
      }
    });
  }
  if (put_node(tree, sib, 0) != 1) {
    put_node(tree, node, 1);
    cb_fail(CBE_PUT_BLOCK, CBC_MOVE_RIGHT);
    return -1;
  }
  if (put_node(tree, node, 0) != 1) {
    cb_fail(CBE_PUT_BLOCK, CBC_MOVE_RIGHT);
    return -1;
  }
  return 1;
}

void remove_entry(const Tree* tree, unsigned char* node, int i) {
  if (!is_leaf(node) && i == -1) {
    if (key_count(node) == 0) {
      set_key_count(node, -1);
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
  if (shared || length == 0) return;
  const int start = key_start(node);
  std::memmove(node + start + length, node + start, static_cast<size_t>(offset - start));
  std::memset(node + start, 0, static_cast<size_t>(length));
  set_key_start(node, static_cast<int16_t>(start + length));
  for (int j = 0; j < i; ++j)
    set_key_offset(node, j, static_cast<int16_t>(key_offset(node, j) + length));
}

void drop_entry(Tree* tree, int32_t block, unsigned char* node, int i) {
  remove_entry(tree, node, i);
  const int count = key_count(node);
  const int32_t right = right_sibling(node);
  auto follow = [&](int16_t& state, int32_t& b, int16_t& p) {
    if (b != block) return;
    if (p == i && i == count) {
      if (right != 0) {
        b = right;
        p = 0;
      } else {
        state = -3;
        b = -1;
        p = -1;
      }
    } else if (p > i) {
      --p;
    }
  };
  for_each_handle(tree, [&](Tree* t) {
    follow(t->cursor_state, t->cursor_block, t->cursor_pos);
    follow(t->mark_state, t->mark_block, t->mark_pos);
  });
}
