// The volscribe program run end to end on fixture CDs: its output byte for
// byte, every record of the .dat it writes, every key of its index, and the
// index checked by the independent checker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "volscribe/tests/catalogue_check.h"
#include "testsupport/child_program.h"
#include "testsupport/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Files in a fixture mostly add different offsets to this, so a record that carries another file's
// time fails its check. Two records agree only where both name one disc file, as FOO.ZIP and
// foo.zip do with T0 + 1.
const long T0 = 760000000;  // 1994-01-30, the fixture files' base time

// What one record must hold.
struct Expected {
  int16_t lib;
  // Spelled as in the listing, not as on the disc: the file empty.zip listed as EMPTY.ZIP gives
  // the record name EMPTY.ZIP.
  std::string name;
  // The size of the file on the disc. A size written in the listing does not count: BAR.ZIP is
  // listed with 12345 but holds 20 bytes, and 20 is expected.
  int32_t size;
  int32_t time;
  std::string location;
  std::string desc;
};

// Records are compared by position, so they must come in listing order, area after area. The size
// check stops this function before it can index past the shorter list, but it does not stop the
// test that called it.
void expect_records(const std::vector<Record>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i) + " " + want[i].name);
    const FileRecord& h = got[i].head;
    EXPECT_EQ(h.lib, want[i].lib);
    EXPECT_STREQ(h.name, want[i].name.c_str());
    EXPECT_EQ(h.size, want[i].size);
    EXPECT_EQ(h.time, want[i].time);
    EXPECT_STREQ(h.location, want[i].location.c_str());
    EXPECT_EQ(h.sent_count, 0);
    EXPECT_EQ(std::memcmp(h.reserved, "\0\0\0\0", 4), 0);
    EXPECT_EQ(got[i].desc, want[i].desc);
    // Unused bytes of the text fields are zero.
    for (std::size_t k = want[i].name.size(); k < sizeof h.name; ++k) EXPECT_EQ(h.name[k], 0);
    // Starting at the text's own length makes the loop cover the closing zero as well as the
    // padding behind it.
    for (std::size_t k = want[i].location.size(); k < sizeof h.location; ++k) {
      EXPECT_EQ(h.location[k], 0);
    }
  }
}

const char BANNER[] = "VOLSCRIBE V2.5, Oct 16 1994... Using cdrom.cfg\nVantrel 7.0+ specific\n";

// The four values are echoed as the .dir spells them, so a listing named files.bbs there must be
// passed in small letters here although the disc has FILES.BBS.
std::string area_header(int lib, const std::string& name, const std::string& files,
                        const std::string& loc) {
  return "Processing area: lib:" + std::to_string(lib) + "\nName:" + name + "\nFILES:" + files +
         "\nLOC:" + loc + "\n";
}

// The program waits for a line after each prompt, so a test must supply at least one newline for
// every prompt it expects.
std::string prompt(const std::string& label) {
  return "Enter CD named: '" + label + "' according to .dir then press enter\n";
}

// A scratch directory holding cdrom.cfg, the catalogue directory CAT and a
// CD tree under cd/, which is drive X: for the program.
class VolscribeRun : public ::testing::Test {
 protected:
  ScratchDir scratch{"volscribe"};
  // Initialised from scratch, so it must stay declared after it: members are initialised in the
  // order of their declaration.
  const fs::path root = scratch.path();

  // Only the directory is made here. Each test writes its own cdrom.cfg, and MissingConfiguration
  // depends on there being none.
  void SetUp() override {
    fs::create_directories(root / "CAT");
  }

  // The program is started in the scratch directory because it names cdrom.cfg and CAT without a
  // path. The variable ties X: to the cd tree, so X:\UTIL\FOO.ZIP leads to cd/util/foo.zip
  // whatever the letter case.
  ProgramRun run(const std::vector<std::string>& args, const std::string& input) {
    return run_program(program_argv(VOLSCRIBE_BIN, args), root, input, {"DOS_DRIVE_X=" + (root / "cd").string()});
  }

  // Tests pass a time for the files whose records they compare; listings and configuration files
  // go without one.
  void write(const std::string& relative, const std::string& bytes, long mtime = -1) {
    write_file(root / relative, bytes, mtime);
  }

  // A catalogue in use before a build: any bytes show whether the build
  // left them alone.
  struct Catalogue {
    std::string dat, idx;
  };
  // The two texts differ from each other and carry the base name, so swapped files or those of
  // another CD would show too.
  Catalogue keep_old_catalogue(const std::string& base) {
    const Catalogue old{"old description file of " + base, "old index of " + base};
    write("CAT/" + base + ".dat", old.dat);
    write("CAT/" + base + ".idx", old.idx);
    return old;
  }
  // Also demands that the work files are gone. A test that put something at a .new name itself
  // must remove it before calling this.
  void expect_catalogue_in_use(const std::string& base, const Catalogue& old) {
    EXPECT_EQ(read_file(root / ("CAT/" + base + ".dat")), old.dat);
    EXPECT_EQ(read_file(root / ("CAT/" + base + ".idx")), old.idx);
    EXPECT_FALSE(fs::exists(root / ("CAT/" + base + ".dat.new")));
    EXPECT_FALSE(fs::exists(root / ("CAT/" + base + ".idx.new")));
  }

