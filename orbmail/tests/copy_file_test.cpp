#include "orbmail/copy_file.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testsupport/scratch_dir.h"
#include "platform/dos/dos_file.h"

namespace {

class CopyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.enter();
    dos_fault_reset();
  }
  // googletest runs this even when a failed ASSERT leaves the test body early, so an armed fault
  // cannot reach the next test.
  void TearDown() override { dos_fault_reset(); }

  // Bytes that text mode would change: CR LF, a lone LF, Ctrl-Z, NUL, high bytes.
  static std::string awkward_bytes(std::size_t n) {
    std::string s(n, '\0');
    // The i / 7 term stretches the pattern's period from 256 bytes to 1792, which does not divide
    // 32 KB, so a 32 KB block that is repeated or out of place changes the comparison. For i = 7
    // the byte is 917 + 1 = 918, cut to 150.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    s.replace(0, 5, "\r\n\x1A\n\0", 5);
    return s;
  }
  ScratchDir dir_{"orbmail-test"};
  std::string why_;
};

TEST_F(CopyFile, CopiesEveryByteAcrossManyBlocks) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{32 * 1024},
                                 std::size_t{100 * 1024 + 7}}) {
    SCOPED_TRACE(size);
    const std::string bytes = awkward_bytes(size);
    write_file("source.bin", bytes);
    ASSERT_EQ(copy_file("source.bin", "CD00000", &why_), CopyResult::Copied);
    EXPECT_EQ(read_file("CD00000"), bytes);
  }
}

TEST_F(CopyFile, CopyReplacesAnOlderFileOfTheName) {
  write_file("source.bin", "new");
  write_file("CD00000", "an older and longer copy");
  ASSERT_EQ(copy_file("source.bin", "CD00000", &why_), CopyResult::Copied);
  // Without truncation the tail of the longer file would survive, giving "newolder and longer
  // copy".
  EXPECT_EQ(read_file("CD00000"), "new");
}

TEST_F(CopyFile, ACopyUnderANewNameLeavesAFileOfThatNameAlone) {
  write_file("source.bin", "new");
  write_file("CD00000", "waiting for download");
  EXPECT_EQ(copy_file("source.bin", "CD00000", &why_, true), CopyResult::DestinationNotOpened);
  EXPECT_EQ(why_, "File exists");
  EXPECT_EQ(read_file("CD00000"), "waiting for download");
  ASSERT_EQ(copy_file("source.bin", "CD00001", &why_, true), CopyResult::Copied);
  EXPECT_EQ(read_file("CD00001"), "new");
}

TEST_F(CopyFile, MissingSourceCreatesNothing) {
  EXPECT_EQ(copy_file("absent.bin", "CD00000", &why_), CopyResult::SourceNotOpened);
  EXPECT_FALSE(file_exists("CD00000"));
  EXPECT_EQ(why_, "No such file or directory");
}

TEST_F(CopyFile, DestinationThatCannotBeCreated) {
  write_file("source.bin", "x");
  EXPECT_EQ(copy_file("source.bin", "nodir\\CD00000", &why_), CopyResult::DestinationNotOpened);
  EXPECT_EQ(read_file("source.bin"), "x");
}

TEST_F(CopyFile, FailedReadOrWriteLeavesNoPartialCopy) {
  // The source has to be long enough for a third read and a fourth write to happen, or the armed
  // fault would not fire.
  const std::string bytes = awkward_bytes(200 * 1024);
  write_file("source.bin", bytes);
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
      // The temporary directory's entry for the copy is committed too.
      {DosOp::Commit, 2, CopyResult::WriteFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op) * 100 + c.nth);
    dos_fault_reset();
    dos_fault_arm(c.op, c.nth);
    EXPECT_EQ(copy_file("source.bin", "CD00001", &why_), c.result);
    EXPECT_FALSE(file_exists("CD00001"));
    EXPECT_EQ(why_, "Input/output error");
  }
  dos_fault_reset();
  EXPECT_EQ(read_file("source.bin"), bytes);
}

// A file served from a disc must be a regular file inside the folder its
// drive letter is mapped to; anything else is refused unread, and no copy is
// made.
TEST_F(CopyFile, SourceMustBeARegularFileInsideItsDrive) {
  namespace fs = std::filesystem;
  fs::create_directories("disc/UTILS");
  write_file("disc/UTILS/TOOLS.ZIP", "tools");
  write_file("outside.txt", "a file of the host");
  fs::create_symlink("../../outside.txt", "disc/UTILS/OUT.ZIP");
  fs::create_symlink("TOOLS.ZIP", "disc/UTILS/SAME.ZIP");
  // Its target is outside the drive as well, yet the expected reason is the file's kind, which
  // therefore takes precedence over its place.
  fs::create_symlink("/dev/zero", "disc/UTILS/ZERO.ZIP");
  ASSERT_EQ(::mkfifo("disc/UTILS/FIFO.ZIP", 0644), 0);
  fs::create_directories("disc/UTILS/DIR.ZIP");
  // putenv keeps a pointer into this string rather than a copy, so it must stay alive and
  // unchanged until unsetenv.
  const std::string drive = "DOS_DRIVE_F=" + dir_.path() + "/disc";
  ::putenv(const_cast<char*>(drive.c_str()));
  const struct {
    const char* source;
    CopyResult result;
    const char* why;
  } cases[] = {
      {"F:\\UTILS\\TOOLS.ZIP", CopyResult::Copied, ""},
      {"F:\\UTILS\\SAME.ZIP", CopyResult::Copied, ""},
      {"F:\\UTILS\\OUT.ZIP", CopyResult::SourceRefused,
       "outside drive F:"},
      {"F:\\UTILS\\ZERO.ZIP", CopyResult::SourceRefused, "not a regular file"},
      // Opening a FIFO for reading would wait for a writer for ever.
      {"F:\\UTILS\\FIFO.ZIP", CopyResult::SourceRefused, "not a regular file"},
      {"F:\\UTILS\\DIR.ZIP", CopyResult::SourceRefused, "not a regular file"},
      // Without a drive letter only the kind of file is checked.
      {"outside.txt", CopyResult::Copied, ""},
      {"disc\\UTILS\\FIFO.ZIP", CopyResult::SourceRefused, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    why_.clear();
    // SAME.ZIP leaves a CD00002 behind, which would make the refused OUT.ZIP after it look copied.
    fs::remove("CD00002");
    EXPECT_EQ(copy_file(c.source, "CD00002", &why_), c.result);
    EXPECT_EQ(why_, c.why);
    EXPECT_EQ(file_exists("CD00002"), c.result == CopyResult::Copied);
  }
  ::unsetenv("DOS_DRIVE_F");
}

}  // namespace
