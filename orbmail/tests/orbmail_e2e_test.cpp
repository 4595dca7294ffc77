// orbmail run end to end under the stand-in BBS, on a catalogue built by
// volscribe and requests queued by the BBS's request command: the console
// transcript, the copies, cd.num, every stored mail and its key byte by byte,
// the raised sent counts and the rewritten queue.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "orbmail/tests/mailer_fixture.h"
#include "platform/dos/dos_stream.h"

namespace {

uint16_t u16(const std::string& s, std::size_t at) {
  return load_u16le(reinterpret_cast<const unsigned char*>(s.data() + at));
}

std::string padded(const std::string& text, std::size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, '\0');
  return s;
}

std::string le32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
          static_cast<char>((u >> 16) & 0xFF), static_cast<char>(u >> 24)};
}

// Today's day number: 1 for 1 January 1900, every fourth year a leap year,
// 1900 included, so from March 1900 on it is the days since 1 January 1970
// plus 25569.
uint16_t day_number_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  std::tm date{};
  date.tm_year = tm.tm_year;
  date.tm_mon = tm.tm_mon;
  date.tm_mday = tm.tm_mday;
  return static_cast<uint16_t>(timegm(&date) / 86400 + 25569);
}

uint16_t time_word_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return static_cast<uint16_t>(tm.tm_hour * 128 + tm.tm_min);
}

struct ExpectedMail {
  std::string user, file, copy, area, desc;
};

void expect_mail(const StoredMail& m, const ExpectedMail& e, uint16_t time_from,
                 uint16_t time_to) {
  SCOPED_TRACE(e.copy);
  ASSERT_EQ(m.record.size(), 8316u);
  ASSERT_EQ(m.key.size(), 38u);
  EXPECT_EQ(m.record.substr(0, 32), padded(e.user, 32));
  EXPECT_EQ(m.record.substr(32, 32), padded("Sysop", 32));
  EXPECT_EQ(m.record.substr(64, 40), padded("CD File: " + e.file, 40));
  EXPECT_EQ(m.record.substr(104, 14), padded(e.copy, 14));
  // The mail is dated (a test run across midnight sees the next day).
  EXPECT_GE(u16(m.record, 118), day_number_now() - 1);
  EXPECT_LE(u16(m.record, 118), day_number_now());
  EXPECT_GE(u16(m.record, 120), time_from);
  EXPECT_LE(u16(m.record, 120), time_to);
  EXPECT_EQ(u16(m.record, 122), 1);
  const std::string body = "\rUser: " + e.user + "\rCD ROM: CDUTIL\rArea: " + e.area +
                           "\rFile: " + e.file + "\rPlease rename " + e.copy + " -> " + e.file +
                           " after downloading\rDescription:\r" + e.desc;
  EXPECT_EQ(m.record.substr(124), padded(body, 8192));
  EXPECT_EQ(m.key.substr(0, 4), std::string(4, '\0'));
  EXPECT_EQ(u16(m.key, 4), 8316);
  EXPECT_EQ(m.key.substr(6), padded(e.user, 32));
}

class Orbmail : public MailerFixture {};