  // Two CDs: TEST1 with three areas showing the listing styles and the file
  // checks, TEST2 with one small area.
  void make_two_cds() {
    // The catalogue directory comes first and the number of CDs fourth, then four lines for each
    // CD: title, base name, state and drive. The second CD is marked offline and its drive lacks
    // the colon. That brings the line "Invalid CD ROM Drive 'X'", yet the CD is still prompted for
    // and built.
    write("cdrom.cfg",
          "CAT\r\nfree\r\nfree\r\n2\r\n"
          "Test Disc One\r\nTEST1\r\nONLINE\r\nX:\r\n"
          "Test Disc Two\r\nTEST2\r\noffline\r\nX\r\n");
    // The number of areas, then four lines for each: number, name, listing and directory. The
    // numbers 5, 123 and 7 are neither sorted nor of one width, so the records must follow the
    // file and not the numbers.
    write("CAT/TEST1.dir",
          "3\r\n"
          "5\r\nUtilities\r\nX:\\UTIL\\FILES.BBS\r\nX:\\UTIL\r\n"
          "123\r\nGames with a long listing\r\nX:\\GAMES\\FILES.BBS\r\nX:\\GAMES\r\n"
          "7\r\nSounds\r\nX:\\SND\\files.bbs\r\nX:\\SND\r\n");
    // Ends its lines with a bare line feed where TEST1.dir has carriage returns, so both forms are
    // read in one run.
    write("CAT/TEST2.dir", "1\n1\nOnly area\nX:\\T2\\FILES.BBS\nX:\\T2\n");

    // A line that starts with blanks continues the entry above it. If that entry was refused, as
    // GONE.ZIP and SUBDIR are, the continuation is dropped and must not slip into BAR.ZIP's
    // description. EXACT13.CHARS has 13 characters and is kept, LONGFILENAME1.ZIP has 17 and is
    // not. A name with nothing behind it gets a bare line end as its description, while a name
    // followed by one blank gets an empty one.
    write("cd/util/FILES.BBS",
          "FOO.ZIP  [3] Great tool\r\n"
          "BAR.ZIP 12345 03-15-94 Utility\r\n"
          "                                  second line\r\n"
          "GONE.ZIP 100 01-01-94 Not on the disc\r\n"
          "     | attached to nothing\r\n"
          "SUBDIR  A directory\r\n"
          "     ignored too\r\n"
          "foo.zip [1] Same key as FOO.ZIP in other letters\r\n"
          "LONGFILENAME1.ZIP A name longer than the record holds\r\n"
          "EXACT13.CHARS Thirteen characters fit\r\n"
          "WILD*.ZIP never found\r\n"
          "EMPTY.ZIP\r\n"
          "ONEBLANK.ZIP \r\n");
    write("cd/util/foo.zip", std::string(10, 'f'), T0 + 1);
    write("cd/util/BAR.ZIP", std::string(20, 'b'), T0 + 2);
    fs::create_directories(root / "cd/util/SUBDIR");
    // The file exists, so its refusal can only come from the length of its name and not from a
    // failed search.
    write("cd/util/LONGFILENAME1.ZIP", "l", T0);
    write("cd/util/EXACT13.CHARS", std::string(30, 'e'), T0 + 3);
    write("cd/util/empty.zip", "", T0 + 4);
    write("cd/util/OneBlank.Zip", std::string(5, 'o'), T0 + 5);

    // The limit is 2047 characters. The first line takes 12 with its line end and the twenty that
    // follow take 100 each, which makes 2012. The X line needs 42 and would reach 2054, so it is
    // dropped whole. The shorter Y line behind it needs 35 and lands on 2047 exactly, which shows
    // that one dropped line does not close the description.
    std::string games = "BIG.ZIP [0] first line\r\n";
    for (int i = 0; i < 20; ++i) games += "  | " + std::string(98, static_cast<char>('a' + i)) + "\r\n";
    games += "  | " + std::string(40, 'X') + "\r\n";  // would pass 2047: dropped
    games += "  | " + std::string(33, 'Y') + "\r\n";  // fills exactly 2047
    games += "  | Z\r\n";                              // full: dropped
    // The name and its blank take 13 characters, and a line is cut after 1048, so 1035 of the x's
    // stay in the description. The other 52 are read as a new line. It starts without a blank, so
    // it is taken for a file name and reported as not found.
    games += "LONGLINE.TXT " + std::string(1087, 'x') + "\r\n";
    // The cut after 1048 characters falls right behind the last y. What is left starts with
    // blanks, so it counts as a continuation and "tail" becomes a second description line.
    games += "LONGDESC.TXT " + std::string(1035, 'y') + "  tail\r\n";
    // The byte 1A ends the listing even though more text follows it.
    games += "LAST.ZIP 999 12-31-99 Before the end of file\r\n\x1A";
    games += "JUNK.ZIP after the end of file\r\n";
    write("cd/GAMES/FILES.BBS", games);
    write("cd/GAMES/BIG.ZIP", std::string(40, 'g'), T0 + 6);
    write("cd/GAMES/longline.txt", std::string(50, 'h'), T0 + 7);
    write("cd/GAMES/LONGDESC.TXT", std::string(60, 'i'), T0 + 8);
    write("cd/GAMES/LAST.ZIP", std::string(70, 'j'), T0 + 9);
    // Present on the disc so that reading past the end mark would yield an extra record, not just
    // one more message.
    write("cd/GAMES/JUNK.ZIP", "k", T0);

    // Tabs serve as blanks, both behind a name and at the start of a continuation. The blank line
    // and the line of C4 bytes add nothing to TUNE.MOD. Brackets are removed whether they hold
    // digits or nothing, and a line ended by a bare line feed, or by the end of the file, still
    // gets a full line end in the record.
    write("cd/Snd/FILES.BBS",
          "TUNE.MOD\t[00] A tune\r\n"
          "\t\tcontinued after tabs\r\n"
          " \r\n"
          "\t\t\xC4\xC4\xC4\xC4\r\n"
          "_MIX.MOD [] Mixed\n"
          "NOEOL.MOD last line without a line end");
    write("cd/Snd/tune.mod", std::string(80, 't'), T0 + 10);
    write("cd/Snd/_mix.mod", std::string(90, 'm'), T0 + 11);
    write("cd/Snd/noeol.mod", std::string(100, 'n'), T0 + 12);

    write("cd/T2/FILES.BBS", "ONE.ZIP Just one\n");
    write("cd/T2/ONE.ZIP", "1", T0 + 13);
  }

