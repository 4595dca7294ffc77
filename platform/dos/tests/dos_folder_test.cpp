#include "platform/dos/dos_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos_confine.h"
#include "platform/dos/dos_stat.h"
#include "testsupport/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// What the full translation says of a path: the answer a folder must give.
DosFound by_full_path(const std::string& path, DosStat* st) {
  if (!dos_stat(path.c_str(), st)) return DosFound::Missing;
  if (!st->is_regular || !dos_regular_inside_drive(path.c_str(), nullptr)) return DosFound::NotRegular;
  return DosFound::Regular;
}

const char* shown(DosFound f) {
  switch (f) {
    case DosFound::Missing: return "missing";
    case DosFound::NotRegular: return "not regular";
    case DosFound::Regular: return "regular";
  }
  return "?";
}

// A disc directory as Linux shows a CD, with what a disc can hold beside
// plain files: names in other letter case, names that differ only in case
// (whose sizes tell which one was taken), links on and off the drive, a
// FIFO, directories. The drive is reached through a link of its own.
class DosFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.write("disc/Area/FILE.ZIP", "1");
    tree_.write("disc/Area/lower.zip", "22");
    tree_.write("disc/Area/Dup.zip", "333");
    tree_.write("disc/Area/dup.ZIP", "4444");
    tree_.write("disc/Area/DUP.zip", "55555");  // first of the three in byte order
    tree_.write("disc/Area/ghost.zip", "666666");
    tree_.write("disc/AREA", "a file named as the listing names the directory");
    tree_.write("elsewhere/Area/FILE.ZIP", "outside");
    tree_.write("host.txt", "a file of the host");
    fs::create_symlink("FILE.ZIP", tree_.path("disc/Area/IN.ZIP"));
    fs::create_symlink("FILE.ZIP", tree_.path("disc/Area/inlow.zip"));
    fs::create_symlink(tree_.path("host.txt"), tree_.path("disc/Area/OUT.ZIP"));
    fs::create_symlink("nowhere", tree_.path("disc/Area/DANGLE.ZIP"));
    fs::create_symlink("nowhere", tree_.path("disc/Area/GHOST.ZIP"));  // exact, dangling: wins
    fs::create_symlink("LOOP.ZIP", tree_.path("disc/Area/LOOP.ZIP"));
    ASSERT_EQ(::mkfifo(tree_.path("disc/Area/FIFO.ZIP").c_str(), 0644), 0);
    tree_.mkdir("disc/Area/DIR.ZIP");
    tree_.mkdir("disc/Area/sub.zip");
    fs::create_symlink("Area", tree_.path("disc/LinkIn"));
    fs::create_symlink(tree_.path("elsewhere/Area"), tree_.path("disc/LinkOut"));
    tree_.write("disc/Twin/FILE.ZIP", "twin upper");
    tree_.write("disc/twin/FILE.ZIP", "twin lower");
    fs::create_symlink(tree_.path("disc"), tree_.path("mount"));
    ::setenv("DOS_DRIVE_X", tree_.path("mount").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("DOS_DRIVE_X"); }
  ScratchDir tree_;
};

