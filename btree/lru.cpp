// Buffer pool and LRU buffered file: the only place where index blocks are
// read from and written to their files.
#include "btree/lru.h"

#include <cstring>
#include <new>

#include "common/little_endian.h"
#include "platform/dos/dos_file.h"

// A pool_add_buffers call allocates its headers in one piece, so that the
// headers the list and the table touch lie together; the piece goes when the
// last of its buffers does.
struct BufferChunk {
  BufferChunk* next;
  BufferChunk* prev;
  BlockBuffer* headers;
  int32_t live;
};

int16_t lru_errno = LRU_OK;

namespace {
// Raised by every change of a cached block's bytes and by every open and
// close of a file (lru_change_stamp).
uint64_t g_change_stamp = 0;
}  // namespace

uint64_t lru_change_stamp() { return g_change_stamp; }

namespace {

BufferPool* pool_registry = nullptr;
LruFile* file_registry = nullptr;

bool pool_live(const BufferPool* pool) {
  for (BufferPool* p = pool_registry; p != nullptr; p = p->next)
    if (p == pool) return true;
  return false;
}

bool file_open(const LruFile* file) {
  for (LruFile* f = file_registry; f != nullptr; f = f->next)
    if (f == file) return true;
  return false;
}

// ---- headers and data areas ----

// The data area starts this far into its allocation; the header's address
// is stored just before it.
constexpr std::size_t DATA_OFFSET = 16;
static_assert(DATA_OFFSET >= sizeof(BlockBuffer*));

unsigned char* alloc_data(BlockBuffer* buf, int16_t size) {
  void* mem = ::operator new(DATA_OFFSET + static_cast<std::size_t>(size), std::nothrow);
  if (mem == nullptr) return nullptr;
  unsigned char* data = static_cast<unsigned char*>(mem) + DATA_OFFSET;
  std::memcpy(data - sizeof buf, &buf, sizeof buf);
  return data;
}

void unlink_chunk(BufferPool* pool, BufferChunk* chunk) {
  if (chunk->prev != nullptr) chunk->prev->next = chunk->next; else pool->chunks = chunk->next;
  if (chunk->next != nullptr) chunk->next->prev = chunk->prev;
  delete[] chunk->headers;
  delete chunk;
}

void free_buffer(BufferPool* pool, BlockBuffer* buf) {
  ::operator delete(buf->data - DATA_OFFSET);
  BufferChunk* chunk = buf->chunk;
  if (--chunk->live == 0) unlink_chunk(pool, chunk);
}

// ---- the table beside the list ----

BlockSlot* table_slot(BufferPool* pool, int16_t handle, int32_t block) {
  if (handle < 0 || block < 0 || handle >= pool->table_count) return nullptr;
  BlockTable& t = pool->tables[handle];
  return block < t.count ? &t.slots[block] : nullptr;
}

// Makes room in the table for (handle, block); false when memory runs out.
bool table_reserve(BufferPool* pool, int16_t handle, int32_t block) {
  if (handle >= pool->table_count) {
    int32_t count = pool->table_count < 16 ? 16 : pool->table_count * 2;
    while (count <= handle) count *= 2;
    auto* tables = new (std::nothrow) BlockTable[static_cast<std::size_t>(count)]{};
    if (tables == nullptr) return false;
    for (int32_t i = 0; i < pool->table_count; ++i) tables[i] = pool->tables[i];
    delete[] pool->tables;
    pool->tables = tables;
    pool->table_count = count;
  }
  BlockTable& t = pool->tables[handle];
  if (block < t.count) return true;
  int64_t count = t.count < 64 ? 64 : static_cast<int64_t>(t.count) * 2;
  while (count <= block) count *= 2;
  if (count > INT32_MAX) count = static_cast<int64_t>(block) + 1;
  auto* slots = new (std::nothrow) BlockSlot[static_cast<std::size_t>(count)]{};
  if (slots == nullptr) return false;
  for (int32_t i = 0; i < t.count; ++i) slots[i] = t.slots[i];
  delete[] t.slots;
  t.slots = slots;
  t.count = static_cast<int32_t>(count);
  return true;
}

void table_unlink(BufferPool* pool, BlockBuffer* buf) {
  BlockSlot* slot = table_slot(pool, buf->handle, buf->block_number);
  if (slot == nullptr) return;
  BlockBuffer** p = &slot->head;
  while (*p != nullptr && *p != buf) p = &(*p)->twin;
  if (*p == buf) *p = buf->twin;
  slot->data = slot->head != nullptr ? slot->head->data : nullptr;
  buf->twin = nullptr;
}

void table_drop(BufferPool* pool, int16_t handle) {
  if (handle < 0 || handle >= pool->table_count) return;
  BlockTable& t = pool->tables[handle];
  delete[] t.slots;
  t = BlockTable{};
}

// Gives the buffer its identity and enters it in the table. False (the
// buffer left empty) when the table cannot grow.
bool set_identity(BufferPool* pool, BlockBuffer* buf, int16_t handle, int32_t block) {
  table_unlink(pool, buf);
  buf->handle = -1;
  buf->block_number = -1;
  if (handle == -1 && block == -1) return true;
  if (handle >= 0 && block >= 0 && !table_reserve(pool, handle, block)) return false;
  buf->handle = handle;
  buf->block_number = block;
  BlockSlot* slot = table_slot(pool, handle, block);
  if (slot != nullptr) {
    buf->twin = slot->head;
    slot->head = buf;
    slot->data = buf->data;
  }
  return true;
}

// ---- the list ----

void list_unlink(BufferPool* pool, BlockBuffer* buf) {
  if (buf->prev != nullptr) buf->prev->next = buf->next; else pool->lru_head = buf->next;
  if (buf->next != nullptr) buf->next->prev = buf->prev; else pool->mru_tail = buf->prev;
  buf->next = buf->prev = nullptr;
}

void list_insert_lru(BufferPool* pool, BlockBuffer* buf) {
  buf->prev = nullptr;
  buf->next = pool->lru_head;
  if (pool->lru_head != nullptr) pool->lru_head->prev = buf; else pool->mru_tail = buf;
  pool->lru_head = buf;
}

void list_append_mru(BufferPool* pool, BlockBuffer* buf) {
  buf->next = nullptr;
  buf->prev = pool->mru_tail;
  if (pool->mru_tail != nullptr) pool->mru_tail->next = buf; else pool->lru_head = buf;
  pool->mru_tail = buf;
}

void touch_buffer(BufferPool* pool, BlockBuffer* buf) {
  buf->touched = ++pool->clock;
  if (pool->mru_tail == buf) return;
  list_unlink(pool, buf);
  list_append_mru(pool, buf);
}

// The buffer holding (handle, block), locked or not. When one block sits in
// two buffers, the one nearer mru_tail (the one touched last) is found, as a
// walk from mru_tail would find it.
BlockBuffer* find_cached_buffer(BufferPool* pool, int16_t handle, int32_t block) {
  BlockSlot* slot = table_slot(pool, handle, block);
  if (slot == nullptr) return nullptr;
  BlockBuffer* found = slot->head;
  if (found != nullptr)
    for (BlockBuffer* b = found->twin; b != nullptr; b = b->twin)
      if (b->touched > found->touched) found = b;
  return found;
}

// Asks the processor to start loading a cached block that a get is about to
// hand out, as soon as its slot is known. The node search that follows reads
// the block's lines in no fixed order, one dependent miss after another; asked
// for together, they arrive together. A hint only: it changes no outcome.
void prefetch_block(const unsigned char* data, int16_t size) {
#if defined(__GNUC__)
  for (int off = 0; off < size; off += 64) __builtin_prefetch(data + off);
  __builtin_prefetch(data + size - 1);
#else
  (void)data;
  (void)size;
#endif
}

// ---- disk ----

// A block is read or written with one positioned call: no separate seek,
// and no file position shared between the pool's users of a handle.
bool block_offset(int32_t block, int16_t size, long* offset) {
  const int64_t at = static_cast<int64_t>(block) * size;
  if (block < 0 || size <= 0 || at > INT32_MAX) return false;
  *offset = static_cast<long>(at);
  return true;
}

int16_t read_disk_block(int16_t handle, int32_t block, int16_t size, unsigned char* data) {
  long at = 0;
  if (!block_offset(block, size, &at)) return -1;
  return dos_read_at(handle, at, data, static_cast<std::size_t>(size)) == size ? 1 : -1;
}

int16_t write_disk_block(int16_t handle, int32_t block, int16_t size, const unsigned char* data) {
  long at = 0;
  if (!block_offset(block, size, &at)) return -1;
  return dos_write_at(handle, at, data, static_cast<std::size_t>(size)) == size ? 1 : -1;
}

// The file's data reaches the disk. Handles carry no stream buffering here,
// so only the commit itself remains.
int16_t commit_file(int16_t handle) { return dos_commit(handle) == 0 ? 1 : -1; }

// Claims the least recently used unlocked buffer for another block, writing it
// back first when it is dirty. The buffer keeps its place in the list.
BlockBuffer* take_buffer(BufferPool* pool) {
  lru_errno = LRU_OK;
  for (BlockBuffer* b = pool->lru_head; b != nullptr; b = b->next) {
    if (b->lock_count != 0) continue;
    if (b->dirty != 0 &&
        write_disk_block(b->handle, b->block_number, b->block_size, b->data) != 1) {
      lru_errno = LRU_IO_ERROR;
      continue;
    }
    b->dirty = 0;
    b->checked = 0;
    set_identity(pool, b, -1, -1);
    return b;
  }
  lru_errno = LRU_NO_BUFFER;
  return nullptr;
}

int16_t check_file(const LruFile* file) {
  if (!file_open(file)) {
    lru_errno = LRU_BAD_FILE;
    return -1;
  }
  if (!pool_live(file->pool)) {
    lru_errno = LRU_BAD_POOL;
    return -1;
  }
  return 1;
}

// The pool's table and header pieces, once its buffers are gone.
void free_pool(BufferPool* pool) {
  for (int32_t h = 0; h < pool->table_count; ++h) delete[] pool->tables[h].slots;
  delete[] pool->tables;
  while (pool->chunks != nullptr) unlink_chunk(pool, pool->chunks);
  delete pool;
}

}  // namespace