  // Each listed name gives one line here, whether accepted or refused, in listing order.
  // Continuation lines give none, and dropped description text is not reported. The 52 x's are the
  // remainder of LONGLINE.TXT's line, so their message stands between that file and LONGDESC.TXT.
  std::string test1_transcript() const {
    return "Processing TEST1 titled Test Disc One\n" +
           area_header(5, "Utilities", "X:\\UTIL\\FILES.BBS", "X:\\UTIL") +
           "file = (X:\\UTIL\\FOO.ZIP)\n"
           "file = (X:\\UTIL\\BAR.ZIP)\n"
           "Could not find file X:\\UTIL\\GONE.ZIP\n"
           "Not a regular file X:\\UTIL\\SUBDIR\n"
           "file = (X:\\UTIL\\foo.zip)\n"
           "File name too long X:\\UTIL\\LONGFILENAME1.ZIP\n"
           "file = (X:\\UTIL\\EXACT13.CHARS)\n"
           "Could not find file X:\\UTIL\\WILD*.ZIP\n"
           "file = (X:\\UTIL\\EMPTY.ZIP)\n"
           "file = (X:\\UTIL\\ONEBLANK.ZIP)\n" +
           area_header(123, "Games with a long listing", "X:\\GAMES\\FILES.BBS", "X:\\GAMES") +
           "file = (X:\\GAMES\\BIG.ZIP)\n"
           "file = (X:\\GAMES\\LONGLINE.TXT)\n"
           "Could not find file X:\\GAMES\\" + std::string(52, 'x') + "\n"
           "file = (X:\\GAMES\\LONGDESC.TXT)\n"
           "file = (X:\\GAMES\\LAST.ZIP)\n" +
           area_header(7, "Sounds", "X:\\SND\\files.bbs", "X:\\SND") +
           "file = (X:\\SND\\TUNE.MOD)\n"
           "file = (X:\\SND\\_MIX.MOD)\n"
           "file = (X:\\SND\\NOEOL.MOD)\n";
  }

  std::string test2_transcript() const {
    return "Processing TEST2 titled Test Disc Two\n" +
           area_header(1, "Only area", "X:\\T2\\FILES.BBS", "X:\\T2") + "file = (X:\\T2\\ONE.ZIP)\n";
  }

  // Thirteen records. GONE.ZIP, SUBDIR, LONGFILENAME1.ZIP, WILD*.ZIP and the 52 x's appear in the
  // transcript but leave no record, and no gap. The list must change together with make_two_cds
  // and test1_transcript.
  std::vector<Expected> test1_records() const {
    // 12 + 20 * 100 + 35 = 2047 characters, with the X line and the Z line absent.
    std::string big = "first line\r\n";
    for (int i = 0; i < 20; ++i) big += std::string(98, static_cast<char>('a' + i)) + "\r\n";
    big += std::string(33, 'Y') + "\r\n";
    return {
        {5, "FOO.ZIP", 10, T0 + 1, "X:\\UTIL", "Great tool\r\n"},
        {5, "BAR.ZIP", 20, T0 + 2, "X:\\UTIL", "Utility\r\nsecond line\r\n"},
        {5, "foo.zip", 10, T0 + 1, "X:\\UTIL", "Same key as FOO.ZIP in other letters\r\n"},
        {5, "EXACT13.CHARS", 30, T0 + 3, "X:\\UTIL", "Thirteen characters fit\r\n"},
        {5, "EMPTY.ZIP", 0, T0 + 4, "X:\\UTIL", "\r\n"},
        {5, "ONEBLANK.ZIP", 5, T0 + 5, "X:\\UTIL", ""},
        {123, "BIG.ZIP", 40, T0 + 6, "X:\\GAMES", big},
        {123, "LONGLINE.TXT", 50, T0 + 7, "X:\\GAMES", std::string(1035, 'x') + "\r\n"},
        {123, "LONGDESC.TXT", 60, T0 + 8, "X:\\GAMES", std::string(1035, 'y') + "\r\ntail\r\n"},
        {123, "LAST.ZIP", 70, T0 + 9, "X:\\GAMES", "Before the end of file\r\n"},
        {7, "TUNE.MOD", 80, T0 + 10, "X:\\SND", "A tune\r\ncontinued after tabs\r\n"},
        {7, "_MIX.MOD", 90, T0 + 11, "X:\\SND", "Mixed\r\n"},
        {7, "NOEOL.MOD", 100, T0 + 12, "X:\\SND", "last line without a line end\r\n"},
    };
  }
};

TEST_F(VolscribeRun, AllCdsBuildsEveryCatalogue) {
  make_two_cds();
  // One newline for each of the two CD prompts.
  const ProgramRun r = run({}, "\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(BANNER) + "Invalid CD ROM Drive 'X'\n" + "2 total CD ROMs to Process\n" +
                       prompt("Test Disc One") + test1_transcript() + prompt("Test Disc Two") +
                       test2_transcript());

  const std::vector<Record> one = read_dat(root / "CAT/TEST1.dat");
  expect_records(one, test1_records());
  // One more than the 2047 characters of text. Index 6 is BIG.ZIP because the first area leaves
  // six records.
  ASSERT_EQ(one[6].head.desc_len, 2048);  // BIG.ZIP: the fullest description
  expect_index_of(root / "CAT/TEST1.idx", one);
  // FOO.ZIP and foo.zip share one key: the index keeps the first.
  const std::vector<Record> two = read_dat(root / "CAT/TEST2.dat");
  expect_records(two, {{1, "ONE.ZIP", 1, T0 + 13, "X:\\T2", "Just one\r\n"}});
  expect_index_of(root / "CAT/TEST2.idx", two);
}

