// The library frame: the one buffer pool, the list of open tree handles, and
// the life of a handle from cbcreate or cbopen to cbclose.
#include <new>

#include "btree/tree_internal.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_stat.h"

BufferPool* cb_pool = nullptr;
int16_t cb_bufsize = 0;
int16_t cb_bufcnt = 0;
Tree* tree_list = nullptr;

namespace {

void clear_error() {
  cb_context = CBC_NONE;
  cb_error = CBE_NONE;
}

// A record is freed only when no open handle uses it.
void release_control(ControlRecord* rec) {
  if (rec->open_count <= 0) free_control_record(rec);
}

ControlRecord* find_or_alloc_control(const char* name) {
  ControlRecord* rec = find_control_record(name);
  return rec != nullptr ? rec : alloc_control_record(name);
}

// The checks of a control record just read against the file it came from
// (control_fits_file). The length is the file's as the file system tells it:
// asking leaves the pool and the file's reads and writes as they were.
int16_t check_file_length(const ControlRecord* rec) {
  DosStat st;
  if (!dos_stat(rec->file_name, &st)) {
    cb_fail(CBE_OPEN, CBC_OPEN);
    return -1;
  }
  return control_fits_file(rec, st.size);
}

}  // namespace

Tree* new_tree(CompareFn compare, ControlRecord* control) {
  auto* t = new (std::nothrow) Tree{};
  if (t == nullptr) {
    cb_fail(CBE_NO_MEMORY, CBC_ALLOC_TREE);
    return nullptr;
  }
  t->next = tree_list;
  tree_list = t;
  t->control = control;
  t->compare = compare;
  t->cursor_state = CB_NEVER_POSITIONED;
  t->cursor_block = -1;
  t->cursor_pos = -1;
  t->mark_state = CB_NO_MARK;
  t->mark_block = -1;
  t->mark_pos = -1;
  return t;
}

int16_t valid_tree(const Tree* tree) {
  for (Tree* t = tree_list; t != nullptr; t = t->next)
    if (t == tree) return 1;
  cb_fail(CBE_BAD_TREE, CBC_VALIDATE);
  return 0;
}

int16_t free_tree(Tree* tree) {
  if (valid_tree(tree) != 1) {
    cb_context = CBC_RELEASE_TREE;
    return -1;
  }
  Tree** p = &tree_list;
  while (*p != tree) p = &(*p)->next;
  *p = tree->next;
  delete tree;
  return 1;
}

const BufferPool* library_pool() { return cb_pool; }

int16_t valid_key_length(int16_t length) { return cb_bufsize - KEY_MARGIN >= length ? 1 : 0; }

int16_t cbinit(int16_t buffer_count, int16_t buffer_size) {
  cb_function = CBF_INIT;
  if (cb_pool != nullptr) {
    cb_fail(CBE_POOL, CBC_ALLOC_POOL);
    return -1;
  }
  if (buffer_count == 0) buffer_count = DEFAULT_BUFFERS;
  if (buffer_size == 0) buffer_size = DEFAULT_BLOCK_SIZE;
  if (buffer_count < MIN_BUFFERS) buffer_count = MIN_BUFFERS;
  if (buffer_size < MIN_BUFFER_SIZE) buffer_size = DEFAULT_BLOCK_SIZE;
  cb_pool = pool_create(buffer_size, buffer_count);
  if (cb_pool == nullptr) {
    cb_fail(CBE_NO_MEMORY, CBC_ALLOC_POOL);
    return -1;
  }
  cb_bufsize = buffer_size;
  cb_bufcnt = buffer_count;
  return 1;
}

int16_t cbexit() {
  cb_function = CBF_EXIT;
  clear_error();
  if (cb_pool == nullptr) {
    cb_fail(CBE_NO_POOL, CBC_RELEASE_ALL);
    return -1;
  }
  while (tree_list != nullptr)
    if (cbclose(tree_list) != 1) return -1;
  const bool failed = pool_destroy(cb_pool) != 1;
  cb_pool = nullptr;
  cb_bufsize = 0;
  cb_bufcnt = 0;
  if (failed) {
    cb_fail(CBE_POOL, CBC_RELEASE_POOL);
    return -1;
  }
  return 1;
}

int16_t cbbufcnt() {
  cb_function = CBF_BUFCNT;
  return cb_bufcnt;
}

int16_t cbbufsize() {
  cb_function = CBF_BUFSIZE;
  return cb_bufsize;
}

