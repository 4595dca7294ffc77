// The disk B-tree index engine: the public cb functions, the tree handle and
// the library-wide error record.
//
// An index is a file of fixed-size blocks holding (key, item) pairs ordered by
// the handle's compare function, ties broken by item as a signed 32-bit
// number. One buffer pool, made by cbinit and destroyed by cbexit, caches the
// blocks of every open index.
//
// Every cb function stores its own number in cb_function on entry and
// returns 1 on success and -1 on failure (handle-returning ones return
// null); a failure sets cb_error and cb_context to say what went wrong and
// where. Each declaration below gives its results, errors and
// preconditions. The library runs in one thread.
#pragma once

#include <cstdint>

// Returns exactly -1, 0 or 1: key 1 sorts first, equal, key 2 sorts first.
using CompareFn = int16_t (*)(const unsigned char* key1, int16_t len1,
                              const unsigned char* key2, int16_t len2);

struct ControlRecord;
struct BufferPool;

// An open index handle. Valid while it is on the library's list of open
// trees, from cbcreate or cbopen until cbclose (or cbexit).
struct Tree {
  Tree* next;
  ControlRecord* control;
  CompareFn compare;
  int16_t cursor_state;  // CB_NEVER_POSITIONED, CB_ON_PAIR or CB_BEYOND_LAST
  int32_t cursor_block;
  int16_t cursor_pos;
  int16_t mark_state;  // CB_NO_MARK, or a cursor state
  int32_t mark_block;
  int16_t mark_pos;
};

// Cursor states (also of a mark once set). cbfind returns CB_BEYOND_LAST when
// no pair follows the key (see CB_FOUND below for its other results).
constexpr int16_t CB_NEVER_POSITIONED = -2;  // no lookup has placed it yet
constexpr int16_t CB_ON_PAIR = 1;            // on a leaf entry: cursor_block, cursor_pos
constexpr int16_t CB_BEYOND_LAST = -3;       // past the last pair of the index
constexpr int16_t CB_NO_MARK = -1;           // mark_state before a mark is set

// Library-wide error record, all 0 at program start.
extern int16_t cb_function;
extern int16_t cb_context;
extern int16_t cb_error;

// Function numbers stored in cb_function.
constexpr int16_t CBF_NONE = 0, CBF_INIT = 1, CBF_EXIT = 2, CBF_CLOSE = 3, CBF_CREATE = 4,
                  CBF_FLUSH = 5, CBF_OPEN = 6, CBF_INSERT = 14, CBF_DELETE = 15,
                  CBF_FIND = 17, CBF_BUFCNT = 21, CBF_BUFSIZE = 22, CBF_ADDBUFS = 23,
                  CBF_RMBUFS = 24;

// Error numbers.
constexpr int16_t CBE_NONE = 0, CBE_CREATE = 1, CBE_OPEN = 2, CBE_NO_POOL = 3, CBE_POOL = 4,
                  CBE_NO_MEMORY = 5, CBE_GET_BLOCK = 6, CBE_GET_EMPTY = 7, CBE_PUT_BLOCK = 8,
                  CBE_RELEASE_BLOCK = 9, CBE_FLUSH = 10, CBE_CLOSE_LRU = 11, CBE_PARITY = 12,
                  CBE_BLOCK_SIZE = 13, CBE_BAD_CONTROL = 14, CBE_BAD_TREE = 15,
                  CBE_BAD_CURSOR = 16, CBE_DUP_KEY = 17, CBE_DUP_PAIR = 18,
                  CBE_EMPTY_TREE = 19, CBE_CORRUPT = 20, CBE_NOT_FOUND = 21, CBE_NO_MARK = 22;