BufferPool* pool_create(int16_t buffer_size, int16_t count) {
  lru_errno = LRU_OK;
  auto* pool = new (std::nothrow) BufferPool{};
  if (pool == nullptr) {
    lru_errno = LRU_NO_MEMORY;
    return nullptr;
  }
  pool->next = pool_registry;
  pool_registry = pool;
  pool->buffer_size = buffer_size;
  const int16_t added = pool_add_buffers(pool, count);
  if (added < count) {
    pool_remove_buffers(pool, added);
    pool_registry = pool->next;
    free_pool(pool);
    lru_errno = LRU_NO_MEMORY;
    return nullptr;
  }
  return pool;
}

int16_t pool_add_buffers(BufferPool* pool, int16_t n) {
  if (!pool_live(pool)) {
    lru_errno = LRU_BAD_POOL;
    return 0;
  }
  if (n <= 0) return 0;
  auto* chunk = new (std::nothrow) BufferChunk{};
  BlockBuffer* headers = chunk != nullptr ? new (std::nothrow) BlockBuffer[static_cast<std::size_t>(n)]{} : nullptr;
  if (headers == nullptr) {
    delete chunk;
    lru_errno = LRU_NO_MEMORY;
    return 0;
  }
  chunk->headers = headers;
  chunk->next = pool->chunks;
  if (pool->chunks != nullptr) pool->chunks->prev = chunk;
  pool->chunks = chunk;
  int16_t i = 0;
  for (; i < n; ++i) {
    BlockBuffer* buf = &headers[i];
    buf->data = alloc_data(buf, pool->buffer_size);
    if (buf->data == nullptr) {
      lru_errno = LRU_NO_MEMORY;
      break;
    }
    buf->chunk = chunk;
    ++chunk->live;
    buf->lock_count = 0;
    buf->handle = -1;
    buf->block_number = -1;
    buf->dirty = 0;
    std::memset(buf->data, 0, static_cast<std::size_t>(pool->buffer_size));
    list_insert_lru(pool, buf);
    ++pool->buffer_count;
  }
  if (chunk->live == 0) unlink_chunk(pool, chunk);
  return i;
}

