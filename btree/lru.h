// The block buffer pool and the LRU buffered file.
//
// All block input and output of the index engine goes through this layer. A
// pool is a process-wide set of equal-size buffers kept in one list from the
// least recently used end (lru_head) to the most recently used end
// (mru_tail). A buffered file (LruFile) binds an open index file, its block
// size (the file's first two bytes) and the pool that caches its blocks.
//
// Contract:
// - get_block / get_empty_block lock a buffer and return its data area; every
//   successful get is matched by exactly one put_block or release_block of the
//   same data area (the layer does not check the balance). A locked buffer is
//   never reused; its data area stays valid until it is unlocked.
// - put_block with write_now clear only marks the buffer dirty; changed blocks
//   reach the file when their buffer is reused, when the file is flushed or
//   closed, or when the pool is destroyed. With write_now set the block is
//   written at once.
// - A buffer is named by (handle, block_number); an empty buffer has both -1.
//   lru_close empties every buffer of the closed file whatever its outcome, so
//   no buffer is ever written into a later file that receives the same handle
//   number.
// - A get that must enter a block in the table of cached blocks fails with
//   LRU_NO_MEMORY when the table cannot grow; the claimed buffer is left
//   empty and unlocked, as after a failed read.
// - lru_close writes the file's dirty buffers and empties every buffer of the
//   file in one walk of the list, then commits: the writes are those, in the
//   order, that a flush would make. A caller that has just written the file
//   back and committed it (lru_write_back, its own writes, lru_commit) closes
//   with `committed` set: the walk then finds nothing to write, and the
//   close commits only when it did write a block after all.
// - lru_flush is lru_write_back then lru_commit, both made whatever the
//   first gives.
// - Every operation except lru_open checks that the file or pool it is given is
//   registered; lru_errno holds the layer's last error.
//
// Cached blocks are found through a table per handle indexed by block
// number, beside the list; the list alone decides which buffer is reused, so
// the table changes no outcome. Buffer headers lie together, apart from the
// data areas; each data area is preceded by a pointer to its header.
#pragma once

#include <cstdint>
#include <cstring>

enum : int16_t {
  LRU_OK = 0,
  LRU_BAD_POOL = 1,
  LRU_NO_MEMORY = 2,
  LRU_NO_BUFFER = 3,
  LRU_IO_ERROR = 4,
  LRU_BUFFER_LOCKED = 6,
  LRU_BLOCK_TOO_BIG = 7,
  LRU_BAD_FILE = 8,
  // The file's first word is no usable block size (0, negative or below the
  // smallest block an index can have).
  LRU_BAD_BLOCK_SIZE = 9,
};

// Smallest block size a file may declare in its first word.
constexpr int16_t LRU_MIN_BLOCK_SIZE = 38;

extern int16_t lru_errno;

struct BufferChunk;

// One cache line: a get touches the headers of the buffer and of its list
// neighbours, and nothing else of them.
struct alignas(64) BlockBuffer {
  BlockBuffer* next;  // towards mru_tail
  BlockBuffer* prev;  // towards lru_head
  int16_t lock_count;
  int16_t handle;        // -1: empty
  int32_t block_number;  // -1: empty
  int16_t block_size;    // size of the block held, for write-back
  int16_t dirty;
  // Cache index and bookkeeping, not part of the buffer's state.
  int16_t checked;      // 1 once the node layer has found the block sound
  unsigned char* data;  // buffer_size bytes, allocated apart from the header
  BlockBuffer* twin;    // another buffer holding the same block, or null
  uint64_t touched;     // order of the last touch; larger is nearer mru_tail
  BufferChunk* chunk;   // the allocation of headers this one belongs to
};
static_assert(sizeof(BlockBuffer) == 64 || sizeof(void*) != 8);

// The buffers holding blocks of one handle, by block number: each slot heads
// a chain (through `twin`) of the buffers holding that block, almost always
// one, and keeps the data area of the chain's first buffer, so that a get can
// start loading the block before the buffer's header has arrived. A block
// with a negative number is never in the table.
struct BlockSlot {
  BlockBuffer* head;
  unsigned char* data;  // head->data, or null with head
};

struct BlockTable {
  BlockSlot* slots;
  int32_t count;
};

struct BufferPool {
  BufferPool* next;
  BlockBuffer* lru_head;
  BlockBuffer* mru_tail;
  int16_t buffer_size;
  int32_t buffer_count;
  uint64_t clock;
  BlockTable* tables;  // by handle
  int32_t table_count;
  BufferChunk* chunks;
};

struct LruFile {
  LruFile* next;
  int16_t handle;
  BufferPool* pool;
  int16_t block_size;
  // Set by every put_block of the file (a changed block, whether written at
  // once or marked dirty); cleared only by the owner of the file once it has
  // written everything back and committed it. A file closed while it is clear
  // holds on the disk exactly the bytes it held when it was opened.
  bool changed;
};

BufferPool* pool_create(int16_t buffer_size, int16_t count);
int16_t pool_destroy(BufferPool* pool);
int16_t pool_add_buffers(BufferPool* pool, int16_t n);
int16_t pool_remove_buffers(BufferPool* pool, int16_t n);

LruFile* lru_open(const char* path, BufferPool* pool);
int16_t lru_close(LruFile* file, bool committed = false);
int16_t lru_flush(LruFile* file);
// Writes the file's dirty buffers (locked ones too) from the least recently
// used end; they stay cached, clean once written. A failed write leaves its
// buffer dirty and the walk goes on. Commits nothing.
int16_t lru_write_back(LruFile* file);
// Commits the file's writes to the disk.
int16_t lru_commit(LruFile* file);

unsigned char* get_block(LruFile* file, int32_t block);
unsigned char* get_empty_block(LruFile* file, int32_t block);
int16_t put_block(LruFile* file, unsigned char* data, int16_t write_now);
int16_t release_block(LruFile* file, unsigned char* data);

// Whether a buffer of the pool holds the file's block (without touching it).
bool block_cached(const LruFile* file, int32_t block);

// A number raised by every put_block and get_empty_block of any file and by
// every lru_open and lru_close: while it stays the same, no cached block has
// changed and no file has come or gone.
uint64_t lru_change_stamp();

// When the n most recently used buffers of the file's pool hold the file's
// blocks blocks[0] to blocks[n-1], in that order (blocks[n-1] the most
// recent), none locked and each found sound by the node layer: the data area
// of the most recent. Null otherwise. Touches nothing. The file must be open
// (it is not looked up among the open files: this is asked on every lookup).
const unsigned char* lru_most_recent(const LruFile* file, const int32_t* blocks, int n);

// The buffer that holds a data area returned by a get.
inline BlockBuffer* buffer_of(unsigned char* data) {
  BlockBuffer* buf;
  std::memcpy(&buf, data - sizeof buf, sizeof buf);
  return buf;
}

// Whether the data area returned by a get is still locked: what a call that
// takes over a caller's lock asserts in a debug build.
inline bool block_locked(const unsigned char* data) {
  return buffer_of(const_cast<unsigned char*>(data))->lock_count > 0;
}

// Calls visit(const BlockBuffer&) for every buffer of the pool, from the
// least to the most recently used end; the walk changes nothing.
template <typename Visit>
void for_each_buffer(const BufferPool* pool, Visit visit) {
  for (const BlockBuffer* b = pool->lru_head; b != nullptr; b = b->next) visit(*b);
}

// True when no buffer of the pool is locked (or there is no pool). The
// tests, the fuzz targets and the fault-injection runs ask it too.
bool pool_unlocked(const BufferPool* pool);
