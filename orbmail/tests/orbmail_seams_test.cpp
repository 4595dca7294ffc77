// Where the mailer meets the rest of the system: the BBS that cannot store a
// mail or goes away, a catalogue it cannot trust, disc files that are not on
// the disc, a configuration that names nothing, the counter file, and the
// bytes of the mail and of the queue. Each case runs the real programs and
// ends with nothing lost: every order still queued, or copied and mailed.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "orbmail/tests/mailer_fixture.h"

namespace {

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class OrbmailSeams : public MailerFixture {
 protected:
  std::string dat_before;

  void SetUp() override {
    MailerFixture::SetUp();
    make_bbs();
    dat_before = get("CAT/CDUTIL.dat");
  }

  // The sent count of the .dat record of the file.
  int sent_count(const std::string& name) {
    for (const DatRecord& r : read_dat(at("CAT/CDUTIL.dat")))
      if (name == r.head.name) return r.head.sent_count;
    return -1;
  }
};

// A mail the BBS answers as not stored keeps its order: no copy is left, the
// sent count stays, and the console says what failed. The BBS's message
// gives the true reason of the failed call. A later pass with a working
// spool serves the orders.
TEST_F(OrbmailSeams, MailTheBbsCannotStoreKeepsItsOrder) {
  const std::string queue_bytes =
      "CDGAMES 3 RACER3.ZIP Ann\r\nCDUTIL 12 README.TXT Joe\r\nCDUTIL 12 README.TXT Sue\r\n";
  const struct {
    const char* what;
    std::function<void()> arrange;
    bool size_limit;  // the BBS gets a file-size limit of 4096 bytes: a mail holds 8316
    const char* bbs_says;
  } cases[] = {
      {"spool is not a directory", [&] { put("spool", "a file"); }, false,
       "vantrel: cannot read the mail spool spool: Not a directory\n"},
      {"spool full", [&] { fs::create_directories(at("spool")); }, true,
       "vantrel: cannot store the mail in spool: File too large\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove_all(at("spool"));
    fs::remove_all(at("temp"));
    fs::create_directories(at("temp"));
    fs::remove(at("cd.num"));
    put("request.dat", queue_bytes);
    put("CAT/CDUTIL.dat", dat_before);
    k.arrange();
    // The limit is set once the BBS has set up its node (its memory file is
    // larger), on the BBS alone; a write past it fails with EFBIG instead of
    // raising a signal.
    const auto was = ::signal(SIGXFSZ, SIG_IGN);
    Child c = start_program(mailer_argv(), root, disc_in_drive());
    ::signal(SIGXFSZ, was);
    ASSERT_TRUE(wait_for_output(c, "Enter CD # or 'q' to quit: ", 10000)) << c.out;
    if (k.size_limit) {
      const struct rlimit limit = {4096, 4096};
      ASSERT_EQ(::prlimit(c.pid, RLIMIT_FSIZE, &limit, nullptr), 0);
    }
    send_input(c, "1\nq\n");
    finish_program(c);
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(holds(c.out,
                      "Copying F:\\DOCS\\README.TXT -> temp\\CD00000\n"
                      "Sending email to Joe\n"
                      "The BBS did not store the mail (result 1)\n"
                      "Request stays queued\n"
                      "DIR: CDUTIL, LIB: 12, FILE: README.TXT, USER: Sue\n"
                      "Copying F:\\DOCS\\README.TXT -> temp\\CD00001\n"
                      "Sending email to Sue\n"
                      "The BBS did not store the mail (result 1)\n"
                      "Request stays queued\n" +
                          menu(2, 1)))
        << c.out;
    EXPECT_TRUE(holds(c.err, k.bbs_says)) << c.err;
    EXPECT_TRUE(holds(c.err, "orbmail: CDUTIL: 0 served, 0 not found, 2 kept, 0 dropped\n"))
        << c.err;
    EXPECT_EQ(get("request.dat"), queue_bytes);
    EXPECT_TRUE(fs::is_empty(at("temp")));
    EXPECT_EQ(get("CAT/CDUTIL.dat"), dat_before);
    EXPECT_TRUE(!fs::is_directory(at("spool")) || fs::is_empty(at("spool")));

    fs::remove_all(at("spool"));
    const ProgramRun next = mailer("1\nq\n");
    EXPECT_EQ(get("request.dat"), "CDGAMES 3 RACER3.ZIP Ann\r\n") << next.out;
    EXPECT_EQ(mails().size(), 2u);
    EXPECT_EQ(sent_count("README.TXT"), 2);
  }
}

// The BBS ends while the mailer waits for its answer: the task ends at once,
// before the queue is replaced, so every order of the pass is still queued
// (those already mailed are mailed again by the next pass: a double, never a
// loss).
TEST_F(OrbmailSeams, BbsEndingMidPassLosesNoOrder) {
  std::string queue_bytes = "CDGAMES 3 RACER3.ZIP Ann\r\n";
  std::set<std::string> users;
  for (int i = 0; i < 20; ++i) {
    const std::string user = "U" + std::to_string(i);
    queue_bytes += "CDUTIL 5 ARC.ZIP " + user + "\r\n";
    users.insert(user);
  }
  put("request.dat", queue_bytes);
  Child a = start_program(mailer_argv(), root, disc_in_drive());
  send_input(a, "1\n");
  ASSERT_TRUE(wait_for_output(a, "Sending email to U0\n", 10000)) << a.out;
  ::kill(a.pid, SIGKILL);  // the BBS alone; its task sees the link lost
  finish_program(a);
  EXPECT_TRUE(holds(a.err, "Vantrel BBS link lost.\n")) << a.err;
  EXPECT_EQ(get("request.dat"), queue_bytes);

  const ProgramRun next = mailer("1\nq\n");
  EXPECT_EQ(get("request.dat"), "CDGAMES 3 RACER3.ZIP Ann\r\n") << next.out;
  std::set<std::string> mailed;
  for (const StoredMail& m : mails()) {
    if (m.record.size() != 8316u) continue;  // the BBS was killed storing it
    mailed.insert(m.record.substr(0, m.record.find('\0')));
    EXPECT_EQ(get("temp/" + m.record.substr(104, 7)), arc);
  }
  EXPECT_EQ(mailed, users);
}

// An index cut short, or a description file shorter than the records the
// index names, cannot be trusted: a lookup in it could call a catalogued
// file "not found" and drop its order. The orders stay queued.
TEST_F(OrbmailSeams, DamagedCatalogueKeepsTheOrders) {
  const std::string idx = get("CAT/CDUTIL.idx");
  ASSERT_EQ(idx.size(), 1024u);  // the control block and one leaf
  const std::string queue_bytes =
      "CDUTIL 5 TOOLS.ZIP Joe\r\nCDGAMES 3 RACER3.ZIP Ann\r\nCDUTIL 12 README.TXT Sue\r\n";
  const std::string first = "Checking Utilities Disc\nDIR: CDUTIL, LIB: 5, FILE: TOOLS.ZIP, USER: Joe\n";
  // A build killed before it wrote its control record back: block 0 is still
  // that of a new, empty index (block size 512, parity 512), its leaf after
  // it. A lookup in it finds nothing and would drop every order.
  std::string fresh(512, '\0');
  fresh[1] = 2;
  fresh[25] = 2;
  const struct {
    const char* what;
    std::string idx;
    std::string dat;
    std::string says;
  } cases[] = {
      {"index whose control record was never written back", fresh + idx.substr(512), dat_before,
       first + "Damaged catalogue CAT\\CDUTIL.idx: the file holds 1024 bytes, its control record 512\n"
               "Request stays queued\n"},
      {"index of its control block alone", idx.substr(0, 512), dat_before,
       first + "Damaged catalogue CAT\\CDUTIL.idx: the file holds 512 bytes, its control record 1024\n"
               "Request stays queued\n"},
      {"index cut inside its leaf", idx.substr(0, 700), dat_before,
       first + "Damaged catalogue CAT\\CDUTIL.idx: the file holds 700 bytes, its control record 1024\n"
               "Request stays queued\n"},
      {"description file cut before its records", idx, dat_before.substr(0, 50),
       first + "Damaged catalogue entry in CAT\\CDUTIL.dat\nRequest stays queued\n"
               "DIR: CDUTIL, LIB: 12, FILE: README.TXT, USER: Sue\n"
               "Damaged catalogue entry in CAT\\CDUTIL.dat\nRequest stays queued\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    put("CAT/CDUTIL.idx", k.idx);
    put("CAT/CDUTIL.dat", k.dat);
    put("request.dat", queue_bytes);
    const ProgramRun c = mailer("1\nq\n");
    EXPECT_EQ(c.out, start_up(2, 1) + k.says + menu(2, 1));
    EXPECT_EQ(get("request.dat"), queue_bytes);
    EXPECT_TRUE(mails().empty());
    EXPECT_TRUE(fs::is_empty(at("temp")));
  }
}

// A catalogue whose switch to a new build was cut off (the marker still
// there) may pair a new index with the old .dat: no order is served from it,
// and every order stays queued until the builder finishes the switch.
TEST_F(OrbmailSeams, CatalogueCutOffInItsSwitchKeepsTheOrders) {
  const std::string queue_bytes = "CDUTIL 5 TOOLS.ZIP Joe\r\nCDGAMES 3 RACER3.ZIP Ann\r\n";
  put("CAT/CDUTIL.switch", "");
  put("request.dat", queue_bytes);
  const ProgramRun c = mailer("1\nq\n");
  EXPECT_EQ(c.out, start_up(1, 1) +
                       "Catalogue of CDUTIL is being replaced: requests stay queued (volscribe CDUTIL "
                       "finishes it)\n" +
                       menu(1, 1));
  EXPECT_EQ(get("request.dat"), queue_bytes);
  EXPECT_TRUE(mails().empty());
  EXPECT_TRUE(fs::is_empty(at("temp")));
  EXPECT_EQ(get("CAT/CDUTIL.dat"), dat_before);
}

// A catalogued file that is not a regular file inside the disc's folder is
// refused unread, with its order kept.
TEST_F(OrbmailSeams, FilesThatAreNotOnTheDiscAreNotServed) {
  put("outside.txt", "a file of the host");
  const std::string readme_path = at("disc/DOCS/README.TXT");
  const struct {
    const char* what;
    std::function<void()> make;
    const char* why;
  } cases[] = {
      {"link out of the disc", [&] { fs::create_symlink(at("outside.txt"), readme_path); },
       "outside drive F:"},
      {"link to a device", [&] { fs::create_symlink("/dev/zero", readme_path); }, "not a regular file"},
      // Its open would wait for a writer for ever.
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(readme_path.c_str(), 0644), 0); }, "not a regular file"},
      {"directory", [&] { fs::create_directory(readme_path); }, "not a regular file"},
  };
  const std::string queue_bytes = "CDUTIL 12 README.TXT Joe\r\nCDGAMES 3 RACER3.ZIP Ann\r\n";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove_all(readme_path);
    fs::remove(at("cd.num"));
    k.make();
    put("request.dat", queue_bytes);
    const ProgramRun c = mailer("1\nq\n");
    EXPECT_TRUE(holds(c.out, "Copying F:\\DOCS\\README.TXT -> temp\\CD00000\n"
                                     "Cannot copy F:\\DOCS\\README.TXT: " +
                                         std::string(k.why) + "\nRequest stays queued\n" + menu(1, 1)))
        << c.out;
    EXPECT_EQ(get("request.dat"), queue_bytes);
    EXPECT_TRUE(mails().empty());
    EXPECT_TRUE(fs::is_empty(at("temp")));
  }
  // A link that stays on the disc is followed.
  fs::remove_all(readme_path);
  put("disc/DOCS/REAL.TXT", readme);
  fs::create_symlink("REAL.TXT", readme_path);
  fs::remove(at("cd.num"));
  put("request.dat", queue_bytes);
  mailer("1\nq\n");
  EXPECT_EQ(get("temp/CD00000"), readme);
  EXPECT_EQ(get("request.dat"), "CDGAMES 3 RACER3.ZIP Ann\r\n");
}