int16_t pool_remove_buffers(BufferPool* pool, int16_t n) {
  if (!pool_live(pool)) {
    lru_errno = LRU_BAD_POOL;
    return 0;
  }
  int16_t i = 0;
  for (; i < n; ++i) {
    BlockBuffer* buf = take_buffer(pool);
    if (buf == nullptr) break;
    list_unlink(pool, buf);
    --pool->buffer_count;
    free_buffer(pool, buf);
  }
  lru_errno = LRU_OK;
  return i;
}

int16_t pool_destroy(BufferPool* pool) {
  if (!pool_live(pool)) {
    lru_errno = LRU_BAD_POOL;
    return -1;
  }
  lru_errno = LRU_OK;
  BlockBuffer* b = pool->lru_head;
  while (b != nullptr) {
    BlockBuffer* next = b->next;
    if (b->dirty != 0 &&
        write_disk_block(b->handle, b->block_number, b->block_size, b->data) != 1)
      lru_errno = LRU_IO_ERROR;
    free_buffer(pool, b);
    b = next;
  }
  BufferPool** p = &pool_registry;
  while (*p != pool) p = &(*p)->next;
  *p = pool->next;
  free_pool(pool);
  return lru_errno == LRU_OK ? 1 : -1;
}

LruFile* lru_open(const char* path, BufferPool* pool) {
  ++g_change_stamp;
  auto* file = new (std::nothrow) LruFile{};
  if (file == nullptr) {
    lru_errno = LRU_NO_MEMORY;
    return nullptr;
  }
  const int h = dos_open_rw(path);
  if (h < 0 || h > INT16_MAX) {
    if (h >= 0) dos_close(h);
    delete file;
    lru_errno = LRU_IO_ERROR;
    return nullptr;
  }
  file->handle = static_cast<int16_t>(h);
  file->pool = pool;
  unsigned char word[2];
  if (read_disk_block(file->handle, 0, 2, word) != 1) {
    dos_close(h);
    delete file;
    lru_errno = LRU_IO_ERROR;
    return nullptr;
  }
  const int16_t block_size = load_i16le(word);
  // No offset is ever computed from a block size that cannot be one.
  if (block_size < LRU_MIN_BLOCK_SIZE) {
    dos_close(h);
    delete file;
    lru_errno = LRU_BAD_BLOCK_SIZE;
    return nullptr;
  }
  if (pool->buffer_size < block_size) {
    dos_close(h);
    delete file;
    lru_errno = LRU_BLOCK_TOO_BIG;
    return nullptr;
  }
  file->block_size = block_size;
  file->next = file_registry;
  file_registry = file;
  lru_errno = LRU_OK;
  return file;
}