int16_t cbaddbufs(int16_t n) {
  cb_function = CBF_ADDBUFS;
  if (cb_pool == nullptr) {
    cb_fail(CBE_NO_POOL, CBC_ALLOC_POOL);
    return 0;
  }
  const int16_t added = pool_add_buffers(cb_pool, n);
  if (added != n) cb_fail(CBE_NO_MEMORY, CBC_ALLOC_POOL);
  cb_bufcnt = static_cast<int16_t>(cb_bufcnt + added);
  return added;
}

int16_t cbrmbufs(int16_t n) {
  cb_function = CBF_RMBUFS;
  if (cb_pool == nullptr) {
    cb_fail(CBE_NO_POOL, CBC_ALLOC_POOL);
    return 0;
  }
  if (cb_bufcnt - n < MIN_BUFFERS) n = static_cast<int16_t>(cb_bufcnt - MIN_BUFFERS);
  const int16_t removed = pool_remove_buffers(cb_pool, n);
  cb_bufcnt = static_cast<int16_t>(cb_bufcnt - removed);
  return removed;
}

// Makes a new, empty index: the file (emptied when it exists) starts with
// its block size, and block 0 receives a fresh control record.
//
// On entry: the pool exists; no open handle has the file. Leaves: a new
// handle on the list, the file open through the pool with block 0 written,
// nothing locked. On failure every step taken is undone (the file may stay
// as created) and null is returned.
Tree* cbcreate(const char* file_name, CompareFn compare, int16_t block_size) {
  cb_function = CBF_CREATE;
  const PublicCall call;
  clear_error();
  if (compare == nullptr) compare = default_compare;
  if (cb_pool == nullptr) {
    cb_fail(CBE_NO_POOL, CBC_CREATE);
    return nullptr;
  }
  if (block_size == 0) block_size = DEFAULT_BLOCK_SIZE;
  if (block_size < MIN_BLOCK_SIZE) block_size = MIN_BLOCK_SIZE;
  if (cb_bufsize < block_size) {
    cb_fail(CBE_BLOCK_SIZE, CBC_NEW_CONTROL);
    return nullptr;
  }
  ControlRecord* rec = find_control_record(file_name);
  // Emptying a file that other handles have open would leave them a record
  // whose cached blocks no longer belong to the file: refuse it whole.
  if (rec != nullptr && rec->open_count > 0) {
    cb_fail(CBE_CREATE, CBC_CREATE);
    return nullptr;
  }
  if (rec == nullptr) rec = alloc_control_record(file_name);
  if (rec == nullptr) return nullptr;
  Tree* t = new_tree(compare, rec);
  if (t == nullptr) {
    release_control(rec);
    return nullptr;
  }
  const int h = dos_create(rec->file_name);
  if (h < 0) {
    free_tree(t);
    release_control(rec);
    cb_fail(CBE_CREATE, CBC_CREATE);
    return nullptr;
  }
  unsigned char word[2];
  store_i16le(word, block_size);
  if (dos_write(h, word, 2) != 2) {
    free_tree(t);
    release_control(rec);
    dos_close(h);
    cb_fail(CBE_PUT_BLOCK, CBC_CREATE);
    return nullptr;
  }
  dos_close(h);
  LruFile* file = lru_open(rec->file_name, cb_pool);
  if (file == nullptr) {
    free_tree(t);
    release_control(rec);
    cb_fail(CBE_OPEN, CBC_OPEN);
    return nullptr;
  }
  rec->file = file;
  if (make_control_record(rec, block_size) != 1) {
    lru_close(file);
    rec->file = nullptr;
    free_tree(t);
    release_control(rec);
    return nullptr;
  }
  ++rec->open_count;
  return t;
}

// Opens a handle on an existing index. A file already open through another
// handle shares that handle's control record and cached blocks; otherwise the
// file is opened through the pool and its control record read and checked.
//
// On entry: the pool exists. Leaves: a new handle on the list, nothing
// locked. On failure every step taken is undone and null is returned.
Tree* cbopen(const char* file_name, CompareFn compare) {
  cb_function = CBF_OPEN;
  const PublicCall call;
  clear_error();
  if (compare == nullptr) compare = default_compare;
  if (cb_pool == nullptr) {
    cb_fail(CBE_NO_POOL, CBC_OPEN);
    return nullptr;
  }
  ControlRecord* rec = find_or_alloc_control(file_name);
  if (rec == nullptr) return nullptr;
  Tree* t = new_tree(compare, rec);
  if (t == nullptr) {
    release_control(rec);
    return nullptr;
  }
  if (rec->open_count > 0) {
    ++rec->open_count;
    return t;
  }
  LruFile* file = lru_open(rec->file_name, cb_pool);
  if (file == nullptr) {
    const int16_t why = lru_errno;
    free_tree(t);
    release_control(rec);
    cb_fail(why == LRU_BLOCK_TOO_BIG ? CBE_BLOCK_SIZE : CBE_OPEN, CBC_OPEN);
    return nullptr;
  }
  rec->file = file;
  if (read_control_record(rec) != 1 || check_file_length(rec) != 1) {
    const int16_t error = cb_error, context = cb_context;
    lru_close(file);
    rec->file = nullptr;
    free_tree(t);
    release_control(rec);
    cb_fail(error, context);
    return nullptr;
  }
  ++rec->open_count;
  return t;
}

