// The control record: block 0 of an index file and its in-memory copy.
//
// Block 0 begins with 26 bytes, little-endian:
//   0 int16 block_size   2 int32 root_block   6 int32 last_block
//  10 int32 first_leaf  14 int32 last_leaf   18 int32 free_head
//  22 int16 depth       24 int16 parity (XOR of the twelve words before it)
// The rest of block 0 is unused (zero in files this engine creates).
//
// There is at most one ControlRecord per file name (compared byte for byte);
// every tree handle on that name shares it. While the file is open the record
// in memory is the authoritative copy; write_control_record rewrites block 0
// from it when the tree is flushed or closed.
#pragma once

#include <cstdint>

struct LruFile;

constexpr int CONTROL_BYTES = 26;

struct ControlRecord {
  int16_t block_size;
  int32_t root_block;
  int32_t last_block;
  int32_t first_leaf;
  int32_t last_leaf;
  int32_t free_head;
  int16_t depth;
  int16_t parity;
  ControlRecord* next;
  int16_t open_count;
  LruFile* file;
  char* file_name;  // NUL-terminated, stored in the record's own allocation
};

// XOR of count little-endian 16-bit words starting at bytes.
int16_t control_parity(const unsigned char* bytes, int count);

// The 26 on-disk bytes of the record's fields, parity computed anew.
void encode_control(const ControlRecord* rec, unsigned char out[CONTROL_BYTES]);
// The seven fields from the 26 on-disk bytes; false, with the record
// unchanged, when the parity word does not match.
bool decode_control(const unsigned char bytes[CONTROL_BYTES], ControlRecord* rec);

// The length the record gives its file: (last_block + 1) x block_size.
int64_t control_file_bytes(const ControlRecord* rec);
// 1 when a file of file_bytes bytes is the one the record describes: its
// length is control_file_bytes, and root_block, first_leaf, last_leaf and
// free_head lie in 0..last_block. Otherwise CBE_CORRUPT in CBC_READ_CONTROL
// and -1: a block past last_block would be handed out again by the next
// allocation while it still holds a node, and a block named outside the file
// cannot be read.
int16_t control_fits_file(const ControlRecord* rec, int64_t file_bytes);

ControlRecord* alloc_control_record(const char* file_name);
ControlRecord* find_control_record(const char* file_name);
int16_t valid_control_record(const ControlRecord* rec);
int16_t free_control_record(ControlRecord* rec);
int16_t read_control_record(ControlRecord* rec);
int16_t write_control_record(ControlRecord* rec);
int16_t make_control_record(ControlRecord* rec, int16_t block_size);