int16_t lru_close(LruFile* file, bool committed) {
  ++g_change_stamp;
  if (!file_open(file)) {
    lru_errno = LRU_BAD_FILE;
    return -1;
  }
  lru_errno = LRU_OK;
  int16_t result = 1;
  if (!pool_live(file->pool)) {
    lru_errno = LRU_BAD_POOL;
    result = -1;
  } else {
    // One walk writes the file's dirty buffers, as a flush would, and empties
    // them, whatever the writes did: the system hands the handle number out
    // again, and a later write-back would land in another file. A buffer
    // still locked is emptied too; its holder can no longer put it back (the
    // file is gone), so the buffer returns to the pool.
    BufferPool* pool = file->pool;
    bool locked = false, wrote = false;
    for (BlockBuffer* b = pool->lru_head; b != nullptr; b = b->next) {
      if (b->handle != file->handle) continue;
      if (b->dirty != 0) {
        wrote = true;
        if (write_disk_block(b->handle, b->block_number, file->block_size, b->data) != 1) {
          lru_errno = LRU_IO_ERROR;
          result = -1;
        }
      }
      if (b->lock_count != 0) locked = true;
      b->lock_count = 0;
      b->dirty = 0;
      b->checked = 0;
      set_identity(pool, b, -1, -1);
    }
    table_drop(pool, file->handle);
    if ((!committed || wrote) && commit_file(file->handle) != 1) {
      lru_errno = LRU_IO_ERROR;
      result = -1;
    }
    if (result == 1 && locked) {
      result = -1;
      lru_errno = LRU_BUFFER_LOCKED;
    }
  }
  dos_close(file->handle);
  LruFile** p = &file_registry;
  while (*p != file) p = &(*p)->next;
  *p = file->next;
  delete file;
  if (result == 1) lru_errno = LRU_OK;
  return result;
}

int16_t lru_write_back(LruFile* file) {
  lru_errno = LRU_OK;
  if (check_file(file) != 1) return -1;
  int16_t result = 1;
  for (BlockBuffer* b = file->pool->lru_head; b != nullptr; b = b->next) {
    if (b->handle != file->handle || b->dirty == 0) continue;
    if (write_disk_block(b->handle, b->block_number, file->block_size, b->data) == 1) {
      b->dirty = 0;
    } else {
      lru_errno = LRU_IO_ERROR;
      result = -1;
    }
  }
  return result;
}