TEST_F(Orbmail, ServesTheChosenCdAndKeepsTheOthersInOrder) {
  make_bbs();
  queue({"CDGAMES", "3", "RACER3.ZIP", "Ann", "Other"});
  queue({"CDUTIL", "5", "TOOLS.ZIP", "Joe", "User"});
  queue({"cdutil", "5", "arc.zip", "Sue", "Smith"});  // other letter case
  queue({"CDUTIL", "5", "MISSING.ZIP", "Joe", "User"});  // not on the CD
  queue({"CDGAMES", "4", "TANKS2.ZIP", "Bob"});
  queue({"CDUTIL", "12", "README.TXT", "Joe", "User"});
  const std::string games_lines = "CDGAMES 3 RACER3.ZIP Ann Other\r\nCDGAMES 4 TANKS2.ZIP Bob\r\n";
  const std::vector<DatRecord> before = read_dat(at("CAT/CDUTIL.dat"));

  const uint16_t from = time_word_now();
  const ProgramRun c = mailer("1\n1\nq\n");
  const uint16_t to = time_word_now();

  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err,
            // One line per order settled, for the journal, and each
            // pass's figures, beside the console.
            "vantrel: mail from Sysop to Joe User stored as spool/00000001.msg\n"
            "orbmail: CDUTIL 5 TOOLS.ZIP for Joe User: served as CD00000 (5000 bytes)\n"
            "vantrel: mail from Sysop to Sue Smith stored as spool/00000002.msg\n"
            "orbmail: cdutil 5 arc.zip for Sue Smith: served as CD00001 (71683 bytes)\n"
            "orbmail: CDUTIL 5 MISSING.ZIP for Joe User: not-found: Not found in CAT\\CDUTIL.idx\n"
            "vantrel: mail from Sysop to Joe User stored as spool/00000003.msg\n"
            "orbmail: CDUTIL 12 README.TXT for Joe User: served as CD00002 (16 bytes)\n"
            "orbmail: CDUTIL: 3 served, 1 not found, 0 kept, 0 dropped\n"
            "orbmail: CDUTIL: 0 served, 0 not found, 0 kept, 0 dropped\n");
  EXPECT_EQ(c.out,
            start_up(4, 2) +
                "Checking Utilities Disc\n"
                "DIR: CDUTIL, LIB: 5, FILE: TOOLS.ZIP, USER: Joe User\n"
                "Copying F:\\UTILS\\TOOLS.ZIP -> temp\\CD00000\n"
                "Sending email to Joe User\n"
                "DIR: cdutil, LIB: 5, FILE: arc.zip, USER: Sue Smith\n"
                "Copying F:\\UTILS\\ARC.ZIP -> temp\\CD00001\n"
                "Sending email to Sue Smith\n"
                "DIR: CDUTIL, LIB: 5, FILE: MISSING.ZIP, USER: Joe User\n"
                "Not found in CAT\\CDUTIL.idx\n"
                "DIR: CDUTIL, LIB: 12, FILE: README.TXT, USER: Joe User\n"
                "Copying F:\\DOCS\\README.TXT -> temp\\CD00002\n"
                "Sending email to Joe User\n" +
                menu(0, 2) +
                // The second pass finds nothing more for the CD.
                "Checking Utilities Disc\n" + menu(0, 2));

  EXPECT_EQ(get("temp/CD00000"), tools);
  EXPECT_EQ(get("temp/CD00001"), arc);
  EXPECT_EQ(get("temp/CD00002"), readme);
  EXPECT_FALSE(has("temp/CD00003"));
  EXPECT_EQ(get("cd.num"), le32(2));
  EXPECT_EQ(get("request.dat"), games_lines);
  EXPECT_FALSE(has("request.new"));

  const std::vector<StoredMail> m = mails();
  ASSERT_EQ(m.size(), 3u);
  expect_mail(m[0], {"Joe User", "TOOLS.ZIP", "CD00000", "5", "Handy tools\r\nfor DOS\r\n"}, from,
              to);
  expect_mail(m[1], {"Sue Smith", "arc.zip", "CD00001", "5", "Archiver\r\n"}, from, to);
  expect_mail(m[2], {"Joe User", "README.TXT", "CD00002", "12", "Read me first\r\n"}, from, to);

  // Each served record has its count raised and the CD's drive in its
  // location; nothing else in the .dat changed.
  const std::vector<DatRecord> after = read_dat(at("CAT/CDUTIL.dat"));
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(after[i].head.name);
    EXPECT_EQ(after[i].head.sent_count, 1);
    std::string expected = before[i].raw;
    expected[28] = 'F';
    expected[108] = 1;
    EXPECT_EQ(after[i].raw, expected);
    EXPECT_EQ(after[i].desc, before[i].desc);
  }
}