// Context numbers.
constexpr int16_t CBC_NONE = 0, CBC_CREATE = 1, CBC_OPEN = 2, CBC_RELEASE_ALL = 3,
                  CBC_ALLOC_POOL = 4, CBC_RELEASE_POOL = 5, CBC_ALLOC_CONTROL = 6,
                  CBC_READ_CONTROL = 7, CBC_WRITE_CONTROL = 8, CBC_NEW_CONTROL = 9,
                  CBC_VALIDATE = 10, CBC_ALLOC_TREE = 11, CBC_RELEASE_TREE = 12,
                  CBC_LEAF_ITEM = 13, CBC_LAST_LEAF = 14, CBC_CURRENT_LEAF = 15,
                  CBC_NEXT_KEY = 16, CBC_PREV_KEY = 17, CBC_CLOSE_FILE = 18,
                  CBC_CURRENT_KEY = 19, CBC_FIND_LEAF = 20, CBC_INSERT_KEY = 21,
                  CBC_FIRST_NODE = 22, CBC_GET_EMPTY = 23, CBC_LOW_PATH = 24,
                  CBC_DELETE_EMPTY = 25, CBC_DELETE_UNUSED = 26, CBC_DELETE_KEY = 27,
                  CBC_SHIFT_RIGHT = 28, CBC_SHIFT_LEFT = 29, CBC_LOCATE_SUBTREE = 30,
                  CBC_LOW_PATH_LEAF = 31, CBC_FIX_RIGHT = 32, CBC_FIX_LEFT = 33,
                  CBC_MOVE_RIGHT = 34, CBC_MOVE_LEFT = 35, CBC_LOW_KEY_RIGHT = 36,
                  CBC_LOW_KEY_LEFT = 37, CBC_NEW_ROOT = 38, CBC_RIGHT_SIBLING = 39,
                  CBC_LEFT_SIBLING = 40, CBC_KEY_COUNT = 41, CBC_RESYNC = 42,
                  CBC_SWAP_PARENT_KEY = 43, CBC_SAME_PARENT = 44, CBC_NODE_SPACE = 45,
                  CBC_REMOVE_UNUSED = 46, CBC_JOIN = 47, CBC_REMOVE_ROOT = 48,
                  CBC_FLUSH = 49, CBC_MARK = 50;

constexpr int16_t DEFAULT_BUFFERS = 5;
constexpr int16_t MIN_BUFFERS = 4;
constexpr int16_t DEFAULT_BLOCK_SIZE = 512;
constexpr int16_t MIN_BUFFER_SIZE = 26;
constexpr int16_t MIN_BLOCK_SIZE = 38;

// ---- Library frame ----

// Makes the one buffer pool: buffer_count buffers (0: DEFAULT_BUFFERS; fewer
// than MIN_BUFFERS: MIN_BUFFERS) of buffer_size bytes (0 or below
// MIN_BUFFER_SIZE: DEFAULT_BLOCK_SIZE). Keys are at most buffer_size - 28
// bytes long and no file's block size may exceed buffer_size.
// Returns 1, or -1: CBE_POOL (a pool exists already, and stays),
// CBE_NO_MEMORY; both in CBC_ALLOC_POOL.
int16_t cbinit(int16_t buffer_count, int16_t buffer_size);
// Closes every handle still open (cbclose, flushing each) and destroys the
// pool. Returns 1, or -1: CBE_NO_POOL in CBC_RELEASE_ALL; a close's failure
// as cbclose reports it (the pool and the handles not yet closed stay);
// CBE_POOL in CBC_RELEASE_POOL (there is no pool afterwards all the same).
int16_t cbexit();
// The pool's buffer count and size as cbinit and the calls below left them
// (0 while there is no pool). They set no error.
int16_t cbbufcnt();
int16_t cbbufsize();
// Adds n buffers. Returns how many were added; 0 and CBE_NO_POOL without a
// pool; fewer than n with CBE_NO_MEMORY; both in CBC_ALLOC_POOL.
int16_t cbaddbufs(int16_t n);
// Removes up to n unlocked buffers, never leaving fewer than MIN_BUFFERS.
// Returns how many were removed (fewer than n is no error); 0 and
// CBE_NO_POOL in CBC_ALLOC_POOL without a pool.
int16_t cbrmbufs(int16_t n);

// ---- Tree lifecycle ----
// cbcreate, cbopen, cbflush and cbclose clear cb_error and cb_context on
// entry. A null compare installs default_compare.

// Makes a new, empty index in file_name (emptied when it exists) with blocks
// of block_size bytes (0: DEFAULT_BLOCK_SIZE; below MIN_BLOCK_SIZE:
// MIN_BLOCK_SIZE). Precondition: the pool exists.
// Returns the handle, or null: CBE_NO_POOL in CBC_CREATE; CBE_BLOCK_SIZE in
// CBC_NEW_CONTROL (block size above the buffer size); CBE_CREATE in
// CBC_CREATE (the file cannot be made, or another handle has it open);
// CBE_PUT_BLOCK, CBE_OPEN, CBE_GET_EMPTY, CBE_NO_MEMORY. A failure leaves no
// handle and no control record behind.
Tree* cbcreate(const char* file_name, CompareFn compare, int16_t block_size);
// Opens a handle on the index in file_name; a name already open shares the
// other handles' control record and blocks without reading the file again.
// A file opened anew is refused before any of its nodes is read when:
//   its first word is no block size of 38 or more: CBE_OPEN in CBC_OPEN;
//   its block size exceeds the buffer size: CBE_BLOCK_SIZE in CBC_OPEN;
//   block 0 cannot be read: CBE_GET_BLOCK in CBC_READ_CONTROL;
//   the control record's parity is wrong: CBE_PARITY in CBC_READ_CONTROL;
//   the file is not (last_block + 1) x block_size bytes long, or the root,
//   first leaf, last leaf or free chain head lies outside 0..last_block:
//   CBE_CORRUPT in CBC_READ_CONTROL.
// Precondition: the pool exists (else CBE_NO_POOL in CBC_OPEN).
// Returns the handle, or null, leaving no handle and no control record.
Tree* cbopen(const char* file_name, CompareFn compare);
// Writes the file's changed blocks, commits them, then writes the control
// record. Every step runs whatever the one before gave. Returns 1, or -1:
// CBE_BAD_TREE / CBE_BAD_CONTROL in CBC_VALIDATE (tree is no open handle);
// CBE_FLUSH in CBC_FLUSH (a block write or the commit failed); else the
// control record's write failure (CBC_WRITE_CONTROL).
int16_t cbflush(Tree* tree);
// Writes the file back as cbflush does, committing the control record too,
// and removes the handle; the file's last handle also closes the file and
// frees its control record. Returns 1, or -1: as cbflush (the handle then
// stays open, to be closed again); CBE_CLOSE_LRU in CBC_CLOSE_FILE.
int16_t cbclose(Tree* tree);

