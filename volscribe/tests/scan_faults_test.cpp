// scan_area when a DOS call fails under it: a listing that cannot be read to
// its end, a .dat that cannot be written, an index that fails an insertion.
// Each stops the run with its message instead of leaving a short or damaged
// catalogue behind a normal end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos_file.h"
#include "volscribe/process_cd.h"
#include "volscribe/tests/catalogue_check.h"
#include "testsupport/child_program.h"
#include "testsupport/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

class ScanFaults : public ::testing::Test {
 protected:
  ScratchDir scratch{"scanfaults"};
  const fs::path root = scratch.path();
  CdromConfig cfg{};
  AreaEntry area{};
  CdBuild build{};

  void SetUp() override {
    fs::create_directories(root / "CAT");
    std::strcpy(cfg.catalogue_dir, (root / "CAT").c_str());
    area.lib = 1;
    std::strcpy(area.area_name, "Area");
    std::strcpy(area.files_path, (root / "cd/FILES.BBS").c_str());
    std::strcpy(area.location, (root / "cd").c_str());
    build.cfg = &cfg;
    build.dat_work = build.dat_shown = dat_path();
  }
  void TearDown() override {
    dos_fault_reset();
  }

  // A listing of count files, every one of them on the disc.
  void make_listing(int count) {
    std::string listing;
    for (int i = 0; i < count; ++i) {
      // Appended, not added: GCC 12 at -O3 falsely reports -Wrestrict for "text" + temporary.
      const std::string name = std::string("F").append(std::to_string(10000 + i)) + ".ZIP";
      listing += name + " [0] A file of the fixture\r\n     | with a second line\r\n";
      write_file(root / "cd" / name, "x");
    }
    write_file(root / "cd" / "FILES.BBS", listing);
  }

  // Runs scan_area with the nth call of op failing; returns its output.
  std::string scan_with_fault(DosOp op, long nth, bool* went_on) {
    dos_fault_reset();
    dos_fault_arm(op, nth);
    testing::internal::CaptureStdout();
    *went_on = scan_area(&build, area);
    const std::string out = testing::internal::GetCapturedStdout();
    dos_fault_reset();
    return out;
  }

  std::string dat_path() const { return (root / "CAT").string() + "\\T.dat"; }
};

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(ScanFaults, ListingThatCannotBeReadToItsEnd) {
  make_listing(2000);  // about 100 KB: many reads
  bool went_on = true;
  const std::string out = scan_with_fault(DosOp::Read, 3, &went_on);
  EXPECT_FALSE(went_on);
  EXPECT_TRUE(ends_with(out, std::string("Error reading ") + area.files_path + "\n")) << out;
  // Every file announced has its whole record, the last one read included.
  const std::vector<Record> records = read_dat(root / "CAT/T.dat");
  EXPECT_EQ(records.size(), count_of(out, "file = ("));
  EXPECT_GT(records.size(), 100u);
  EXPECT_LT(records.size(), 2000u);
}

TEST_F(ScanFaults, DescriptionFileThatCannotBeWritten) {
  // A large area fails while appending; a small one when the .dat is closed.
  for (const int files : {2000, 1}) {
    SCOPED_TRACE(files);
    make_listing(files);
    fs::remove(root / "CAT/T.dat");
    bool went_on = true;
    const std::string out = scan_with_fault(DosOp::Write, 1, &went_on);
    EXPECT_FALSE(went_on);
    EXPECT_TRUE(ends_with(out, "Error writing " + dat_path() + "\n")) << out.substr(out.size() - 200);
  }
}

TEST_F(ScanFaults, DescriptionFileWhoseEndCannotBeFound) {
  make_listing(1);
  bool went_on = true;
  const std::string out = scan_with_fault(DosOp::Seek, 1, &went_on);
  EXPECT_FALSE(went_on);
  EXPECT_TRUE(ends_with(out, "Cannot open " + dat_path() + " output file.\n")) << out;
}

// The index's block reads and writes seek first; a failed seek under
// cbinsert is a failed insertion, not a key refused.
TEST_F(ScanFaults, IndexThatFailsAnInsertion) {
  make_listing(300);
  ASSERT_EQ(cbinit(5, 512), 1);
  bool found = false;
  for (long nth = 1; nth < 200 && !found; ++nth) {
    fs::remove(root / "CAT/T.dat");
    build.tree = cbcreate((root / "CAT/T.idx").c_str(), nullptr, 512);
    ASSERT_NE(build.tree, nullptr);
    bool went_on = true;
    const std::string out = scan_with_fault(DosOp::Seek, nth, &went_on);
    const std::size_t at = out.rfind("Cannot insert: 01F");
    if (at != std::string::npos) {
      found = true;
      EXPECT_FALSE(went_on);
      EXPECT_NE(out.find("\ncontext: ", at), std::string::npos) << out.substr(at);
      EXPECT_EQ(count_of(out.substr(at), "\n"), 3u) << out.substr(at);  // the last lines
    }
    cbclose(build.tree);
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(cbexit(), 1);
}

// A key already in the index is refused, not failed: the area goes on.
TEST_F(ScanFaults, DuplicateKeyIsNoFailure) {
  write_file(root / "cd" / "FILES.BBS", "A.ZIP one\r\na.zip two\r\nB.ZIP three\r\n");
  write_file(root / "cd" / "A.ZIP", "a");
  write_file(root / "cd" / "B.ZIP", "b");
  ASSERT_EQ(cbinit(5, 512), 1);
  build.tree = cbcreate((root / "CAT/T.idx").c_str(), nullptr, 512);
  ASSERT_NE(build.tree, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(scan_area(&build, area));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Cannot insert"), std::string::npos) << out;
  EXPECT_EQ(read_dat(root / "CAT/T.dat").size(), 3u);
  EXPECT_EQ(cbclose(build.tree), 1);
  EXPECT_EQ(cbexit(), 1);
}

}  // namespace
