#include "platform/dos/dos_confine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dos/dos_file.h"
#include "testsupport/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// A disc folder for drive X: with what a mounted disc can hold beside its
// files: links that stay on it, links that leave it (also into a sibling
// folder whose name begins with the disc's), a device, a FIFO, a directory.
// The drive variable names the disc through a link of its own, so the
// handle's real path must be compared with the folder's real path.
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
  ScratchDir tree_;
};

// The open for serving a file: what the check refuses is refused unopened
// (a device is never opened, a FIFO never waited on); what cannot be opened
// says why in the system's words; what is served reads as a blocking handle.
TEST_F(DosConfine, OpenServesOnlyRegularFilesInsideTheDriveFolder) {
  const std::string outside = "outside drive X:";
  const std::string missing = "No such file or directory";
  const struct {
    std::string path;
    bool opened;
    bool refused;
    std::string why;
  } cases[] = {
      {"X:\\AREA\\FILE.ZIP", true, false, ""},
      {"x:\\area\\file.zip", true, false, ""},  // the DOS layer's letter-case lookup
      {"X:\\AREA\\SAME.ZIP", true, false, ""},
      {"X:\\AREA\\UP.ZIP", true, false, ""},
      {"X:\\AREA\\HOST.ZIP", false, true, outside},
      {"X:\\AREA\\SIBLING.ZIP", false, true, outside},
      {"X:\\AREA\\NULL.ZIP", false, true, "not a regular file"},
      {"X:\\AREA\\FIFO.ZIP", false, true, "not a regular file"},
      {"X:\\AREA\\DIR.ZIP", false, true, "not a regular file"},
      {"X:\\AREA\\DANGLING.ZIP", false, false, missing},
      {"X:\\AREA\\MISSING.ZIP", false, false, missing},
      {"Y:\\AREA\\FILE.ZIP", false, false, "drive Y: has no mapping (DOS_DRIVE_Y is not set)"},
      // Without a drive letter only the kind of file counts.
      {tree_.path("host.txt"), true, false, ""},
      {tree_.path("disc/AREA/FIFO.ZIP"), false, true, "not a regular file"},
  };
  ::unsetenv("DOS_DRIVE_Y");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    bool refused = false;
    const int h = dos_open_regular_inside_drive(c.path.c_str(), &why, &refused);
    EXPECT_EQ(h >= 0, c.opened);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(why, c.why);
    if (h >= 0) {
      char buf[32];
      EXPECT_GT(dos_read(h, buf, sizeof buf), 0);
      dos_close(h);
    }
  }
}

TEST_F(DosConfine, OpenIsACountedCall) {
  dos_fault_reset();
  dos_fault_arm(DosOp::Open, 1);
  std::string why;
  bool refused = true;
  EXPECT_LT(dos_open_regular_inside_drive("X:\\AREA\\FILE.ZIP", &why, &refused), 0);
  EXPECT_FALSE(refused);
  EXPECT_EQ(why, "Input/output error");
  dos_fault_reset();
}

}  // namespace
