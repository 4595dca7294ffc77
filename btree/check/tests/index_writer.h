// A small writer of index files for the checker's tests: it lays out the
// control record and each node byte by byte, with no help from the engine
// (and with its own byte writers, on purpose, so that a fault in the shared
// ones cannot hide in both sides of a test), so a test can build a sound
// tree and then damage exactly one field.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/ascii_case.h"

struct TestPair {
  std::string key;
  int32_t item;
  int32_t child = 0;  // inner entries only
};

struct TestIndex {
  int block_size = 64;
  int32_t root_block = 0, first_leaf = 0, last_leaf = 0, free_head = 0;
  int16_t depth = 0;
  // Block 0 is the control record; its bytes are made by write().
  std::vector<std::vector<unsigned char>> blocks;

  explicit TestIndex(int size = 64)
      : block_size(size), blocks{std::vector<unsigned char>(size, 0)} {}

  static void put16(std::vector<unsigned char>& b, int at, int v) {
    b[at] = static_cast<unsigned char>(v & 0xFF);
    b[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
  }
  static void put32(std::vector<unsigned char>& b, int at, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>((u >> (8 * i)) & 0xFF);
  }

  // The bytes of a node. Entries are written in the order given; with share
  // set, a key equal to its left neighbour's points at that neighbour's
  // bytes, as the engine stores it; key bytes are packed at the block's end.
  std::vector<unsigned char> node_bytes(int32_t low_path, int32_t left, int32_t right,
                                        const std::vector<TestPair>& entries,
                                        bool share = true) const {
    std::vector<unsigned char> b(block_size, 0);
    const bool leaf = low_path == -1;
    const int entry_size = leaf ? 8 : 12;
    int key_bytes = 0;
    for (size_t i = 0; i < entries.size(); ++i)
      if (!(share && i > 0 && ascii_iequal(entries[i - 1].key, entries[i].key)))
        key_bytes += static_cast<int>(entries[i].key.size());
    const int key_start = block_size - key_bytes;
    put32(b, 0, low_path);
    put32(b, 4, left);
    put32(b, 8, right);
    put16(b, 12, static_cast<int>(entries.size()));
    put16(b, 14, key_start);
    int pos = key_start, prev_offset = key_start;
    for (size_t i = 0; i < entries.size(); ++i) {
      const TestPair& e = entries[i];
      int offset = pos;
      if (share && i > 0 && ascii_iequal(entries[i - 1].key, e.key)) {
        offset = prev_offset;
      } else {
        for (size_t k = 0; k < e.key.size(); ++k)
          b[pos + k] = static_cast<unsigned char>(e.key[k]);
        pos += static_cast<int>(e.key.size());
      }
      const int at = 16 + static_cast<int>(i) * entry_size;
      put16(b, at, offset);
      put16(b, at + 2, static_cast<int>(e.key.size()));
      put32(b, at + 4, e.item);
      if (!leaf) put32(b, at + 8, e.child);
      prev_offset = offset;
    }
    return b;
  }

  // Appends a node and returns its block number.
  int32_t add_node(int32_t low_path, int32_t left, int32_t right,
                   const std::vector<TestPair>& entries, bool share = true) {
    blocks.push_back(node_bytes(low_path, left, right, entries, share));
    return static_cast<int32_t>(blocks.size() - 1);
  }

  // Rewrites a block already added with another node.
  void set_node(int32_t block, int32_t low_path, int32_t left, int32_t right,
                const std::vector<TestPair>& entries, bool share = true) {
    blocks[block] = node_bytes(low_path, left, right, entries, share);
  }

  int32_t add_leaf(int32_t left, int32_t right, const std::vector<TestPair>& pairs,
                   bool share = true) {
    return add_node(-1, left, right, pairs, share);
  }
  void set_leaf(int32_t block, int32_t left, int32_t right, const std::vector<TestPair>& pairs,
                bool share = true) {
    set_node(block, -1, left, right, pairs, share);
  }

  // A freed block: low_path 0, left_sibling the next free block.
  int32_t add_free(int32_t next) {
    std::vector<unsigned char> b(block_size, 0xAA);
    put32(b, 0, 0);
    put32(b, 4, next);
    blocks.push_back(std::move(b));
    return static_cast<int32_t>(blocks.size() - 1);
  }

  // Header fields of a block already added, for damaging it.
  void set32(int32_t block, int at, int32_t v) { put32(blocks[block], at, v); }
  void set16(int32_t block, int at, int v) { put16(blocks[block], at, v); }

  // Fills the control record (parity included) and writes the whole file.
  void write(const std::string& path) {
    std::vector<unsigned char>& c = blocks[0];
    put16(c, 0, block_size);
    put32(c, 2, root_block);
    put32(c, 6, static_cast<int32_t>(blocks.size() - 1));
    put32(c, 10, first_leaf);
    put32(c, 14, last_leaf);
    put32(c, 18, free_head);
    put16(c, 22, depth);
    int parity = 0;
    for (int at = 0; at < 24; at += 2) parity ^= c[at] | (c[at + 1] << 8);
    put16(c, 24, parity);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& b : blocks) out.write(reinterpret_cast<const char*>(b.data()), b.size());
  }
};

inline void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<unsigned char> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}
