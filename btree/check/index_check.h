// The index checker: an independent, read-only examination of an .idx file.
//
// It reads the file with plain standard-library I/O, never through the
// engine, and decodes every block byte by byte with every field
// bounds-checked (with field readers of its own, on purpose: not the
// engine's nor common/little_endian.h, so that a fault there cannot hide
// from the check), so a damaged or hostile file cannot make it read outside a
// block, loop, or crash. It checks that:
//   - the control record's parity matches and its block size is at least 38;
//   - the file is exactly (last_block + 1) x block_size bytes long;
//   - the control record's block numbers lie in 0..last_block and agree with
//     an empty tree (root 0, depth 0, no leaves) or a non-empty one;
//   - every node's key_count and key_start lie within the block, and every
//     entry's key bytes lie between key_start and the end of the block;
//   - the entries of each node are in strictly ascending pair order, and the
//     pairs of the whole leaf level ascend from first_leaf to last_leaf;
//   - the key bytes lie in entry order, back to back from key_start to the end
//     of the block, equal neighbours sharing one copy and no others;
//   - every level is a doubly linked list in tree order (0 at both ends), the
//     leaf level running from first_leaf to last_leaf;
//   - all leaves lie at level `depth`; only the root leaf may be empty; no
//     inner node is left with key_count -1;
//   - each inner entry's pair equals the smallest pair stored under its child;
//   - the free chain from free_head runs through freed blocks (low_path 0)
//     within the file and ends without a cycle;
//   - every block 1..last_block is reached exactly once, from the tree or on
//     the free chain.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "btree/btree.h"

struct IndexCheck {
  bool ok;                  // no violation found
  int32_t blocks;           // blocks in the file by its control record, block 0 included
  int16_t block_size;       // from the control record; 0 when the file is too short to say
  int16_t depth;            // from the control record
  int64_t pairs;            // key/item pairs in the leaves reached from the root
  int64_t free_blocks;      // blocks on the free chain
  double fill;              // used bytes / (nodes x block_size) over the tree's nodes; 0 if empty
  std::vector<std::string> violations;  // one line each, no line end
};

// Checks the index at host_path under the given key order (null: the
// engine's default_compare, the catalogue's order). A file that cannot be
// opened or read gives ok false and a violation naming the cause.
IndexCheck check_index(const std::string& host_path, CompareFn compare = nullptr);

// The same checks of an index held in memory (the whole file's bytes).
IndexCheck check_index_image(const std::string& image, CompareFn compare = nullptr);

// Lists the pairs of the leaf chain from first_leaf in chain order. Fails,
// with the reason in *error, when the file cannot be read, its control
// record's parity is wrong, or the chain leaves the file, meets a block that
// is not a well-formed leaf, or comes back on itself. It does not check the
// tree's order or shape: check_index does.
bool list_index_pairs(const std::string& host_path,
                      std::vector<std::pair<std::string, int32_t>>* out, std::string* error);
bool list_image_pairs(const std::string& image, std::vector<std::pair<std::string, int32_t>>* out,
                      std::string* error);
