#include "platform/dos/dos_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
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

}  // namespace
