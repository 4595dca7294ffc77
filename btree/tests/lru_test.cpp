// The buffer pool's order, pinning and write-back, and the buffered file's
// open, flush and close.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "btree/tests/test_util.h"
#include "btree/btree.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_map.h"

namespace {

// A file of `blocks` blocks of `size` bytes; block n is filled with n, apart
// from the block size in the first two bytes of block 0.
std::string make_block_file(const std::string& name, int16_t size, int blocks) {
  std::vector<unsigned char> bytes(static_cast<size_t>(size) * blocks);
  for (int b = 0; b < blocks; ++b)
    std::memset(bytes.data() + static_cast<size_t>(b) * size, b, static_cast<size_t>(size));
  bytes[0] = static_cast<unsigned char>(size);
  bytes[1] = static_cast<unsigned char>(size >> 8);
  const std::string path = scratch_path(name);
  write_file_bytes(path, bytes);
  return path;
}

class Pool : public ::testing::Test {
 protected:
  void SetUp() override {
    dos_fault_reset();
    pool_ = pool_create(64, 4);
    ASSERT_NE(pool_, nullptr);
    path_ = make_block_file("pool.idx", 64, 8);
    file_ = lru_open(path_.c_str(), pool_);
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override {
    dos_fault_reset();
    if (file_ != nullptr) lru_close(file_);
    pool_destroy(pool_);
  }
  BufferPool* pool_ = nullptr;
  LruFile* file_ = nullptr;
  std::string path_;
};

TEST_F(Pool, ReusesTheLeastRecentlyUsedBuffer) {
  for (int32_t b = 1; b <= 5; ++b) {
    unsigned char* d = get_block(file_, b);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d[10], b);
    ASSERT_EQ(release_block(file_, d), 1);
  }
  EXPECT_EQ(pool_blocks(pool_), (std::vector<int32_t>{2, 3, 4, 5}));
  // A hit moves the buffer to the most recently used end.
  unsigned char* d = get_block(file_, 3);
  release_block(file_, d);
  EXPECT_EQ(pool_blocks(pool_), (std::vector<int32_t>{2, 4, 5, 3}));
  // Added buffers enter at the least recently used end and are taken first.
  ASSERT_EQ(pool_add_buffers(pool_, 1), 1);
  EXPECT_EQ(pool_blocks(pool_), (std::vector<int32_t>{-1, 2, 4, 5, 3}));
  release_block(file_, get_block(file_, 7));
  EXPECT_EQ(pool_blocks(pool_), (std::vector<int32_t>{2, 4, 5, 3, 7}));
}

TEST_F(Pool, ALockedBlockIsPinnedUntilEveryGetIsMatched) {
  unsigned char* a = get_block(file_, 1);
  unsigned char* again = get_block(file_, 1);
  ASSERT_EQ(a, again);
  EXPECT_EQ(buffer_of(a)->lock_count, 2);
  release_block(file_, a);
  for (int32_t b = 2; b <= 6; ++b) release_block(file_, get_block(file_, b));
  // Still locked once: block 1 stayed while the others cycled.
  EXPECT_EQ(buffer_of(a)->block_number, 1);
  release_block(file_, a);
  for (int32_t b = 2; b <= 5; ++b) release_block(file_, get_block(file_, b));
  EXPECT_EQ(pool_blocks(pool_), (std::vector<int32_t>{2, 3, 4, 5}));
}

TEST_F(Pool, ABlockHeldTwiceIsFoundInTheBufferNearestTheMostRecentEnd) {
  // get_empty_block does not look in the cache: block 2 can end up in two
  // buffers, and a get must find the one a walk from mru_tail meets first.
  unsigned char* old = get_block(file_, 2);
  release_block(file_, old);
  unsigned char* fresh = get_empty_block(file_, 2);
  ASSERT_NE(fresh, old);
  release_block(file_, fresh);
  EXPECT_EQ(get_block(file_, 2), fresh);
  release_block(file_, fresh);
  release_block(file_, get_block(file_, 3));
  // Touching the older copy through its data area makes it the nearer one.
  ASSERT_EQ(buffer_of(old)->block_number, 2);
  buffer_of(old)->lock_count = 1;
  release_block(file_, old);
  EXPECT_EQ(get_block(file_, 2), old);
  release_block(file_, old);
}

TEST_F(Pool, EveryBufferLockedRefusesAnUncachedBlock) {
  unsigned char* held[4];
  for (int i = 0; i < 4; ++i) held[i] = get_block(file_, i + 1);
  const auto before = pool_blocks(pool_);
  EXPECT_EQ(get_block(file_, 6), nullptr);
  EXPECT_EQ(lru_errno, LRU_NO_BUFFER);
  EXPECT_EQ(get_empty_block(file_, 6), nullptr);
  EXPECT_EQ(pool_blocks(pool_), before);
  // A cached block can still be had.
  unsigned char* again = get_block(file_, 2);
  EXPECT_EQ(again, held[1]);
  release_block(file_, again);
  for (auto* d : held) release_block(file_, d);
}

TEST_F(Pool, ADirtyBufferIsWrittenToItsOwnFileBeforeReuse) {
  const std::string other = make_block_file("other.idx", 40, 4);
  LruFile* small = lru_open(other.c_str(), pool_);
  ASSERT_NE(small, nullptr);
  unsigned char* d = get_block(small, 2);
  std::memset(d, 0xAB, 40);
  ASSERT_EQ(put_block(small, d, 0), 1);
  EXPECT_EQ(read_file_bytes(other)[80], 2);  // not written yet
  for (int32_t b = 1; b <= 4; ++b) release_block(file_, get_block(file_, b));
  const auto bytes = read_file_bytes(other);
  ASSERT_EQ(bytes.size(), 160u);
  for (int i = 80; i < 120; ++i) ASSERT_EQ(bytes[i], 0xAB) << i;
  EXPECT_EQ(bytes[120], 3);
  EXPECT_EQ(read_file_bytes(path_).size(), 8u * 64);
  lru_close(small);
}

TEST_F(Pool, AFailedWriteBackSkipsToTheNextBuffer) {
  unsigned char* d = get_block(file_, 1);
  d[5] = 0x77;
  put_block(file_, d, 0);  // dirty, at the most recently used end
  for (int32_t b = 2; b <= 4; ++b) release_block(file_, get_block(file_, b));
  // Block 1's buffer is now least recently used; its write-back fails once.
  dos_fault_arm(DosOp::Write, 1);
  unsigned char* e = get_block(file_, 5);
  ASSERT_NE(e, nullptr);
  release_block(file_, e);
  EXPECT_EQ(pool_blocks(pool_), (std::vector<int32_t>{1, 3, 4, 5}));
  EXPECT_EQ(buffer_of(d)->dirty, 1);
}

TEST_F(Pool, WriteThroughAndFlush) {
  unsigned char* d = get_block(file_, 3);
  d[1] = 0x55;
  ASSERT_EQ(put_block(file_, d, 1), 1);
  EXPECT_EQ(read_file_bytes(path_)[3 * 64 + 1], 0x55);
  EXPECT_EQ(buffer_of(d)->dirty, 0);

  // A failed write-through still unlocks; the dirty flag stays as it was.
  d = get_block(file_, 3);
  dos_fault_arm(DosOp::Write, 1);
  EXPECT_EQ(put_block(file_, d, 1), -1);
  EXPECT_EQ(lru_errno, LRU_IO_ERROR);
  EXPECT_EQ(buffer_of(d)->lock_count, 0);
  EXPECT_EQ(buffer_of(d)->dirty, 0);

  // Flush writes dirty buffers, locked ones too, and keeps them cached.
  unsigned char* locked = get_block(file_, 4);
  locked[2] = 0x66;
  put_block(file_, locked, 0);
  locked = get_block(file_, 4);
  ASSERT_EQ(lru_flush(file_), 1);
  EXPECT_EQ(read_file_bytes(path_)[4 * 64 + 2], 0x66);
  EXPECT_EQ(buffer_of(locked)->dirty, 0);
  EXPECT_EQ(buffer_of(locked)->block_number, 4);
  release_block(file_, locked);

  dos_fault_arm(DosOp::Commit, 1);
  EXPECT_EQ(lru_flush(file_), -1);
  EXPECT_EQ(lru_errno, LRU_IO_ERROR);
}

TEST_F(Pool, ACloseAfterACommitCommitsAgainOnlyWhenItWrites) {
  struct Case {
    const char* what;
    bool committed;
    bool dirty_at_close;  // a block changed after the caller's commit
    long commits;
  } const cases[] = {
      {"plain close", false, false, 1},
      {"plain close that writes", false, true, 1},
      {"after a commit", true, false, 0},
      {"after a commit, a block changed since", true, true, 1},
  };
  for (const Case& c : cases) {
    if (file_ == nullptr) file_ = lru_open(path_.c_str(), pool_);
    ASSERT_NE(file_, nullptr);
    unsigned char* d = get_block(file_, 2);
    d[5] = 0x44;
    put_block(file_, d, 0);
    ASSERT_EQ(lru_write_back(file_), 1);
    ASSERT_EQ(lru_commit(file_), 1);
    if (c.dirty_at_close) {
      d = get_block(file_, 3);
      d[5] = 0x55;
      put_block(file_, d, 0);
    }
    const long before = dos_call_count(DosOp::Commit);
    EXPECT_EQ(lru_close(file_, c.committed), 1) << c.what;
    file_ = nullptr;
    EXPECT_EQ(dos_call_count(DosOp::Commit) - before, c.commits) << c.what;
    const auto bytes = read_file_bytes(path_);
    EXPECT_EQ(bytes[2 * 64 + 5], 0x44) << c.what;
    EXPECT_EQ(bytes[3 * 64 + 5], c.dirty_at_close ? 0x55 : 3) << c.what;
    std::vector<unsigned char> fresh = bytes;
    fresh[3 * 64 + 5] = 3;
    write_file_bytes(path_, fresh);
  }
}

TEST_F(Pool, ReadingPastTheEndFailsAndLeavesTheBufferFree) {
  EXPECT_EQ(get_block(file_, 8), nullptr);
  EXPECT_EQ(lru_errno, LRU_IO_ERROR);
  EXPECT_TRUE(pool_unlocked(pool_));
  EXPECT_EQ(get_block(file_, -1), nullptr);
  EXPECT_TRUE(pool_unlocked(pool_));
}

TEST_F(Pool, CloseWithALockedBufferFailsButEmptiesEveryBuffer) {
  unsigned char* d = get_block(file_, 2);
  release_block(file_, get_block(file_, 3));
  EXPECT_EQ(lru_close(file_), -1);
  EXPECT_EQ(lru_errno, LRU_BUFFER_LOCKED);
  file_ = nullptr;
  for (int32_t b : pool_blocks(pool_)) EXPECT_EQ(b, -1);
  EXPECT_EQ(buffer_of(d)->lock_count, 0);
  EXPECT_EQ(put_block(nullptr, d, 0), -1);
  EXPECT_EQ(lru_errno, LRU_BAD_FILE);
}

TEST_F(Pool, ABufferNeverReachesALaterFileWithTheSameHandle) {
  unsigned char* d = get_block(file_, 1);
  std::memset(d + 2, 0xEE, 60);
  put_block(file_, d, 0);
  const int16_t handle = file_->handle;
  dos_fault_arm(DosOp::Write, 1);  // the close's flush fails
  EXPECT_EQ(lru_close(file_), -1);
  file_ = nullptr;

  const std::string other = make_block_file("second.idx", 64, 4);
  const auto before = read_file_bytes(other);
  LruFile* second = lru_open(other.c_str(), pool_);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->handle, handle);
  for (int32_t b = 0; b < 4; ++b) release_block(second, get_block(second, b));
  for (int32_t b = 0; b < 4; ++b) release_block(second, get_block(second, b));
  ASSERT_EQ(lru_close(second), 1);
  EXPECT_EQ(read_file_bytes(other), before);
}

