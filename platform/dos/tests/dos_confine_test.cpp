#include "platform/dos/dos_confine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dos/dos_file.h"
#include "platform/dos/tests/temp_tree.h"

namespace {

namespace fs = std::filesystem;

// A disc folder for drive X: with what a mounted disc can hold beside its
// files: links that stay on it, links that leave it (also into a sibling
// folder whose name begins with the disc's), a device, a FIFO, a directory.
// The drive variable names the disc through a link of its own.
class DosConfine : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.write("disc/AREA/FILE.ZIP", "on the disc");
    tree_.write("disc2/OTHER.ZIP", "beside the disc");
    tree_.write("host.txt", "a file of the host");
    fs::create_symlink("FILE.ZIP", tree_.path("disc/AREA/SAME.ZIP"));
    fs::create_symlink("../AREA/FILE.ZIP", tree_.path("disc/AREA/UP.ZIP"));
    fs::create_symlink(tree_.path("host.txt"), tree_.path("disc/AREA/HOST.ZIP"));
    fs::create_symlink("../../disc2/OTHER.ZIP", tree_.path("disc/AREA/SIBLING.ZIP"));
    fs::create_symlink("/dev/null", tree_.path("disc/AREA/NULL.ZIP"));
    fs::create_symlink("NOWHERE.ZIP", tree_.path("disc/AREA/DANGLING.ZIP"));
    ASSERT_EQ(::mkfifo(tree_.path("disc/AREA/FIFO.ZIP").c_str(), 0644), 0);
    tree_.mkdir("disc/AREA/DIR.ZIP");
    fs::create_symlink(tree_.path("disc"), tree_.path("mount"));
    ::setenv("DOS_DRIVE_X", tree_.path("mount").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("DOS_DRIVE_X"); }
  TempTree tree_;
};

TEST_F(DosConfine, OnlyRegularFilesInsideTheDriveFolder) {
  const std::string outside = "leads outside the folder of drive X: (DOS_DRIVE_X)";
  const struct {
    std::string path;
    bool inside;
    std::string why;
  } cases[] = {
      {"X:\\AREA\\FILE.ZIP", true, ""},
      {"x:\\area\\file.zip", true, ""},  // the DOS layer's letter-case lookup
      {"X:\\AREA\\SAME.ZIP", true, ""},
      {"X:\\AREA\\UP.ZIP", true, ""},
      {"X:\\AREA\\HOST.ZIP", false, outside},
      {"X:\\AREA\\SIBLING.ZIP", false, outside},
      {"X:\\AREA\\NULL.ZIP", false, "not a regular file"},
      {"X:\\AREA\\FIFO.ZIP", false, "not a regular file"},
      {"X:\\AREA\\DIR.ZIP", false, "not a regular file"},
      {"X:\\AREA\\DANGLING.ZIP", false, "No such file or directory"},
      {"X:\\AREA\\MISSING.ZIP", false, "No such file or directory"},
      // Without a drive letter only the kind of file counts.
      {tree_.path("host.txt"), true, ""},
      {tree_.path("disc/AREA/FIFO.ZIP"), false, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    EXPECT_EQ(dos_regular_inside_drive(c.path.c_str(), &why), c.inside);
    EXPECT_EQ(why, c.why);
    bool refused = false;
    why.clear();
    const int h = dos_open_regular_inside_drive(c.path.c_str(), &why, &refused);
    EXPECT_EQ(h >= 0, c.inside);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(refused, !c.inside && c.why != "No such file or directory");
    if (h >= 0) {
      char buf[32];
      EXPECT_GT(dos_read(h, buf, sizeof buf), 0);  // blocking reads again after the check
      dos_close(h);
    }
  }
}

TEST_F(DosConfine, UnmappedDriveServesNothing) {
  ::unsetenv("DOS_DRIVE_X");
  std::string why;
  EXPECT_FALSE(dos_regular_inside_drive("X:\\AREA\\FILE.ZIP", &why));
  EXPECT_FALSE(why.empty());
}

}  // namespace
