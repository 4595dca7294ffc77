// Area lists: complete, short and odd .dir files.
#include "catalog/area_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/scratch_dir.h"

namespace {

// Reads a whole .dir the way the builder walks it: the areas read in full,
// then what stopped the walk (Ok when the count was reached).
struct DirRead {
  bool has_count;
  int16_t count;
  std::vector<AreaEntry> areas;
  // Starts as Ok and stays so when the count is 0 or negative, as no area is then read.
  AreaRead stop;
};

DirRead read_dir(const ScratchDir& dir, const std::string& bytes) {
  DosStream* in = dos_fopen(dir.write("cd.dir", bytes).c_str(), "r");
  EXPECT_NE(in, nullptr);
  DirRead got{false, 0, {}, AreaRead::Ok};
  got.has_count = read_area_count(in, &got.count);
  for (int k = 0; k < got.count; ++k) {
    AreaEntry area{};
    got.stop = read_area(in, &area);
    // The area that stopped the walk is not stored, so areas.size() is the number of complete
    // ones.
    if (got.stop != AreaRead::Ok) break;
    got.areas.push_back(area);
  }
  dos_fclose(in);
  return got;
}

// The count of 2 must end the walk before the block numbered 99, which lacks two of its lines and
// would give a stop other than Ok.
TEST(AreaList, ReadsAreasInListOrder) {
  ScratchDir dir("catalog");
  const DirRead got = read_dir(dir,
                               "2\r\n"
                               "12\r\nUtilities\r\nE:\\UTIL\\FILES.BBS\r\nE:\\UTIL\r\n"
                               "3\r\nGames\r\nE:\\GAMES\\FILES.BBS\r\nE:\\GAMES\r\n"
                               "99\r\nNot read\r\n");
  ASSERT_TRUE(got.has_count);
  ASSERT_EQ(got.areas.size(), 2u);
  EXPECT_EQ(got.stop, AreaRead::Ok);
  EXPECT_EQ(got.areas[0].lib, 12);
  EXPECT_STREQ(got.areas[0].area_name, "Utilities");
  EXPECT_STREQ(got.areas[0].files_path, "E:\\UTIL\\FILES.BBS");
  EXPECT_STREQ(got.areas[0].location, "E:\\UTIL");
  EXPECT_EQ(got.areas[1].lib, 3);
  EXPECT_STREQ(got.areas[1].location, "E:\\GAMES");
}

// An area takes four lines: number, name, files path, location. The expected stop names the first
// one the file lacks, and complete counts the whole areas before it. In the first case a count of
// 3 over two areas stops at the third area's number.
TEST(AreaList, ShortFileSaysWhichLineIsMissing) {
  const struct {
    const char* bytes;
    std::size_t complete;
    AreaRead stop;
  } cases[] = {
      {"3\n1\nA\nA.BBS\nLOC\n2\nB\nB.BBS\nLOC\n", 2, AreaRead::MissingNum},
      {"2\n1\nA\nA.BBS\nLOC\n2\n", 1, AreaRead::MissingName},
      {"2\n1\nA\nA.BBS\nLOC\n2\nB\n", 1, AreaRead::MissingFiles},
      {"1\n1\nA\nA.BBS", 0, AreaRead::MissingLocation},
      {"1\n1\nA\nA.BBS\nLOC", 1, AreaRead::Ok},  // last line without newline
  };
  for (const auto& c : cases) {
    ScratchDir dir("catalog");
    const DirRead got = read_dir(dir, c.bytes);
    EXPECT_EQ(got.areas.size(), c.complete) << c.bytes;
    EXPECT_EQ(got.stop, c.stop) << c.bytes;
  }
}

TEST(AreaList, CountAndNumbersUseTheDecimalConversion) {
  ScratchDir dir("catalog");
  DirRead got = read_dir(dir, " 1 area\n-5\n\n\n\n");
  ASSERT_EQ(got.areas.size(), 1u);
  EXPECT_EQ(got.areas[0].lib, -5);
  EXPECT_STREQ(got.areas[0].area_name, "");  // empty lines are values too
  // A count line without digits still counts as one: has_count is true and the count 0. Only the
  // empty file below has no count.
  got = read_dir(dir, "none\n1\nA\nB\nC\n");
  EXPECT_TRUE(got.has_count);
  EXPECT_EQ(got.count, 0);
  got = read_dir(dir, "");
  EXPECT_FALSE(got.has_count);
}

// One read takes at most 78 characters, so the 90 n's arrive as 78 and 12. The 12 fill files_path,
// A.BBS moves on to location, and LOC is left unread because the area already has its four lines.
TEST(AreaList, LongLineShiftsTheFollowingFields) {
  ScratchDir dir("catalog");
  const std::string name(90, 'n');
  const DirRead got = read_dir(dir, "1\n7\n" + name + "\nA.BBS\nLOC\n");
  ASSERT_EQ(got.areas.size(), 1u);
  EXPECT_EQ(std::string(got.areas[0].area_name), std::string(78, 'n'));
  EXPECT_EQ(std::string(got.areas[0].files_path), std::string(12, 'n'));
  EXPECT_STREQ(got.areas[0].location, "A.BBS");
}

}  // namespace