TEST(LruOpen, RefusesFilesWhoseFirstWordIsNoUsableBlockSize) {
  BufferPool* pool = pool_create(512, 4);
  struct Case {
    std::vector<unsigned char> bytes;
    int16_t lru_error;
  } cases[] = {
      {{0x00, 0x04, 0, 0}, LRU_BLOCK_TOO_BIG},  // 1024 > 512
      {{0x00}, LRU_IO_ERROR},                   // shorter than two bytes
      {{}, LRU_IO_ERROR},
      {{0x00, 0x00}, LRU_BAD_BLOCK_SIZE},
      {{0xFF, 0xFF}, LRU_BAD_BLOCK_SIZE},
      {{0x25, 0x00}, LRU_BAD_BLOCK_SIZE},  // 37, below the smallest block
  };
  const std::string path = scratch_path("open.idx");
  for (const Case& c : cases) {
    write_file_bytes(path, c.bytes);
    EXPECT_EQ(lru_open(path.c_str(), pool), nullptr);
    EXPECT_EQ(lru_errno, c.lru_error);
  }
  EXPECT_EQ(lru_open(scratch_path("missing.idx").c_str(), pool), nullptr);
  EXPECT_EQ(lru_errno, LRU_IO_ERROR);
  write_file_bytes(path, {0x26, 0x00});
  LruFile* f = lru_open(path.c_str(), pool);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->block_size, 38);
  EXPECT_EQ(lru_close(f), 1);
  EXPECT_EQ(pool_destroy(pool), 1);
  EXPECT_EQ(pool_destroy(pool), -1);
  EXPECT_EQ(lru_errno, LRU_BAD_POOL);
}