TEST_F(Orbmail, CopyNamesFollowCdNum) {
  make_bbs();
  const struct {
    const char* what;
    std::string cd_num;  // empty: no cd.num
    std::vector<const char*> taken;
    std::string dots;
    const char* copy;
    int32_t stored;
  } cases[] = {
      {"no cd.num", "", {}, "", "CD00000", 0},
      {"after 99999", le32(99999), {}, "", "CD00000", 0},
      {"after 41, CD00042 taken", le32(41), {"CD00042"}, ".", "CD00043", 43},
      {"after 7, two taken", le32(7), {"CD00008", "CD00009"}, "..", "CD00010", 10},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove_all(at("temp"));
    fs::create_directories(at("temp"));
    fs::remove(at("cd.num"));
    if (!k.cd_num.empty()) put("cd.num", k.cd_num);
    for (const char* t : k.taken) put(std::string("temp/") + t, "earlier copy");
    put("request.dat", "CDUTIL 12 README.TXT Joe\r\n");
    const ProgramRun c = mailer("1\nq\n");
    EXPECT_NE(c.out.find("USER: Joe\n" + k.dots + "Copying F:\\DOCS\\README.TXT -> temp\\" +
                                 k.copy + "\nSending email to Joe\n"),
              std::string::npos)
        << c.out;
    EXPECT_EQ(get(std::string("temp/") + k.copy), readme);
    for (const char* t : k.taken) EXPECT_EQ(get(std::string("temp/") + t), "earlier copy");
    EXPECT_EQ(get("cd.num"), le32(k.stored));
    EXPECT_EQ(get("request.dat"), "");
  }
}

}  // namespace

namespace {

// A request that cannot be served now stays queued, with nothing mailed,
// no copy left and the record's count as it was.
TEST_F(Orbmail, RequestThatCannotBeServedNowStaysQueued) {
  make_bbs();
  const std::string dat = get("CAT/CDUTIL.dat");
  const std::vector<DatRecord> records = read_dat(at("CAT/CDUTIL.dat"));
  const long readme_at = records[2].offset;
  auto patch_desc_len = [&](int16_t len) {
    std::string d = dat;
    d[readme_at + 110] = static_cast<char>(len & 0xFF);
    d[readme_at + 111] = static_cast<char>((len >> 8) & 0xFF);
    put("CAT/CDUTIL.dat", d);
  };
  auto with_fault = [&](const char* fault) {
    std::vector<std::string> env = disc_in_drive();
    env.push_back(std::string("DOS_FAULT=") + fault);
    return env;
  };
  const std::string long_temp = "temp\\" + std::string(38, 'T') + "\\";  // 44 + 7 > 49
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> env;
    std::string temp;
    std::string says;
  } cases[] = {
      {"file missing on the disc", [&] { fs::remove(at("disc/DOCS/README.TXT")); },
       disc_in_drive(), "temp\\",
       "Copying F:\\DOCS\\README.TXT -> temp\\CD00000\n"
       "Cannot open F:\\DOCS\\README.TXT: No such file or directory\n"},
      {"no disc in the drive", [] {}, {}, "temp\\",
       "Copying F:\\DOCS\\README.TXT -> temp\\CD00000\n"
       "Cannot open F:\\DOCS\\README.TXT: drive F: has no mapping (DOS_DRIVE_F is not set)\n"},
      {"copy cannot be created", [&] { fs::remove_all(at("temp")); }, disc_in_drive(), "temp\\",
       "Copying F:\\DOCS\\README.TXT -> temp\\CD00000\n"
       "Cannot open temp\\CD00000: No such file or directory\n"},
      {"destination over 49 characters",
       [&] { fs::create_directories(at("temp/" + std::string(38, 'T'))); }, disc_in_drive(),
       long_temp,
       "Bad temporary directory '" + long_temp +
           "': with a copy name it may hold at most 49 characters\n"},
      {"cd.num cannot be read", [&] { fs::create_directory(at("cd.num")); }, disc_in_drive(),
       "temp\\", "Cannot read cd.num: Is a directory\n"},
      // The mailer's writes in this pass: cd.num, the copy, the record.
      {"cd.num cannot be written", [] {}, with_fault("write:1"), "temp\\",
       "Cannot write cd.num: Input/output error\n"},
      {"disk full while copying", [] {}, with_fault("write:2"), "temp\\",
       "Copying F:\\DOCS\\README.TXT -> temp\\CD00000\n"
       "Cannot write temp\\CD00000: Input/output error\n"},
      {"file name that leaves the area's directory",
       [&] {
         std::string d = dat;
         d.replace(readme_at + 2, 14, std::string("..\\SECRET.TXT\0", 14));
         put("CAT/CDUTIL.dat", d);
         put("disc/SECRET.TXT", "not for users");
       },
       disc_in_drive(), "temp\\", "Damaged catalogue entry in CAT\\CDUTIL.dat\n"},
      {"description length 0", [&] { patch_desc_len(0); }, disc_in_drive(), "temp\\",
       "Damaged catalogue entry in CAT\\CDUTIL.dat\n"},
      {"description length over 2048", [&] { patch_desc_len(3000); }, disc_in_drive(), "temp\\",
       "Damaged catalogue entry in CAT\\CDUTIL.dat\n"},
      {"record past the end of the .dat", [&] { put("CAT/CDUTIL.dat", dat.substr(0, readme_at + 60)); },
       disc_in_drive(), "temp\\", "Damaged catalogue entry in CAT\\CDUTIL.dat\n"},
      {"description past the end of the .dat",
       [&] { put("CAT/CDUTIL.dat", dat.substr(0, readme_at + 112 + 4)); }, disc_in_drive(),
       "temp\\", "Damaged catalogue entry in CAT\\CDUTIL.dat\n"},
  };
  const std::string queue_bytes =
      "CDGAMES 3 RACER3.ZIP Ann\r\nCDUTIL 12 README.TXT Joe User\r\nCDGAMES 4 TANKS2.ZIP Bob\r\n";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    put("CAT/CDUTIL.dat", dat);
    put("disc/DOCS/README.TXT", readme);
    fs::remove_all(at("temp"));
    fs::create_directories(at("temp"));
    fs::remove_all(at("cd.num"));
    put("request.dat", queue_bytes);
    k.arrange();
    const std::string dat_before = get("CAT/CDUTIL.dat");

