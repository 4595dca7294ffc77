// The library frame: pool set-up, block 0 of a new index, the life of tree
// handles, and the error numbers of every failing step.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "btree/tests/test_util.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_map.h"

namespace {

// The library keeps its pool, handle list and error numbers in globals, so one test could leak
// into the next. Resetting on both sides lets a test end with its pool still allocated, as several
// below do, and gives each a start without one.
class Frame : public ::testing::Test {
 protected:
  void SetUp() override { reset_library(); }
  void TearDown() override { reset_library(); }
  // Compares the three globals left behind by the last library call, so it must run straight after
  // the failing call, before another library call can overwrite them.
  void expect_numbers(int16_t function, int16_t error, int16_t context) {
    EXPECT_EQ(cb_function, function);
    EXPECT_EQ(cb_error, error) << error_text(cb_error);
    EXPECT_EQ(cb_context, context) << context_text(cb_context);
  }
};

TEST_F(Frame, InitAppliesDefaultsAndMinimums) {
  // Zero asks for the default, which differs from the minimum: a count of 0 gives 5, while 2 and
  // -3 are raised to 4. A size that is too small is not raised to a minimum but replaced by 512,
  // as 20 and -1 show; 30 is accepted as it stands.
  struct Case {
    int16_t count, size, want_count, want_size;
  } cases[] = {{0, 0, 5, 512}, {2, 20, 4, 512}, {6, 30, 6, 30}, {-3, -1, 4, 512}};
  for (const Case& c : cases) {
    ASSERT_EQ(cbinit(c.count, c.size), 1);
    EXPECT_EQ(cbbufcnt(), c.want_count);
    EXPECT_EQ(cbbufsize(), c.want_size);
    EXPECT_EQ(cb_pool->buffer_count, c.want_count);
    EXPECT_EQ(cb_pool->buffer_size, c.want_size);
    // The pool has to be released inside the loop, because cbinit fails while one exists.
    ASSERT_EQ(cbexit(), 1);
    EXPECT_EQ(cbbufcnt(), 0);
  }
}

TEST_F(Frame, PoolCallsNeedAPoolAndASecondInitFails) {
  EXPECT_EQ(cbaddbufs(2), 0);
  expect_numbers(CBF_ADDBUFS, CBE_NO_POOL, CBC_ALLOC_POOL);
  EXPECT_EQ(cbrmbufs(2), 0);
  expect_numbers(CBF_RMBUFS, CBE_NO_POOL, CBC_ALLOC_POOL);
  // The failure value differs by call: the two buffer calls return 0, a count of buffers moved,
  // while cbexit returns -1.
  EXPECT_EQ(cbexit(), -1);
  expect_numbers(CBF_EXIT, CBE_NO_POOL, CBC_RELEASE_ALL);
  EXPECT_EQ(cbcreate(scratch_path("x.idx").c_str(), nullptr, 0), nullptr);
  expect_numbers(CBF_CREATE, CBE_NO_POOL, CBC_CREATE);
  EXPECT_EQ(cbopen(scratch_path("x.idx").c_str(), nullptr), nullptr);
  expect_numbers(CBF_OPEN, CBE_NO_POOL, CBC_OPEN);

  ASSERT_EQ(cbinit(6, 512), 1);
  // Kept to prove that the refused second cbinit leaves the existing pool in place instead of
  // replacing it.
  BufferPool* first = cb_pool;
  EXPECT_EQ(cbinit(5, 512), -1);
  expect_numbers(CBF_INIT, CBE_POOL, CBC_ALLOC_POOL);
  EXPECT_EQ(cb_pool, first);
  EXPECT_EQ(cbbufcnt(), 6);

  // The return value is the number of buffers really removed. Four must remain, so asking for 10
  // out of 6 removes 2, and a further request removes 0.
  EXPECT_EQ(cbrmbufs(10), 2);
  EXPECT_EQ(cbbufcnt(), 4);
  EXPECT_EQ(cbrmbufs(1), 0);
  EXPECT_EQ(cbaddbufs(3), 3);
  EXPECT_EQ(cbbufcnt(), 7);
  EXPECT_EQ(cb_pool->buffer_count, 7);
}

TEST_F(Frame, ANewIndexIsBlockZeroAlone) {
  ASSERT_EQ(cbinit(5, 512), 1);
  // A request of 0 takes the pool's 512; anything under 38, negatives included, becomes 38; sizes
  // from 38 up to the buffer size are kept.
  struct Case {
    int16_t asked, block_size;
  } cases[] = {{0, 512}, {10, 38}, {-7, 38}, {38, 38}, {200, 200}, {512, 512}};
  for (const Case& c : cases) {
    const std::string path = scratch_path("new.idx");
    Tree* t = cbcreate(path.c_str(), nullptr, c.asked);
    ASSERT_NE(t, nullptr) << c.asked;
    EXPECT_EQ(t->cursor_state, -2);
    EXPECT_EQ(t->compare, default_compare);
    ASSERT_EQ(cbclose(t), 1);
    const auto bytes = read_file_bytes(path);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(c.block_size));
    std::vector<unsigned char> expected(static_cast<size_t>(c.block_size), 0);
    // The size is stored low byte first at offset 0 and appears again at offset 24, the end of the
    // parity-checked record. With every other field zero, the two words are equal: 200 gives C8 00
    // in both places, 512 gives 00 02.
    expected[0] = expected[24] = static_cast<unsigned char>(c.block_size);
    expected[1] = expected[25] = static_cast<unsigned char>(c.block_size >> 8);
    EXPECT_EQ(bytes, expected) << c.asked;
  }
  // A block must fit in a pool buffer, so 1024 is refused with buffers of 512.
  EXPECT_EQ(cbcreate(scratch_path("big.idx").c_str(), nullptr, 1024), nullptr);
  expect_numbers(CBF_CREATE, CBE_BLOCK_SIZE, CBC_NEW_CONTROL);
}