TEST(PoolSize, RemovingStopsAtLockedBuffersAndDestroyWritesBack) {
  BufferPool* pool = pool_create(64, 5);
  const std::string path = make_block_file("size.idx", 64, 4);
  LruFile* f = lru_open(path.c_str(), pool);
  unsigned char* a = get_block(f, 1);
  unsigned char* b = get_block(f, 2);
  b[3] = 0x42;
  EXPECT_EQ(pool_remove_buffers(pool, 10), 3);
  EXPECT_EQ(pool->buffer_count, 2);
  release_block(f, a);
  put_block(f, b, 0);
  // The pool goes while the file is open: dirty blocks still reach it.
  EXPECT_EQ(pool_destroy(pool), 1);
  EXPECT_EQ(read_file_bytes(path)[2 * 64 + 3], 0x42);
  EXPECT_EQ(get_block(f, 1), nullptr);
  EXPECT_EQ(lru_errno, LRU_BAD_POOL);
  EXPECT_EQ(lru_close(f), -1);
}

// The order of the pool's reads and writes, and their offsets and lengths,
// is part of what the index files are: a change in how buffers are found or
// reused must leave it exactly as it is. An engine run (inserts, deletes and
// lookups with 5 and with 64 buffers, then a reopen) is recorded and its
// transfers folded into one digest, taken from the pool whose lookups were
// the walk of the list. (The close after the lookups changed nothing, so
// it reads and writes no block: the run ends with the last lookup's read.)
TEST(PoolOrder, AnEngineRunReadsAndWritesTheSameBlocksInTheSameOrder) {
  struct Case {
    int16_t buffers;
    std::size_t transfers;
    uint64_t digest;
  };
  const Case cases[] = {
      {5, 27981, 4282475180674591574ull},
      {64, 11241, 8921003954959092632ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffers);
    reset_library();
    std::vector<DosTransfer> log;
    ASSERT_EQ(cbinit(c.buffers, 512), 1);
    const std::string path = scratch_path("order.idx");
    dos_transfer_log(&log);
    Tree* t = cbcreate(path.c_str(), nullptr, 512);
    ASSERT_NE(t, nullptr);
    uint32_t x = 12345;
    auto key_of = [](uint32_t v) {
      char k[16];
      std::snprintf(k, sizeof k, "%02u%07u.ZIP", v % 20, v % 1000003);
      return std::string(k, std::strlen(k) + 1);
    };
    std::vector<uint32_t> keys;
    for (int i = 0; i < 4000; ++i) {
      x = x * 1103515245u + 12345u;
      keys.push_back(x >> 8);
      const std::string k = key_of(keys.back());
      ASSERT_EQ(cbinsert(t, k.data(), static_cast<int16_t>(k.size()), i, 1), 1);
    }
    for (std::size_t i = 0; i < keys.size(); i += 3) {
      const std::string k = key_of(keys[i]);
      ASSERT_EQ(cbdelete(t, k.data(), static_cast<int16_t>(k.size()), static_cast<int32_t>(i)), 1);
    }
    ASSERT_EQ(cbclose(t), 1);
    t = cbopen(path.c_str(), nullptr);
    ASSERT_NE(t, nullptr);
    for (std::size_t i = 1; i < keys.size(); i += 2) {
      const std::string k = key_of(keys[i]);
      int32_t item = -1;
      ASSERT_GT(cbfind(t, k.data(), static_cast<int16_t>(k.size()), &item), 0);
    }
    ASSERT_EQ(cbclose(t), 1);
    dos_transfer_log(nullptr);
    uint64_t h = 1469598103934665603ull;  // FNV-1a over op, offset, length
    auto fold = [&h](uint64_t v) {
      for (int b = 0; b < 8; ++b) {
        h ^= (v >> (8 * b)) & 0xff;
        h *= 1099511628211ull;
      }
    };
    for (const DosTransfer& d : log) {
      fold(static_cast<uint64_t>(d.op));
      fold(static_cast<uint64_t>(d.pos));
      fold(d.n);
    }
    EXPECT_EQ(log.size(), c.transfers);
    EXPECT_EQ(h, c.digest);
    reset_library();
  }
}

