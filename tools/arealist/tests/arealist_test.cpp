// The area-list maker: which directories become areas, how they are named
// and numbered, and that volscribe reads what it writes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/arealist/area_finder.h"
#include "testsupport/child_program.h"
#include "testsupport/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Builds a small CD with three areas, Games, utils and utils\disk, whose listing names differ in
// letter case, and one directory without a listing. Tests add to this tree or overwrite parts of
// it, and it is made anew for each test.
class AreaListMaker : public ::testing::Test {
 protected:
  // Must stay declared before root, which is initialised from it.
  ScratchDir scratch{"arealist"};
  const fs::path root = scratch.path();
  fs::path cd;
  void SetUp() override {
    // The CD is a subdirectory, so that catalog and configuration files can lie beside it without
    // being part of the disc.
    cd = root / "cd";
    write_file(cd / "utils/FILES.BBS", "UNPACK.ZIP Unpacker\r\n");
    write_file(cd / "utils/unpack.zip", "u");
    write_file(cd / "utils/disk/files.bbs", "SORT.ZIP Sorter\r\n");
    write_file(cd / "utils/disk/SORT.ZIP", "s");
    write_file(cd / "Games/Files.Bbs", "MAZE.ZIP [0] Maze\r\n");
    write_file(cd / "Games/maze.zip", "m");
    write_file(cd / "nolist/readme.txt", "not an area");
    // Covers a path with a leading backslash, one with only a trailing backslash, a repeated path,
    // an empty line, an indented line and a path without a name.
    write_file(cd / "DIRS.TXT", "\\UTILS        Utilities of every kind\r\n"
              "UTILS\\DISK\\   Disk tools\r\n"
              "\\UTILS        A second entry is ignored\r\n"
              "\r\n"
              "   indented lines are no entries\r\n"
              "\\EMPTY\r\n");
  }
};

TEST_F(AreaListMaker, WritesEveryAreaInPathOrder) {
  std::vector<std::string> warnings;
  const std::string text = area_list_text(find_areas(cd), read_area_titles(cd).titles, 'X', 7, &warnings);
  // Games has no entry in DIRS.TXT and shows its path; utils takes the first of its two entries.
  // Numbering runs from the given 7 to 9.
  EXPECT_EQ(text,
            "3\r\n"
            "7\r\nGames\r\nX:\\Games\\Files.Bbs\r\nX:\\Games\r\n"
            "8\r\nUtilities of every kind\r\nX:\\utils\\FILES.BBS\r\nX:\\utils\r\n"
            "9\r\nDisk tools\r\nX:\\utils\\disk\\files.bbs\r\nX:\\utils\\disk\r\n");
  EXPECT_TRUE(warnings.empty());
}