TEST_F(VolscribeRun, RebuildReplacesTheCatalogue) {
  make_two_cds();
  // Longer than the catalogue about to be built, and not valid content, so bytes that survived the
  // rebuild would upset the reading of the .dat or the check of the index.
  write("CAT/TEST2.dat", std::string(500, '?'));
  write("CAT/TEST2.idx", std::string(1024, '?'));
  ASSERT_EQ(run({"TEST2"}, "\n").status, 0);
  // The second build starts from a real catalogue. Appending to it would leave two records where
  // one is expected.
  ASSERT_EQ(run({"TEST2"}, "\n").status, 0);
  const std::vector<Record> two = read_dat(root / "CAT/TEST2.dat");
  EXPECT_EQ(two.size(), 1u);
  expect_index_of(root / "CAT/TEST2.idx", two);
}

// Each build reads the disc's directories afresh: files made, removed or
// renamed in other letter case since the last build are seen.
TEST_F(VolscribeRun, RebuildSeesTheChangedDisc) {
  write("cdrom.cfg", "CAT\r\n\r\n\r\n1\r\nDisc\r\nDISC\r\nONLINE\r\nX:\r\n");
  write("CAT/DISC.dir", "1\r\n1\r\nArea\r\nX:\\AREA\\FILES.BBS\r\nX:\\AREA\r\n");
  write("cd/area/FILES.BBS", "ONE.ZIP first\r\nTWO.ZIP second\r\nTHREE.ZIP third\r\n");
  write("cd/area/one.zip", "1", T0);
  write("cd/area/TWO.ZIP", "22", T0 + 1);
  // The same opening is expected of both runs; only the lines about the files change.
  const std::string head = std::string(BANNER) + "1 total CD ROMs to Process\n" + prompt("Disc") +
                           "Processing DISC titled Disc\n" +
                           area_header(1, "Area", "X:\\AREA\\FILES.BBS", "X:\\AREA");
  ProgramRun r = run({}, "\n");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, head + "file = (X:\\AREA\\ONE.ZIP)\nfile = (X:\\AREA\\TWO.ZIP)\n"
                          "Could not find file X:\\AREA\\THREE.ZIP\n");
  expect_records(read_dat(root / "CAT/DISC.dat"), {{1, "ONE.ZIP", 1, T0, "X:\\AREA", "first\r\n"},
                                                   {1, "TWO.ZIP", 2, T0 + 1, "X:\\AREA", "second\r\n"}});

  // The old spelling must go first. On a file system that tells letter case apart, one.zip and
  // One.Zip would otherwise exist side by side.
  fs::remove(root / "cd/area/one.zip");
  fs::remove(root / "cd/area/TWO.ZIP");
  write("cd/area/One.Zip", "1111", T0 + 2);
  write("cd/area/three.ZIP", "333", T0 + 3);
  r = run({}, "\n");
  ASSERT_EQ(r.status, 0);
  // The transcript and the record still say ONE.ZIP, the listing's spelling. The new size of 4 and
  // the new time show that One.Zip was read.
  EXPECT_EQ(r.out, head + "file = (X:\\AREA\\ONE.ZIP)\nCould not find file X:\\AREA\\TWO.ZIP\n"
                          "file = (X:\\AREA\\THREE.ZIP)\n");
  const std::vector<Record> now = read_dat(root / "CAT/DISC.dat");
  expect_records(now, {{1, "ONE.ZIP", 4, T0 + 2, "X:\\AREA", "first\r\n"},
                       {1, "THREE.ZIP", 3, T0 + 3, "X:\\AREA", "third\r\n"}});
  expect_index_of(root / "CAT/DISC.idx", now);
}

TEST_F(VolscribeRun, OneCdBySelectionInAnyLetterCase) {
  make_two_cds();
  // The "only" line repeats the argument as typed, while the later lines use TEST2 as configured.
  // The drive message appears as in a full run, but the total does not.
  const ProgramRun r = run({"test2"}, "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(BANNER) + "Processing test2 only\n" + "Invalid CD ROM Drive 'X'\n" +
                       prompt("Test Disc Two") + test2_transcript());
  EXPECT_FALSE(fs::exists(root / "CAT/TEST1.dat"));
  EXPECT_FALSE(fs::exists(root / "CAT/TEST1.idx"));
}

TEST_F(VolscribeRun, SelectionNotConfigured) {
  make_two_cds();
  // TEST is the beginning of both configured names, so a match on part of a name would build a CD
  // here. No prompt comes, and the exit status stays 0.
  const ProgramRun r = run({"TEST"}, "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(BANNER) + "Processing TEST only\n" + "Invalid CD ROM Drive 'X'\n" +
                       "Check your cdrom.cfg - could not locate 'TEST'\n");
}

// The selection is kept whole, however long: a cut name could select a
// different CD.
TEST_F(VolscribeRun, LongSelectionIsKeptWhole) {
  const std::string base = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";  // 26 characters
  // The first entry is the selection cut to 19 letters and stands ahead of the full name, so a
  // shortened comparison would pick it first.
  write("cdrom.cfg", "CAT\n\n\n2\nCut\nABCDEFGHIJKLMNOPQRS\nONLINE\nX:\nWhole\n" + base +
                         "\nONLINE\nX:\n");
  // A list of no areas is valid: the build prints no area and still leaves an index.
  write("CAT/" + base + ".dir", "0\n");
  const ProgramRun r = run({base}, "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(BANNER) + "Processing " + base + " only\n" + prompt("Whole") +
                       "Processing " + base + " titled Whole\n");
  EXPECT_TRUE(fs::exists(root / ("CAT/" + base + ".idx")));
  EXPECT_FALSE(fs::exists(root / "CAT/ABCDEFGHIJKLMNOPQRS.idx"));
}