// The pool against a plain model of its rules (walks of the list from either
// end, no table) over a long random run of gets, empty gets that put one
// block in two buffers, puts, releases, flushes and buffers added and
// removed: after every step the same transfers, the same buffer returned and
// the same list.
TEST(PoolOrder, ThePoolFollowsTheListAsAWalkWould) {
  struct Model {
    unsigned char* data;
    int32_t block;  // -1: empty
    int lock;
    bool dirty;
  };
  std::vector<Model> list;  // lru_head first
  const int16_t size = 64;
  BufferPool* pool = pool_create(size, 4);
  ASSERT_NE(pool, nullptr);
  for (BlockBuffer* b = pool->lru_head; b != nullptr; b = b->next) list.push_back({b->data, -1, 0, false});
  const std::string path = make_block_file("model.idx", size, 16);
  LruFile* f = lru_open(path.c_str(), pool);
  ASSERT_NE(f, nullptr);
  std::vector<DosTransfer> log, expected;
  dos_transfer_log(&log);
  auto touch = [&](std::size_t i) {
    Model m = list[i];
    list.erase(list.begin() + static_cast<long>(i));
    list.push_back(m);
  };
  auto write_back = [&](Model& m) {
    expected.push_back({'w', f->handle, static_cast<long>(m.block) * size, static_cast<std::size_t>(size)});
    m.dirty = false;
  };
  // The least recently used unlocked buffer, written back and emptied.
  auto take = [&]() -> long {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].lock != 0) continue;
      if (list[i].dirty) write_back(list[i]);
      list[i].block = -1;
      return static_cast<long>(i);
    }
    return -1;
  };
  uint32_t x = 99;
  auto next = [&x](uint32_t n) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % n;
  };
  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE(step);
    const uint32_t what = next(100);
    const auto block = static_cast<int32_t>(1 + next(12));
    unsigned char* want = nullptr;
    unsigned char* got = nullptr;
    if (what < 45) {
      long i = -1;
      for (long j = static_cast<long>(list.size()) - 1; j >= 0 && i < 0; --j)
        if (list[static_cast<std::size_t>(j)].block == block) i = j;
      if (i < 0) {
        i = take();
        if (i >= 0) {
          expected.push_back({'r', f->handle, static_cast<long>(block) * size, static_cast<std::size_t>(size)});
          list[static_cast<std::size_t>(i)].block = block;
        }
      }
      if (i >= 0) {
        ++list[static_cast<std::size_t>(i)].lock;
        want = list[static_cast<std::size_t>(i)].data;
        touch(static_cast<std::size_t>(i));
      }
      got = get_block(f, block);
    } else if (what < 50) {
      const long i = take();
      if (i >= 0) {
        list[static_cast<std::size_t>(i)].block = block;
        ++list[static_cast<std::size_t>(i)].lock;
        want = list[static_cast<std::size_t>(i)].data;
        touch(static_cast<std::size_t>(i));
      }
      got = get_empty_block(f, block);
    } else if (what < 90) {
      std::vector<std::size_t> locked;
      for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].lock != 0) locked.push_back(i);
      if (locked.empty()) continue;
      const std::size_t i = locked[next(static_cast<uint32_t>(locked.size()))];
      unsigned char* d = list[i].data;
      --list[i].lock;
      if (what < 60) {
        ASSERT_EQ(release_block(f, d), 1);
      } else {
        const int16_t now = what < 65 ? 1 : 0;
        if (now != 0) write_back(list[i]); else list[i].dirty = true;
        ASSERT_EQ(put_block(f, d, now), 1);
      }
      touch(i);
    } else if (what < 94) {
      for (Model& m : list)
        if (m.dirty) write_back(m);
      ASSERT_EQ(lru_flush(f), 1);
    } else if (what < 97) {
      ASSERT_EQ(pool_add_buffers(pool, 1), 1);
      list.insert(list.begin(), Model{pool->lru_head->data, -1, 0, false});
    } else {
      const long i = list.size() > 4 ? take() : -1;
      if (i < 0) continue;
      list.erase(list.begin() + i);
      ASSERT_EQ(pool_remove_buffers(pool, 1), 1);
    }
    ASSERT_EQ(got, want);
    ASSERT_EQ(log, expected);
    std::vector<int32_t> blocks;
    for (const Model& m : list) blocks.push_back(m.block);
    ASSERT_EQ(pool_blocks(pool), blocks);
  }
  dos_transfer_log(nullptr);
  lru_close(f);
  pool_destroy(pool);
}

}  // namespace
