// Positioned transfers through the mapped view: what other handles see, a
// file that grows past the mapping's steps, a file shortened under the
// mapping, and the handles that are never mapped.
#include "platform/dos/dos_map.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/dos_file.h"
#include "testsupport/scratch_dir.h"

namespace {

std::vector<unsigned char> pattern(std::size_t n, unsigned seed) {
  std::vector<unsigned char> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 131 + seed) >> 3);
  return v;
}

long file_length(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

class DosMap : public ::testing::Test {
 protected:
  void SetUp() override { dos_fault_reset(); }
  ScratchDir tree_;
};

// Stores through the mapping are what another handle reads, and the other
// handle's writes, also those that grow the file, are what the mapping reads.
// The file grows past several of the mapping's steps by writes through the
// file.
TEST_F(DosMap, TransfersAgreeWithOtherHandlesAsTheFileGrows) {
  const std::string path = tree_.path("grow.idx");
  const int h = dos_create(path.c_str());
  ASSERT_GE(h, 0);
  const std::size_t chunk = 64 * 1024, total = 40 * chunk;  // 2.5 MiB
  const std::vector<unsigned char> data = pattern(total, 7);
  for (std::size_t at = 0; at < total; at += chunk)
    ASSERT_EQ(dos_write_at(h, static_cast<long>(at), data.data() + at, chunk), static_cast<long>(chunk));
  EXPECT_EQ(file_length(path), static_cast<long>(total));
  EXPECT_TRUE(dos_map_active(h));

  std::vector<unsigned char> back(total);
  ASSERT_EQ(dos_read_at(h, 0, back.data(), total), static_cast<long>(total));
  EXPECT_EQ(back, data);

  const int other = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  // Mapped store -> other handle.
  const std::vector<unsigned char> block = pattern(512, 99);
  ASSERT_EQ(dos_write_at(h, 2 * 1024 * 1024 + 512, block.data(), 512), 512);
  std::vector<unsigned char> seen(512);
  ASSERT_EQ(::pread(other, seen.data(), 512, 2 * 1024 * 1024 + 512), 512);
  EXPECT_EQ(seen, block);
  // Other handle's write inside and past the end -> mapped read.
  const std::vector<unsigned char> inside = pattern(512, 3), past = pattern(512, 5);
  ASSERT_EQ(::pwrite(other, inside.data(), 512, 1024), 512);
  ASSERT_EQ(::pwrite(other, past.data(), 512, static_cast<off_t>(total)), 512);
  ASSERT_EQ(dos_read_at(h, 1024, seen.data(), 512), 512);
  EXPECT_EQ(seen, inside);
  ASSERT_EQ(dos_read_at(h, static_cast<long>(total), seen.data(), 512), 512);
  EXPECT_EQ(seen, past);
  // The end is where the file says.
  EXPECT_EQ(dos_read_at(h, static_cast<long>(total) + 256, seen.data(), 512), 256);
  EXPECT_EQ(dos_read_at(h, static_cast<long>(total) + 512, seen.data(), 512), 0);
  // The file grows by another step and the mapping with it, letting go of
  // the pages it had: what was stored through them is still there.
  const std::vector<unsigned char> more = pattern(1536 * 1024, 11);
  ASSERT_EQ(dos_write_at(h, static_cast<long>(total) + 512, more.data(), more.size()),
            static_cast<long>(more.size()));
  ASSERT_EQ(dos_read_at(h, static_cast<long>(total) + 512 + 1024 * 1024, seen.data(), 512), 512);
  EXPECT_TRUE(std::equal(seen.begin(), seen.end(), more.begin() + 1024 * 1024));
  ASSERT_EQ(dos_read_at(h, 2 * 1024 * 1024 + 512, seen.data(), 512), 512);
  EXPECT_EQ(seen, block);
  ASSERT_EQ(::pread(other, seen.data(), 512, 2 * 1024 * 1024 + 512), 512);
  EXPECT_EQ(seen, block);
  ::close(other);
  EXPECT_EQ(dos_commit(h), 0);
  EXPECT_EQ(dos_close(h), 0);
}

// Another holder shortens the file to 1000 bytes after the whole of it
// (8192 bytes, two pages) has been read through the mapping. Never a bus
// error: a page past the new end is found out and the transfer goes through
// the file. The page that holds the new end still has a file page behind it,
// so there the bytes past the end read as zeros: a block read there is seen
// as damaged (its first word is 0), as a block the truncation zeroed would
// be.
TEST_F(DosMap, AFileShortenedUnderTheMappingNeverFaults) {
  struct Case {
    const char* what;
    char op;
    long pos;
    std::size_t n;
    long result;
    long length_after;
  };
  const Case cases[] = {
      {"read inside the new end", 'r', 0, 512, 512, 1000},
      {"read in a page past the new end", 'r', 4096, 512, 0, 1000},
      {"read into a page past the new end", 'r', 3584, 1024, 0, 1000},
      {"read within the last page, past the new end", 'r', 512, 1024, 1024, 1000},
      {"write in a page past the new end", 'w', 6000, 100, 100, 6100},
      {"write inside the new end", 'w', 100, 100, 100, 1000},
  };
  const std::vector<unsigned char> data = pattern(8192, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = tree_.path("short.idx");
    tree_.write("short.idx", std::string(data.begin(), data.end()));
    const int h = dos_open_rw(path.c_str());
    ASSERT_GE(h, 0);
    std::vector<unsigned char> buf(8192);
    ASSERT_EQ(dos_read_at(h, 0, buf.data(), 8192), 8192);
    ASSERT_TRUE(dos_map_active(h));
    ASSERT_EQ(::truncate(path.c_str(), 1000), 0);

    std::vector<unsigned char> io = pattern(c.n, 42);
    const long r = c.op == 'r' ? dos_read_at(h, c.pos, io.data(), c.n)
                               : dos_write_at(h, c.pos, io.data(), c.n);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(file_length(path), c.length_after);
    if (c.op == 'r' && r > 0) {
      for (long i = 0; i < r; ++i) {
        const long at = c.pos + i;
        ASSERT_EQ(io[static_cast<std::size_t>(i)], at < 1000 ? data[static_cast<std::size_t>(at)] : 0) << at;
      }
    }
    if (c.op == 'w') {
      const std::string bytes = tree_.read("short.idx");
      EXPECT_EQ(bytes.substr(static_cast<std::size_t>(c.pos), c.n), std::string(io.begin(), io.end()));
    }
    EXPECT_EQ(dos_close(h), 0);
  }
}

// A pipe has no mapping: positioned calls fail on it as they always did.
TEST_F(DosMap, APipeIsNeverMapped) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  char c = 'x';
  EXPECT_EQ(dos_write_at(fds[1], 0, &c, 1), -1);
  EXPECT_EQ(dos_read_at(fds[0], 0, &c, 1), -1);
  EXPECT_FALSE(dos_map_active(fds[0]));
  EXPECT_FALSE(dos_map_active(fds[1]));
  dos_close(fds[0]);
  dos_close(fds[1]);
}