// ---- Pairs ----
// These neither clear cb_error nor cb_context on entry. Precondition for
// each: tree is an open handle (else -1 with CBE_BAD_TREE or CBE_BAD_CONTROL
// in CBC_VALIDATE). A damaged file met on the way is CBE_CORRUPT in the
// context of the step that met it, and a failed block transfer
// CBE_GET_BLOCK, CBE_GET_EMPTY or CBE_PUT_BLOCK; whatever the outcome, no
// block is left locked.

// Adds (key, item). allow_duplicates 0: the key may be stored only once.
// Returns 1, or -1: a key_length below 0 or above the buffer size - 28 or
// the block size - 28 (no error number is recorded); CBE_DUP_PAIR (the pair
// is stored) or CBE_DUP_KEY (the key is stored and duplicates are not
// allowed), both in CBC_INSERT_KEY, with nothing changed. The cursors of
// every handle stay on their pairs; the new pair becomes no cursor's.
int16_t cbinsert(Tree* tree, const void* key, int16_t key_length, int32_t item,
                 int16_t allow_duplicates);

// cbfind's results besides -1 (failure). CB_BEYOND_LAST, the cursor state,
// is the third.
constexpr int16_t CB_FOUND = 2;       // the key is stored: *item is its first item
constexpr int16_t CB_NEXT_PAIR = 3;   // not stored: the cursor is on the next larger pair

// Looks key up (with item 0 and above for an equal key) and leaves the
// handle's cursor on the first pair at or after it. Returns CB_FOUND with
// *item set, CB_NEXT_PAIR (*item is that pair's item), CB_BEYOND_LAST when
// no pair follows (also in an empty index; *item is not written), or -1: a
// node on the way could not be read or is damaged.
int16_t cbfind(Tree* tree, const void* key, int16_t key_length, int32_t* item);

// Deletes the exact pair (key, item). Returns 1, the handle's cursor on the
// pair that followed it (or beyond the last pair), or -1: CBE_NOT_FOUND in
// CBC_DELETE_KEY (no such pair; nothing changed), in CBC_DELETE_EMPTY (the
// index is empty) or in CBC_VALIDATE (no stored key can have the length).
int16_t cbdelete(Tree* tree, const void* key, int16_t key_length, int32_t item);

// ---- Queries, order and report ----
// These store no function number and set no error.

// The length check cbopen makes, for a caller that reports the figures of a
// file cbopen refused: *file_bytes, the bytes the file at file_name holds,
// and *recorded_bytes, the bytes its control record gives it ((last_block +
// 1) x block_size). Reads the record's 26 bytes itself, through no buffer
// and no handle of the library (no pool is needed).
// Returns 1 with both set, equal or not; 0 when the file cannot be read or
// its first 26 bytes are no control record (too short, parity wrong), with
// neither set.
int16_t index_length(const char* file_name, int64_t* file_bytes, int64_t* recorded_bytes);

// The library's buffer pool (lru.h), for a tool that watches the order of
// its buffers; null while there is none.
const BufferPool* library_pool();

// Case-insensitive byte order (A-Z folded to a-z), shorter key first.
int16_t default_compare(const unsigned char* key1, int16_t len1, const unsigned char* key2,
                        int16_t len2);

// The report of the three numbers, two lines on standard output.
void cb_report();
// The texts of a function, error and context number; an unknown number has
// a text saying so.
const char* function_text(int16_t n);
const char* error_text(int16_t n);
const char* context_text(int16_t n);