// A cdrom.cfg that yields no CD with a base name ends the mailer with a
// message on standard error and status 1, without a menu.
TEST_F(OrbmailSeams, ConfigurationThatNamesNoCdEndsTheMailer) {
  const std::string entries = "Utilities Disc\r\nCDUTIL\r\nONLINE\r\nF:\r\n";
  const struct {
    const char* what;
    std::string cfg;
  } cases[] = {
      {"count not a number", "CAT\r\nx\r\nx\r\nabc\r\n" + entries},
      {"negative count", "CAT\r\nx\r\nx\r\n-5\r\n" + entries},
      {"count behind a byte-order mark", "CAT\r\nx\r\nx\r\n\xEF\xBB\xBF" "1\r\n" + entries},
      {"count beyond the lines held", "CAT\r\nx\r\nx\r\n99999\r\n"},
      {"entries without base names", "CAT\r\nx\r\nx\r\n2\r\nOne\r\n\r\nONLINE\r\nF:\r\nTwo\r\n"},
      {"random bytes", std::string("\x8f\x03\xff\x00\x41\r\x9c", 7)},
  };
  put("request.dat", "CDUTIL 12 README.TXT Joe\r\n");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    put("cdrom.cfg", k.cfg);
    const ProgramRun c = mailer("1\nq\n");
    EXPECT_EQ(c.status, 1);
    EXPECT_TRUE(holds(c.err, "orbmail: cdrom.cfg names no CD-ROM (line 4 gives the number of CD-ROMs, "
                                      "then four lines for each)\n")) << c.err;
    EXPECT_FALSE(holds(c.out, "Enter CD #")) << c.out;
    EXPECT_EQ(get("request.dat"), "CDUTIL 12 README.TXT Joe\r\n");
  }
}

