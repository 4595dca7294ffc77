// The sample CD as ISO 9660 images made by xorriso (plain level 1 with
// upper-case names, Joliet, Rock Ridge), in place of the unpacked folder:
// volscribe builds the same catalogue byte for byte, arealist lists the
// same areas, orbmail's copies are the disc's files, and an image of
// another disc is refused with its label named and the orders kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/ascii_case.h"
#include "testsupport/child_program.h"
#include "testsupport/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string SAMPLES = SAMPLES_DIR;

bool have_xorriso() { return std::system("command -v xorriso >/dev/null 2>&1") == 0; }

// xorriso's native commands; the sample's files keep their dates.
bool make_image(const std::string& out, const std::string& volid, const std::string& extensions) {
  const std::string cmd = "xorriso -report_about SORRY -outdev '" + out + "' " + extensions +
                          " -compliance iso_9660_level=1 -volid " + volid + " -map '" + SAMPLES +
                          "/cd' / >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

struct Kind {
  const char* name;
  const char* extensions;
};
const Kind KINDS[] = {
    {"Plain", "-rockridge off -joliet off"},
    {"Joliet", "-rockridge off -joliet on"},
    {"RockRidge", "-rockridge on -joliet off"},
};

class SampleImage : public ::testing::TestWithParam<Kind> {
 protected:
  ScratchDir scratch{"image-e2e"};
  const std::string root = scratch.path();
  void SetUp() override {
    if (!have_xorriso()) GTEST_SKIP() << "xorriso is not installed (apt-get install xorriso): image tests skipped";
    ASSERT_TRUE(make_image(root + "/disc.iso", "SAMPLE1", GetParam().extensions));
  }
  // A BBS directory with the sample's cdrom.cfg and area list.
  std::string bbs(const std::string& name) {
    const std::string dir = root + "/" + name;
    fs::create_directories(dir + "/CATALOG");
    fs::create_directories(dir + "/temp");
    fs::copy_file(SAMPLES + "/cdrom.cfg", dir + "/cdrom.cfg");
    fs::copy_file(SAMPLES + "/CATALOG/SAMPLE1.dir", dir + "/CATALOG/SAMPLE1.dir");
    return dir;
  }
  ProgramRun build(const std::string& dir, const std::string& drive) {
    return run_program({VOLSCRIBE_BIN, "SAMPLE1"}, dir, "\n", {"DOS_DRIVE_X=" + drive});
  }
  ProgramRun serve(const std::string& dir, const std::string& drive) {
    return run_program({VANTREL_BIN, "--user", "Sysop", "--temp", "temp\\", "--spool", "spool", "--pause", "0",
                        "--", ORBMAIL_BIN},
                       dir, "1\nq\n", {"DOS_DRIVE_X=" + drive});
  }
  void order(const std::string& dir, const std::string& area, const std::string& file) {
    ASSERT_EQ(run_program({VANTREL_BIN, "request", "SAMPLE1", area, file, "Joe", "User"}, dir, "").status, 0);
  }
};

TEST_P(SampleImage, CatalogueIsByteForByteThatOfTheFolder) {
  const std::string folder = bbs("folder");
  const std::string image = bbs("image");
  ASSERT_EQ(build(folder, SAMPLES + "/cd").status, 0);
  const ProgramRun run = build(image, root + "/disc.iso");
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* f : {"/CATALOG/SAMPLE1.dat", "/CATALOG/SAMPLE1.idx"})
    EXPECT_EQ(read_file(image + f), read_file(folder + f)) << f;
  EXPECT_EQ(read_file(image + "/CATALOG/SAMPLE1.vol").substr(0, 9), "SAMPLE1\r\n");
}

TEST_P(SampleImage, ArealistListsTheSameAreas) {
  const ProgramRun from_folder = run_program({AREALIST_BIN, SAMPLES + "/cd", "X", "1"}, root, "");
  const ProgramRun from_image = run_program({AREALIST_BIN, root + "/disc.iso", "X", "1"}, root, "");
  ASSERT_EQ(from_image.status, 0) << from_image.err;
  // The image spells the names as its primary volume does: in upper case.
  EXPECT_EQ(ascii_uppered(from_image.out), ascii_uppered(from_folder.out));
}

TEST_P(SampleImage, OrbmailCopiesAreTheDiscsFiles) {
  const std::string dir = bbs("bbs");
  ASSERT_EQ(build(dir, root + "/disc.iso").status, 0);
  const std::vector<std::vector<std::string>> orders = {
      {"11", "README.TXT", "docs/readme.txt"}, {"10", "seqkit.zip", "Sound/seqkit.zip"},
      {"1", "PRUNEDIR.ZIP", "UTILS/Prunedir.zip"}, {"2", "CARDS.ZIP", "games/CARDS.ZIP"}};
  for (const auto& o : orders) order(dir, o[0], o[1]);
  const ProgramRun run = serve(dir, root + "/disc.iso");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  for (std::size_t i = 0; i < orders.size(); ++i) {
    const std::string copy = dir + "/temp/CD0000" + std::to_string(i);
    ASSERT_TRUE(file_exists(copy)) << orders[i][1] << "\n" << run.out;
    EXPECT_EQ(read_file(copy), read_file(SAMPLES + "/cd/" + orders[i][2])) << orders[i][1];
  }
  EXPECT_EQ(read_file(dir + "/request.dat"), "");
}

INSTANTIATE_TEST_SUITE_P(Xorriso, SampleImage, ::testing::ValuesIn(KINDS),
                         [](const auto& info) { return std::string(info.param.name); });

class WrongImage : public SampleImage {};

TEST_P(WrongImage, IsRefusedWithItsLabelNamedAndTheOrdersKept) {
  const std::string dir = bbs("bbs");
  ASSERT_EQ(build(dir, root + "/disc.iso").status, 0);
  ASSERT_TRUE(make_image(root + "/other.iso", "OTHERDISC", GetParam().extensions));
  order(dir, "11", "README.TXT");
  const std::string queue = read_file(dir + "/request.dat");
  const ProgramRun wrong = serve(dir, root + "/other.iso");
  EXPECT_NE(wrong.out.find("Wrong disc in drive X: 'OTHERDISC"), std::string::npos) << wrong.out;
  EXPECT_NE(wrong.out.find("'SAMPLE1 of "), std::string::npos) << wrong.out;
  EXPECT_EQ(read_file(dir + "/request.dat"), queue);
  EXPECT_FALSE(file_exists(dir + "/temp/CD00000"));
  // The right disc then serves the order.
  const ProgramRun right = serve(dir, root + "/disc.iso");
  EXPECT_TRUE(file_exists(dir + "/temp/CD00000")) << right.out;
  EXPECT_EQ(read_file(dir + "/request.dat"), "");
}

INSTANTIATE_TEST_SUITE_P(Xorriso, WrongImage, ::testing::Values(KINDS[0]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