TEST_F(VolscribeRun, TwoArgumentsMeanAllCds) {
  write("cdrom.cfg", "CAT\n\n\n1\nT\nT\nONLINE\nX:\n");
  write("CAT/T.dir", "0\n");
  // T alone would select the CD and print "Processing T only". With a second argument neither is
  // used, and B, which is not configured, brings no complaint.
  const ProgramRun r = run({"T", "B"}, "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(BANNER) + "1 total CD ROMs to Process\n" + prompt("T") + "Processing T titled T\n");
}

TEST_F(VolscribeRun, SameBaseNameTwice) {
  write("cdrom.cfg", "CAT\n\n\n2\nFirst title\nSAME\nONLINE\nX:\nSecond title\nsame\nONLINE\nX:\n");
  write("CAT/SAME.dir", "0\n");
  // A selection stops at the first entry that matches. The second newline is there so that going
  // on to the other entry would show as further output and not as a wait for input.
  ProgramRun r = run({"Same"}, "\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(BANNER) + "Processing Same only\n" + prompt("First title") +
                       "Processing SAME titled First title\n");
  // Without a selection both entries run. The second one, spelled same, finds SAME.dir although
  // the letter case differs.
  r = run({}, "\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(BANNER) + "2 total CD ROMs to Process\n" + prompt("First title") +
                       "Processing SAME titled First title\n" + prompt("Second title") +
                       "Processing same titled Second title\n");
}

// A negative area number gives the builder's key a sign before two digits;
// the mailer's form of the same request has one digit and is not found.
TEST_F(VolscribeRun, NegativeAreaKeepsItsSign) {
  write("cdrom.cfg", "CAT\n\n\n1\nT\nNEG\nONLINE\nX:\n");
  write("CAT/NEG.dir", "1\n-5\nNegative\nX:\\A\\FILES.BBS\nX:\\A\n");
  write("cd/A/FILES.BBS", "A.ZIP An a\n");
  write("cd/A/A.ZIP", "a", T0);
  const ProgramRun r = run({}, "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Processing area: lib:-5\n"), std::string::npos) << r.out;
  const std::vector<Record> recs = read_dat(root / "CAT/NEG.dat");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].head.lib, -5);
  expect_index_of(root / "CAT/NEG.idx", recs);

  ASSERT_EQ(cbinit(5, 512), 1);
  Tree* tree = cbopen((root / "CAT/NEG.idx").c_str(), nullptr);
  ASSERT_NE(tree, nullptr);
  int32_t item = -1;
  const std::string asked = request_key(-5, "A.ZIP");
  EXPECT_EQ(asked, "-5A.ZIP");
  EXPECT_NE(cbfind(tree, asked.c_str(), catalogue_key_length(asked), &item), CB_FOUND);
  EXPECT_EQ(cbclose(tree), 1);
  EXPECT_EQ(cbexit(), 1);
}

TEST_F(VolscribeRun, ShortAreaListsEndTheirCdNormally) {
  write("cdrom.cfg", "CAT\n\n\n2\nShort\nSHORT\nONLINE\nX:\nEmpty\nEMPTY\nONLINE\nX:\n");
  // Announces three areas but holds two. Both use one listing, so the two records differ just in
  // their area number, and the file list of the second area proves that it was processed before
  // the missing third was noticed.
  write("CAT/SHORT.dir", "3\n1\nFirst\nX:\\A\\FILES.BBS\nX:\\A\n2\nSecond\nX:\\A\\FILES.BBS\nX:\\A\n");
  write("CAT/EMPTY.dir", "");
  write("cd/A/FILES.BBS", "A.ZIP An a\n");
  write("cd/A/A.ZIP", "a", T0);
  const ProgramRun r = run({}, "\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(BANNER) + "2 total CD ROMs to Process\n" + prompt("Short") +
                       "Processing SHORT titled Short\n" +
                       area_header(1, "First", "X:\\A\\FILES.BBS", "X:\\A") + "file = (X:\\A\\A.ZIP)\n" +
                       area_header(2, "Second", "X:\\A\\FILES.BBS", "X:\\A") + "file = (X:\\A\\A.ZIP)\n" +
                       "CAT\\SHORT.dir Missing: Area Num\n" + prompt("Empty") +
                       "Processing EMPTY titled Empty\n" + "CAT\\EMPTY.dir Missing: Area Num\n");
  const std::vector<Record> recs = read_dat(root / "CAT/SHORT.dat");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].head.lib, 2);
  expect_index_of(root / "CAT/SHORT.idx", recs);
  // An empty area list still yields an index, one without keys.
  expect_index_of(root / "CAT/EMPTY.idx", {});
}

TEST_F(VolscribeRun, AreaListMissingLinesAreNamed) {
  // Each case goes one line further than the one before it, and the message must name the first
  // line that is absent. The area's header is not printed in any of them, since it needs all four
  // lines.
  const struct {
    const char* dir;
    const char* message;
  } cases[] = {
      {"1\n", "Missing: Area Num"},
      {"1\n4\n", "Missing: Area Name"},
      {"1\n4\nName\n", "Missing: Area Files"},
      {"1\n4\nName\nX:\\A\\FILES.BBS\n", "Missing: Area Directory Location"},
  };
  write("cdrom.cfg", "CAT\n\n\n1\nT\nT\nONLINE\nX:\n");
  for (const auto& c : cases) {
    write("CAT/T.dir", c.dir);
    const ProgramRun r = run({}, "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(BANNER) + "1 total CD ROMs to Process\n" + prompt("T") +
                         "Processing T titled T\n" + "CAT\\T.dir " + c.message + "\n");
  }
}

