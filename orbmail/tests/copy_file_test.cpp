#include "orbmail/copy_file.h"

#include <gtest/gtest.h>

#include <string>

#include "orbmail/tests/scratch_dir.h"
#include "platform/dos/dos_file.h"

namespace {

class CopyFile : public ::testing::Test {
 protected:
  void SetUp() override { dos_fault_reset(); }
  void TearDown() override { dos_fault_reset(); }

  // Bytes that text mode would change: CR LF, a lone LF, Ctrl-Z, NUL, high bytes.
  static std::string awkward_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    s.replace(0, 5, "\r\n\x1A\n\0", 5);
    return s;
  }
  ScratchDir dir_;
};

TEST_F(CopyFile, CopiesEveryByteAcrossManyBlocks) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{32 * 1024},
                                 std::size_t{100 * 1024 + 7}}) {
    SCOPED_TRACE(size);
    const std::string bytes = awkward_bytes(size);
    write_bytes("source.bin", bytes);
    ASSERT_EQ(copy_file("source.bin", "CD00000"), CopyResult::Copied);
    EXPECT_EQ(read_bytes("CD00000"), bytes);
  }
}

TEST_F(CopyFile, CopyReplacesAnOlderFileOfTheName) {
  write_bytes("source.bin", "new");
  write_bytes("CD00000", "an older and longer copy");
  ASSERT_EQ(copy_file("source.bin", "CD00000"), CopyResult::Copied);
  EXPECT_EQ(read_bytes("CD00000"), "new");
}

TEST_F(CopyFile, MissingSourceCreatesNothing) {
  EXPECT_EQ(copy_file("absent.bin", "CD00000"), CopyResult::SourceNotOpened);
  EXPECT_FALSE(file_exists("CD00000"));
}

TEST_F(CopyFile, DestinationThatCannotBeCreated) {
  write_bytes("source.bin", "x");
  EXPECT_EQ(copy_file("source.bin", "nodir\\CD00000"), CopyResult::DestinationNotOpened);
  EXPECT_EQ(read_bytes("source.bin"), "x");
}

TEST_F(CopyFile, FailedReadOrWriteLeavesNoPartialCopy) {
  const std::string bytes = awkward_bytes(200 * 1024);
  write_bytes("source.bin", bytes);
  const struct {
    DosOp op;
    long nth;
    CopyResult result;
  } cases[] = {
      {DosOp::Read, 1, CopyResult::ReadFailed},
      {DosOp::Read, 3, CopyResult::ReadFailed},
      {DosOp::Write, 1, CopyResult::WriteFailed},
      {DosOp::Write, 4, CopyResult::WriteFailed},
      {DosOp::Commit, 1, CopyResult::WriteFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op) * 100 + c.nth);
    dos_fault_reset();
    dos_fault_arm(c.op, c.nth);
    EXPECT_EQ(copy_file("source.bin", "CD00001"), c.result);
    EXPECT_FALSE(file_exists("CD00001"));
  }
  dos_fault_reset();
  EXPECT_EQ(read_bytes("source.bin"), bytes);
}

}  // namespace
