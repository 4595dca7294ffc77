// The buffer pool's order, pinning and write-back, and the buffered file's
// open, flush and close.
#include <gtest/gtest.h>

#include <cstring>

#include "btree/tests/test_util.h"
#include "platform/dos/dos_file.h"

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

}  // namespace