    const ProgramRun c = run_program(mailer_argv({}, k.temp), root, "1\nq\n", k.env);
    EXPECT_EQ(c.status, 0);
    EXPECT_NE(c.out.find("Checking Utilities Disc\n"
                                 "DIR: CDUTIL, LIB: 12, FILE: README.TXT, USER: Joe User\n" +
                                 // The menu shows the order still queued.
                                 k.says + "Request stays queued\n" + menu(1, 2)),
              std::string::npos)
        << c.out;
    EXPECT_EQ(get("request.dat"), queue_bytes);
    EXPECT_TRUE(mails().empty());
    EXPECT_FALSE(has("temp/CD00000"));
    EXPECT_EQ(get("CAT/CDUTIL.dat"), dat_before);
  }
}

// The copy and the mail are what the user needs; a sent count that cannot be
// written back (it is written only once the BBS has stored the mail) is only
// reported.
TEST_F(Orbmail, RecordThatCannotBeUpdatedIsReportedAndTheMailStillGoes) {
  make_bbs();
  put("request.dat", "CDUTIL 12 README.TXT Joe\r\n");
  const std::string dat = get("CAT/CDUTIL.dat");
  std::vector<std::string> env = disc_in_drive();
  env.push_back("DOS_FAULT=write:5");  // cd.num, the copy, request.srv's two records, then the record
  const ProgramRun c = run_program(mailer_argv(), root, "1\nq\n", env);
  EXPECT_NE(c.out.find("Copying F:\\DOCS\\README.TXT -> temp\\CD00000\n"
                               "Sending email to Joe\n"
                               "Cannot update 'CAT\\CDUTIL.dat': Input/output error\n" +
                               menu(0, 0)),
            std::string::npos)
      << c.out;
  EXPECT_EQ(get("temp/CD00000"), readme);
  EXPECT_EQ(mails().size(), 1u);
  EXPECT_EQ(get("request.dat"), "");
  EXPECT_EQ(get("CAT/CDUTIL.dat"), dat);
}

