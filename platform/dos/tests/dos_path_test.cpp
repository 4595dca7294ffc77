#include "platform/dos/dos_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/dos/dos_confine.h"
#include "platform/dos/dos_stat.h"
#include "testsupport/scratch_dir.h"

namespace {

// A CD as Linux shows it: lower- and mixed-case names for what the listings
// give in upper case.
class DosPath : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.write("cd/Utils/tools.zip", "12345");
    tree_.write("cd/Utils/ReadMe.TXT", "r");
    tree_.write("cd/Utils/Dup", "upper first");
    tree_.write("cd/Utils/dup", "lower");
    tree_.write("cd/Utils/caf\xc3\xa9", "accent");
    tree_.mkdir("cd/games");
    ::setenv("DOS_DRIVE_E", tree_.path("cd").c_str(), 1);
    ::unsetenv("DOS_DRIVE_F");
    ::setenv("DOS_DRIVE_G", "", 1);
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    saved_cwd_ = buf;
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(saved_cwd_.c_str()), 0);
    ::unsetenv("DOS_DRIVE_E");
    ::unsetenv("DOS_DRIVE_G");
  }
  ScratchDir tree_;
  std::string saved_cwd_;
};

TEST_F(DosPath, TranslatesDrivesSeparatorsCaseAndWildcards) {
  const std::string cd = tree_.path("cd");
  const struct {
    const char* dos;
    std::optional<std::string> host;  // none: the path names nothing
  } cases[] = {
      {"E:\\UTILS\\TOOLS.ZIP", cd + "/Utils/tools.zip"},   // every component folded
      {"E:/utils/readme.txt", cd + "/Utils/ReadMe.TXT"},   // forward slashes
      {"e:\\Utils/tools.zip", cd + "/Utils/tools.zip"},    // lower-case drive letter, mixed separators
      {"E:\\\\UTILS\\\\TOOLS.ZIP", cd + "/Utils/tools.zip"},  // doubled separators
      {"E:UTILS\\TOOLS.ZIP", cd + "/Utils/tools.zip"},     // no separator after the drive
      {"E:\\UTILS\\dup", cd + "/Utils/dup"},               // as written wins over folding
      {"E:\\UTILS\\DUP", cd + "/Utils/Dup"},               // of two matches, the first byte by byte
      {"E:\\UTILS\\NEW.DAT", cd + "/Utils/NEW.DAT"},       // missing last component kept as written
      {"E:\\NODIR\\X.DAT", cd + "/NODIR/X.DAT"},           // missing directory kept as written
      {"E:\\UTILS\\CAF\xc3\x89", cd + "/Utils/CAF\xc3\x89"},  // only ASCII letters fold
      {"E:", cd},
      {"E:\\", cd},
      {"E:\\GAMES\\..\\UTILS\\.\\TOOLS.ZIP", cd + "/Utils/tools.zip"},
      {"E:\\..\\..\\UTILS\\TOOLS.ZIP", cd + "/Utils/tools.zip"},  // the drive's top is its own parent
      {"E:\\UTILS \\TOOLS.ZIP  ", cd + "/Utils/tools.zip"},  // trailing blanks are not part of a name
      {"E:\\UTILS.\\TOOLS.ZIP.", cd + "/Utils/tools.zip"},   // nor is a trailing dot
      {"E:\\UTILS\\NEW. ", cd + "/Utils/NEW"},              // also in a name to be created
      {"E:\\UTILS\\ \\TOOLS.ZIP", cd + "/Utils/tools.zip"},  // a name of blanks is no name
      {"F:\\UTILS\\TOOLS.ZIP", std::nullopt},               // unassigned drive
      {"G:\\UTILS\\TOOLS.ZIP", std::nullopt},               // drive variable empty
      {"E:\\UTILS\\*.ZIP", std::nullopt},
      {"E:\\UTILS\\TOOLS.?IP", std::nullopt},
      {"E:\\UT*\\TOOLS.ZIP", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string host = "untouched";
    const bool ok = dos_host_path(c.dos, &host);
    EXPECT_EQ(ok, c.host.has_value()) << c.dos;
    if (ok && c.host) {
      EXPECT_EQ(host, *c.host) << c.dos;
    }
  }
}

TEST_F(DosPath, RelativeAndRootedPathsWithoutDrive) {
  ASSERT_EQ(::chdir(tree_.path("cd/games").c_str()), 0);
  const std::string root_as_dos = tree_.path();  // an absolute host path is a rooted DOS path
  const struct {
    std::string dos;
    std::string host;
  } cases[] = {
      {"..\\UTILS\\TOOLS.ZIP", "../Utils/tools.zip"},
      {"..\\..\\CD\\UTILS", "../../cd/Utils"},
      {"NEW.TXT", "NEW.TXT"},
      {root_as_dos + "\\CD\\UTILS\\README.TXT", tree_.path() + "/cd/Utils/ReadMe.TXT"},
      {root_as_dos + "/cd/utils", tree_.path() + "/cd/Utils"},
  };
  for (const auto& c : cases) {
    std::string host;
    ASSERT_TRUE(dos_host_path(c.dos.c_str(), &host)) << c.dos;
    EXPECT_EQ(host, c.host) << c.dos;
  }
}

// Folded lookups must follow the directory as it changes: a file made or
// replaced after a lookup is seen by the next one, whether the directory had
// just changed when it was first read (as in a scratch directory) or long
// before (as on a CD).
TEST_F(DosPath, FoldedLookupSeesDirectoryChanges) {
  for (const bool long_unchanged : {false, true}) {
    const std::string dir = long_unchanged ? "cd/Old" : "cd/New";
    const std::string drive_dir = long_unchanged ? "E:\\OLD\\" : "E:\\NEW\\";
    tree_.write(dir + "/tools.zip", "12345");
    if (long_unchanged) {
      const struct timespec times[2] = {{782310896, 0}, {782310896, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, tree_.path(dir).c_str(), times, 0), 0);
    }
    DosStat st;
    ASSERT_TRUE(dos_stat((drive_dir + "TOOLS.ZIP").c_str(), &st)) << dir;
    EXPECT_FALSE(dos_stat((drive_dir + "LATER.ZIP").c_str(), &st)) << dir;
    tree_.write(dir + "/later.zip", "abc");
    ASSERT_TRUE(dos_stat((drive_dir + "LATER.ZIP").c_str(), &st)) << dir;
    EXPECT_EQ(st.size, 3);
    ASSERT_EQ(::unlink(tree_.path(dir + "/tools.zip").c_str()), 0);
    tree_.write(dir + "/Tools.Zip", "1234567");
    ASSERT_TRUE(dos_stat((drive_dir + "TOOLS.ZIP").c_str(), &st)) << dir;
    EXPECT_EQ(st.size, 7);
    std::string host;
    ASSERT_TRUE(dos_host_path((drive_dir + "tools.zip").c_str(), &host));
    EXPECT_EQ(host, tree_.path(dir + "/Tools.Zip"));
  }
}

TEST_F(DosPath, StatOfFileDirectoryAndMissing) {
  const struct timespec times[2] = {{782310896, 0}, {782310896, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, tree_.path("cd/Utils/tools.zip").c_str(), times, 0), 0);

  DosStat st;
  ASSERT_TRUE(dos_stat("E:\\UTILS\\TOOLS.ZIP", &st));
  EXPECT_TRUE(st.is_regular);
  EXPECT_FALSE(st.is_directory);
  EXPECT_EQ(st.size, 5);
  EXPECT_EQ(st.mtime, 782310896);

  ASSERT_TRUE(dos_stat("E:\\GAMES", &st));
  EXPECT_FALSE(st.is_regular);
  EXPECT_TRUE(st.is_directory);
  ASSERT_TRUE(dos_stat("E:", &st));
  EXPECT_TRUE(st.is_directory);

  for (const char* missing : {"E:\\UTILS\\NONE.ZIP", "E:\\NODIR\\TOOLS.ZIP", "E:\\UTILS\\TOOLS.ZIP\\X",
                              "E:\\UTILS\\*.*", "E:\\UTILS\\TOOLS.ZI?", "F:\\UTILS\\TOOLS.ZIP", ""}) {
    EXPECT_FALSE(dos_stat(missing, &st)) << missing;
  }
}

TEST_F(DosPath, DeleteAndRename) {
  EXPECT_EQ(dos_delete("E:\\UTILS\\README.TXT"), 0);
  EXPECT_FALSE(std::filesystem::exists(tree_.path("cd/Utils/ReadMe.TXT")));
  EXPECT_EQ(dos_delete("E:\\UTILS\\README.TXT"), -1);  // already gone
  EXPECT_EQ(dos_delete("E:\\GAMES"), -1);              // a directory is not a file
  EXPECT_TRUE(std::filesystem::is_directory(tree_.path("cd/games")));
  EXPECT_EQ(dos_delete("E:\\UTILS\\*.ZIP"), -1);
  EXPECT_TRUE(std::filesystem::exists(tree_.path("cd/Utils/tools.zip")));
  EXPECT_EQ(dos_delete("F:\\UTILS\\TOOLS.ZIP"), -1);

  // A rename onto a name that exists in other letter case replaces that file.
  tree_.write("cd/request.new", "new queue");
  tree_.write("cd/request.dat", "old queue");
  EXPECT_EQ(dos_rename("E:\\REQUEST.NEW", "E:\\REQUEST.DAT"), 0);
  EXPECT_EQ(tree_.read("cd/request.dat"), "new queue");
  EXPECT_FALSE(std::filesystem::exists(tree_.path("cd/request.new")));
  EXPECT_FALSE(std::filesystem::exists(tree_.path("cd/REQUEST.DAT")));

  // A new name is made as written.
  EXPECT_EQ(dos_rename("E:\\REQUEST.DAT", "E:\\GAMES\\Queue.Old"), 0);
  EXPECT_EQ(tree_.read("cd/games/Queue.Old"), "new queue");
  EXPECT_EQ(dos_rename("E:\\REQUEST.DAT", "E:\\OTHER"), -1);  // source gone
  EXPECT_EQ(dos_rename("E:\\GAMES\\QUEUE.OLD", "F:\\QUEUE"), -1);
}

TEST_F(DosPath, UnmappedDriveIsNamed) {
  const struct {
    const char* dos;
    char drive;
  } cases[] = {
      {"F:\\UTILS\\TOOLS.ZIP", 'F'}, {"f:TOOLS.ZIP", 'F'}, {"G:\\X", 'G'},  // unset, unset, empty
      {"E:\\UTILS", 0},                                                   // mapped
      {"UTILS\\F:X", 0},  {"\\F:", 0}, {"1:\\X", 0}, {"", 0}, {"F", 0},     // no drive
  };
  for (const auto& c : cases) EXPECT_EQ(dos_unmapped_drive(c.dos), c.drive) << c.dos;
}

// Links are followed to what they name, which must be a regular file inside
// the folder of the path's drive.
TEST_F(DosPath, RegularInsideDrive) {
  tree_.write("outside/secret", "s");
  tree_.write("cd2/other", "o");
  ASSERT_EQ(::symlink(tree_.path("outside/secret").c_str(), tree_.path("cd/Utils/out.lnk").c_str()), 0);
  ASSERT_EQ(::symlink("../games", tree_.path("cd/Utils/dir.lnk").c_str()), 0);
  ASSERT_EQ(::symlink("tools.zip", tree_.path("cd/Utils/in.lnk").c_str()), 0);
  ASSERT_EQ(::symlink("../../cd2/other", tree_.path("cd/Utils/sibling.lnk").c_str()), 0);  // cd2 is not cd
  ASSERT_EQ(::mkfifo(tree_.path("cd/Utils/fifo").c_str(), 0600), 0);
  const std::string outside = tree_.path("outside/secret");
  const struct {
    std::string dos;
    bool accepted;
  } cases[] = {
      {"E:\\UTILS\\TOOLS.ZIP", true},
      {"E:\\UTILS\\IN.LNK", true},
      {"E:\\UTILS\\OUT.LNK", false},
      {"E:\\UTILS\\SIBLING.LNK", false},
      {"E:\\UTILS\\DIR.LNK", false},
      {"E:\\UTILS\\FIFO", false},
      {"E:\\GAMES", false},
      {"E:\\UTILS\\GONE.ZIP", false},
      {"F:\\UTILS\\TOOLS.ZIP", false},
      {outside, true},  // no drive: only a regular file is asked for
  };
  // Asked twice: the second round finds the directories already resolved.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      std::string why;
      EXPECT_EQ(dos_regular_inside_drive(c.dos.c_str(), &why), c.accepted) << c.dos;
      EXPECT_EQ(why.empty(), c.accepted) << c.dos << ": " << why;
    }
  }
  // The directory just asked about, moved off the drive and replaced by a
  // link to it, is seen.
  EXPECT_TRUE(dos_regular_inside_drive("E:\\UTILS\\TOOLS.ZIP", nullptr));
  std::filesystem::rename(tree_.path("cd/Utils"), tree_.path("outside/Utils"));
  ASSERT_EQ(::symlink(tree_.path("outside/Utils").c_str(), tree_.path("cd/Utils").c_str()), 0);
  EXPECT_FALSE(dos_regular_inside_drive("E:\\UTILS\\TOOLS.ZIP", nullptr));
}

}  // namespace
