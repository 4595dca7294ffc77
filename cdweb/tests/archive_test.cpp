// What the file page reads of an archive on a disc (archive_contents.h):
// members with their sizes and dates, the archive's FILE_ID.DIZ or
// DESC.SDI, and the bounds on what a damaged or hostile archive claims.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cdweb/archive_contents.h"
#include "cdweb/tests/archive_zip.h"
#include "testsupport/scratch_dir.h"

namespace {

struct Archive : ::testing::Test {
  ScratchDir disc{"cdweb-archive"};
  void SetUp() override { setenv("DOS_DRIVE_X", disc.path().c_str(), 1); }
  void TearDown() override { unsetenv("DOS_DRIVE_X"); }
  ArchiveContents read(const std::string& bytes, bool* ok) {
    write_file(disc.path() + "/AREA/TOOLS.ZIP", bytes);
    ArchiveContents c;
    *ok = archive_contents("X:\\AREA\\TOOLS.ZIP", &c);
    return c;
  }
};

TEST_F(Archive, MembersAndTheDescriptionAreRead) {
  bool ok = false;
  const ArchiveContents c = read(make_zip({{"README.TXT", "read me", 788918400},
                                           {"DOCS/", "", 946684800, true},
                                           {"DOCS/TOOL.DOC", std::string(5000, 'd')},
                                           {"DESC.SDI", "the lesser description"},
                                           {"file_id.diz", "Disk tools v1.0\r\nfor DOS\r\n"}}),
                                 &ok);
  ASSERT_TRUE(ok) << c.problem;
  EXPECT_EQ(c.problem, "");
  ASSERT_EQ(c.members.size(), 5u);
  EXPECT_EQ(c.headers, 5u);
  EXPECT_FALSE(c.more);
  EXPECT_EQ(c.members[0].name, "README.TXT");
  EXPECT_EQ(c.members[0].size, 7);
  EXPECT_EQ(c.members[0].time, 788918400);
  EXPECT_TRUE(c.members[1].directory);
  EXPECT_EQ(c.members[2].size, 5000);
  EXPECT_EQ(c.description_name, "file_id.diz") << "FILE_ID.DIZ wins over DESC.SDI";
  EXPECT_EQ(c.description, "Disk tools v1.0\r\nfor DOS\r\n");
}

TEST_F(Archive, ADescriptionInAFolderIsNotTheArchives) {
  bool ok = false;
  const ArchiveContents c = read(make_zip({{"SUB/FILE_ID.DIZ", "not at the top"}, {"DESC.SDI", "at the top"}}), &ok);
  ASSERT_TRUE(ok) << c.problem;
  EXPECT_EQ(c.description_name, "DESC.SDI");
  EXPECT_EQ(c.description, "at the top");
}

TEST_F(Archive, WhatAnArchiveClaimsIsBounded) {
  std::vector<ZipMember> many;
  for (std::size_t i = 0; i <= ARCHIVE_HEADERS_READ; ++i) many.push_back({"F" + std::to_string(i), ""});
  many.push_back({std::string(400, 'N'), ""});
  many.push_back({"FILE_ID.DIZ", std::string(100000, 'z')});  // never reached: past the bound
  bool ok = false;
  ArchiveContents c = read(make_zip(many), &ok);
  ASSERT_TRUE(ok) << c.problem;
  EXPECT_EQ(c.members.size(), ARCHIVE_MEMBERS_SHOWN);
  EXPECT_EQ(c.headers, ARCHIVE_HEADERS_READ);
  EXPECT_TRUE(c.more);
  EXPECT_EQ(c.description_name, "");

  c = read(make_zip({{std::string(400, 'N'), ""}, {"FILE_ID.DIZ", std::string(100000, 'z')}}), &ok);
  ASSERT_TRUE(ok) << c.problem;
  EXPECT_EQ(c.members[0].name.size(), ARCHIVE_NAME_MAX);
  EXPECT_EQ(c.description.size(), ARCHIVE_DESCRIPTION_MAX) << "a description is read up to its bound only";
}

TEST_F(Archive, DamagedArchivesAreRefusedOrKeepWhatCameBefore) {
  const std::string whole = make_zip({{"A.TXT", std::string(3000, 'a')}, {"B.TXT", std::string(3000, 'b')}});
  ASSERT_FALSE(whole.empty());
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"text named .ZIP", "this is not an archive\r\n"},
      {"cut in half", whole.substr(0, whole.size() / 2)},
      {"cut before its end record", whole.substr(0, whole.size() - 10)},
      {"garbage after a local header", whole.substr(0, 40) + std::string(4000, '\xff')},
  };
  for (const auto& c : cases) {
    bool ok = false;
    const ArchiveContents got = read(c.bytes, &ok);
    if (!ok) {
      EXPECT_NE(got.problem, "") << c.name;
    }
    EXPECT_LE(got.members.size(), 2u) << c.name;
    for (const ArchiveMember& m : got.members) EXPECT_LE(m.size, 3000) << c.name;
  }
}

TEST_F(Archive, OnlyArchivesOnTheDriveAreRead) {
  EXPECT_TRUE(archive_name_known("TOOLS.ZIP"));
  EXPECT_TRUE(archive_name_known("old.lzh"));
  EXPECT_TRUE(archive_name_known("X.LHA"));
  EXPECT_FALSE(archive_name_known("README.TXT"));
  EXPECT_FALSE(archive_name_known("ZIP"));
  ArchiveContents c;
  EXPECT_FALSE(archive_contents("X:\\AREA\\NONE.ZIP", &c));
  EXPECT_NE(c.problem, "");
  write_file(disc.path() + "/../outside.zip", make_zip({{"A", "a"}}));
  ASSERT_EQ(::symlink("../outside.zip", (disc.path() + "/LINK.ZIP").c_str()), 0);
  EXPECT_FALSE(archive_contents("X:\\LINK.ZIP", &c)) << "a link off the drive is not followed";
}

}  // namespace
