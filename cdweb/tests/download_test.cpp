// What a download may send: the byte range asked for, a served copy only
// while it is the copy its order made, a disc file only inside its drive,
// and the removal of copies past their retention.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "cdweb/byte_range.h"
#include "cdweb/copy_access.h"
#include "testsupport/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(ByteRange, EveryFormOfTheHeader) {
  const struct {
    const char* header;
    int64_t size;
    RangeKind kind;
    int64_t first, last;
  } cases[] = {
      {"", 1000, RangeKind::Whole, 0, 999},
      {"bytes=0-499", 1000, RangeKind::Part, 0, 499},
      {"bytes=500-", 1000, RangeKind::Part, 500, 999},
      {"bytes=-200", 1000, RangeKind::Part, 800, 999},
      {"bytes=-5000", 1000, RangeKind::Part, 0, 999},
      {"bytes=900-5000", 1000, RangeKind::Part, 900, 999},
      {"bytes= 10 - 19 ", 1000, RangeKind::Part, 10, 19},
      {"bytes=999-999", 1000, RangeKind::Part, 999, 999},
      {"bytes=1000-", 1000, RangeKind::Unsatisfiable, 0, -1},
      {"bytes=-0", 1000, RangeKind::Unsatisfiable, 0, -1},
      {"bytes=0-", 0, RangeKind::Unsatisfiable, 0, -1},
      // Forms that are ignored: the whole file.
      {"bytes=0-1,5-9", 1000, RangeKind::Whole, 0, 999},
      {"items=0-5", 1000, RangeKind::Whole, 0, 999},
      {"bytes=5-1", 1000, RangeKind::Whole, 0, 999},
      {"bytes=-", 1000, RangeKind::Whole, 0, 999},
      {"bytes=x-9", 1000, RangeKind::Whole, 0, 999},
      {"bytes=-1-2", 1000, RangeKind::Whole, 0, 999},
      {"bytes=99999999999999999999-", 1000, RangeKind::Whole, 0, 999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const ByteRange r = parse_byte_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind != RangeKind::Unsatisfiable) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.last, c.last);
    }
  }
  EXPECT_EQ(content_range(parse_byte_range("bytes=-200", 1000), 1000), "bytes 800-999/1000");
  EXPECT_EQ(content_range(parse_byte_range("bytes=2000-", 1000), 1000), "bytes */1000");
}

OrderEntry served(const std::string& copy, int64_t size, std::time_t when) {
  OrderEntry e;
  e.time = order_time_text(when);
  e.cd = "MYCD";
  e.area = "1";
  e.file = "README.TXT";
  e.user = "Joe";
  e.result = OrderResult::Served;
  e.copy = copy;
  e.size = size;
  return e;
}