// A pass that cannot open the chosen CD's catalogue leaves request.dat as it
// was; one that loses its index keeps the request it was on and every line
// after it, so that nothing it served before is served again.
TEST_F(Orbmail, PassThatCannotBeMadeLeavesEveryRequestQueued) {
  make_bbs();
  const std::string queue_bytes =
      "CDUTIL 5 TOOLS.ZIP Joe\r\nCDGAMES 3 RACER3.ZIP Ann\r\nCDUTIL 12 README.TXT Joe\r\n"
      "NOBLANK\r\n";
  const struct {
    const char* what;
    const char* input;
    std::function<void()> arrange;
    std::string says;
    std::string menu_after;  // the chosen CD's count shows what is still queued
    std::string left;
  } cases[] = {
      {"no index", "1\nq\n", [&] { fs::remove(at("CAT/CDUTIL.idx")); },
       "Checking Utilities Disc\nDIR: CDUTIL, LIB: 5, FILE: TOOLS.ZIP, USER: Joe\n"
       "CBT: Cannot open 'CAT\\CDUTIL.idx'\nRequest stays queued\n",
       menu(2, 1), "CDUTIL 5 TOOLS.ZIP Joe\r\nCDGAMES 3 RACER3.ZIP Ann\r\nCDUTIL 12 README.TXT Joe\r\n"},
      {"no description file", "1\nq\n", [&] { fs::remove(at("CAT/CDUTIL.dat")); },
       "Cannot open 'CAT\\CDUTIL.dat': No such file or directory\n", menu(2, 1), queue_bytes},
      {"a CD without catalogue, chosen as 2x", "2x\nq\n", [] {},
       "Cannot open 'CAT\\CDGAMES.dat': No such file or directory\n", menu(2, 1), queue_bytes},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove_all(at("CAT"));
    fs::remove_all(at("temp"));
    fs::create_directories(at("temp"));
    make_bbs();
    put("request.dat", queue_bytes);
    k.arrange();
    const ProgramRun c = mailer(k.input);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, start_up(2, 1) + k.says + k.menu_after) << c.out;
    EXPECT_EQ(get("request.dat"), k.left);
    EXPECT_FALSE(has("request.new"));
    EXPECT_TRUE(mails().empty());
  }
}

}  // namespace

namespace {

TEST_F(Orbmail, QueueLinesOfEveryShape) {
  make_bbs();
  const std::string long_games = "CDGAMES 9 LONG.ZIP " + std::string(235, 'x');  // 254 characters
  put("request.dat",
      "CDGAMES 3 RACER3.ZIP Ann\r\n"
      "NOBLANK\r\n"
      "\r\n"
      "CDUTIL 5\r\n"
      "CDUTIL 5 ABCDEFGHIJKLMNOPQRST Joe\r\n"
      "CDGAMES 4 LF.ZIP Bob\n" +
      long_games + std::string(40, 'y') + "\r\n" +  // longer than any order
      "CDUTIL 12 README.TXT " + std::string(45, 'u') + "\r\n"
      "CDGAMES 7 END.ZIP Zed Last");  // no line end
  const ProgramRun c = mailer("1\nq\n");
  EXPECT_EQ(c.out,
            start_up(3, 4) +
                "Checking Utilities Disc\n"
                "Bad request dropped: CDUTIL 5\n"
                "Bad request dropped: CDUTIL 5 ABCDEFGHIJKLMNOPQRST Joe\n"
                "DIR: CDUTIL, LIB: 12, FILE: README.TXT, USER: " + std::string(39, 'u') + "\n"
                "Copying F:\\DOCS\\README.TXT -> temp\\CD00000\n"
                "Sending email to " + std::string(39, 'u') + "\n" +
                menu(0, 4));
  // Lines without a blank go, the other CD's lines stay in their order, each
  // ended by CR LF; the line longer than any order stays whole.
  EXPECT_EQ(get("request.dat"),
            "CDGAMES 3 RACER3.ZIP Ann\r\n"
            "CDGAMES 4 LF.ZIP Bob\r\n" +
                long_games + std::string(40, 'y') + "\r\n" +
                "CDGAMES 7 END.ZIP Zed Last\r\n");
  const std::vector<StoredMail> m = mails();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].record.substr(0, 32), std::string(32, 'u'));
  EXPECT_EQ(m[0].key.substr(6), std::string(32, 'u'));
}

TEST_F(Orbmail, EmptyQueueIsReplacedByAnEmptyOne) {
  make_bbs();
  put("request.dat", "");
  const ProgramRun c = mailer("1\nq\n");
  EXPECT_EQ(c.out, start_up(0, 0) + "Checking Utilities Disc\n" + menu(0, 0));
  EXPECT_EQ(get("request.dat"), "");
  EXPECT_FALSE(has("request.new"));
}

