// A scope guard for one locked node block.
//
// Every get of a block is matched by exactly one put or release. A
// LockedBlock holds the data area a get returned and unlocks it once: through
// put() when the block was changed, release() when it was only read, or, on a
// path that leaves the scope without either (an early failure return), by a
// release in its destructor. take() hands the lock to code that unlocks the
// block itself.
//
// A holder that changes the block in place of a call that would have got,
// changed and put it again marks it changed (mark_changed): unlock(), hold()
// and the destructor then put it rather than release it, so that the block
// is left dirty as that put would have left it.
//
// The guard adds no pool call of its own: a put or release happens where the
// code says, and the destructor's unlock where the scope ends, so the pool
// sees its gets and unlocks in the order the code is written. Guards in one
// scope unlock in the reverse order of their locking.
#pragma once

#include <cstdint>

#include "btree/node.h"

class LockedBlock {
 public:
  LockedBlock(Tree* tree, unsigned char* data) : tree_(tree), data_(data) {}
  ~LockedBlock() { unlock(); }
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;

  unsigned char* get() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

  // Unlocks the changed block (put_node) or the unchanged one (release_node);
  // the guard then holds nothing. Returns the unlock's result.
  int16_t put(int16_t write_now = 0) { return put_node(tree_, take(), write_now); }
  int16_t release() { return release_node(tree_, take()); }

  void mark_changed() { changed_ = true; }
  // put() when the block was marked changed, else release(); 1 when nothing
  // is held.
  int16_t unlock() {
    if (data_ == nullptr) return 1;
    return changed_ ? put() : release();
  }

  // Holds a block newly locked after the previous one was unlocked.
  void hold(unsigned char* data) {
    unlock();
    data_ = data;
  }

  // Gives up the lock without unlocking: the caller unlocks the block.
  unsigned char* take() {
    unsigned char* d = data_;
    data_ = nullptr;
    changed_ = false;
    return d;
  }

 private:
  Tree* tree_;
  unsigned char* data_;
  bool changed_ = false;
};