TEST_F(Frame, CreateCloseReopenKeepsTheEmptyControlRecord) {
  ASSERT_EQ(cbinit(5, 512), 1);
  const std::string path = scratch_path("empty.idx");
  ASSERT_EQ(cbclose(cbcreate(path.c_str(), nullptr, 0)), 1);
  Tree* t = cbopen(path.c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  const ControlRecord* c = t->control;
  EXPECT_EQ(c->block_size, 512);
  EXPECT_EQ(c->root_block, 0);
  EXPECT_EQ(c->last_block, 0);
  EXPECT_EQ(c->depth, 0);
  EXPECT_EQ(c->open_count, 1);
  ASSERT_EQ(cbclose(t), 1);
  // The control record is shared by name and leaves memory with its last handle, so a later open
  // has to read the file again.
  EXPECT_EQ(find_control_record(path.c_str()), nullptr);
  // Creating over an existing file empties it.
  write_file_bytes(path, std::vector<unsigned char>(2048, 0x11));
  ASSERT_EQ(cbclose(cbcreate(path.c_str(), nullptr, 64)), 1);
  EXPECT_EQ(read_file_bytes(path).size(), 64u);
}

TEST_F(Frame, AnyChangedByteOfTheControlRecordFailsTheParity) {
  ASSERT_EQ(cbinit(5, 512), 1);
  const std::string path = scratch_path("parity.idx");
  ASSERT_EQ(cbclose(cbcreate(path.c_str(), nullptr, 0)), 1);
  const auto good = read_file_bytes(path);
  // Starts at 2 because bytes 0 and 1 hold the block size, which is checked before the parity:
  // flipping the bit in byte 0 would turn 512 into 528, too big for the buffers. The range ends
  // with bytes 24 and 25, so damage to the stored check word itself is covered too.
  for (size_t off = 2; off < 26; ++off) {
    auto bad = good;
    bad[off] ^= 0x10;
    write_file_bytes(path, bad);
    EXPECT_EQ(cbopen(path.c_str(), nullptr), nullptr) << off;
    expect_numbers(CBF_OPEN, CBE_PARITY, CBC_READ_CONTROL);
    EXPECT_EQ(find_control_record(path.c_str()), nullptr);
    EXPECT_EQ(tree_list, nullptr);
  }
  // A lock leaked by each refused open would show here, after 24 failures on a pool of 5 buffers.
  EXPECT_TRUE(pool_unlocked(cb_pool));
}

TEST_F(Frame, OpenRefusesFilesThatCannotBeIndexes) {
  ASSERT_EQ(cbinit(5, 512), 1);
  const std::string path = scratch_path("bad.idx");
  // The first two bytes are read as a signed, low-byte-first size. 00 04 is 1024, larger than a
  // buffer, and has its own error; 0, -2 and 16 are below the minimum of 38, and a single byte is
  // no size at all. The last case has a valid 512 and so gets as far as reading block 0, which
  // fails.
  struct Case {
    std::vector<unsigned char> bytes;
    int16_t error, context;
  } cases[] = {
      {{0x00, 0x04}, CBE_BLOCK_SIZE, CBC_OPEN},
      {{0x00, 0x00, 0x00, 0x00}, CBE_OPEN, CBC_OPEN},
      {{0xFE, 0xFF}, CBE_OPEN, CBC_OPEN},
      {{0x10, 0x00}, CBE_OPEN, CBC_OPEN},
      {{0x05}, CBE_OPEN, CBC_OPEN},
      {{0x00, 0x02, 0x00, 0x00}, CBE_GET_BLOCK, CBC_READ_CONTROL},  // shorter than a block
  };
  for (const Case& c : cases) {
    write_file_bytes(path, c.bytes);
    EXPECT_EQ(cbopen(path.c_str(), nullptr), nullptr);
    expect_numbers(CBF_OPEN, c.error, c.context);
    EXPECT_EQ(find_control_record(path.c_str()), nullptr);
  }
  EXPECT_EQ(cbopen(scratch_path("none.idx").c_str(), nullptr), nullptr);
  expect_numbers(CBF_OPEN, CBE_OPEN, CBC_OPEN);
}

TEST_F(Frame, HandlesOnOneNameShareTheFileReadOnce) {
  ASSERT_EQ(cbinit(5, 512), 1);
  const std::string path = scratch_path("shared.idx");
  ASSERT_EQ(cbclose(cbcreate(path.c_str(), nullptr, 0)), 1);
  dos_fault_reset();
  Tree* a = cbopen(path.c_str(), nullptr);
  const long reads = dos_call_count(DosOp::Read);
  Tree* b = cbopen(path.c_str(), nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // The second open finds the control record already in memory, so the read count does not move.
  EXPECT_EQ(dos_call_count(DosOp::Read), reads);
  EXPECT_EQ(a->control, b->control);
  EXPECT_EQ(a->control->open_count, 2);
  EXPECT_EQ(tree_list, b);  // newest first

  // Creating the name again while it is open is refused, nothing changed.
  EXPECT_EQ(cbcreate(path.c_str(), nullptr, 64), nullptr);
  expect_numbers(CBF_CREATE, CBE_CREATE, CBC_CREATE);
  EXPECT_EQ(a->control->open_count, 2);
  // Still 512 bytes: the refusal comes before the file could be emptied and rewritten with blocks
  // of 64.
  EXPECT_EQ(read_file_bytes(path).size(), 512u);

  ASSERT_EQ(cbclose(a), 1);
  // A handle closed twice is turned away by validation, so the shared open_count drops from 2 to 1
  // and the other handle stays usable.
  EXPECT_EQ(cbclose(a), -1);
  expect_numbers(CBF_CLOSE, CBE_BAD_TREE, CBC_VALIDATE);
  EXPECT_EQ(cbflush(b), 1);
  EXPECT_EQ(b->control->open_count, 1);
  // cbexit closes what is still open.
  Tree* c = cbopen(path.c_str(), nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(cbexit(), 1);
  EXPECT_EQ(tree_list, nullptr);
  EXPECT_EQ(find_control_record(path.c_str()), nullptr);
  EXPECT_EQ(cbexit(), -1);
  expect_numbers(CBF_EXIT, CBE_NO_POOL, CBC_RELEASE_ALL);
}

// The blocks are committed before the control record that names them is
// written, and the control record is committed in its turn: two commits.
TEST_F(Frame, ACloseCommitsTheChangedBlocksBeforeTheControlRecord) {
  // The last handle of a file, and one of two handles on it.
  for (const bool last : {true, false}) {
    reset_library();
    ASSERT_EQ(cbinit(5, 512), 1);
    const std::string path = scratch_path("close.idx");
    Tree* t = cbcreate(path.c_str(), nullptr, 0);
    ASSERT_NE(t, nullptr);
    Tree* other = last ? nullptr : cbopen(path.c_str(), nullptr);
    for (int i = 0; i < 60; ++i) {
      const std::string k = "KEY" + std::to_string(i * 7919 % 60);
      ASSERT_EQ(cbinsert(t, k.c_str(), static_cast<int16_t>(k.size() + 1), i, 0), 1);
    }
    const long commits = dos_call_count(DosOp::Commit);
    std::vector<DosTransfer> log;
    dos_transfer_log(&log);
    // A commit that fails: the close fails and keeps the handle, with every
    // block already written, the control record last.
    dos_fault_arm(DosOp::Commit, 1);
    EXPECT_EQ(cbclose(t), -1) << last;
    EXPECT_EQ(cb_function, CBF_CLOSE);
    EXPECT_EQ(cb_error, CBE_FLUSH);
    EXPECT_EQ(valid_tree(t), 1);
    dos_transfer_log(nullptr);
    ASSERT_FALSE(log.empty());
    EXPECT_GT(log.size(), 1u) << "changed node blocks are written too";
    for (size_t i = 0; i + 1 < log.size(); ++i) EXPECT_NE(log[i].pos, 0) << i;
    EXPECT_EQ(log.back().op, 'w');
    EXPECT_EQ(log.back().pos, 0);
    const std::vector<unsigned char> on_disk = read_file_bytes(path);
    ASSERT_GE(on_disk.size(), 26u);
    unsigned char expected[CONTROL_BYTES];
    encode_control(t->control, expected);
    EXPECT_TRUE(std::equal(expected, expected + CONTROL_BYTES, on_disk.begin()));
    // Closed again: nothing left to write but the control record; the two
    // commits all the same.
    log.clear();
    dos_transfer_log(&log);
    const long before = dos_call_count(DosOp::Commit);
    EXPECT_EQ(cbclose(t), 1) << last;
    dos_transfer_log(nullptr);
    EXPECT_EQ(dos_call_count(DosOp::Commit) - before, 2) << last;
    ASSERT_EQ(log.size(), 1u) << last;
    EXPECT_EQ(log[0].pos, 0);
    // The failed close ran both its commits (the first one failing), and the
    // successful close its two.
    EXPECT_EQ(dos_call_count(DosOp::Commit) - commits, 4) << last;
    if (other != nullptr) {
      EXPECT_EQ(other->control->open_count, 1);
      EXPECT_EQ(cbclose(other), 1);
    }
  }
}

TEST_F(Frame, EachFailingFileCallGivesItsNumbersAndLeavesNothingLocked) {
  ASSERT_EQ(cbinit(5, 512), 1);
  const std::string path = scratch_path("fault.idx");
  // The nth call of that operation, counted from the moment of arming, is the one that fails. The
  // rows follow the order of work in cbcreate: create the file, write the size, reopen, read the
  // size, seek, write block 0. From the reopen on, the context is that of an open, though
  // cb_function remains CBF_CREATE.
  struct Case {
    const char* what;
    DosOp op;
    long nth;
    int16_t error, context;
  } create_cases[] = {
      {"file not created", DosOp::Open, 1, CBE_CREATE, CBC_CREATE},
      {"block size not written", DosOp::Write, 1, CBE_PUT_BLOCK, CBC_CREATE},
      {"reopen fails", DosOp::Open, 2, CBE_OPEN, CBC_OPEN},
      {"block size not read", DosOp::Read, 1, CBE_OPEN, CBC_OPEN},
      {"seek to block 0 fails", DosOp::Seek, 1, CBE_OPEN, CBC_OPEN},
      {"block 0 not written", DosOp::Write, 2, CBE_PUT_BLOCK, CBC_NEW_CONTROL},
  };
  for (const Case& c : create_cases) {
    dos_fault_reset();
    dos_fault_arm(c.op, c.nth);
    EXPECT_EQ(cbcreate(path.c_str(), nullptr, 0), nullptr) << c.what;
    expect_numbers(CBF_CREATE, c.error, c.context);
    EXPECT_EQ(tree_list, nullptr) << c.what;
    EXPECT_EQ(find_control_record(path.c_str()), nullptr) << c.what;
    EXPECT_TRUE(pool_unlocked(cb_pool)) << c.what;
  }
  dos_fault_reset();
  // The open cases need a sound file, otherwise cbopen would fail before reaching the armed call.
  ASSERT_EQ(cbclose(cbcreate(path.c_str(), nullptr, 0)), 1);

  // Opening reads twice, first the size and then block 0, so the second read or seek fails with
  // the control record's numbers instead of the open's.
  Case open_cases[] = {
      {"file not opened", DosOp::Open, 1, CBE_OPEN, CBC_OPEN},
      {"block size not read", DosOp::Read, 1, CBE_OPEN, CBC_OPEN},
      {"block 0 not read", DosOp::Read, 2, CBE_GET_BLOCK, CBC_READ_CONTROL},
      {"seek to block 0 fails", DosOp::Seek, 2, CBE_GET_BLOCK, CBC_READ_CONTROL},
  };
  for (const Case& c : open_cases) {
    dos_fault_reset();
    dos_fault_arm(c.op, c.nth);
    EXPECT_EQ(cbopen(path.c_str(), nullptr), nullptr) << c.what;
    expect_numbers(CBF_OPEN, c.error, c.context);
    EXPECT_EQ(tree_list, nullptr) << c.what;
    EXPECT_EQ(find_control_record(path.c_str()), nullptr) << c.what;
    EXPECT_TRUE(pool_unlocked(cb_pool)) << c.what;
  }

  Case flush_cases[] = {
      {"commit fails", DosOp::Commit, 1, CBE_FLUSH, CBC_FLUSH},
      {"block 0 not written", DosOp::Write, 1, CBE_PUT_BLOCK, CBC_WRITE_CONTROL},
  };
  for (const Case& c : flush_cases) {
    dos_fault_reset();
    Tree* t = cbopen(path.c_str(), nullptr);
    ASSERT_NE(t, nullptr);
    // Armed only after the open, so that the open's own file calls cannot use up the fault.
    dos_fault_arm(c.op, c.nth);
    EXPECT_EQ(cbflush(t), -1) << c.what;
    expect_numbers(CBF_FLUSH, c.error, c.context);
    EXPECT_TRUE(pool_unlocked(cb_pool)) << c.what;
    // A close whose flush fails keeps the handle open, to be closed again.
    dos_fault_arm(c.op, 1);
    EXPECT_EQ(cbclose(t), -1) << c.what;
    expect_numbers(CBF_CLOSE, c.error, c.context);
    EXPECT_EQ(valid_tree(t), 1);
    // A fault fires once, so this second close succeeds without a reset, and success clears
    // cb_error.
    EXPECT_EQ(cbclose(t), 1);
    EXPECT_EQ(cb_error, CBE_NONE);
  }
  dos_fault_reset();
  // Both failures of a flush: the first one is reported.
  Tree* t = cbopen(path.c_str(), nullptr);
  dos_fault_arm(DosOp::Commit, 1);
  // Faults on different operations can be pending together. The flush goes on to the control
  // record after its commit has failed, so both fire, yet the numbers stay those of the commit.
  dos_fault_arm(DosOp::Write, 1);
  EXPECT_EQ(cbflush(t), -1);
  expect_numbers(CBF_FLUSH, CBE_FLUSH, CBC_FLUSH);
  dos_fault_reset();
  EXPECT_EQ(cbclose(t), 1);
}

}  // namespace