// Every name a listing can give, in every kind of area directory, gets the
// answer of the full translation of its path, whether it is asked before the
// folder has needed the directory's listing or after, and whether it is
// asked once (dos_folder_find_once) or for good.
TEST_F(DosFolderTest, AnswersAsTheFullTranslation) {
  const struct {
    const char* name;
    DosFound found;  // in X:\Area
    int64_t size;    // of the file taken, when regular
  } names[] = {
      {"FILE.ZIP", DosFound::Regular, 1},     {"file.zip", DosFound::Regular, 1},
      {"LOWER.ZIP", DosFound::Regular, 2},    {"DUP.ZIP", DosFound::Regular, 5},
      {"dup.ZIP", DosFound::Regular, 4},      {"Dup.zip", DosFound::Regular, 3},
      {"dUp.zip", DosFound::Regular, 5},      {"MISSING.ZIP", DosFound::Missing, 0},
      {"F*.ZIP", DosFound::Missing, 0},       {"F?LE.ZIP", DosFound::Missing, 0},
      {"*", DosFound::Missing, 0},            {"FILE.ZIP.", DosFound::Regular, 1},
      {"FILE.ZIP . .", DosFound::Regular, 1}, {"LOWER.ZIP...", DosFound::Regular, 2},
      {"IN.ZIP", DosFound::Regular, 1},       {"INLOW.ZIP", DosFound::Regular, 1},
      {"OUT.ZIP", DosFound::NotRegular, 0},   {"DANGLE.ZIP", DosFound::Missing, 0},
      {"LOOP.ZIP", DosFound::Missing, 0},     {"GHOST.ZIP", DosFound::Missing, 0},
      {"Ghost.zip", DosFound::Missing, 0},    {"ghost.zip", DosFound::Regular, 6},
      {"FIFO.ZIP", DosFound::NotRegular, 0},  {"DIR.ZIP", DosFound::NotRegular, 0},
      {"SUB.ZIP", DosFound::NotRegular, 0},   {"..", DosFound::NotRegular, 0},
      {"...", DosFound::NotRegular, 0},       {"DIR.ZIP\\..\\FILE.ZIP", DosFound::Regular, 1},
  };
  // Directories: the one the names above describe, and others that each
  // answer as the full translation does (X:\AREA is a file, which, spelt as
  // the path spells it, wins over the directory Area).
  const std::vector<std::string> dirs = {
      "X:\\Area",  "X:\\Area. ", "X:\\AREA", "x:\\area\\", "X:\\AREA.", "X:\\LINKIN", "X:\\LINKOUT", "X:\\NOPE",
      "X:\\AREA\\FILE.ZIP", "X:", "X:\\AREA\\..\\AREA", "X:\\TWIN", "X:\\twin", "X:\\A*",
      "X:\\Area\\DIR.ZIP", "X:\\Area\\..\\Area", tree_.path("disc/Area"),
  };
  for (const std::string& dir : dirs) {
    for (const bool backwards : {false, true}) {
      DosFolder folder;
      dos_folder_open(dir.c_str(), &folder);
      const std::size_t n = sizeof names / sizeof names[0];
      for (std::size_t k = 0; k < n; ++k) {
        const auto& c = names[backwards ? n - 1 - k : k];
        const std::string path = dir + "\\" + c.name;
        DosStat want{};
        DosStat got{};
        const DosFound expected = by_full_path(path, &want);
        // Asked once first, the name gets the same answer, and the answer
        // that follows is still that of the full translation.
        DosStat once{};
        const DosFound found_once = dos_folder_find_once(&folder, c.name, &once);
        EXPECT_STREQ(shown(found_once), shown(expected)) << path << " (asked once)";
        if (found_once == DosFound::Regular && expected == DosFound::Regular) {
          EXPECT_EQ(once.size, want.size) << path << " (asked once)";
        }
        const DosFound found = dos_folder_find(&folder, c.name, &got);
        EXPECT_STREQ(shown(found), shown(expected)) << path;
        if (found == DosFound::Regular && expected == DosFound::Regular) {
          EXPECT_EQ(got.size, want.size) << path;
          EXPECT_EQ(got.mtime, want.mtime) << path;
          EXPECT_TRUE(got.is_regular && !got.is_directory) << path;
        }
        if (dir == "X:\\Area") {
          EXPECT_STREQ(shown(found), shown(c.found)) << path;
          if (c.found == DosFound::Regular) {
            EXPECT_EQ(got.size, c.size) << path;
          }
        }
      }
      dos_folder_close(&folder);
    }
  }
}

// A folder says what its directory held when it was opened; the next one
// sees every change made in between: a file made, one removed, one replaced
// by a name in other letter case, one made in the exact case beside a
// folded match.
TEST_F(DosFolderTest, NextFolderSeesTheChangedDirectory) {
  for (const bool listing_read : {false, true}) {
    DosFolder folder;
    DosStat st{};
    dos_folder_open("X:\\Area", &folder);
    if (listing_read) {
      ASSERT_EQ(dos_folder_find(&folder, "LOWER.ZIP", &st), DosFound::Regular);
    }
    ASSERT_EQ(dos_folder_find(&folder, "FILE.ZIP", &st), DosFound::Regular);
    EXPECT_EQ(st.size, 1);
    EXPECT_EQ(dos_folder_find(&folder, "LATER.ZIP", &st), DosFound::Missing);
    dos_folder_close(&folder);

    tree_.write("disc/Area/later.zip", "abc");
    ASSERT_EQ(::unlink(tree_.path("disc/Area/FILE.ZIP").c_str()), 0);
    tree_.write("disc/Area/File.Zip", "1234567");
    tree_.write("disc/Area/LOWER.ZIP", "exact now");

    dos_folder_open("X:\\Area", &folder);
    if (listing_read) {
      ASSERT_EQ(dos_folder_find(&folder, "DUP.ZIP", &st), DosFound::Regular);
    }
    ASSERT_EQ(dos_folder_find(&folder, "LATER.ZIP", &st), DosFound::Regular);
    EXPECT_EQ(st.size, 3);
    ASSERT_EQ(dos_folder_find(&folder, "FILE.ZIP", &st), DosFound::Regular);
    EXPECT_EQ(st.size, 7);
    ASSERT_EQ(dos_folder_find(&folder, "LOWER.ZIP", &st), DosFound::Regular);
    EXPECT_EQ(st.size, 9);
    dos_folder_close(&folder);

    // As it was, for the other round.
    ASSERT_EQ(::unlink(tree_.path("disc/Area/later.zip").c_str()), 0);
    ASSERT_EQ(::unlink(tree_.path("disc/Area/File.Zip").c_str()), 0);
    ASSERT_EQ(::unlink(tree_.path("disc/Area/LOWER.ZIP").c_str()), 0);
    tree_.write("disc/Area/FILE.ZIP", "1");
  }
  // A directory made after a folder found it missing is found by the next.
  DosFolder folder;
  DosStat st{};
  dos_folder_open("X:\\NEW", &folder);
  EXPECT_EQ(dos_folder_find(&folder, "FILE.ZIP", &st), DosFound::Missing);
  dos_folder_close(&folder);
  tree_.write("disc/new/file.zip", "xy");
  dos_folder_open("X:\\NEW", &folder);
  ASSERT_EQ(dos_folder_find(&folder, "FILE.ZIP", &st), DosFound::Regular);
  EXPECT_EQ(st.size, 2);
  dos_folder_close(&folder);
}

}  // namespace
