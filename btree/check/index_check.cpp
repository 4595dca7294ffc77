// The index checker. Everything it knows about the file comes from the bytes
// themselves: each field is bounds-checked before it is used, every walk
// (tree, leaf chain, free chain) remembers the blocks it has seen so that a
// cycle ends it, and the tree is walked with an explicit stack so that no
// shape of file can exhaust the machine stack.
#include "btree/check/index_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace {

constexpr int CONTROL_BYTES = 26;
constexpr int HEADER_BYTES = 16;
constexpr int LEAF_ENTRY_BYTES = 8;
constexpr int INNER_ENTRY_BYTES = 12;
constexpr int32_t LEAF_LOW_PATH = -1;

// Builds the value from single bytes, low byte first, so the result depends on neither host byte
// order nor alignment. The caller must have made sure that at + 1 is inside b.
int16_t get16(const std::vector<unsigned char>& b, int at) {
  return static_cast<int16_t>(static_cast<uint16_t>(b[at] | (b[at + 1] << 8)));
}

int32_t get32(const std::vector<unsigned char>& b, int at) {
  // Each byte is widened to unsigned before the shift; a byte of 0x80 or more shifted left by 24
  // as a plain int would run into the sign bit.
  uint32_t v = static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
               (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
  return static_cast<int32_t>(v);
}

// The index file opened for reading, or an image of one in memory, and its
// length.
struct IdxFile {
  std::ifstream in;
  // When set, read_at copies from this string and the stream stays unopened. It is borrowed, so
  // the string must outlive this object.
  const std::string* image = nullptr;
  int64_t size = 0;
  // Stays 0 until load_control has accepted the size; read_block gives meaningful results only
  // after that.
  int16_t block_size = 0;
};

// Opens the file and reads its length; on failure says why in *error.
bool open_idx(const std::string& path, IdxFile* f, std::string* error) {
  // The error_code form reports a missing path through ec instead of throwing.
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (ec) {
    *error = "cannot open " + path + ": " + ec.message();
    return false;
  }
  // On some systems a directory can be opened and fails only when read, so the file type is tested
  // first.
  if (!std::filesystem::is_regular_file(st)) {
    *error = "cannot read " + path + ": not a regular file";
    return false;
  }
  f->in.open(path, std::ios::binary);
  if (!f->in) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  f->in.seekg(0, std::ios::end);
  std::streamoff end = f->in.tellg();
  // tellg returns -1 when the seek or the stream has failed.
  if (end < 0) {
    *error = "cannot read " + path;
    return false;
  }
  f->size = end;
  return true;
}

// Reads n bytes at offset into out; false when they are not all in the file.
bool read_at(IdxFile* f, int64_t offset, int n, std::vector<unsigned char>* out) {
  // The sum is done in 64 bits. With a size of 1000, a read of 512 bytes at 512 would end at 1024
  // and is refused, so a partial last block is never delivered.
  if (offset < 0 || n < 0 || offset + n > f->size) return false;
  out->assign(static_cast<size_t>(n), 0);
  if (f->image != nullptr) {
    std::memcpy(out->data(), f->image->data() + offset, static_cast<size_t>(n));
    return true;
  }
  // A stream that has failed once refuses further reads until its state is cleared, so one bad
  // read would otherwise spoil the ones after it.
  f->in.clear();
  f->in.seekg(offset);
  f->in.read(reinterpret_cast<char*>(out->data()), n);
  // Catches a file that has become shorter since its length was taken.
  return f->in.gcount() == n;
}

// Block n starts at n * block_size, which puts the control record in block 0. The product is
// widened first: block 100000 at 32767 bytes a block lies beyond the 32-bit range.
bool read_block(IdxFile* f, int32_t n, std::vector<unsigned char>* out) {
  return read_at(f, static_cast<int64_t>(n) * f->block_size, f->block_size, out);
}

// All fields but computed_parity are copied from the file as they stand and may hold anything;
// range checks come later, in check_control and the walks.
struct Control {
  int16_t block_size, depth, parity;
  int32_t root_block, last_block, first_leaf, last_leaf, free_head;
  uint16_t computed_parity;
};

Control decode_control(const std::vector<unsigned char>& b) {
  Control c{};
  c.block_size = get16(b, 0);
  c.root_block = get32(b, 2);
  c.last_block = get32(b, 6);
  c.first_leaf = get32(b, 10);
  c.last_leaf = get32(b, 14);
  c.free_head = get32(b, 18);
  c.depth = get16(b, 22);
  c.parity = get16(b, 24);
  uint16_t p = 0;
  // XORs the twelve 16-bit words at offsets 0 to 22, which is everything before the stored parity
  // at 24. A record with block size 512 and zeros elsewhere gives 0x0200.
  for (int at = 0; at < 24; at += 2) p ^= static_cast<uint16_t>(get16(b, at));
  c.computed_parity = p;
  return c;
}

// key_offset counts from the start of the block, not from key_start. In a leaf's entries child is
// set to 0.
struct Entry {
  int16_t key_offset, key_length;
  int32_t item, child;
};

// One block decoded as a node. `keys_readable` holds when every entry's key
// bytes lie inside the block past the entry slots, so keys may be compared.
struct Node {
  int32_t block = 0;
  int32_t low_path = 0, left_sibling = 0, right_sibling = 0;
  // An inner node with key_count n has n + 1 children: low_path and one for each entry. A
  // key_count of -1 means that not even low_path is a child.
  int16_t key_count = 0, key_start = 0;
  bool leaf = false;
  bool keys_readable = true;
  // When false, check_node_contents skips the packing check and summarise_fill counts no key bytes
  // for the node.
  bool key_start_ok = true;
  std::vector<Entry> entries;
  std::vector<unsigned char> bytes;

  // Call only while keys_readable holds. The address is worked out from bytes on each call, so a
  // Node can be moved into the map without leaving a stale pointer.
  const unsigned char* key(size_t i) const { return bytes.data() + entries[i].key_offset; }
};

std::string block_name(int32_t b) { return "block " + std::to_string(b); }

// Decodes the node header and the entries that can be trusted, adding a line
// to *problems for every field out of bounds. A freed block (low_path 0) is
// decoded only as far as its header.
Node decode_node(int32_t block, std::vector<unsigned char> bytes, int16_t block_size,
                 std::vector<std::string>* problems) {
  Node n;
  n.block = block;
  n.bytes = std::move(bytes);
  const std::string at = block_name(block) + ": ";
  if (block_size < HEADER_BYTES) {
    n.keys_readable = n.key_start_ok = false;
    return n;
  }
  n.low_path = get32(n.bytes, 0);
  n.left_sibling = get32(n.bytes, 4);
  n.right_sibling = get32(n.bytes, 8);
  n.key_count = get16(n.bytes, 12);
  n.key_start = get16(n.bytes, 14);
  n.leaf = n.low_path == LEAF_LOW_PATH;
  if (n.low_path == 0) return n;

  const int entry_size = n.leaf ? LEAF_ENTRY_BYTES : INNER_ENTRY_BYTES;
  const int max_entries = (block_size - HEADER_BYTES) / entry_size;
  int count = n.key_count;
  if (count == -1 && !n.leaf) {
    problems->push_back(at + "inner node holds no child (key_count -1)");
    count = 0;
  } else if (count < 0 || count > max_entries) {
    problems->push_back(at + "key_count " + std::to_string(count) + " outside 0.." +
                        std::to_string(max_entries) + " for this block size");
    count = 0;
    n.keys_readable = false;
  }
  const int slots_end = HEADER_BYTES + count * entry_size;
  if (n.key_start < slots_end || n.key_start > block_size) {
    problems->push_back(at + "key_start " + std::to_string(n.key_start) + " outside " +
                        std::to_string(slots_end) + ".." + std::to_string(block_size));
    n.key_start_ok = false;
  }
  const int key_low = n.key_start_ok ? n.key_start : slots_end;
  for (int i = 0; i < count; ++i) {
    const int e = HEADER_BYTES + i * entry_size;
    Entry en{get16(n.bytes, e), get16(n.bytes, e + 2), get32(n.bytes, e + 4),
             n.leaf ? 0 : get32(n.bytes, e + 8)};
    if (en.key_length < 0 || en.key_offset < key_low ||
        en.key_offset + en.key_length > block_size) {
      problems->push_back(at + "entry " + std::to_string(i) + ": key bytes at offset " +
                          std::to_string(en.key_offset) + ", length " +
                          std::to_string(en.key_length) + " lie outside " +
                          std::to_string(key_low) + ".." + std::to_string(block_size));
      n.keys_readable = false;
    }
    n.entries.push_back(en);
  }
  return n;
}

// The checker's working state for one file.
struct Checker {
  IdxFile file;
  Control control{};
  CompareFn compare = nullptr;
  int32_t blocks_in_file = 0;  // whole blocks actually present
  std::map<int32_t, Node> nodes;       // tree nodes reached from the root
  // Holds more than nodes does: a block is entered before it is read, so one that turns out
  // unreadable or freed still counts as reached and is not reported again by check_orphans.
  std::set<int32_t> in_tree;           // every block reached from the root
  std::set<int32_t> on_free_chain;
  std::vector<std::vector<int32_t>> levels;  // tree order on each level, root level first
  std::vector<int32_t> leaves;               // leaves in tree order
  // Borrowed from the caller and set before load_control runs, since violation() writes through
  // it.
  IndexCheck* result = nullptr;

  void violation(std::string text) { result->violations.push_back(std::move(text)); }

  // Both nodes must have keys_readable set. The result is reduced to its sign, so a caller's
  // compare function that returns other magnitudes still works here.
  int compare_keys(const Node& a, size_t i, const Node& b, size_t j) const {
    int r = compare(a.key(i), a.entries[i].key_length, b.key(j), b.entries[j].key_length);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }

  // Ties on the key are broken by item. The items are compared rather than subtracted, as the
  // difference of -2000000000 and 2000000000 does not fit in 32 bits.
  int compare_pairs(const Node& a, size_t i, const Node& b, size_t j) const {
    int r = compare_keys(a, i, b, j);
    if (r != 0) return r;
    int32_t x = a.entries[i].item, y = b.entries[j].item;
    return x < y ? -1 : (x > y ? 1 : 0);
  }

  // Block 0 holds the control record and can never be a node. This tests only against last_block;
  // whether the block is really in the file is found out by read_block.
  bool valid_block_number(int32_t b) const { return b >= 1 && b <= control.last_block; }
};

void check_control(Checker* c) {
  const Control& k = c->control;
  // The stored parity is signed, so it is cast first; otherwise a value such as 0x8000 would be
  // sign-extended and never match.
  if (static_cast<uint16_t>(k.parity) != k.computed_parity) {
    char text[96];
    std::snprintf(text, sizeof text, "control record: parity 0x%04X, expected 0x%04X",
                  static_cast<unsigned>(static_cast<uint16_t>(k.parity)),
                  static_cast<unsigned>(k.computed_parity));
    c->violation(text);
  }
  // Zero is inside the range because these fields use it for "none"; the test on root_block below
  // decides where it is allowed.
  const std::string range = " outside 0.." + std::to_string(k.last_block);
  const std::pair<const char*, int32_t> fields[] = {{"root_block", k.root_block},
                                                    {"first_leaf", k.first_leaf},
                                                    {"last_leaf", k.last_leaf},
                                                    {"free_head", k.free_head}};
  for (const auto& [name, value] : fields) {
    if (value < 0 || value > k.last_block)
      c->violation(std::string("control record: ") + name + " " + std::to_string(value) + range);
  }
  if (k.depth < 0) c->violation("control record: depth " + std::to_string(k.depth) + " below 0");
  // The four fields must agree: all 0 for an empty tree, all set otherwise. A tree of a single
  // leaf has depth 1, so root_block 3 with depth 0 is reported.
  if (k.root_block == 0) {
    if (k.depth != 0 || k.first_leaf != 0 || k.last_leaf != 0)
      c->violation("control record: empty tree (root_block 0) but depth " +
                   std::to_string(k.depth) + ", first_leaf " + std::to_string(k.first_leaf) +
                   ", last_leaf " + std::to_string(k.last_leaf));
  } else if (k.depth < 1 || k.first_leaf == 0 || k.last_leaf == 0) {
    c->violation("control record: root_block " + std::to_string(k.root_block) + " but depth " +
                 std::to_string(k.depth) + ", first_leaf " + std::to_string(k.first_leaf) +
                 ", last_leaf " + std::to_string(k.last_leaf));
  }
}

// The checks that need only the node itself: pair order and key packing.
void check_node_contents(Checker* c, const Node& n) {
  // Comparing such keys could read outside the block; decode_node has already reported the reason.
  if (!n.keys_readable) return;
  const std::string at = block_name(n.block) + ": ";
  for (size_t i = 1; i < n.entries.size(); ++i) {
    // Comparing neighbours is enough for a sorted node. A key may repeat with different items, but
    // the same pair twice is a violation of its own.
    int r = c->compare_pairs(n, i - 1, n, i);
    if (r == 0)
      c->violation(at + "entries " + std::to_string(i - 1) + " and " + std::to_string(i) +
                   " hold the same pair");
    else if (r > 0)
      c->violation(at + "entries " + std::to_string(i - 1) + " and " + std::to_string(i) +
                   " out of order");
  }
  if (!n.key_start_ok) return;
  // pos is where the next key of its own must begin: keys are packed in
  // entry order, and an entry whose key equals its left neighbour's shares
  // that neighbour's bytes instead of adding its own.
  int pos = n.key_start;
  // Example with block size 512 and key_start 506: "abc" at 506 moves pos to 509, a second "abc"
  // also at 506 leaves it there, and "xyz" at 509 brings it to 512, the block end.
  for (size_t i = 0; i < n.entries.size(); ++i) {
    const Entry& e = n.entries[i];
    // Equality is what the compare function says, not byte identity: under default_compare "Abc"
    // and "abc" are equal and are expected to share bytes.
    const bool equal_left = i > 0 && c->compare_keys(n, i - 1, n, i) == 0;
    if (equal_left && e.key_offset == n.entries[i - 1].key_offset) {
      // A compare function may call keys of different lengths equal; the longer one then sets
      // where the next key begins.
      pos = std::max(pos, e.key_offset + e.key_length);
      continue;
    }
    if (equal_left)
      c->violation(at + "entries " + std::to_string(i - 1) + " and " + std::to_string(i) +
                   " have equal keys but separate key bytes");
    if (e.key_offset != pos)
      c->violation(at + "entry " + std::to_string(i) + ": key bytes at offset " +
                   std::to_string(e.key_offset) + ", expected " + std::to_string(pos));
    // pos moves on from the expected place, not from the entry's own offset, so a gap is carried
    // into the checks that follow.
    pos += e.key_length;
  }
  // The key area must reach exactly to the block end; for a node without entries this means
  // key_start equals the block size.
  if (pos != c->control.block_size)
    c->violation(at + "key bytes from key_start " + std::to_string(n.key_start) +
                 " run to offset " + std::to_string(pos) + ", not to the block end " +
                 std::to_string(c->control.block_size));
}

// Walks the tree from the root in tree order, decoding each node once.
void walk_tree(Checker* c) {
  const Control& k = c->control;
  // An empty tree has nothing to walk, and a root out of range has been reported by check_control.
  if (k.root_block == 0 || !c->valid_block_number(k.root_block)) return;
  struct Visit {
    int32_t block;
    int level;       // 1 at the root
    int32_t parent;  // 0 for the root
  };
  std::vector<Visit> stack{{k.root_block, 1, 0}};
  while (!stack.empty()) {
    Visit v = stack.back();
    stack.pop_back();
    const std::string from = v.parent == 0 ? "control record" : block_name(v.parent);
    if (!c->valid_block_number(v.block)) {
      c->violation(from + ": child " + std::to_string(v.block) + " outside 1.." +
                   std::to_string(k.last_block));
      continue;
    }
    // A block is marked as it is popped and expanded at most once, so a cycle or a shared child
    // ends here and the walk handles no more than last_block blocks.
    if (!c->in_tree.insert(v.block).second) {
      c->violation(block_name(v.block) + ": reached a second time from the tree (from " + from +
                   ")");
      continue;
    }
    std::vector<unsigned char> bytes;
    if (!read_block(&c->file, v.block, &bytes)) {
      c->violation(block_name(v.block) + ": lies beyond the end of the file");
      continue;
    }
    // Bounds problems go straight into the result. The walk carries on with whatever entries could
    // be decoded.
    Node n = decode_node(v.block, std::move(bytes), k.block_size, &c->result->violations);
    if (n.low_path == 0) {
      c->violation(block_name(v.block) + ": freed block (low_path 0) reached from the tree");
      continue;
    }
    // A parent is listed before its children are pushed, so levels grows by one at a time. Blocks
    // come off the stack in tree order, which makes each push_back extend its level from left to
    // right.
    if (c->levels.size() < static_cast<size_t>(v.level)) c->levels.resize(v.level);
    c->levels[v.level - 1].push_back(v.block);
    if (n.leaf) {
      c->leaves.push_back(v.block);
      c->result->pairs += static_cast<int64_t>(n.entries.size());
      // All leaves must lie at the same level; with depth 3, a leaf that is a direct child of the
      // root is at level 2 and is reported.
      if (v.level != k.depth)
        c->violation(block_name(v.block) + ": leaf at level " + std::to_string(v.level) +
                     ", depth is " + std::to_string(k.depth));
      if (n.key_count == 0 && v.parent != 0)
        c->violation(block_name(v.block) + ": leaf below the root holds no pairs");
    } else {
      // Children go on the stack right to left so they come off in tree order.
      for (size_t i = n.entries.size(); i-- > 0;)
        stack.push_back({n.entries[i].child, v.level + 1, v.block});
      // low_path covers the pairs before entry 0, so it goes on last and comes off first: with
      // low_path 4 and children 7 and 9, the visits run 4, 7, 9.
      if (n.key_count != -1) stack.push_back({n.low_path, v.level + 1, v.block});
    }
    // Must come before the emplace, which moves the node away.
    check_node_contents(c, n);
    c->nodes.emplace(v.block, std::move(n));
  }
}

// Each level must be a doubly linked list in tree order, 0 at both ends.
void check_siblings(Checker* c) {
  // The expected links come from the order the walk found: in a level of blocks 2, 5, 9, block 5
  // must have 2 on its left and 9 on its right. Levels list only blocks stored in nodes, so at()
  // finds them all.
  for (const auto& level : c->levels) {
    for (size_t i = 0; i < level.size(); ++i) {
      const Node& n = c->nodes.at(level[i]);
      int32_t left = i > 0 ? level[i - 1] : 0;
      int32_t right = i + 1 < level.size() ? level[i + 1] : 0;
      if (n.left_sibling != left)
        c->violation(block_name(n.block) + ": left_sibling " + std::to_string(n.left_sibling) +
                     ", expected " + std::to_string(left));
      if (n.right_sibling != right)
        c->violation(block_name(n.block) + ": right_sibling " + std::to_string(n.right_sibling) +
                     ", expected " + std::to_string(right));
    }
  }
  // Without leaves there is nothing to compare first_leaf and last_leaf with; the rules for an
  // empty tree are in check_control.
  if (c->leaves.empty()) return;
  const Control& k = c->control;
  if (k.first_leaf != c->leaves.front())
    c->violation("control record: first_leaf " + std::to_string(k.first_leaf) + ", expected " +
                 std::to_string(c->leaves.front()));
  if (k.last_leaf != c->leaves.back())
    c->violation("control record: last_leaf " + std::to_string(k.last_leaf) + ", expected " +
                 std::to_string(c->leaves.back()));
}

// The pairs of consecutive leaves must ascend across each boundary.
void check_leaf_order(Checker* c) {
  const Node* prev = nullptr;
  for (int32_t b : c->leaves) {
    const Node& n = c->nodes.at(b);
    // Such a leaf is passed over without moving prev, so the leaves on either side of it are still
    // compared with each other.
    if (!n.keys_readable || n.entries.empty()) continue;
    // Order inside a leaf is covered by check_node_contents, so only last against first is tested.
    // Equality counts too: the same pair must not end one leaf and begin the next.
    if (prev != nullptr && c->compare_pairs(*prev, prev->entries.size() - 1, n, 0) >= 0)
      c->violation("leaf chain: last pair of " + block_name(prev->block) +
                   " does not sort before first pair of " + block_name(n.block));
    prev = &n;
  }
}

// The leftmost leaf under a block, following low paths through the nodes
// reached from the root; null when the way leaves them or loops.
const Node* leftmost_leaf(const Checker& c, int32_t b) {
  // A path that repeats no block takes at most nodes.size() steps, so running past that means a
  // loop. Loops are possible here because walk_tree reports a repeated block but leaves the link
  // in the node.
  for (size_t steps = 0; steps <= c.nodes.size(); ++steps) {
    auto it = c.nodes.find(b);
    if (it == c.nodes.end()) return nullptr;
    if (it->second.leaf) return &it->second;
    if (it->second.key_count == -1) return nullptr;
    b = it->second.low_path;
  }
  return nullptr;
}

// Each inner entry must carry the smallest pair stored under its child.
void check_inner_entries(Checker* c) {
  for (const auto& [block, n] : c->nodes) {
    if (n.leaf || !n.keys_readable) continue;
    for (size_t i = 0; i < n.entries.size(); ++i) {
      // For an entry whose child is inner node 7 with low_path 12, a leaf, the entry must equal
      // the first pair of block 12.
      const Node* leaf = leftmost_leaf(*c, n.entries[i].child);
      if (leaf == nullptr || !leaf->keys_readable || leaf->entries.empty()) continue;
      // Key and item must both match, since pairs with the same key may be spread over several
      // leaves.
      if (c->compare_pairs(n, i, *leaf, 0) != 0)
        c->violation(block_name(block) + ": entry " + std::to_string(i) +
                     " is not the smallest pair under its child " +
                     std::to_string(n.entries[i].child) + " (first pair of " +
                     block_name(leaf->block) + ")");
    }
  }
}

// Follows the chain from free_head until a 0 link. Needs walk_tree to have filled in_tree, and
// fills on_free_chain for check_orphans.
void walk_free_chain(Checker* c) {
  int32_t b = c->control.free_head;
  std::string from = "control record";
  while (b != 0) {
    if (!c->valid_block_number(b)) {
      c->violation(from + ": next free block " + std::to_string(b) + " outside 1.." +
                   std::to_string(c->control.last_block));
      return;
    }
    // Each block may appear once, which also limits the walk on a looping chain.
    if (!c->on_free_chain.insert(b).second) {
      c->violation("free chain: comes back to " + block_name(b) + " (a cycle)");
      return;
    }
    ++c->result->free_blocks;
    if (c->in_tree.count(b) != 0)
      c->violation(block_name(b) + ": both in the tree and on the free chain");
    std::vector<unsigned char> bytes;
    if (!read_block(&c->file, b, &bytes)) {
      c->violation(block_name(b) + ": on the free chain, lies beyond the end of the file");
      return;
    }
    int32_t low_path = get32(bytes, 0);
    // Reported, but the chain is still followed, so later blocks are counted and not taken for
    // orphans.
    if (low_path != 0)
      c->violation(block_name(b) + ": on the free chain but not freed (low_path " +
                   std::to_string(low_path) + ")");
    from = block_name(b);
    // A free block keeps its link to the next one at offset 4, where a tree node has its left
    // sibling.
    b = get32(bytes, 4);
  }
}

// Blocks present in the file that neither walk reached, as ranges.
void check_orphans(Checker* c) {
  std::set<int32_t> reached = c->in_tree;
  reached.insert(c->on_free_chain.begin(), c->on_free_chain.end());
  // Blocks that last_block promises but the file does not hold are left out: with last_block 12
  // and 10 whole blocks present, the search stops at 9.
  const int32_t last = std::min(c->control.last_block, c->blocks_in_file - 1);
  auto report = [c](int32_t from, int32_t to) {
    if (from > to) return;
    if (from == to)
      c->violation(block_name(from) + ": neither in the tree nor on the free chain");
    else
      c->violation("blocks " + std::to_string(from) + ".." + std::to_string(to) +
                   ": neither in the tree nor on the free chain");
  };
  // The set is sorted, so orphans are the gaps between its members. With 1, 2 and 5 reached and
  // last 6, the calls report 3..4 and then block 6.
  int32_t next = 1;
  for (int32_t b : reached) {
    if (b > last) break;
    report(next, b - 1);
    next = b + 1;
  }
  report(next, last);
}

void summarise_fill(Checker* c) {
  int64_t used = 0;
  for (const auto& [block, n] : c->nodes) {
    int entry_size = n.leaf ? LEAF_ENTRY_BYTES : INNER_ENTRY_BYTES;
    int key_bytes = n.key_start_ok ? c->control.block_size - n.key_start : 0;
    used += HEADER_BYTES + static_cast<int64_t>(n.entries.size()) * entry_size + key_bytes;
  }
  if (!c->nodes.empty())
    c->result->fill = static_cast<double>(used) /
                      (static_cast<double>(c->nodes.size()) * c->control.block_size);
}

// Opens the file (or takes the image, when there is one) and reads its
// control record; false, with the reason as a violation, when the file
// cannot hold one.
bool load_control(const std::string& path, const std::string* image, Checker* c) {
  std::string error;
  if (image != nullptr) {
    c->file.image = image;
    c->file.size = static_cast<int64_t>(image->size());
  } else if (!open_idx(path, &c->file, &error)) {
    c->violation(error);
    return false;
  }
  std::vector<unsigned char> head;
  if (!read_at(&c->file, 0, 2, &head)) {
    c->violation("file is " + std::to_string(c->file.size) +
                 " bytes long, too short to hold its block size");
    return false;
  }
  const int16_t block_size = get16(head, 0);
  c->result->block_size = block_size;
  if (block_size < CONTROL_BYTES) {
    c->violation("block size " + std::to_string(block_size) + " cannot hold a control record");
    return false;
  }
  if (block_size < MIN_BLOCK_SIZE)
    c->violation("block size " + std::to_string(block_size) + " below the minimum " +
                 std::to_string(MIN_BLOCK_SIZE));
  if (!read_at(&c->file, 0, CONTROL_BYTES, &head)) {
    c->violation("file is " + std::to_string(c->file.size) +
                 " bytes long, too short to hold a control record");
    return false;
  }
  c->control = decode_control(head);
  c->file.block_size = block_size;
  c->blocks_in_file = static_cast<int32_t>(
      std::min<int64_t>(c->file.size / block_size, INT32_MAX));
  return true;
}

}  // namespace

