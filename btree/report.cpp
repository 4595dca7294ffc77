// The library-wide error record and its report.
#include <cstdio>

#include "btree/btree.h"

// These three numbers are a single record shared by the whole library, not one per tree, so a
// later failure in another tree overwrites it. Code that passes a failure up may replace only
// cb_context, as make_root_node does when alloc_block fails: the error then still names the first
// cause, while the context names the outer step.
int16_t cb_function = 0;
int16_t cb_context = 0;
int16_t cb_error = 0;

namespace {

// Indexed by cb_function, so position is meaning: 1 gives "cbinit", 26 gives "cbblksize". Entry 0
// is the text for a record where nothing has been set.
const char* const function_table[] = {
    "no function set", "cbinit",   "cbexit",     "cbclose",   "cbcreate",   "cbflush",
    "cbopen",          "cbhead",   "cbtail",     "cbnext",    "cbprev",     "cbcurr",
    "cbkey",           "cbkeylen", "cbinsert",   "cbdelete",  "cbmodify",   "cbfind",
    "cbfinditem",      "cbmark",   "cbfindmark", "cbbufcnt",  "cbbufsize",  "cbaddbufs",
    "cbrmbufs",        "cbdepth",  "cbblksize",
};

// Indexed by cb_error. The order must match the CBE_ numbers; a text put in the middle would shift
// the meaning of every later one.
const char* const error_table[] = {
    "no error",
    "cannot create a btree file",
    "cannot open a btree file",
    "no buffer pool",
    "buffer pool error",
    "out of memory",
    "error getting disk block",
    "error getting empty block",
    "error putting disk block",
    "error releasing disk block",
    "error flushing blocks to disk",
    "error closing LRU buffered file",
    "control record parity error",
    "btree block size error",
    "invalid control record pointer",
    "invalid tree pointer",
    "invalid block or index cursor",
    "duplicate key not allowed",
    "duplicate key/item pair",
    "tree has no index entries",
    "node in tree is corrupted",
    "key not found",
    "no mark in index",
};

// Indexed by cb_context, in the order of the CBC_ numbers.
const char* const context_table[] = {
    "no context set",
    "creating new btree file",
    "opening btree file for read/write",
    "releasing all resources",
    "allocating buffer pool",
    "releasing buffer pool",
    "allocating control record",
    "reading control record",
    "writing control record",
    "making new control record",
    "validating arguments",
    "allocating a new tree",
    "releasing tree structure space",
    "getting item from leaf",
    "positioning to last leaf",
    "positioning to current leaf",
    "positioning to next key",
    "positioning to previous key",
    "physically closing file",
    "getting current key",
    "finding leaf containing key",
    "inserting key into node",
    "making first node in a tree",
    "getting unused or new empty block",
    "getting low path value",
    "deleting from empty tree",
    "deleting from unused block",
    "deleting key from node",
    "shifting keys to right sibling",
    "shifting keys to left sibling",
    "locating sub-tree containing key",
    "locating leaf at end of low path",
    "fixing right sibling pointer",
    "fixing left sibling pointer",
    "moving keys to right sibling",
    "moving keys to left sibling",
    "moving low path key to the right",
    "moving low path key to the left",
    "making new root node",
    "getting block number of right sibling",
    "getting block number of left sibling",
    "get key count from node",
    "re-syncronizing parent and child nodes",
    "swapping key in parent for new key",
    "checking for same parent",
    "checking node space",
    "removing unused keys in parent",
    "joining two nodes",
    "removing root node",
    "flushing btree to disk",
    "positioning to mark in index",
};

// The sizes are pinned at compile time. A lost comma would join two neighbouring literals and
// leave the table one short, which fails here; two swapped texts keep the count and pass
// unnoticed.
static_assert(sizeof function_table / sizeof *function_table == 27);
static_assert(sizeof error_table / sizeof *error_table == 23);
static_assert(sizeof context_table / sizeof *context_table == 51);

// N is deduced from the array itself, so the bound follows each table's real length.
template <std::size_t N>
const char* lookup(const char* const (&table)[N], int16_t n, const char* unknown) {
  // A number outside the table yields the fallback text instead of a read past the end: with the
  // 23 error texts, 22 is the last valid index, and 23 or -1 gives `unknown`.
  return n >= 0 && static_cast<std::size_t>(n) < N ? table[n] : unknown;
}

}  // namespace

// The result points to a string literal: it stays valid for the whole run and must not be freed.
const char* function_text(int16_t n) {
  return lookup(function_table, n, "Unknown cbt function number");
}
const char* error_text(int16_t n) { return lookup(error_table, n, "Unknown cbt error number"); }
const char* context_text(int16_t n) {
  return lookup(context_table, n, "Unknown cbt context number");
}

// Prints two lines to stdout, context and function first, then the error. It reads the record as
// it stands and does not clear it, so a second call repeats the same report; with all three at
// zero the second line is "no error".
void cb_report() {
  std::fputs("context: ", stdout);
  std::fputs(context_text(cb_context), stdout);
  std::fputs(", function: ", stdout);
  std::fputs(function_text(cb_function), stdout);
  std::fputs("\n", stdout);
  std::fputs(error_text(cb_error), stdout);
  std::fputs("\n", stdout);
}
