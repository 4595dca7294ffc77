// volscribe run end to end where it meets the disc, the drive mapping, the
// configuration and the operator: files that are not on the disc, listings
// that are not files, drives without mapping, configurations that name
// nothing, input that ends at a prompt, and a mailer pass holding the
// catalogue. Every case ends with the catalogue in use as it was or with the
// complete new one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos_stream.h"
#include "volscribe/tests/catalogue_check.h"
#include "testsupport/child_program.h"
#include "testsupport/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

const long T0 = 760000000;

const char BANNER[] = "VOLSCRIBE V2.5, Oct 16 1994... Using cdrom.cfg\nVantrel 7.0+ specific\n";

std::string prompt(const std::string& label) {
  return "Enter CD named: '" + label + "' according to .dir then press enter\n";
}

std::string area_header(int lib, const std::string& name, const std::string& files,
                        const std::string& loc) {
  return "Processing area: lib:" + std::to_string(lib) + "\nName:" + name + "\nFILES:" + files +
         "\nLOC:" + loc + "\n";
}

// cdrom.cfg with one CD, T, on drive X: (the folder cd/), its area list
// naming one area whose listing and files are given by each test.
class Seams : public ::testing::Test {
 protected:
  ScratchDir scratch{"volscribe-seams"};
  const fs::path root = scratch.path();
  const std::string old_dat = "old description file";
  const std::string old_idx = "old index";

  void SetUp() override {
    fs::create_directories(root / "CAT");
    fs::create_directories(root / "cd");
    write("cdrom.cfg", "CAT\n\n\n1\nThe disc\nT\nONLINE\nX:\n");
    area("X:\\A\\FILES.BBS", "X:\\A");
    write("CAT/T.dat", old_dat);
    write("CAT/T.idx", old_idx);
  }

  void write(const std::string& relative, const std::string& bytes, long mtime = -1) {
    write_file(root / relative, bytes, mtime);
  }
  void area(const std::string& listing, const std::string& location) {
    write("CAT/T.dir", "1\n1\nArea\n" + listing + "\n" + location + "\n");
  }

  ProgramRun run(const std::vector<std::string>& args, const std::string& input,
                 std::vector<std::string> env = {}) {
    env.push_back("DOS_DRIVE_X=" + (root / "cd").string());
    return run_program(program_argv(VOLSCRIBE_BIN, args), root, input, env, {.output_in_dir = true});
  }

  std::string start() const {
    return std::string(BANNER) + "1 total CD ROMs to Process\n" + prompt("The disc") + "Processing T titled The disc\n";
  }

  void expect_old_catalogue() {
    EXPECT_EQ(read_file(root / "CAT/T.dat"), old_dat);
    EXPECT_EQ(read_file(root / "CAT/T.idx"), old_idx);
    EXPECT_FALSE(fs::exists(root / "CAT/T.dat.new"));
    EXPECT_FALSE(fs::exists(root / "CAT/T.idx.new"));
  }

  // The names of the records of the catalogue in use, which must be sound.
  std::vector<std::string> catalogued() {
    const std::vector<Record> records = read_dat(root / "CAT/T.dat");
    expect_index_of(root / "CAT/T.idx", records);
    std::vector<std::string> names;
    for (const Record& r : records) names.push_back(r.head.name);
    return names;
  }
};