// Turned off, the layer drops the mappings it has and every transfer goes
// through the file; the bytes are the same. Runs in a child process, since
// the switch holds for the rest of the process.
TEST_F(DosMap, TurnedOffEveryTransferGoesThroughTheFile) {
  const std::string path = tree_.path("off.idx");
  tree_.write("off.idx", std::string(4096, 'a'));
  EXPECT_EXIT(
      {
        const int h = dos_open_rw(path.c_str());
        char buf[4] = {};
        if (h < 0 || dos_read_at(h, 0, buf, 4) != 4 || !dos_map_active(h)) std::_Exit(1);
        if (dos_write_at(h, 10, "mmmm", 4) != 4) std::_Exit(2);
        dos_map_disable();
        if (dos_map_active(h)) std::_Exit(3);
        if (dos_write_at(h, 20, "pppp", 4) != 4 || dos_read_at(h, 8, buf, 4) != 4) std::_Exit(4);
        if (std::string(buf, 4) != "aamm") std::_Exit(5);
        if (dos_map_active(h)) std::_Exit(6);
        std::_Exit(dos_close(h) == 0 ? 0 : 7);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string bytes = tree_.read("off.idx");
  EXPECT_EQ(bytes.substr(8, 16), "aammmmaaaaaapppp");
}

}  // namespace