int16_t index_length(const char* file_name, int64_t* file_bytes, int64_t* recorded_bytes) {
  DosStat st;
  if (!dos_stat(file_name, &st)) return 0;
  const int h = dos_open_rw(file_name);
  if (h < 0) return 0;
  unsigned char bytes[CONTROL_BYTES];
  const bool read = dos_read_at(h, 0, bytes, sizeof bytes) == static_cast<long>(sizeof bytes);
  dos_close(h);
  ControlRecord rec{};
  if (!read || !decode_control(bytes, &rec)) return 0;
  *file_bytes = st.size;
  *recorded_bytes = control_file_bytes(&rec);
  return 1;
}

int16_t cbflush(Tree* tree) {
  cb_function = CBF_FLUSH;
  const PublicCall call;
  clear_error();
  if (valid_tree(tree) != 1 || valid_control_record(tree->control) != 1) return -1;
  int16_t error = CBE_NONE, context = CBC_NONE;
  if (lru_flush(tree->control->file) != 1) {
    error = CBE_FLUSH;
    context = CBC_FLUSH;
  }
  if (write_control_record(tree->control) != 1 && error == CBE_NONE) {
    error = cb_error;
    context = cb_context;
  }
  if (error != CBE_NONE) {
    cb_fail(error, context);
    return -1;
  }
  return 1;
}

namespace {

// Writes the index back for a close in one pass: the changed blocks, a
// commit, then the control record and a second commit. The first commit is
// what keeps the index sound through a power failure during the close: the
// control record that names the new blocks reaches the disk only after them.
// (A flush followed by a close walked the buffers twice.) Failures are
// reported as cbflush reports them: a failed block write or commit first
// (CBE_FLUSH), else the control record's own.
//
// An index in which nothing was put since it was opened or last written back
// here, and whose control record is as block 0 holds it, is on the disk
// already, byte for byte and committed (whatever was put before was
// committed by the close that wrote it back, or is the file as it was
// opened): nothing is written and nothing committed. A mailer's lookups
// thus cost no write and no commit.
//
// On entry: tree is an open handle. Leaves: nothing locked; 1, or -1 with
// the numbers set.
int16_t write_back_for_close(Tree* tree) {
  LruFile* file = tree->control->file;
  if (!file->changed && control_unchanged(tree->control)) return 1;
  // Every step runs whatever the one before did, as a flush's do.
  bool flush_failed = lru_write_back(file) != 1;
  if (lru_commit(file) != 1) flush_failed = true;
  const bool control_failed = write_control_record(tree->control) != 1;
  const int16_t control_error = cb_error, control_context = cb_context;
  if (lru_commit(file) != 1) flush_failed = true;
  if (flush_failed) {
    cb_fail(CBE_FLUSH, CBC_FLUSH);
    return -1;
  }
  if (control_failed) {
    cb_fail(control_error, control_context);
    return -1;
  }
  file->changed = false;
  return 1;
}

}  // namespace

// Writes the index back and removes the handle; the last handle of a file
// also closes it (every cached block of the file is emptied, also when the
// close fails) and frees the control record.
//
// On entry: tree is an open handle. Leaves: the handle invalid, nothing
// locked. A failed write-back keeps the handle open and returns -1.
int16_t cbclose(Tree* tree) {
  cb_function = CBF_CLOSE;
  clear_error();
  const PublicCall call;
  if (valid_tree(tree) != 1 || valid_control_record(tree->control) != 1) return -1;
  if (write_back_for_close(tree) != 1) return -1;
  ControlRecord* rec = tree->control;
  int16_t error = CBE_NONE, context = CBC_NONE;
  if (free_tree(tree) != 1) {
    error = cb_error;
    context = cb_context;
  }
  --rec->open_count;
  if (rec->open_count <= 0) {
    // Everything is written and committed: the close has nothing left to
    // write and makes no second commit.
    if (lru_close(rec->file, true) != 1 && error == CBE_NONE) {
      error = CBE_CLOSE_LRU;
      context = CBC_CLOSE_FILE;
    }
    if (free_control_record(rec) != 1 && error == CBE_NONE) {
      error = cb_error;
      context = cb_context;
    }
  }
  if (error != CBE_NONE) {
    cb_fail(error, context);
    return -1;
  }
  return 1;
}