// An index that cannot be created: the listing is still checked and the
// transcript is the whole one, but nothing replaces the catalogue in use.
TEST_F(VolscribeRun, IndexThatCannotBeCreatedKeepsTheCatalogueInUse) {
  write("cdrom.cfg", "CAT\n\n\n1\nT\nT\nONLINE\nX:\n");
  write("CAT/T.dir", "1\n1\nArea\nX:\\A\\FILES.BBS\nX:\\A\n");
  write("cd/A/FILES.BBS", "A.ZIP An a\n");
  write("cd/A/A.ZIP", "a", T0);
  const Catalogue old = keep_old_catalogue("T");
  // A directory of that name keeps the new index from being created while leaving the rest of the
  // catalogue directory writable.
  fs::create_directories(root / "CAT/T.idx.new");  // a directory where the new index should go
  const ProgramRun r = run({}, "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(BANNER) + "1 total CD ROMs to Process\n" + prompt("T") +
                       "Processing T titled T\n" + "Cannot create: CAT\\T.idx\n" +
                       "context: creating new btree file, function: cbcreate\n" +
                       "cannot create a btree file\n" +
                       area_header(1, "Area", "X:\\A\\FILES.BBS", "X:\\A") + "file = (X:\\A\\A.ZIP)\n");
  // Standard error gives the work file's name and the system's reason, whereas the transcript
  // speaks of CAT\T.idx.
  EXPECT_NE(r.err.find("volscribe: CAT\\T.idx.new: Is a directory\n"), std::string::npos) << r.err;
  // Has to come before the check below, which expects no .new files. It also succeeds only if the
  // directory is still empty.
  fs::remove(root / "CAT/T.idx.new");
  expect_catalogue_in_use("T", old);
}

