// Operations on the control record: the list of records, block 0 and its
// parity word.
#include "btree/control.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "btree/library.h"
#include "btree/lru.h"
#include "common/little_endian.h"

namespace {

// Head of a singly linked list threaded through next. Lookup, validation and freeing all walk it,
// so a record counts as valid only while it is linked here.
ControlRecord* control_list = nullptr;

bool inside_file(const ControlRecord* rec, int32_t block) {
  return block >= 0 && block <= rec->last_block;
}

}  // namespace

bool decode_control(const unsigned char b[CONTROL_BYTES], ControlRecord* rec) {
  if (control_parity(b, 12) != load_i16le(b + 24)) return false;
  rec->block_size = load_i16le(b);
  rec->root_block = load_i32le(b + 2);
  rec->last_block = load_i32le(b + 6);
  rec->first_leaf = load_i32le(b + 10);
  rec->last_leaf = load_i32le(b + 14);
  rec->free_head = load_i32le(b + 18);
  rec->depth = load_i16le(b + 22);
  return true;
}

int64_t control_file_bytes(const ControlRecord* rec) {
  return (static_cast<int64_t>(rec->last_block) + 1) * rec->block_size;
}

int16_t control_fits_file(const ControlRecord* rec, int64_t file_bytes) {
  if (file_bytes != control_file_bytes(rec) || !inside_file(rec, rec->root_block) ||
      !inside_file(rec, rec->first_leaf) || !inside_file(rec, rec->last_leaf) ||
      !inside_file(rec, rec->free_head)) {
    cb_fail(CBE_CORRUPT, CBC_READ_CONTROL);
    return -1;
  }
  return 1;
}

// count is in words, not bytes. The bytes 01 02 03 04 with count 2 give 0x0201 ^ 0x0403 = 0x0602.
int16_t control_parity(const unsigned char* bytes, int count) {
  uint16_t p = 0;
  for (int i = 0; i < count; ++i) p ^= static_cast<uint16_t>(load_i16le(bytes + 2 * i));
  return static_cast<int16_t>(p);
}

void encode_control(const ControlRecord* rec, unsigned char out[CONTROL_BYTES]) {
  store_i16le(out, rec->block_size);
  store_i32le(out + 2, rec->root_block);
  store_i32le(out + 6, rec->last_block);
  store_i32le(out + 10, rec->first_leaf);
  store_i32le(out + 14, rec->last_leaf);
  store_i32le(out + 18, rec->free_head);
  store_i16le(out + 22, rec->depth);
  store_i16le(out + 24, control_parity(out, 12));
}

ControlRecord* alloc_control_record(const char* file_name) {
  const std::size_t len = std::strlen(file_name);
  // One allocation holds the record, the name right behind it and its NUL, so a single free
  // releases both.
  void* mem = std::malloc(sizeof(ControlRecord) + len + 1);
  if (mem == nullptr) {
    cb_fail(CBE_NO_MEMORY, CBC_ALLOC_CONTROL);
    return nullptr;
  }
  auto* rec = new (mem) ControlRecord{};
  rec->file_name = reinterpret_cast<char*>(rec + 1);
  std::memcpy(rec->file_name, file_name, len + 1);
  rec->open_count = 0;
  rec->file = nullptr;
  rec->next = control_list;
  control_list = rec;
  return rec;
}

// A miss returns null without reporting an error, since callers use it to decide whether to
// allocate.
ControlRecord* find_control_record(const char* file_name) {
  for (ControlRecord* r = control_list; r != nullptr; r = r->next)
    if (std::strcmp(r->file_name, file_name) == 0) return r;
  return nullptr;
}

// Compares addresses only and never reads through rec.
int16_t valid_control_record(const ControlRecord* rec) {
  for (ControlRecord* r = control_list; r != nullptr; r = r->next)
    if (r == rec) return 1;
  cb_fail(CBE_BAD_CONTROL, CBC_VALIDATE);
  return 0;
}

int16_t free_control_record(ControlRecord* rec) {
  // p points at the link that leads to the record, so unlinking the head needs no special case.
  for (ControlRecord** p = &control_list; *p != nullptr; p = &(*p)->next) {
    if (*p != rec) continue;
    *p = rec->next;
    std::free(rec);
    return 1;
  }
  cb_fail(CBE_BAD_CONTROL, CBC_VALIDATE);
  return -1;
}

int16_t read_control_record(ControlRecord* rec) {
  if (valid_control_record(rec) != 1) {
    cb_fail(CBE_BAD_CONTROL, CBC_READ_CONTROL);
    return -1;
  }
  unsigned char* b = get_block(rec->file, 0);
  if (b == nullptr) {
    cb_fail(CBE_GET_BLOCK, CBC_READ_CONTROL);
    return -1;
  }
  // A record whose parity is wrong leaves the fields in memory as they were.
  if (!decode_control(b, rec)) {
    release_block(rec->file, b);
    cb_fail(CBE_PARITY, CBC_READ_CONTROL);
    return -1;
  }
  if (release_block(rec->file, b) != 1) {
    cb_fail(CBE_RELEASE_BLOCK, CBC_READ_CONTROL);
    return -1;
  }
  return 1;
}

int16_t write_control_record(ControlRecord* rec) {
  if (valid_control_record(rec) != 1) {
    cb_fail(CBE_BAD_CONTROL, CBC_WRITE_CONTROL);
    return -1;
  }
  unsigned char* b = get_block(rec->file, 0);
  if (b == nullptr) {
    cb_fail(CBE_GET_BLOCK, CBC_WRITE_CONTROL);
    return -1;
  }
  // Overwrites just the first 26 bytes of the block and does not update rec->parity.
  encode_control(rec, b);
  if (put_block(rec->file, b, 1) != 1) {
    cb_fail(CBE_PUT_BLOCK, CBC_WRITE_CONTROL);
    return -1;
  }
  return 1;
}

int16_t make_control_record(ControlRecord* rec, int16_t block_size) {
  rec->block_size = block_size;
  rec->root_block = rec->last_block = rec->first_leaf = rec->last_leaf = rec->free_head = 0;
  rec->depth = 0;
  unsigned char bytes[CONTROL_BYTES];
  encode_control(rec, bytes);
  rec->parity = load_i16le(bytes + 24);
  unsigned char* b = get_empty_block(rec->file, 0);
  if (b == nullptr) {
    cb_fail(CBE_GET_EMPTY, CBC_NEW_CONTROL);
    return -1;
  }
  std::memcpy(b, bytes, CONTROL_BYTES);
  if (put_block(rec->file, b, 1) != 1) {
    cb_fail(CBE_PUT_BLOCK, CBC_NEW_CONTROL);
    return -1;
  }
  return 1;
}