// A BBS where nobody has ordered anything yet has no request.dat: that is
// no requests, not a lock. A queue that a writer holds is a lock.
TEST_F(Orbmail, MissingOrHeldQueueIsReportedAndNothingIsMade) {
  make_bbs();
  const std::string none = "No requests queued: there is no request.dat\n";
  const std::string locked = "Someone else has requests locked, try again.\n";
  const struct {
    const char* what;
    bool exists;
    std::string says;
  } cases[] = {{"no request.dat", false, none}, {"request.dat held by a writer", true, locked}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove(at("request.dat"));
    DosStream* writer = nullptr;
    if (k.exists) {
      put("request.dat", "CDUTIL 12 README.TXT Joe\r\n");
      writer = dos_fopen(at("request.dat").c_str(), "r+b", DosShare::DenyReadWrite);
      ASSERT_NE(writer, nullptr);
    }
    const ProgramRun c = mailer("1\nq\n");
    if (writer != nullptr) dos_fclose(writer);
    EXPECT_EQ(c.out, std::string(BANNER) + k.says + k.says + "2 total CD ROMs\n\n" +
                                 menu(0, 0) + k.says + menu(0, 0));
    EXPECT_EQ(has("request.dat"), k.exists);
    EXPECT_FALSE(has("request.new"));
    EXPECT_TRUE(mails().empty());
    EXPECT_EQ(c.status, 0);
  }
}

TEST_F(Orbmail, MenuInputAndExitStatus) {
  make_bbs();
  put("request.dat", "");
  const struct {
    const char* input;
    int menus;  // menus shown
    int status;
  } cases[] = {
      {"q\n", 1, 0},
      {"Q\n", 1, 0},
      {"q \nquit\nqq\n0\n3\n-1\n\nq\n", 8, 0},
      // The BBS ends the task while the menu waits: status 0 at once.
      {"", 1, 0},
      {"0\n", 2, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.input);
    const ProgramRun c = mailer(k.input);
    std::string expected = std::string(BANNER) +
                           "Counting Utilities Disc\nCounting Games Disc\n2 total CD ROMs\n\n";
    for (int i = 0; i < k.menus; ++i) expected += menu(0, 0);
    EXPECT_EQ(c.out, expected);
    EXPECT_EQ(c.status, k.status);
  }
}

TEST_F(Orbmail, ConfigurationDirectoryFromTheCommandLine) {
  make_bbs();
  fs::create_directories(at("conf"));
  fs::rename(at("cdrom.cfg"), at("conf/cdrom.cfg"));
  put("request.dat", "CDUTIL 12 README.TXT Joe\r\n");
  const std::string counted =
      "Counting Utilities Disc\nCounting Games Disc\n2 total CD ROMs\n\n" + menu(1, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"conf"}, {"conf\\"}, {"C:\\conf"}, {"C:\\conf\\"}}) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> env = disc_in_drive();
    env.push_back("DOS_DRIVE_C=" + root);
    const ProgramRun c = run_program(mailer_argv(args), root, "q\n", env);
    EXPECT_EQ(c.out, BANNER + counted);
    EXPECT_EQ(c.status, 0);
  }
  // Without the argument, or with two, cdrom.cfg is looked for here.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"conf", "extra"}}) {
    const ProgramRun c = mailer("q\n", args);
    EXPECT_EQ(c.out, std::string(BANNER) + "Cannot open cdrom.cfg\n");
    EXPECT_EQ(c.err, "orbmail: cdrom.cfg: No such file or directory\n");
    EXPECT_EQ(c.status, 1);
  }
  const ProgramRun c = mailer("q\n", {"nowhere"});
  EXPECT_EQ(c.out, std::string(BANNER) + "Cannot open nowhere\\cdrom.cfg\n");
  EXPECT_EQ(c.status, 1);
  // A directory on a drive that has no mapping says which setting is missing.
  const ProgramRun unmapped = mailer("q\n", {"Q:\\conf"});
  EXPECT_EQ(unmapped.out, std::string(BANNER) + "Cannot open Q:\\conf\\cdrom.cfg\n");
  EXPECT_EQ(unmapped.err,
            "orbmail: Q:\\conf\\cdrom.cfg: drive Q: has no mapping (DOS_DRIVE_Q is not set)\n");
  EXPECT_EQ(unmapped.status, 1);
}

}  // namespace