// The two layouts of DIRS.TXT that discs carry, each giving the same
// names.
TEST_F(AreaListMaker, NamesFromEitherLayout) {
  // In the listing, the "." line, the README line and the UTILS line with only a date and a time
  // must give no title. "Directory of D:\UTILS" must put DISK below UTILS, while the first
  // heading, for the root, adds no prefix.
  const struct {
    const char* what;
    std::string text;
    TitleLayout layout;
  } cases[] = {
      {"paths and names",
       "\\GAMES  Games to play\r\nD:\\UTILS\\DISK  Disk tools\r\n", TitleLayout::PathThenText},
      {"a directory listing",
       " Volume in drive D is SHAREWARE\r\n"
       " Directory of D:\\\r\n"
       "\r\n"
       ".            <DIR>            The root itself\r\n"
       "GAMES        <DIR>            Games to play\r\n"
       "UTILS        <DIR>  03-15-94  12:00p\r\n"
       "README   TXT     1234 03-15-94  12:00p\r\n"
       " Directory of D:\\UTILS\r\n"
       "DISK         <DIR>  03-15-94  12:00p  Disk tools\r\n"
       "        4 file(s)      1234 bytes\r\n",
       TitleLayout::DirectoryListing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TitleLayout layout = TitleLayout::None;
    const AreaTitles titles = parse_area_titles(c.text, &layout);
    EXPECT_EQ(layout, c.layout);
    // The whole map is compared, so a line wrongly taken as an entry fails the test too.
    EXPECT_EQ(titles, (AreaTitles{{"GAMES", "Games to play"}, {"UTILS\\DISK", "Disk tools"}}));
  }
  TitleLayout layout = TitleLayout::None;
  EXPECT_EQ(parse_area_titles("TOOLS    EXE  <DIR>  Named with an extension\r\n", &layout),
            (AreaTitles{{"TOOLS.EXE", "Named with an extension"}}));
}

// A disc whose root DIRS.TXT names none of its areas, and the usable list
// elsewhere on the disc named with --titles: the tool says which file it
// read.
TEST_F(AreaListMaker, OperatorNamesTheTitlesFile) {
  // Replaces the fixture's DIRS.TXT. OTHER is no directory of this CD, so the file is read well
  // but names 0 of the 3 areas.
  write_file(cd / "DIRS.TXT", "OTHER        <DIR>            Some BBS Files\r\n");
  write_file(cd / "info/areas.txt", "\\GAMES  Games to play\r\n");
  ProgramRun r = run_program({AREALIST_BIN, cd.string(), "X", "1"}, root, "");
  EXPECT_EQ(r.status, 0);
  // The layout is named on standard error only; nothing of the listing may leak into the area
  // list.
  EXPECT_EQ(r.out.find("<DIR>"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("area names from " + (cd / "DIRS.TXT").string() + " (a directory listing): 0 of 3"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("--titles"), std::string::npos) << r.err;

  // Both spellings of the option are tried, one before the other arguments and one after them.
  // Only \GAMES is in this file, hence 1 of 3.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--titles", (cd / "info/areas.txt").string(), cd.string(), "X", "1"},
        std::vector<std::string>{cd.string(), "X", "1", "--titles=" + (cd / "info/areas.txt").string()}}) {
    r = run_program(program_argv(AREALIST_BIN, args), root, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("1\r\nGames to play\r\nX:\\Games\\Files.Bbs\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("area names from " + (cd / "info/areas.txt").string() + " (paths and names): 1 of 3"),
              std::string::npos)
        << r.err;
  }

  // With no names file at all the tool goes on with paths, whereas a file named by the operator
  // but absent stops it with nothing written.
  fs::remove(cd / "DIRS.TXT");
  r = run_program({AREALIST_BIN, cd.string(), "X", "1"}, root, "");
  EXPECT_NE(r.err.find("no DIRS.TXT at the root"), std::string::npos) << r.err;
  r = run_program({AREALIST_BIN, "--titles", (cd / "absent.txt").string(), cd.string(), "X", "1"}, root, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
}

TEST_F(AreaListMaker, RootAreaAndLongPaths) {
  write_file(cd / "files.bbs", "TOP.TXT Top\r\n");
  // "E:\" with 70 letters, a backslash and FILES.BBS makes 83 characters, over the limit of 77.
  const std::string deep = std::string(70, 'd');
  write_file(cd / (deep + "/FILES.BBS"), "X.ZIP x\r\n");
  std::vector<std::string> warnings;
  const std::string text = area_list_text(find_areas(cd), {}, 'E', 1, &warnings);
  // The first 27 characters are the count line and the whole root area, which sorts first because
  // its path is empty. Without a title it is shown as a single backslash. The count is 4: five
  // areas found less the one skipped.
  EXPECT_EQ(text.substr(0, 27), "4\r\n1\r\n\\\r\nE:\\files.bbs\r\nE:\r\n");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "skipped " + deep + ": its path is longer than 77 characters");
}

TEST_F(AreaListMaker, NumbersStopAtTheLargestArea) {
  std::vector<std::string> warnings;
  // Games gets 32766 and utils 32767; utils\disk would be 32768, so it is left out and the count
  // line says 2.
  const std::string text = area_list_text(find_areas(cd), {}, 'X', 32766, &warnings);
  EXPECT_EQ(text.substr(0, 3), "2\r\n");
  EXPECT_EQ(warnings, std::vector<std::string>{"skipped utils\\disk: area numbers end at 32767"});
}

TEST_F(AreaListMaker, VolscribeBuildsTheCdFromTheList) {
  // The drive is given in lower case with a colon, yet the paths expected below start with "X:".
  ProgramRun made = run_program({AREALIST_BIN, cd.string(), "x:", "1"}, root, "");
  // The rest of the test feeds on this output, so it stops here when the run failed.
  ASSERT_EQ(made.status, 0);
  write_file(root / "CAT/CD.dir", made.out);
  write_file(root / "cdrom.cfg", "CAT\r\n\r\n\r\n1\r\nThe CD\r\nCD\r\nONLINE\r\nX:\r\n");
  // DOS_DRIVE_X points drive X at the same directory the list was made from, so the DOS paths in
  // the list lead back to the fixture's files.
  const ProgramRun built =
      run_program({VOLSCRIBE_BIN, "CD"}, root, "\n", {"DOS_DRIVE_X=" + cd.string()});
  EXPECT_EQ(built.status, 0);
  // The directory is spelled as on the disc and the file as in its listing: the disc holds
  // maze.zip, the listing says MAZE.ZIP.
  EXPECT_NE(built.out.find("file = (X:\\Games\\MAZE.ZIP)\n"), std::string::npos) << built.out;
  EXPECT_NE(built.out.find("file = (X:\\utils\\UNPACK.ZIP)\n"), std::string::npos);
  EXPECT_NE(built.out.find("file = (X:\\utils\\disk\\SORT.ZIP)\n"), std::string::npos);
  EXPECT_EQ(built.out.find("Could not"), std::string::npos) << built.out;
}

TEST_F(AreaListMaker, CommandLineIsChecked) {
  // Each wrong command line says what is wrong before the usage.
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } wrong[] = {
      {{}, "CD_ROOT, DRIVE and FIRST_AREA are needed, 0 arguments were given"},
      {{cd.string(), "X"}, "CD_ROOT, DRIVE and FIRST_AREA are needed, 2 arguments were given"},
      {{cd.string(), "XY", "1"}, "'XY' is not a drive: give a letter, as in X or X:"},
      {{cd.string(), "1", "1"}, "'1' is not a drive: give a letter, as in X or X:"},
      {{cd.string(), "X", "-1"}, "'-1' is not a first area number from 0 to 32767"},
      {{cd.string(), "X", "40000"}, "'40000' is not a first area number from 0 to 32767"},
      {{(root / "absent").string(), "X", "1"}, (root / "absent").string() + " is neither a directory nor an image"},
      {{"--unknown", cd.string(), "X", "1"}, "unknown option '--unknown'"},
      {{cd.string(), "X", "1", "--titles"}, "--titles needs the file of area names after it"},
  };
  for (const auto& w : wrong) {
    const ProgramRun r = run_program(program_argv(AREALIST_BIN, w.args), root, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("arealist: " + w.reason + "\n", 0), 0u) << r.err;
  }
  EXPECT_EQ(run_program({AREALIST_BIN, (cd / "nolist").string(), "X", "1"}, root, "").status, 1);
}

}  // namespace
