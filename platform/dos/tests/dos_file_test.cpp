#include "platform/dos/dos_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class DosFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dos_fault_reset();
    path_ = (std::filesystem::temp_directory_path() /
             ("dosfile-" + std::to_string(::getpid()) + ".bin")).string();
  }
  void TearDown() override {
    std::remove(path_.c_str());
    dos_fault_reset();
  }
  std::string path_;
};

TEST_F(DosFile, CreateWriteSeekReadRoundTrip) {
  int h = dos_create(path_.c_str());
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_write(h, "abcdef", 6), 6);
  EXPECT_EQ(dos_seek(h, 2, DosSeek::Set), 2);
  char buf[8] = {};
  EXPECT_EQ(dos_read(h, buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  EXPECT_EQ(dos_commit(h), 0);
  EXPECT_EQ(dos_close(h), 0);

  // Create again empties the file; open without create does not make one.
  h = dos_create(path_.c_str());
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_seek(h, 0, DosSeek::End), 0);
  dos_close(h);
  std::remove(path_.c_str());
  EXPECT_EQ(dos_open_rw(path_.c_str()), -1);
}

TEST_F(DosFile, ArmedFaultFailsExactlyTheNthCall) {
  int h = dos_create(path_.c_str());
  ASSERT_GE(h, 0);
  const struct { DosOp op; } cases[] = {{DosOp::Read}, {DosOp::Write}, {DosOp::Seek}, {DosOp::Commit}};
  for (const auto& c : cases) {
    auto call = [&] {
      char b = 'x';
      switch (c.op) {
        case DosOp::Read: return dos_read(h, &b, 0);
        case DosOp::Write: return dos_write(h, &b, 1);
        case DosOp::Seek: return dos_seek(h, 0, DosSeek::Set);
        default: return static_cast<long>(dos_commit(h));
      }
    };
    dos_fault_arm(c.op, 2);
    EXPECT_GE(call(), 0);
    EXPECT_EQ(call(), -1);
    EXPECT_GE(call(), 0);  // a fault fires once
  }
  EXPECT_EQ(dos_call_count(DosOp::Seek), 3);
  dos_close(h);
}

// A positioned transfer is a seek and a read or write in one: it lands at
// its offset whatever the file position, stops short at the end of the file,
// and a fault armed for either of its two parts fails it.
TEST_F(DosFile, PositionedTransfersCountAsSeekAndTransfer) {
  int h = dos_create(path_.c_str());
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_write_at(h, 4, "wxyz", 4), 4);
  EXPECT_EQ(dos_write_at(h, 0, "abcd", 4), 4);
  char buf[8] = {};
  EXPECT_EQ(dos_read_at(h, 2, buf, 8), 6);
  EXPECT_EQ(std::string(buf, 6), "cdwxyz");
  EXPECT_EQ(dos_call_count(DosOp::Seek), 3);
  EXPECT_EQ(dos_call_count(DosOp::Read), 1);
  EXPECT_EQ(dos_call_count(DosOp::Write), 2);

  dos_fault_arm(DosOp::Seek, 1);
  EXPECT_EQ(dos_read_at(h, 0, buf, 1), -1);
  dos_fault_arm(DosOp::Read, 1);
  EXPECT_EQ(dos_read_at(h, 0, buf, 1), -1);
  dos_fault_arm(DosOp::Write, 1);
  EXPECT_EQ(dos_write_at(h, 0, "q", 1), -1);
  EXPECT_EQ(dos_read_at(h, 0, buf, 1), 1);
  EXPECT_EQ(buf[0], 'a');
  dos_close(h);
}

// The index files are opened by DOS path, like every other file.
TEST_F(DosFile, HandlesTakeDosPaths) {
  const std::string dir = path_ + ".d";
  std::filesystem::create_directories(dir + "/Catalog");
  ::setenv("DOS_DRIVE_C", dir.c_str(), 1);
  int h = dos_create("C:\\CATALOG\\CDUTIL.IDX");
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_write(h, "\x00\x02", 2), 2);
  dos_close(h);
  EXPECT_TRUE(std::filesystem::exists(dir + "/Catalog/CDUTIL.IDX"));

  h = dos_open_rw("c:/catalog/cdutil.idx");
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_seek(h, 0, DosSeek::End), 2);
  dos_close(h);

  EXPECT_EQ(dos_create("Q:\\CDUTIL.IDX"), -1);  // unassigned drive
  EXPECT_EQ(dos_open_rw("C:\\CATALOG\\*.IDX"), -1);
  EXPECT_EQ(dos_open_rw("C:\\CATALOG"), -1);  // a directory
  ::unsetenv("DOS_DRIVE_C");
  std::filesystem::remove_all(dir);
}

}  // namespace