// Links on the disc are followed only to regular files on the disc: a link
// to a file outside the drive's folder, to a device or to a directory is not
// catalogued, and neither is a name that would lead out of its area.
TEST_F(Seams, OnlyRegularFilesOnTheDiscAreCatalogued) {
  write("outside/SECRET.TXT", "not on the disc");
  write("cd/A/REAL.ZIP", "real", T0);
  write("cd/B/OTHER.ZIP", "other area", T0);
  fs::create_symlink(root / "outside/SECRET.TXT", root / "cd/A/SECRET.ZIP");
  fs::create_symlink("../B/OTHER.ZIP", root / "cd/A/ALIAS.ZIP");  // another file on the disc
  fs::create_symlink("/dev/zero", root / "cd/A/ZERO.ZIP");
  fs::create_symlink(root / "outside", root / "cd/A/DIRLINK");
  fs::create_symlink(root / "nowhere", root / "cd/A/DANGLING.ZIP");
  write("cd/A/FILES.BBS",
        "REAL.ZIP A real file\r\n"
        "SECRET.ZIP Leads off the disc\r\n"
        "ALIAS.ZIP Leads to another area of the disc\r\n"
        "ZERO.ZIP A device\r\n"
        "DIRLINK A directory elsewhere\r\n"
        "DANGLING.ZIP Leads nowhere\r\n"
        "x\\..\\..\\B\\OTHER.ZIP Climbs out of the area\r\n"
        "B/OTHER.ZIP Another separator\r\n"
        "C:OTHER.ZIP A drive\r\n");
  const ProgramRun r = run({}, "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, start() + area_header(1, "Area", "X:\\A\\FILES.BBS", "X:\\A") +
                       "file = (X:\\A\\REAL.ZIP)\n"
                       "Not a regular file X:\\A\\SECRET.ZIP\n"
                       "file = (X:\\A\\ALIAS.ZIP)\n"
                       "Not a regular file X:\\A\\ZERO.ZIP\n"
                       "Not a regular file X:\\A\\DIRLINK\n"
                       "Could not find file X:\\A\\DANGLING.ZIP\n"
                       "Bad file name X:\\A\\x\\..\\..\\B\\OTHER.ZIP\n"
                       "Bad file name X:\\A\\B/OTHER.ZIP\n"
                       "Bad file name X:\\A\\C:OTHER.ZIP\n");
  EXPECT_EQ(catalogued(), (std::vector<std::string>{"REAL.ZIP", "ALIAS.ZIP"}));
  EXPECT_NE(r.err.find("T: 1 areas, 2 files catalogued, 1 missing, 6 skipped, "), std::string::npos) << r.err;
}

// A build cut off between the renames of its switch left the new index in
// place, the new .dat as a work file and the marker: the next build puts the
// new .dat in place before anything else (so the pair is sound even when
// that build fails), then builds as always.
TEST_F(Seams, SwitchCutOffBetweenItsRenamesIsFinishedFirst) {
  write("CAT/T.idx", "the new index");
  write("CAT/T.dat.new", "the new records");
  write("CAT/T.switch", "");
  const ProgramRun stopped = run({}, "");  // nobody confirms the disc
  EXPECT_EQ(stopped.status, 1);
  EXPECT_NE(stopped.err.find("volscribe: T: put in place the new catalogue of a build cut off"), std::string::npos)
      << stopped.err;
  EXPECT_EQ(read_file(root / "CAT/T.dat"), "the new records");
  EXPECT_FALSE(fs::exists(root / "CAT/T.switch"));
  EXPECT_FALSE(fs::exists(root / "CAT/T.dat.new"));
}