void set_mtime(const std::string& path, std::time_t t) {
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(ServedCopy, OnlyTheCopyTheOrderMadeIsHandedOut) {
  ScratchDir dir("copies");
  const std::string temp = dir.path("temp");
  dir.mkdir("temp");
  const std::time_t now = std::time(nullptr);
  dir.write("temp/CD00001", "the copy");
  set_mtime(dir.path("temp/CD00001"), now - 10);
  dir.write("secret", "not a copy");
  fs::create_symlink(dir.path("secret"), dir.path("temp/CD00002"));
  ASSERT_EQ(mkfifo(dir.path("temp/CD00003").c_str(), 0600), 0);
  dir.write("temp/CD00004", "written again later");
  set_mtime(dir.path("temp/CD00004"), now);

  int fd = -1;
  int64_t size = 0;
  ASSERT_EQ(open_served_copy(temp, served("CD00001", 8, now), &fd, &size), CopyState::Ready);
  char got[16] = {};
  EXPECT_EQ(pread(fd, got, sizeof got, 0), 8);
  EXPECT_STREQ(got, "the copy");
  close(fd);

  const struct {
    const char* what;
    OrderEntry entry;
    CopyState state;
  } cases[] = {
      {"another length", served("CD00001", 9, now), CopyState::Replaced},
      {"a copy written after the order was settled", served("CD00004", 19, now - 3600), CopyState::Replaced},
      {"a link", served("CD00002", 10, now), CopyState::Replaced},
      {"a FIFO", served("CD00003", 0, now), CopyState::Replaced},
      {"removed", served("CD00005", 8, now), CopyState::Gone},
      {"a name that is no copy name", served("../secret", 10, now), CopyState::Replaced},
      {"an entry without a size", served("CD00001", -1, now), CopyState::Replaced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fd = -1;
    EXPECT_EQ(open_served_copy(temp, c.entry, &fd, &size), c.state);
    EXPECT_EQ(fd, -1);
  }
  OrderEntry kept = served("CD00001", 8, now);
  kept.result = OrderResult::Kept;
  EXPECT_EQ(open_served_copy(temp, kept, &fd, &size), CopyState::Replaced);
}

TEST(DiscFile, OnlyRegularFilesInsideTheDrive) {
  ScratchDir dir("disc");
  dir.write("disc/AREA/README.TXT", "read me");
  dir.write("outside", "host file");
  fs::create_symlink(dir.path("outside"), dir.path("disc/AREA/LINK.TXT"));
  ASSERT_EQ(mkfifo(dir.path("disc/AREA/PIPE.TXT").c_str(), 0600), 0);
  ASSERT_EQ(setenv("DOS_DRIVE_Y", dir.path("disc").c_str(), 1), 0);
  CdromEntry cd{};
  std::strcpy(cd.base_name, "MYCD");
  std::strcpy(cd.drive, "Y:");
  cd.online = 1;
  EXPECT_TRUE(disc_is_reachable(cd));
  FileRecord rec{};
  std::strcpy(rec.location, "E:\\AREA");  // the drive it was built from

  std::strcpy(rec.name, "README.TXT");
  EXPECT_EQ(disc_file_path(cd, rec), "Y:\\AREA\\README.TXT");
  std::string why;
  bool refused = true;
  const int h = open_disc_file(cd, rec, &why, &refused);
  ASSERT_GE(h, 0) << why;
  SentFile f{h, true, 7};
  char got[16] = {};
  EXPECT_EQ(sent_file_read(f, 5, got, sizeof got), 2);
  EXPECT_STREQ(got, "me");
  sent_file_close(&f);

  for (const char* name : {"LINK.TXT", "PIPE.TXT", "..", "..\\..\\outside"}) {
    SCOPED_TRACE(name);
    std::strcpy(rec.name, name);
    EXPECT_EQ(open_disc_file(cd, rec, &why, &refused), -1);
    EXPECT_TRUE(refused) << why;
  }
  std::strcpy(rec.name, "GONE.TXT");
  EXPECT_EQ(open_disc_file(cd, rec, &why, &refused), -1);
  EXPECT_FALSE(refused);

  cd.online = 0;
  EXPECT_FALSE(disc_is_reachable(cd));
  cd.online = 1;
  std::strcpy(cd.drive, "Q:");
  unsetenv("DOS_DRIVE_Q");
  EXPECT_FALSE(disc_is_reachable(cd));
  unsetenv("DOS_DRIVE_Y");
}

TEST(Retention, OnlyCopiesPastTheirDaysAreRemoved) {
  ScratchDir dir("sweep");
  dir.mkdir("temp");
  const std::time_t now = 2000000000;
  const std::time_t day = 86400;
  const struct {
    const char* name;
    std::time_t written;
    bool removed;
  } files[] = {
      {"CD00001", now - 15 * day, true},
      {"CD00002", now - 14 * day - 1, true},
      {"CD00003", now - 14 * day + 60, false},  // younger than 14 days
      {"CD00004", now + day, false},            // from the future: young
      {"CD00001.ZIP", now - 30 * day, false},   // no copy name
      {"README.TXT", now - 30 * day, false},
      {"cd00005", now - 30 * day, false},
  };
  for (const auto& f : files) {
    dir.write("temp/" + std::string(f.name), "x");
    set_mtime(dir.path("temp/" + std::string(f.name)), f.written);
  }
  dir.write("kept-elsewhere", "x");
  fs::create_symlink(dir.path("kept-elsewhere"), dir.path("temp/CD00006"));
  set_mtime(dir.path("temp/CD00006"), now - 30 * day);
  dir.mkdir("temp/CD00007");
  set_mtime(dir.path("temp/CD00007"), now - 30 * day);

  std::vector<std::string> removed;
  ASSERT_TRUE(sweep_expired_copies(dir.path("temp"), 14, now, &removed));
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"CD00001", "CD00002"}));
  for (const auto& f : files) EXPECT_EQ(fs::exists(dir.path("temp/" + std::string(f.name))), !f.removed) << f.name;
  EXPECT_TRUE(fs::is_symlink(dir.path("temp/CD00006")));
  EXPECT_TRUE(fs::exists(dir.path("kept-elsewhere")));
  EXPECT_TRUE(fs::is_directory(dir.path("temp/CD00007")));
  EXPECT_FALSE(sweep_expired_copies(dir.path("none"), 14, now, &removed));
}

}  // namespace