int16_t lru_commit(LruFile* file) {
  lru_errno = LRU_OK;
  if (check_file(file) != 1) return -1;
  if (commit_file(file->handle) != 1) {
    lru_errno = LRU_IO_ERROR;
    return -1;
  }
  return 1;
}

int16_t lru_flush(LruFile* file) {
  if (check_file(file) != 1) return -1;
  const int16_t written = lru_write_back(file);
  const int16_t error = lru_errno;
  if (lru_commit(file) != 1) return -1;
  lru_errno = error;
  return written;
}

unsigned char* get_block(LruFile* file, int32_t block) {
  if (check_file(file) != 1) return nullptr;
  lru_errno = LRU_OK;
  BufferPool* pool = file->pool;
  const BlockSlot* slot = table_slot(pool, file->handle, block);
  if (slot != nullptr && slot->data != nullptr) prefetch_block(slot->data, file->block_size);
  BlockBuffer* buf = find_cached_buffer(pool, file->handle, block);
  if (buf == nullptr) {
    buf = take_buffer(pool);
    if (buf == nullptr) return nullptr;
    if (read_disk_block(file->handle, block, file->block_size, buf->data) != 1) {
      lru_errno = LRU_IO_ERROR;
      return nullptr;
    }
    if (!set_identity(pool, buf, file->handle, block)) {
      lru_errno = LRU_NO_MEMORY;
      return nullptr;
    }
    buf->block_size = file->block_size;
    buf->dirty = 0;
    buf->checked = 0;
  }
  ++buf->lock_count;
  touch_buffer(pool, buf);
  return buf->data;
}

bool block_cached(const LruFile* file, int32_t block) {
  return file_open(file) && pool_live(file->pool) &&
         find_cached_buffer(file->pool, file->handle, block) != nullptr;
}

unsigned char* get_empty_block(LruFile* file, int32_t block) {
  if (check_file(file) != 1) return nullptr;
  lru_errno = LRU_OK;
  BufferPool* pool = file->pool;
  ++g_change_stamp;
  BlockBuffer* buf = take_buffer(pool);
  if (buf == nullptr) return nullptr;
  if (!set_identity(pool, buf, file->handle, block)) {
    lru_errno = LRU_NO_MEMORY;
    return nullptr;
  }
  ++buf->lock_count;
  buf->block_size = file->block_size;
  buf->dirty = 0;
  buf->checked = 0;
  std::memset(buf->data, 0, static_cast<std::size_t>(pool->buffer_size));
  touch_buffer(pool, buf);
  return buf->data;
}

int16_t put_block(LruFile* file, unsigned char* data, int16_t write_now) {
  if (check_file(file) != 1) return -1;
  file->changed = true;
  ++g_change_stamp;
  BlockBuffer* buf = buffer_of(data);
  --buf->lock_count;
  if (write_now != 0) {
    if (write_disk_block(buf->handle, buf->block_number, file->block_size, buf->data) != 1) {
      lru_errno = LRU_IO_ERROR;
      return -1;
    }
    buf->dirty = 0;
  } else {
    buf->dirty = 1;
  }
  touch_buffer(file->pool, buf);
  lru_errno = LRU_OK;
  return 1;
}

const unsigned char* lru_most_recent(const LruFile* file, const int32_t* blocks, int n) {
  if (n <= 0) return nullptr;
  const BlockBuffer* b = file->pool->mru_tail;
  const unsigned char* last = b != nullptr ? b->data : nullptr;
  for (int i = n - 1; i >= 0; --i, b = b->prev)
    if (b == nullptr || b->handle != file->handle || b->block_number != blocks[i] ||
        b->checked == 0 || b->lock_count != 0)
      return nullptr;
  return last;
}

int16_t release_block(LruFile* file, unsigned char* data) {
  if (check_file(file) != 1) return -1;
  BlockBuffer* buf = buffer_of(data);
  --buf->lock_count;
  touch_buffer(file->pool, buf);
  lru_errno = LRU_OK;
  return 1;
}

bool pool_unlocked(const BufferPool* pool) {
  if (pool == nullptr) return true;
  bool unlocked = true;
  for_each_buffer(pool, [&](const BlockBuffer& b) { unlocked = unlocked && b.lock_count == 0; });
  return unlocked;
}