// A name listed twice in an area gets a second record but no second key:
// the summary tells the operator that orders reach only the first.
TEST_F(Seams, SummaryCountsNamesListedTwice) {
  write("cd/A/REAL.ZIP", "real", T0);
  write("cd/A/FILES.BBS", "REAL.ZIP First listing\r\nreal.zip Listed again\r\n");
  const ProgramRun r = run({}, "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(catalogued(), (std::vector<std::string>{"REAL.ZIP", "real.zip"}));  // the records
  EXPECT_NE(r.err.find("T: 1 areas, 2 files catalogued, 1 of them listed twice, 0 missing, 0 skipped, "),
            std::string::npos)
      << r.err;
}

// A listing that is not a regular file on its drive stops the run without
// opening it (a FIFO would block for ever, /dev/zero would feed it for
// ever); the catalogue in use stays.
TEST_F(Seams, ListingThatIsNoRegularFileOnItsDriveIsRefused) {
  write("outside/FILES.BBS", "SECRET.ZIP listed off the disc\r\n");
  const struct {
    const char* what;
    void (*make)(const fs::path& root);
  } cases[] = {
      {"a FIFO", [](const fs::path& r) { ASSERT_EQ(mkfifo((r / "cd/A/FILES.BBS").c_str(), 0600), 0); }},
      {"a link to a device", [](const fs::path& r) { fs::create_symlink("/dev/zero", r / "cd/A/FILES.BBS"); }},
      {"a link off the disc",
       [](const fs::path& r) { fs::create_symlink(r / "outside/FILES.BBS", r / "cd/A/FILES.BBS"); }},
      {"a directory", [](const fs::path& r) { fs::create_directories(r / "cd/A/FILES.BBS"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root / "cd/A");
    fs::create_directories(root / "cd/A");
    c.make(root);
    const ProgramRun r = run({}, "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, start() + area_header(1, "Area", "X:\\A\\FILES.BBS", "X:\\A") +
                         "Not a regular file X:\\A\\FILES.BBS\n");
    expect_old_catalogue();
  }
}

// A listing kept on the hard disk for a CD that has none is allowed, on a
// drive of its own or as a path without drive.
TEST_F(Seams, ListingOnTheHardDiskForACdWithoutOne) {
  write("cd/A/ONE.ZIP", "1", T0);
  write("hd/LISTS/A.BBS", "ONE.ZIP On the disc, listed on the hard disk\r\n");
  for (const std::string listing : {"C:\\LISTS\\A.BBS", "hd\\LISTS\\A.BBS"}) {
    SCOPED_TRACE(listing);
    area(listing, "X:\\A");
    const ProgramRun r = run({}, "\n", {"DOS_DRIVE_C=" + (root / "hd").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, start() + area_header(1, "Area", listing, "X:\\A") + "file = (X:\\A\\ONE.ZIP)\n");
    EXPECT_EQ(catalogued(), std::vector<std::string>{"ONE.ZIP"});
  }
}

// The disc's drive without mapping, or the disc not in the drive: the run
// stops, says why, and the catalogue in use stays.
TEST_F(Seams, DriveWithoutMappingOrWithoutDisc) {
  write("hd/A.BBS", "ONE.ZIP listed on the hard disk\r\n");
  const struct {
    const char* what;
    std::string listing, location;
    std::vector<std::string> env;  // DOS_DRIVE_X is set after these
    std::string out;
    std::string err;
  } cases[] = {
      {"listing on an unmapped drive", "Y:\\A\\FILES.BBS", "Y:\\A", {},
       "Drive Y: has no mapping (DOS_DRIVE_Y is not set): 'Y:\\A\\FILES.BBS'\n", ""},
      {"files on an unmapped drive", "hd\\A.BBS", "Y:\\A", {},
       "Drive Y: has no mapping (DOS_DRIVE_Y is not set): 'Y:\\A'\n", ""},
      {"a mapping that is empty", "Y:\\A\\FILES.BBS", "Y:\\A", {"DOS_DRIVE_Y="},
       "Drive Y: has no mapping (DOS_DRIVE_Y is not set): 'Y:\\A\\FILES.BBS'\n", ""},
      {"no disc in the drive", "X:\\A\\FILES.BBS", "X:\\A", {},
       "Could not open files.bbs: 'X:\\A\\FILES.BBS'\n",
       "volscribe: X:\\A\\FILES.BBS: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    area(c.listing, c.location);
    const ProgramRun r = run({}, "\n", c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, start() + area_header(1, "Area", c.listing, c.location) + c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    expect_old_catalogue();
  }
}

// A configuration that names no CD: the texts of an empty run, then a
// message on standard error and status 1. Entries that the file never held
// are neither counted nor built.
TEST_F(Seams, ConfigurationThatNamesNothing) {
  const std::string one = "The disc\nT\nONLINE\nX:\n";
  const struct {
    std::string count_line;
    std::string entries;
    int total;
  } cases[] = {
      {"abc", one, 0},
      {"-5", one, -5},
      {"\xEF\xBB\xBF" "1", one, 0},  // a byte-order mark before the digits
      {"\x01\x9C\xFE", one, 0},
      {"99999", "", 0},
      {"3", "", 0},
      {"1", "The disc\n\nONLINE\nX:\n", 1},  // an entry without base name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count_line);
    write("cdrom.cfg", "CAT\n\n\n" + c.count_line + "\n" + c.entries);
    const ProgramRun r = run({}, "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(BANNER) + std::to_string(c.total) + " total CD ROMs to Process\n");
    EXPECT_NE(r.err.find("volscribe: cdrom.cfg names no CD-ROM to build"), std::string::npos) << r.err;
    const ProgramRun selected = run({"T"}, "\n");
    EXPECT_EQ(selected.status, 1);
    EXPECT_EQ(selected.out, std::string(BANNER) + "Processing T only\n" + "Check your cdrom.cfg - could not locate 'T'\n");
    EXPECT_NE(selected.err.find("volscribe: cdrom.cfg names no CD-ROM to build"), std::string::npos);
    expect_old_catalogue();
  }
  // A count that promises more than the file holds builds what it holds.
  write("cd/A/FILES.BBS", "");
  write("cdrom.cfg", "CAT\n\n\n99999\n" + one);
  const ProgramRun r = run({}, "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(BANNER) + "1 total CD ROMs to Process\n" + prompt("The disc") +
                       "Processing T titled The disc\n" + area_header(1, "Area", "X:\\A\\FILES.BBS", "X:\\A"));
}

// End of input at a disc prompt: nobody confirmed the disc, so nothing is
// built from whatever is in the drive; CDs confirmed before stay built.
TEST_F(Seams, EndOfInputAtThePromptBuildsNothing) {
  write("cd/A/FILES.BBS", "ONE.ZIP one\r\n");
  write("cd/A/ONE.ZIP", "1", T0);
  write("cdrom.cfg", "CAT\n\n\n2\nFirst\nFIRST\nONLINE\nX:\nThe disc\nT\nONLINE\nX:\n");
  write("CAT/FIRST.dir", "1\n1\nArea\nX:\\A\\FILES.BBS\nX:\\A\n");
  ProgramRun r = run({}, "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(BANNER) + "2 total CD ROMs to Process\n" + prompt("First") +
                       "Processing FIRST titled First\n" + area_header(1, "Area", "X:\\A\\FILES.BBS", "X:\\A") +
                       "file = (X:\\A\\ONE.ZIP)\n" + prompt("The disc"));
  EXPECT_NE(r.err.find("volscribe: end of input at the prompt for 'The disc'"), std::string::npos) << r.err;
  EXPECT_EQ(read_dat(root / "CAT/FIRST.dat").size(), 1u);
  expect_old_catalogue();

  r = run({"T"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(BANNER) + "Processing T only\n" + prompt("The disc"));
  expect_old_catalogue();
}

// DOS ignores trailing blanks and a trailing dot in a name, and so do
// paths here: a catalogue directory "CAT " is CAT, a location "X:\A." is A.
TEST_F(Seams, TrailingBlanksAndDotsInPaths) {
  write("cdrom.cfg", "CAT \n\n\n1\nThe disc\nT\nONLINE\nX:\n");
  write("cd/A/ONE.ZIP", "1", T0);
  write("cd/A/FILES.BBS", "ONE.ZIP one\r\n");
  area("X:\\A \\FILES.BBS ", "X:\\A.");
  const ProgramRun r = run({}, "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(BANNER) + "1 total CD ROMs to Process\n" + prompt("The disc") +
                       "Processing T titled The disc\n" +
                       area_header(1, "Area", "X:\\A \\FILES.BBS ", "X:\\A.") + "file = (X:\\A.\\ONE.ZIP)\n");
  EXPECT_EQ(catalogued(), std::vector<std::string>{"ONE.ZIP"});
}

// A mailer pass holds the .dat in use (open for update, writers denied):
// the new catalogue waits for the pass to end, saying so, and then takes
// its place. The wait also shows that each area's output was written out
// when the area ended, though standard output is a file.
TEST_F(Seams, NewCatalogueWaitsForTheMailerPass) {
  write("cd/A/FILES.BBS", "ONE.ZIP one\r\n");
  write("cd/A/ONE.ZIP", "1", T0);
  DosStream* pass = dos_fopen((root / "CAT/T.dat").c_str(), "r+b", DosShare::DenyWrite);
  ASSERT_NE(pass, nullptr);
  std::thread mailer([&] {
    // The pass ends once the builder has said that it waits.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read_file(root / ".stderr").find("waiting") == std::string::npos &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read_file(root / "CAT/T.dat"), old_dat);  // nothing moved while the pass ran
    // A watcher of standard output has seen every area as it ended.
    EXPECT_NE(read_file(root / ".stdout").find("file = (X:\\A\\ONE.ZIP)\n"), std::string::npos);
    dos_fclose(pass);
  });
  const ProgramRun r = run({}, "\n");
  mailer.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("volscribe: CAT\\T.dat is held by a mailer pass; waiting"), std::string::npos) << r.err;
  EXPECT_EQ(catalogued(), std::vector<std::string>{"ONE.ZIP"});
}

}  // namespace
