// The library's own state, below every layer of the engine that uses it: the
// one buffer pool, the list of open handles (the frame, frame.cpp, keeps
// both) and the helper that records a failure's two numbers.
#pragma once

#include <cstdint>

#include "btree/btree.h"
#include "btree/lru.h"

extern BufferPool* cb_pool;
extern int16_t cb_bufsize;
extern int16_t cb_bufcnt;
extern Tree* tree_list;

inline void cb_fail(int16_t error, int16_t context) {
  cb_error = error;
  cb_context = context;
}