namespace {

// Shared by the file and image entry points; a null image means host_path is read. ok starts
// false, so an early return reports failure.
IndexCheck check_loaded(const std::string& host_path, const std::string* image, CompareFn compare) {
  IndexCheck result{false, 0, 0, 0, 0, 0, 0.0, {}};
  Checker c;
  c.result = &result;
  // The function must be the one the index was built with, or a sound index would be reported as
  // out of order.
  c.compare = compare != nullptr ? compare : default_compare;
  if (!load_control(host_path, image, &c)) return result;

  const Control& k = c.control;
  result.depth = k.depth;
  // No block number could be valid with a negative last_block, so the remaining checks are not
  // run.
  if (k.last_block < 0) {
    c.violation("control record: last_block " + std::to_string(k.last_block) + " below 0");
    return result;
  }
  // Blocks are numbered from 0, hence the + 1, which would overflow at INT32_MAX.
  result.blocks = k.last_block == INT32_MAX ? INT32_MAX : k.last_block + 1;
  // With last_block 9 and 512-byte blocks this is 10 * 512 = 5120. A different length is reported
  // but does not stop the checks.
  const int64_t expected = (static_cast<int64_t>(k.last_block) + 1) * k.block_size;
  if (c.file.size != expected)
    c.violation("file is " + std::to_string(c.file.size) + " bytes long, expected " +
                std::to_string(expected) + " for " + std::to_string(expected / k.block_size) +
                " blocks of " + std::to_string(k.block_size) + " bytes");
  // The order matters: walk_tree gathers the nodes, levels and leaves the next three checks use,
  // walk_free_chain looks blocks up in in_tree, and check_orphans needs both walks finished.
  check_control(&c);
  walk_tree(&c);
  check_siblings(&c);
  check_leaf_order(&c);
  check_inner_entries(&c);
  walk_free_chain(&c);
  check_orphans(&c);
  summarise_fill(&c);
  result.ok = result.violations.empty();
  return result;
}

// Collects pairs by following right_sibling from first_leaf, without visiting inner nodes or
// comparing keys. It stops at the first problem, and out then keeps the pairs of the leaves
// already read.
bool list_loaded(const std::string& host_path, const std::string* image,
                 std::vector<std::pair<std::string, int32_t>>* out, std::string* error) {
  out->clear();
  // load_control reports through a result, so this one exists only to receive its message.
  IndexCheck scratch{false, 0, 0, 0, 0, 0, 0.0, {}};
  Checker c;
  c.result = &scratch;
  // Each failing path in load_control adds a violation first, so front() has something to return.
  if (!load_control(host_path, image, &c)) {
    *error = scratch.violations.front();
    return false;
  }
  const Control& k = c.control;
  // first_leaf comes from this record, so a parity mismatch ends the listing, whereas check_index
  // reports it and goes on.
  if (static_cast<uint16_t>(k.parity) != k.computed_parity) {
    *error = "control record parity error";
    return false;
  }
  std::set<int32_t> seen;
  for (int32_t b = k.first_leaf; b != 0;) {
    if (b < 1 || b > k.last_block) {
      *error = "leaf chain: block " + std::to_string(b) + " outside 1.." +
               std::to_string(k.last_block);
      return false;
    }
    // Without this, a right_sibling pointing back would keep the loop, and the growing list, going
    // for ever.
    if (!seen.insert(b).second) {
      *error = "leaf chain: comes back to " + block_name(b) + " (a cycle)";
      return false;
    }
    std::vector<unsigned char> bytes;
    if (!read_block(&c.file, b, &bytes)) {
      *error = block_name(b) + ": lies beyond the end of the file";
      return false;
    }
    std::vector<std::string> problems;
    Node n = decode_node(b, std::move(bytes), k.block_size, &problems);
    if (!n.leaf) {
      *error = block_name(b) + ": on the leaf chain but not a leaf";
      return false;
    }
    // Stricter than the checker: any field out of bounds rejects the whole leaf, so the key reads
    // below stay inside the block.
    if (!problems.empty() || !n.keys_readable) {
      *error = problems.empty() ? block_name(b) + ": unreadable leaf" : problems.front();
      return false;
    }
    // The length is passed explicitly, so keys may contain zero bytes, and the strings are copies
    // that outlive the node.
    for (size_t i = 0; i < n.entries.size(); ++i)
      out->emplace_back(std::string(reinterpret_cast<const char*>(n.key(i)),
                                    static_cast<size_t>(n.entries[i].key_length)),
                        n.entries[i].item);
    b = n.right_sibling;
  }
  return true;
}

}  // namespace

IndexCheck check_index(const std::string& host_path, CompareFn compare) {
  return check_loaded(host_path, nullptr, compare);
}

// The image is only borrowed for the call; the empty path is not used when an image is given.
IndexCheck check_index_image(const std::string& image, CompareFn compare) {
  return check_loaded("", &image, compare);
}

bool list_index_pairs(const std::string& host_path,
                      std::vector<std::pair<std::string, int32_t>>* out, std::string* error) {
  return list_loaded(host_path, nullptr, out, error);
}

bool list_image_pairs(const std::string& image, std::vector<std::pair<std::string, int32_t>>* out,
                      std::string* error) {
  return list_loaded("", &image, out, error);
}