// The stops that end the whole run: a message, exit status 1, the
// catalogue in use left byte for byte and the work files removed.
TEST_F(VolscribeRun, StopsKeepTheCatalogueInUse) {
  // The second CD shows whether the run ended: its prompt must be missing after a true stop and
  // present when the run goes on.
  write("cdrom.cfg", "CAT\n\n\n2\nFirst\nFIRST\nONLINE\nX:\nNever\nNEVER\nONLINE\nX:\n");
  write("CAT/NEVER.dir", "0\n");
  write("cd/A/FILES.BBS", "A.ZIP An a\nB.ZIP A b\n");
  write("cd/A/A.ZIP", "a", T0);
  write("cd/A/B.ZIP", "b", T0);
  const std::string one_area = "1\n1\nArea\nX:\\A\\FILES.BBS\nX:\\A\n";
  const std::string first_area = area_header(1, "Area", "X:\\A\\FILES.BBS", "X:\\A") +
                                 "file = (X:\\A\\A.ZIP)\n" + "file = (X:\\A\\B.ZIP)\n";
  const std::string start =
      std::string(BANNER) + "2 total CD ROMs to Process\n" + prompt("First") + "Processing FIRST titled First\n";
  const struct {
    const char* what;
    std::string dir;    // the area list, or none
    std::string out;    // what follows the start
    const char* reason; // on standard error
  } cases[] = {
      {"no area list", "", "Error opening CAT\\FIRST.dir\n", "CAT\\FIRST.dir: No such file or directory"},
      {"a listing that is not there",
       "2\n1\nArea\nX:\\A\\FILES.BBS\nX:\\A\n2\nGone\nX:\\GONE\\FILES.BBS\nX:\\GONE\n",
       first_area + area_header(2, "Gone", "X:\\GONE\\FILES.BBS", "X:\\GONE") +
           "Could not open files.bbs: 'X:\\GONE\\FILES.BBS'\n",
       "X:\\GONE\\FILES.BBS: No such file or directory"},
      // Not a stop: the run goes on to the next CD.
      {"a .dat name held by a directory", one_area,
       first_area + "Cannot replace: CAT\\FIRST.dat\n" + prompt("Never") + "Processing NEVER titled Never\n",
       "CAT\\FIRST.dat: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left, which may be a directory. It must come before the old
    // catalogue is written, since that needs a plain file at this name.
    fs::remove_all(root / "CAT/FIRST.dat");
    const Catalogue old = keep_old_catalogue("FIRST");
    if (c.dir.empty()) {
      fs::remove(root / "CAT/FIRST.dir");
    } else {
      write("CAT/FIRST.dir", c.dir);
    }
    // The case's label acts as a switch here, so the text must stay the same as in the table.
    if (std::string(c.what) == "a .dat name held by a directory") {
      fs::remove(root / "CAT/FIRST.dat");
      fs::create_directories(root / "CAT/FIRST.dat");
    }
    const ProgramRun r = run({}, "\n\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, start + c.out);
    EXPECT_NE(r.err.find(std::string("volscribe: ") + c.reason + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("FIRST: "), std::string::npos) << r.err;  // the summary
    // With a directory in place of the .dat, only the index can be compared. It must still be the
    // old one: a new index beside a .dat that was not replaced would not belong to it.
    if (fs::is_directory(root / "CAT/FIRST.dat")) {
      EXPECT_EQ(read_file(root / "CAT/FIRST.idx"), old.idx);
    } else {
      expect_catalogue_in_use("FIRST", old);
    }
    // Repeated for the directory case, which does not go through expect_catalogue_in_use.
    EXPECT_FALSE(fs::exists(root / "CAT/FIRST.dat.new"));
    EXPECT_FALSE(fs::exists(root / "CAT/FIRST.idx.new"));
  }
}

// Every write of the build failing in turn, as on a catalogue disk that
// fills up at any point: each run fails with a message and leaves the
// catalogue in use byte for byte, until the fault lies past the build's
// last write and the new catalogue is put in place.
TEST_F(VolscribeRun, CatalogueDiskThatFailsAWriteKeepsTheCatalogueInUse) {
  write("cdrom.cfg", "CAT\n\n\n1\nFirst\nFIRST\nONLINE\nX:\n");
  write("CAT/FIRST.dir", "1\n1\nArea\nX:\\A\\FILES.BBS\nX:\\A\n");
  std::string listing;
  // Many entries make the build write more than once, so the fault can strike at different stages.
  for (int i = 0; i < 300; ++i) {
    // Appended, not added: GCC 12 at -O3 falsely reports -Wrestrict for "text" + temporary.
    const std::string name = std::string("F").append(std::to_string(i)) + ".ZIP";
    listing += name + " [0] File number " + std::to_string(i) + "\r\n";
    write("cd/A/" + name, "x", T0);
  }
  write("cd/A/FILES.BBS", listing);
  // Remembers whether a failure ever hit the .dat itself. Without it the test could pass although
  // every fault had struck elsewhere.
  bool dat_failed = false;
  // n is the number of the write that fails. It has no upper bound in the loop head: the first
  // successful run leaves the loop, and the assertion at the end stops it at 500.
  for (int n = 1;; ++n) {
    SCOPED_TRACE("write:" + std::to_string(n));
    // Laid down afresh for every n, so each run is judged against known bytes.
    const Catalogue old = keep_old_catalogue("FIRST");
    const ProgramRun r = run_program({VOLSCRIBE_BIN}, root, "\n", {"DOS_DRIVE_X=" + (root / "cd").string(), "DOS_FAULT=write:" + std::to_string(n)});
    if (r.status == 0) {
      // The fault now lies past the last write, so the complete new catalogue must be in place and
      // match its index.
      expect_index_of(root / "CAT/FIRST.idx", read_dat(root / "CAT/FIRST.dat"));
      EXPECT_EQ(read_dat(root / "CAT/FIRST.dat").size(), 300u);
      break;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not built, the catalogue in use is kept"), std::string::npos) << r.err;
    expect_catalogue_in_use("FIRST", old);
    if (r.out.find("Error writing CAT\\FIRST.dat\n") != std::string::npos) {
      dat_failed = true;
      EXPECT_NE(r.err.find("volscribe: CAT\\FIRST.dat.new: Input/output error\n"), std::string::npos) << r.err;
    }
    ASSERT_LT(n, 500) << "the build never succeeded";
  }
  EXPECT_TRUE(dat_failed);
}

// The .dat stays open from the first area to the last and each area's
// records are written out at the area's end: a write that fails there is
// reported in that area, and the run stops with it, in any area.
TEST_F(VolscribeRun, DescriptionFileWriteFailsInTheAreaThatWroteIt) {
  write("cdrom.cfg", "CAT\n\n\n1\nFirst\nFIRST\nONLINE\nX:\n");
  write("CAT/FIRST.dir", "3\n1\nOne\nX:\\A\\FILES.BBS\nX:\\A\n2\nTwo\nX:\\B\\FILES.BBS\nX:\\B\n"
                         "3\nThree\nX:\\A\\FILES.BBS\nX:\\A\n");
  for (const char* area : {"A", "B"}) {
    write(std::string("cd/") + area + "/FILES.BBS", "F1.ZIP one\r\nF2.ZIP two\r\n");
    write(std::string("cd/") + area + "/F1.ZIP", "x", T0);
    write(std::string("cd/") + area + "/F2.ZIP", "y", T0);
  }
  std::vector<int> failed_in;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("write:" + std::to_string(n));
    const ProgramRun r = run_program({VOLSCRIBE_BIN}, root, "\n", {"DOS_DRIVE_X=" + (root / "cd").string(), "DOS_FAULT=write:" + std::to_string(n)});
    if (r.status == 0) break;
    const std::size_t at = r.out.find("Error writing CAT\\FIRST.dat\n");
    if (at != std::string::npos) {
      // The area reported last is the one whose records failed; nothing of
      // a later area follows.
      const std::size_t header = r.out.rfind("Processing area: lib:", at);
      ASSERT_NE(header, std::string::npos) << r.out;
      failed_in.push_back(r.out[header + 21] - '0');
      EXPECT_EQ(r.out.find("Processing area", at), std::string::npos) << r.out;
      EXPECT_EQ(r.out.rfind("file = (", at), r.out.rfind("file = (")) << r.out;
    }
    ASSERT_LT(n, 100) << "the build never succeeded";
  }
  EXPECT_EQ(failed_in, (std::vector<int>{1, 2, 3}));
}

// An index whose close fails (here its commit to disk) is reported; the
// next CD is still built, and the run ends with status 1.
TEST_F(VolscribeRun, IndexThatCannotBeClosed) {
  write("cdrom.cfg", "CAT\n\n\n2\nFirst\nFIRST\nONLINE\nX:\nSecond\nSECOND\nONLINE\nX:\n");
  write("CAT/FIRST.dir", "1\n1\nArea\nX:\\A\\FILES.BBS\nX:\\A\n");
  write("CAT/SECOND.dir", "1\n1\nArea\nX:\\A\\FILES.BBS\nX:\\A\n");
  write("cd/A/FILES.BBS", "A.ZIP An a\n");
  write("cd/A/A.ZIP", "a", T0);
  // Only the first commit fails, which belongs to the first CD, so the second can close its index
  // normally.
  const ProgramRun r = run_program({VOLSCRIBE_BIN}, root, "\n\n", {"DOS_DRIVE_X=" + (root / "cd").string(), "DOS_FAULT=commit:1"});
  EXPECT_EQ(r.status, 1);
  const std::string area = area_header(1, "Area", "X:\\A\\FILES.BBS", "X:\\A") + "file = (X:\\A\\A.ZIP)\n";
  const std::string first = std::string(BANNER) + "2 total CD ROMs to Process\n" + prompt("First") +
                            "Processing FIRST titled First\n" + area + "Cannot close: CAT\\FIRST.idx\n";
  // Fatal on purpose: the positions used below count from the end of this text.
  ASSERT_EQ(r.out.substr(0, first.size()), first);
  // The library's report is two lines long. The inner search finds the end of its first line and
  // the outer one the end of its second, so report_end is where the second CD's output begins.
  const std::size_t report_end = r.out.find('\n', r.out.find('\n', first.size()) + 1) + 1;
  // Only the start of the report and the function it names are fixed here; the rest of its wording
  // is left open. "context: " is 9 characters.
  EXPECT_EQ(r.out.substr(first.size(), 9), "context: ");
  EXPECT_NE(r.out.substr(first.size(), report_end - first.size()).find("function: cbclose\n"),
            std::string::npos);
  EXPECT_EQ(r.out.substr(report_end),
            prompt("Second") + "Processing SECOND titled Second\n" + area);
  const std::vector<Record> recs = read_dat(root / "CAT/SECOND.dat");
  expect_index_of(root / "CAT/SECOND.idx", recs);
}

TEST_F(VolscribeRun, MissingConfiguration) {
  const ProgramRun r = run({}, "\n");
  EXPECT_EQ(r.status, 1);
  // The run could not start: the message goes to standard error, the
  // transcript ends with the banner.
  EXPECT_EQ(r.out, std::string(BANNER));
  // Compared whole, not searched for, so any further message would fail the test.
  EXPECT_EQ(r.err, "Cannot open cdrom.cfg\n");
}

// What a run with standard error on a terminal wrote.
struct TerminalRun {
  int status = -1;
  std::string out;       // standard output, a file
  std::string terminal;  // standard error, a pseudo-terminal in raw mode
};

// Runs volscribe in dir with standard error on a pseudo-terminal read here,
// standard output into a file and standard input from a text.
TerminalRun run_on_terminal(const fs::path& dir, const std::vector<std::string>& args, const std::string& input) {
  TerminalRun r;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  int in[2];
  if (slave < 0 || pipe(in) != 0) return r;
  const std::string out_path = (dir / ".stdout").string();
  std::vector<std::string> argv = program_argv(VOLSCRIBE_BIN, args);
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const std::string drive = (dir / "cd").string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(in[0], 0);
    dup2(out, 1);
    dup2(slave, 2);
    close(master);
    setenv("DOS_DRIVE_X", drive.c_str(), 1);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  close(slave);
  close(in[0]);
  if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) ADD_FAILURE();
  close(in[1]);
  char buf[4096];
  ssize_t n;
  // The terminal's end reads EIO once the program has closed its side.
  while ((n = read(master, buf, sizeof buf)) > 0) r.terminal.append(buf, static_cast<std::size_t>(n));
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_file(out_path);
  fs::remove(out_path);
  return r;
}

TEST_F(VolscribeRun, ProgressLineOnATerminalLeavesTheTranscriptAsItWas) {
  make_two_cds();
  const ProgramRun plain = run({"TEST1"}, "\n");
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err.find("area 1 of"), std::string::npos) << plain.err;  // not a terminal

  const TerminalRun t = run_on_terminal(root, {"TEST1"}, "\n");
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.out, plain.out);
  // One line rewritten in place, area by area, wiped before the summary.
  const std::size_t first = t.terminal.find("\rTEST1: area 1 of 3, 0 files so far\033[K");
  const std::size_t last = t.terminal.find("\rTEST1: area 3 of 3, 10 files so far\033[K");
  const std::size_t summary = t.terminal.find("\r\033[KTEST1: 3 areas, 13 files catalogued, 1 of them listed twice");
  EXPECT_NE(first, std::string::npos) << t.terminal;
  EXPECT_NE(last, std::string::npos) << t.terminal;
  EXPECT_NE(summary, std::string::npos) << t.terminal;
  EXPECT_LT(first, last);
  EXPECT_LT(last, summary);

  // Quiet: the prompt, and the summary alone on the terminal.
  const TerminalRun q = run_on_terminal(root, {"--quiet", "TEST1"}, "\n");
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(q.out, "Invalid CD ROM Drive 'X'\n" + prompt("Test Disc One"));
  EXPECT_EQ(q.terminal.find("area 1 of"), std::string::npos) << q.terminal;
  EXPECT_EQ(q.terminal.rfind("TEST1: 3 areas, 13 files catalogued, 1 of them listed twice, ", 0), 0u) << q.terminal;
  EXPECT_EQ(read_dat(root / "CAT/TEST1.dat").size(), test1_records().size());

  // After "--" it is a base name.
  const ProgramRun named = run({"--", "--quiet"}, "\n");
  EXPECT_NE(named.out.find("Processing --quiet only\n"), std::string::npos) << named.out;
}

TEST_F(VolscribeRun, SelectionLikeAnOptionSaysHowOptionsAreWritten) {
  const std::string hint = "volscribe: '-h' was taken as a CD base name; options begin with \"--\" "
                           "(volscribe --help lists them)\n";
  const ProgramRun no_cfg = run({"-h"}, "");
  EXPECT_EQ(no_cfg.status, 1);
  EXPECT_EQ(no_cfg.err, "Cannot open cdrom.cfg\n" + hint);
  make_two_cds();
  const ProgramRun r = run({"-h"}, "");
  EXPECT_NE(r.out.find("Check your cdrom.cfg - could not locate '-h'\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, hint);
  // A base name that is found gives no hint.
  EXPECT_EQ(run({"TEST2"}, "\n").err.find("options begin"), std::string::npos);
}

}  // namespace