namespace {

// The BBS's calls of a run, counted by function (from the host's trace).
std::map<std::string, int> calls_of(const std::string& trace) {
  std::map<std::string, int> n;
  for (std::size_t at = trace.find("trace "); at != std::string::npos;
       at = trace.find("trace ", at + 1))
    ++n[trace.substr(at + 6, 7)];
  return n;
}

TEST_F(Orbmail, SharedOpensPauseAfterEveryFailedAttemptAndOnlyThen) {
  make_bbs();
  std::vector<std::string> argv = mailer_argv();
  argv.insert(argv.begin() + 1, "--trace");
  // No request.dat: three attempts with three pauses for each CD counted and
  // again for the pass.
  ProgramRun c = run_program(argv, root, "1\nq\n", disc_in_drive());
  EXPECT_EQ(calls_of(c.err)["62h/05h"], 9) << c.err;
  EXPECT_EQ(calls_of(c.err)["62h/01h"], 0);
  // A pass whose opens all succeed does not pause, not even for a free copy
  // name, and yields once at its end.
  put("request.dat", "CDUTIL 12 README.TXT Joe\r\n");
  c = run_program(argv, root, "1\nq\n", disc_in_drive());
  ASSERT_EQ(get("temp/CD00000"), readme);
  EXPECT_EQ(calls_of(c.err)["62h/05h"], 0) << c.err;
  EXPECT_GE(calls_of(c.err)["62h/01h"], 1);
}

// A CD of 231 areas: area 23 lists 0ZDE16.LBR and area 230 ZDE16.LBR, and
// both give the key 230ZDE16.LBR. The index keeps area 23's file (it comes
// first); an order for area 230's file must not be served with it, and the
// builder's summary says that one file cannot be ordered.
TEST_F(Orbmail, KeyOfTwoAreasServesOnlyTheAreaItNames) {
  std::string dir = "231\r\n";
  for (int area = 1; area <= 231; ++area) {
    const std::string name = "A" + std::to_string(area);
    dir += std::to_string(area) + "\r\nArea " + std::to_string(area) + "\r\nE:\\" + name + "\\FILES.BBS\r\nE:\\" +
           name + "\r\n";
    std::string listing = "F" + std::to_string(area) + ".ZIP File of area " + std::to_string(area) + "\r\n";
    put("disc/" + name + "/F" + std::to_string(area) + ".ZIP", "x");
    if (area == 23) {
      listing += "0ZDE16.LBR Editor of area 23\r\n";
      put("disc/A23/0ZDE16.LBR", "area 23");
    }
    if (area == 230) {
      listing += "ZDE16.LBR Editor of area 230\r\n";
      put("disc/A230/ZDE16.LBR", "area 230");
    }
    put("disc/" + name + "/FILES.BBS", listing);
  }
  put("CAT/MANY.dir", dir);
  put("cdrom.cfg", "CAT\r\n\r\n\r\n1\r\nMany Areas\r\nMANY\r\nONLINE\r\nF:\r\n");
  fs::create_directories(at("temp"));
  const ProgramRun built = run_program({VOLSCRIBE_BIN, "MANY"}, root, "\n", {"DOS_DRIVE_E=" + at("disc")});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_NE(built.err.find("volscribe: MANY: area 230 ZDE16.LBR cannot be ordered: its key 230ZDE16.LBR is "
                           "that of area 23 0ZDE16.LBR\n"),
            std::string::npos)
      << built.err;
  EXPECT_NE(built.err.find("MANY: 231 areas, 233 files catalogued, 1 of them sharing the key of another "
                           "area's file (not orderable), 0 missing"),
            std::string::npos)
      << built.err;

  queue({"MANY", "230", "ZDE16.LBR", "Joe"});
  queue({"MANY", "23", "0zde16.lbr", "Sue"});
  queue({"MANY", "231", "F231.ZIP", "Ann"});
  const ProgramRun c = mailer("1\nq\n");
  EXPECT_EQ(c.status, 0);
  EXPECT_NE(c.out.find("DIR: MANY, LIB: 230, FILE: ZDE16.LBR, USER: Joe\nNot found in CAT\\MANY.idx\n"),
            std::string::npos)
      << c.out;
  EXPECT_NE(c.err.find("orbmail: MANY: 2 served, 1 not found, 0 kept, 0 dropped\n"), std::string::npos) << c.err;
  // Sue's order, under the same key, is area 23's own file.
  EXPECT_EQ(get("temp/CD00000"), "area 23");
  EXPECT_EQ(get("temp/CD00001"), "x");
  EXPECT_FALSE(has("temp/CD00002"));
  const std::vector<StoredMail> m = mails();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].record.substr(0, 4), std::string("Sue\0", 4));
  EXPECT_NE(m[0].record.find("Please rename CD00000 -> 0zde16.lbr after downloading"), std::string::npos);
}

}  // namespace