// cd.num is replaced whole or not at all: a write or commit that fails
// leaves the number that was there (never an empty cd.num, from which the
// numbering would start again), and no cd.new is left behind.
TEST_F(OrbmailSeams, CdNumIsReplacedWholeOrNotAtAll) {
  const struct {
    const char* what;
    const char* fault;
    std::string says;
    std::string cd_num;
  } cases[] = {
      {"write fails", "DOS_FAULT=write:1", "Cannot write cd.num: Input/output error\n", le32(41)},
      {"commit fails", "DOS_FAULT=commit:1", "Cannot write cd.num: Input/output error\n", le32(41)},
      {"no fault", "DOS_FAULT=", "Copying F:\\DOCS\\README.TXT -> temp\\CD00042\n", le32(42)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    put("cd.num", le32(41));
    put("request.dat", "CDUTIL 12 README.TXT Joe\r\n");
    std::vector<std::string> env = disc_in_drive();
    env.push_back(k.fault);
    const ProgramRun c = run_program(mailer_argv(), root, "1\nq\n", env);
    EXPECT_TRUE(holds(c.out, k.says)) << c.out;
    EXPECT_EQ(get("cd.num"), k.cd_num);
    EXPECT_FALSE(has("cd.new"));
  }
}

// The sender field holds the node user's name as the addressee field holds
// the user's: its first 32 characters, with no NUL when it fills the field.
TEST_F(OrbmailSeams, SenderFieldHoldsTheFirst32Characters) {
  const std::string sysop = "Abcdefghij Klmnopqrst Uvwxyz 12345";  // 34 characters
  const std::string user = "The Long Named User Of This Board";     // 33 characters
  std::vector<std::string> argv = mailer_argv();
  const auto it = std::find(argv.begin(), argv.end(), "--user");
  ASSERT_NE(it, argv.end());
  *(it + 1) = sysop;
  put("request.dat", "CDUTIL 12 README.TXT " + user + "\r\n");
  run_program(argv, root, "1\nq\n", disc_in_drive());
  const std::vector<StoredMail> m = mails();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].record.substr(0, 32), user.substr(0, 32));
  EXPECT_EQ(m[0].record.substr(32, 32), sysop.substr(0, 32));
}

// A NUL is a byte of its line: another CD's line holding one is kept byte
// for byte, and a line of the chosen CD holding one is dropped as a bad
// request (its user name cannot be mailed as written).
TEST_F(OrbmailSeams, NulInsideARequestLine) {
  const std::string other(std::string("CDGAMES 3 RACER3.ZIP Nul\0Byte\r\n", 31));
  put("request.dat", other + std::string("CDUTIL 12 README.TXT Nul\0Byte\r\n", 31) +
                         "CDUTIL 12 README.TXT Joe\r\n");
  const ProgramRun c = mailer("1\nq\n");
  EXPECT_TRUE(holds(c.out, "Checking Utilities Disc\nBad request dropped: CDUTIL 12 README.TXT Nul\n"
                                   "DIR: CDUTIL, LIB: 12, FILE: README.TXT, USER: Joe\n"))
      << c.out;
  EXPECT_EQ(get("request.dat"), other);
  const std::vector<StoredMail> m = mails();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].record.substr(0, 4), std::string("Joe\0", 4));
}

}  // namespace
