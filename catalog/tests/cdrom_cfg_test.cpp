// cdrom.cfg: the line reader, the decimal conversion and the reader of the
// whole file, for the builder's and the mailer's variants.
#include "catalog/cdrom_cfg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testsupport/scratch_dir.h"
#include "platform/dos/dos_file.h"

namespace {

// The CfgReader callbacks take no context argument, so what they record goes into file-level
// variables. SetUp clears both before each test; a test that checks the text after each of several
// reads has to clear it in between.
std::string printed;
void collect(const char* text) { printed += text; }

std::vector<std::string> counted;
// Returning the base name's length lets the pending count show which name the callback was given:
// AB gives 2, ABCD gives 4.
int16_t count_by_length(const char* base_name, const char* label) {
  counted.push_back(std::string(base_name) + "/" + label);
  return static_cast<int16_t>(std::string(base_name).size());
}

// Differs from BUILDER_CFG_READER in collecting the warnings, so that the tests can compare them.
const CfgReader quiet_builder = {'\n', collect, nullptr};
const CfgReader mailer = {'\r', collect, count_by_length};

struct CfgFixture : ::testing::Test {
  ScratchDir dir{"catalog"};
  // Has no initialiser: the tests rely on read_cdrom_cfg to clear it, even when the file cannot be
  // opened.
  CdromConfig cfg;
  void SetUp() override {
    printed.clear();
    counted.clear();
  }
  // Uses the same file name and the same cfg each time, so a test can call it repeatedly and each
  // read starts on what the last one left.
  bool read(const std::string& bytes, const CfgReader& reader = quiet_builder) {
    return read_cdrom_cfg(dir.write("cdrom.cfg", bytes).c_str(), &cfg, reader);
  }
};

std::string entry(const std::string& label, const std::string& base, const std::string& online,
                  const std::string& drive) {
  return label + "\r\n" + base + "\r\n" + online + "\r\n" + drive + "\r\n";
}

// "- 3" gives 0 because the blank after the sign ends the number before any digit. 99999999 and
// -99999 lie outside 16 bits and must stop at the limits, not wrap.
TEST(CfgDecimal, ConvertsLikeTheCountLines) {
  const struct {
    const char* text;
    int16_t value;
  } cases[] = {
      {"3", 3},       {" 3 CDs here", 3},  {"\t 7", 7},         {"+12", 12},
      {"-4", -4},     {"", 0},             {"none", 0},         {"- 3", 0},
      {"25x", 25},    {"007", 7},          {"32767", 32767},    {"99999999", 32767},
      {"-99999", -32768},
  };
  for (const auto& c : cases) EXPECT_EQ(cfg_decimal(c.text), c.value) << '"' << c.text << '"';
}

TEST_F(CfgFixture, ReadsEveryFieldByPosition) {
  ASSERT_TRUE(read("C:\\CATALOG\r\nline two\r\nline three\r\n2\r\n" +
                   entry("Shareware One", "SHARE1", "ONLINE", "E:") +
                   entry("Games Two", "GAMES2", "offline", "F:\\GAMES")));
  EXPECT_STREQ(cfg.catalogue_dir, "C:\\CATALOG");
  ASSERT_EQ(cfg.cd_count, 2);
  EXPECT_STREQ(cfg.entries[0].label, "Shareware One");
  EXPECT_STREQ(cfg.entries[0].base_name, "SHARE1");
  EXPECT_EQ(cfg.entries[0].online, 1);
  EXPECT_STREQ(cfg.entries[0].drive, "E:");
  EXPECT_STREQ(cfg.entries[1].label, "Games Two");
  EXPECT_EQ(cfg.entries[1].online, 0);
  // Only the first two characters of F:\GAMES are kept, and with the colon in second place there
  // is no warning.
  EXPECT_STREQ(cfg.entries[1].drive, "F:");
  EXPECT_EQ(printed, "");
  EXPECT_EQ(cfg.entries[0].pending, 0);
}

// Nothing after the sixth letter matters, so ONLINEX gives 1. ONLIN is one letter short, and a
// leading blank is not skipped, so both give 0.
TEST_F(CfgFixture, OnlineMarkerIsTheFirstSixLettersInAnyCase) {
  const struct {
    const char* line;
    uint8_t online;
  } cases[] = {{"ONLINE", 1}, {"online", 1}, {"Online and more", 1}, {"ONLINEX", 1},
               {"ON LINE", 0}, {"ONLIN", 0},  {"", 0},                {" ONLINE", 0}};
  for (const auto& c : cases) {
    ASSERT_TRUE(read("dir\n\n\n1\nT\nB\n" + std::string(c.line) + "\nD:\n"));
    EXPECT_EQ(cfg.entries[0].online, c.online) << '"' << c.line << '"';
  }
}

// drive takes the line's first two characters even when they name no drive, and the read still
// succeeds. The colon has to come second: ":E" contains one and is warned about all the same.
TEST_F(CfgFixture, DriveLineIsCheckedButKept) {
  const struct {
    const char* line;
    const char* drive;
    const char* warning;
  } cases[] = {
      {"E:", "E:", ""},
      {"E:\\CDROM\\FILES", "E:", ""},
      {"D", "D", "Invalid CD ROM Drive 'D'\n"},
      {"", "", "Invalid CD ROM Drive ''\n"},
      {"DE", "DE", "Invalid CD ROM Drive 'DE'\n"},
      {":E", ":E", "Invalid CD ROM Drive ':E'\n"},
  };
  for (const auto& c : cases) {
    printed.clear();
    ASSERT_TRUE(read("dir\n\n\n1\nT\nB\nONLINE\n" + std::string(c.line) + "\n"));
    EXPECT_STREQ(cfg.entries[0].drive, c.drive) << c.line;
    EXPECT_EQ(printed, c.warning) << c.line;
  }
}

TEST_F(CfgFixture, MailerWarnsWithCarriageReturnAndCountsRequests) {
  ASSERT_TRUE(read("dir\n\n\n2\nFirst\nAB\nONLINE\nX\nSecond\nABCD\nONLINE\nY:\n", mailer));
  EXPECT_EQ(printed, "Invalid CD ROM Drive 'X'\r");
  EXPECT_EQ(cfg.entries[0].pending, 2);
  EXPECT_EQ(cfg.entries[1].pending, 4);
  // The title is stored before the base name's callback runs, so the callback can use both, and it
  // is called in file order.
  EXPECT_EQ(counted, (std::vector<std::string>{"AB/First", "ABCD/Second"}));
}

// The file really holds 25 entries, so only the cap can stop the reader at 20. A drive line of F
// lacks its colon and gives one warning per entry read, so the length of printed tells how many
// drive lines were taken.
TEST_F(CfgFixture, CountIsCappedAtTwentyAndLaterLinesAreNotRead) {
  std::string text = "dir\n\n\n25\n";
  for (int i = 0; i < 25; ++i) {
    // Appended, not added: GCC 12 at -O3 falsely reports -Wrestrict for "text" + temporary.
    text += entry(std::string("CD ").append(std::to_string(i)),
                  std::string("B").append(std::to_string(i)), "ONLINE", "F");
  }
  ASSERT_TRUE(read(text, mailer));
  EXPECT_EQ(cfg.cd_count, MAX_CDROMS);
  EXPECT_STREQ(cfg.entries[19].base_name, "B19");
  EXPECT_EQ(counted.size(), 20u);
  // Only the twenty entries read give drive warnings.
  EXPECT_EQ(printed.size(), 20 * std::string("Invalid CD ROM Drive 'F'\r").size());
}

// A negative count is kept, not turned into 0, so code that walks the entries has to stop on i <
// cd_count; a test for i != cd_count would run past the array at -2.
TEST_F(CfgFixture, ZeroNegativeAndWordyCounts) {
  ASSERT_TRUE(read("dir\n\n\n0\n" + entry("T", "B", "ONLINE", "D:")));
  EXPECT_EQ(cfg.cd_count, 0);
  // The file does hold an entry after the count of 0, so an empty label shows that its lines were
  // not read.
  EXPECT_STREQ(cfg.entries[0].label, "");
  ASSERT_TRUE(read("dir\n\n\n-2\n" + entry("T", "B", "ONLINE", "D:")));
  EXPECT_EQ(cfg.cd_count, -2);
  EXPECT_STREQ(cfg.entries[0].label, "");
  ASSERT_TRUE(read("dir\n\n\n 3 CD-ROMs below\n" + entry("A", "A", "", "D:") + entry("B", "B", "", "D:") +
                   entry("C", "C", "", "D:")));
  EXPECT_EQ(cfg.cd_count, 3);
  ASSERT_TRUE(read("dir\n\n\nthree\n" + entry("T", "B", "ONLINE", "D:")));
  EXPECT_EQ(cfg.cd_count, 0);
}

// A count the file does not keep: only the entries whose title and base
// name lines are there are counted, so nothing offers an entry that was
// never written.
TEST_F(CfgFixture, CountIsWhatTheFileHolds) {
  const std::string two = entry("One", "ONE", "ONLINE", "D:") + entry("Two", "TWO", "ONLINE", "E:");
  // The count can only shrink to fit the file: 99999 saturates at 32767, is capped at 20 and ends
  // as 2. The byte-order mark's string is split before the 2 because a hex escape would take that
  // digit as its own.
  const struct {
    std::string text;
    int count;
  } cases[] = {
      {"dir\n\n\n99999\n" + two, 2},
      {"dir\n\n\n5\n" + two + "Three\n", 2},  // a title without its base name
      {"dir\n\n\n5\n" + two + "Three\nTHREE\n", 3},
      {"dir\n\n\n\xEF\xBB\xBF" "2\n" + two, 0},  // a byte-order mark hides the digits
      {"dir\n\n\nabc\n" + two, 0},
      {"dir\n\n\n-5\n" + two, -5},
      {"dir\n\n\n2\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(read(c.text));
    EXPECT_EQ(cfg.cd_count, c.count);
    // std::max keeps the index from starting at -5. In the case with the lone title Three, slot 2
    // must be empty again although its title line was in the file.
    for (int i = std::max(c.count, 0); i < MAX_CDROMS; ++i) {
      EXPECT_STREQ(cfg.entries[i].label, "") << i;
      EXPECT_STREQ(cfg.entries[i].base_name, "") << i;
    }
  }
}

// The 100 t's take two reads, 78 for the title and 22 for the base name. BASE then lands on the
// online line, ONLINE on the drive line, and E: is not read. The read still returns true, so the
// drive warning is the only sign of the shift.
TEST_F(CfgFixture, LongTitleShiftsEveryLaterLine) {
  const std::string title(100, 't');
  ASSERT_TRUE(read("dir\n\n\n1\n" + title + "\nBASE\nONLINE\nE:\n"));
  EXPECT_EQ(std::string(cfg.entries[0].label), std::string(78, 't'));
  EXPECT_EQ(std::string(cfg.entries[0].base_name), std::string(22, 't'));
  EXPECT_EQ(cfg.entries[0].online, 0);  // the line BASE
  EXPECT_STREQ(cfg.entries[0].drive, "ON");
  EXPECT_EQ(printed, "Invalid CD ROM Drive 'ONLINE'\n");
}

TEST_F(CfgFixture, FileEndingEarlyLeavesFieldsEmpty) {
  ASSERT_TRUE(read("dir\n\n\n2\nFirst\nBASE1", mailer));
  EXPECT_EQ(cfg.cd_count, 1);  // the second entry was never written
  EXPECT_STREQ(cfg.entries[0].base_name, "BASE1");  // last line without newline kept whole
  EXPECT_EQ(cfg.entries[0].online, 0);
  EXPECT_STREQ(cfg.entries[0].drive, "");
  EXPECT_STREQ(cfg.entries[1].label, "");
  EXPECT_EQ(counted.size(), 1u);  // no count for a base name that was never read
  // A drive line that is missing gives no warning, while one that is present but empty does, as
  // DriveLineIsCheckedButKept shows.
  EXPECT_EQ(printed, "");
  ASSERT_TRUE(read(""));
  EXPECT_STREQ(cfg.catalogue_dir, "");
  EXPECT_EQ(cfg.cd_count, 0);
}

TEST_F(CfgFixture, TextModeAndDosEndOfFile) {
  // CR LF and LF line ends mix; a Ctrl-Z ends the file.
  ASSERT_TRUE(read("C:\\CAT\r\nx\ny\r\n1\nTitle\r\nBASE\r\n\x1AONLINE\r\nE:\r\n"));
  EXPECT_STREQ(cfg.catalogue_dir, "C:\\CAT");
  EXPECT_STREQ(cfg.entries[0].label, "Title");
  EXPECT_STREQ(cfg.entries[0].base_name, "BASE");
  // ONLINE stands after the Ctrl-Z, so a 1 here would mean that the reader had gone past the end
  // mark.
  EXPECT_EQ(cfg.entries[0].online, 0);
}

// The second file holds only the directory line, so a title left over from the first read would
// show up in the label.
TEST_F(CfgFixture, RereadStartsFromAnEmptyConfig) {
  ASSERT_TRUE(read("dir\n\n\n1\nT\nB\nONLINE\nD:\n"));
  ASSERT_TRUE(read("other\n"));
  EXPECT_STREQ(cfg.catalogue_dir, "other");
  EXPECT_STREQ(cfg.entries[0].label, "");
}

TEST_F(CfgFixture, MissingFileIsReported) {
  EXPECT_FALSE(read_cdrom_cfg(dir.path("nothing.cfg").c_str(), &cfg, quiet_builder));
  // Nothing has set cfg before this call, so the 0 shows that a failed open clears it too.
  EXPECT_EQ(cfg.cd_count, 0);
}

// A read that fails is not the end of the file: the entries after it would
// silently be left empty.
TEST_F(CfgFixture, FailedReadIsNoShortFile) {
  const std::string path = dir.write("cdrom.cfg", "dir\n\n\n1\nT\nB\nONLINE\nD:\n");
  // The fault setting belongs to the DOS layer and SetUp does not touch it. It is reset before
  // arming and again after the call, so that neither the last read here nor a later test meets the
  // fault.
  dos_fault_reset();
  dos_fault_arm(DosOp::Read, 1);
  EXPECT_FALSE(read_cdrom_cfg(path.c_str(), &cfg, quiet_builder));
  dos_fault_reset();
  EXPECT_STREQ(cfg.catalogue_dir, "");
  EXPECT_EQ(cfg.cd_count, 0);
  // The same file now reads well, so the failure above came from the armed fault and not from the
  // content.
  EXPECT_TRUE(read_cdrom_cfg(path.c_str(), &cfg, quiet_builder));
}

// The first line has 80 characters and comes as 78 a's and "bc"; the newline goes with the second
// piece, so no empty line appears between them. The empty text that follows is a real empty line
// and returns true. At the end of the file the text is empty as well, so only the return value
// tells the two apart.
TEST_F(CfgFixture, LineReaderTakesLongLinesInPieces) {
  const std::string path = dir.write("lines", std::string(78, 'a') + "bc\n\nlast");
  DosStream* in = dos_fopen(path.c_str(), "r");
  ASSERT_NE(in, nullptr);
  char line[CFG_LINE_SIZE];
  ASSERT_TRUE(read_cfg_line(in, line));
  EXPECT_EQ(std::string(line), std::string(78, 'a'));
  ASSERT_TRUE(read_cfg_line(in, line));
  EXPECT_STREQ(line, "bc");
  ASSERT_TRUE(read_cfg_line(in, line));
  EXPECT_STREQ(line, "");
  ASSERT_TRUE(read_cfg_line(in, line));
  EXPECT_STREQ(line, "last");
  EXPECT_FALSE(read_cfg_line(in, line));
  EXPECT_STREQ(line, "");
  dos_fclose(in);
}

}  // namespace
