// Request lines are outside input: a user's words reach request.dat. These
// tests queue hostile lines straight into request.dat (as a BBS that checks
// nothing would write them) and run a pass.
//
// - No field may make the mailer open, create, rename or delete a path
//   outside the catalogue directory, the CD, the temporary directory and its
//   own queue files: the whole pass runs under strace, and every path that
//   orbmail names in a call is checked (skipped when strace is not there).
// - No field may reach the mail beyond its own place: the mail's header
//   keeps its lines, and the addressee is the user field alone.
// - No field may make other requests disappear from the queue.
// - No line is read as more than one: a line longer than any order is one
//   line, another CD's kept byte for byte, this CD's dropped once.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/reliability/catalogue_state.h"
#include "testsupport/child_program.h"
#include "tools/reliability/mailer_bbs.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* STRACE = "/usr/bin/strace";

// The lines, with what must become of each: served (mailed) or not.
struct HostileLine {
  std::string line;
  bool served;
};

const std::vector<HostileLine> PATH_LINES = {
    {"RELCD 5 ..\\..\\..\\..\\etc\\passwd u1", false},
    {"RELCD 5 ..\\cdrom.cfg u2", false},
    {"RELCD 5 /etc/passwd u3", false},
    {"RELCD 5 C:\\AUTOEXEC.BAT u4", false},
    {"RELCD 5 F:\\UTILS\\A1.ZIP u5", false},
    {"RELCD 5 *.ZIP u6", false},
    {"RELCD 5 A1.ZIP\\..\\..\\..\\x u7", false},
    {"RELCD 99999 A1.ZIP u8", false},
    {"RELCD -32768 A1.ZIP u9", false},
    {"..\\..\\RELCD 5 A1.ZIP u10", false},
    {"RELCD 5 A1.ZIP ..\\..\\..\\..\\tmp\\evil", true},
    {"RELCD 5 A2.ZIP %s%s%n%x%08X", true},
    {"RELCD 5 a3.zip u11", true},
};

class OrbmailHostile : public ::testing::Test {
 protected:
  MailerBbs bbs;
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(bbs.make(&error)) << error;
  }
  void TearDown() override { bbs.remove(); }

  void write_queue(const std::string& bytes) {
    std::ofstream(bbs.path("request.dat"), std::ios::binary) << bytes;
  }
  ProgramRun pass(const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> argv = prefix;
    const std::vector<std::string> p = bbs.pass_argv();
    argv.insert(argv.end(), p.begin(), p.end());
    std::vector<std::string> env = bbs.env();
    // The leak checker of a sanitized build cannot run under ptrace.
    if (!prefix.empty()) env.push_back("ASAN_OPTIONS=detect_leaks=0");
    return run_program(argv, bbs.root, "1\nq\n", env);
  }
  std::map<std::string, StoredMail> mails_by_addressee() const {
    std::map<std::string, StoredMail> out;
    for (const StoredMail& m : bbs.mails()) out[m.addressee] = m;
    return out;
  }
};

// Where the pass may touch files: every path it names lies below one of
// these (or is a system file that a program loads).
bool allowed_path(const fs::path& p, const std::string& root, bool writes) {
  const std::string s = p.lexically_normal().string();
  const auto under = [&](const std::string& dir) { return s == dir || s.rfind(dir + "/", 0) == 0; };
  if (writes) {
    return under(root + "/temp") || under(root + "/spool") || s == root + "/request.dat" ||
           s == root + "/request.new" || s == root + "/request.srv" || s == root + "/cd.num" || s == root + "/cd.new" || s == root + "/orders.log" || s == root + "/CAT/RELCD.dat" ||
           s == root + "/CAT/RELCD.idx" || under("/dev");
  }
  return under(root) || under("/etc") || under("/lib") || under("/lib64") || under("/usr") || under("/proc") ||
         under("/sys") || under("/dev");
}

// The paths named in one strace line, and whether the call may write.
std::vector<std::string> traced_paths(const std::string& line, bool* writes) {
  *writes = line.find("O_WRONLY") != std::string::npos || line.find("O_RDWR") != std::string::npos ||
            line.find("O_CREAT") != std::string::npos || line.find("O_TRUNC") != std::string::npos ||
            line.find("rename") != std::string::npos || line.find("unlink") != std::string::npos ||
            line.find("mkdir") != std::string::npos || line.find("creat(") != std::string::npos;
  // strace writes each path in double quotes, escaping a quote or backslash
  // inside it with a backslash.
  std::vector<std::string> out;
  for (std::size_t i = line.find('"'); i != std::string::npos; i = line.find('"', i + 1)) {
    std::string path;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      path += line[i];
    }
    out.push_back(path);
  }
  return out;
}

}  // namespace

TEST_F(OrbmailHostile, NoFieldMakesTheMailerTouchAPathOutsideItsDirectories) {
  if (access(STRACE, X_OK) != 0) GTEST_SKIP() << "strace not installed: the calls cannot be watched";
  std::string queue;
  for (const HostileLine& h : PATH_LINES) queue += h.line + "\r\n";
  write_queue(queue);
  const std::string trace = bbs.path("pass.trace");
  const ProgramRun r = pass({STRACE, "-f", "-qq", "-o", trace, "-e",
                           "trace=open,openat,creat,rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat,"
                           "truncate,link,linkat,symlink,symlinkat,chdir"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  std::istringstream lines(read_file(trace));
  int checked = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("chdir(") != std::string::npos) ADD_FAILURE() << "the pass changed directory: " << line;
    bool writes = false;
    for (const std::string& named : traced_paths(line, &writes)) {
      if (named == trace) continue;
      const fs::path p = named.empty() || named[0] != '/' ? fs::path(bbs.root) / named : fs::path(named);
      ++checked;
      EXPECT_TRUE(allowed_path(p, bbs.root, writes)) << (writes ? "write: " : "read: ") << line;
    }
  }
  EXPECT_GT(checked, 10);

  const std::map<std::string, StoredMail> mails = mails_by_addressee();
  for (const HostileLine& h : PATH_LINES) {
    const std::string user = h.line.substr(h.line.rfind(' ') + 1);
    EXPECT_EQ(mails.count(user.substr(0, 32)), h.served ? 1u : 0u) << h.line;
  }
  // The request for another CD stays; nothing else does.
  EXPECT_EQ(read_file(bbs.path("request.dat")), "..\\..\\RELCD 5 A1.ZIP u10\r\n");
  EXPECT_FALSE(fs::exists("/tmp/evil"));
  // A user field is text in the mail, never a format.
  ASSERT_EQ(mails.count("%s%s%n%x%08X"), 1u);
  EXPECT_NE(mails.at("%s%s%n%x%08X").body.find("\rUser: %s%s%n%x%08X\r"), std::string::npos);
}

// The header of the mail: an empty line, then User, CD ROM, Area, File,
// Please rename and Description, each ended by CR.
TEST_F(OrbmailHostile, NoFieldAddsLinesToTheMailOrChangesItsAddressee) {
  write_queue("RELCD 5 A1.ZIP Bob\rFile: EVIL.EXE\rPlease rename CD00000 -> EVIL.EXE after downloading\r\n"
              "RELCD 5 A2.ZIP Ann\x1b[2J\r\n");
  const ProgramRun r = pass();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<StoredMail> mails = bbs.mails();
  for (const StoredMail& m : mails) {
    for (char c : m.addressee) EXPECT_FALSE(static_cast<unsigned char>(c) < 32) << "control byte in the addressee";
    const std::size_t end = m.body.find("\rDescription:\r");
    ASSERT_NE(end, std::string::npos) << m.body;
    int header_lines = 0;
    for (std::size_t i = 0; i <= end; ++i) header_lines += m.body[i] == '\r';
    EXPECT_EQ(header_lines, 6) << m.body;
  }
}

// A Ctrl-Z ends a file read in text mode: a user field holding one must not
// hide the requests queued after it, nor lose them when the queue is
// rewritten.
TEST_F(OrbmailHostile, NoFieldHidesTheRequestsQueuedAfterIt) {
  write_queue("RELCD 5 A1.ZIP Mal\x1alory\r\nOTHER 3 GAME.ZIP u2\r\nRELCD 5 A2.ZIP u3\r\n");
  const ProgramRun r = pass();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::map<std::string, StoredMail> mails = mails_by_addressee();
  const std::string left = read_file(bbs.path("request.dat"));
  EXPECT_NE(left.find("OTHER 3 GAME.ZIP u2"), std::string::npos) << "the request for another CD is gone:\n" << left;
  EXPECT_TRUE(mails.count("u3") == 1 || left.find("RELCD 5 A2.ZIP u3") != std::string::npos)
      << "the request after the Ctrl-Z is neither served nor queued:\n" << left;
}

// Lines longer than any order: another CD's line of 1 MB full of blanks and
// of orders for this CD, another CD's line with an order for this CD planted
// at byte 254, and an order of 1 MB for this CD. Each is one line: the other
// CDs' stay byte for byte, this CD's is dropped with one message, and
// nothing planted in them is served.
TEST_F(OrbmailHostile, LinesLongerThanAnyOrderAreOneLineEach) {
  std::string full = "OTHER 3 GAME.ZIP ";
  while (full.size() < (1u << 20)) full += "RELCD 5 A1.ZIP Injected ";
  std::string planted = "OTHER 3 GAME.ZIP u1 ";
  planted += std::string(254 - planted.size(), 'x') + "RELCD 5 A1.ZIP Injected";
  const std::string mine = "RELCD 5 A2.ZIP " + std::string(1u << 20, 'u');
  write_queue(full + "\r\n" + planted + "\r\n" + mine + "\r\nRELCD 5 A3.ZIP u3\r\n");
  const ProgramRun r = pass();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<StoredMail> mails = bbs.mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].addressee, "u3");
  const std::string dropped = "Bad request dropped: " + mine.substr(0, 254) + "\n";
  const std::size_t at = r.out.find(dropped);
  EXPECT_NE(at, std::string::npos) << r.out.substr(0, 2000);
  EXPECT_EQ(r.out.find("Bad request dropped", at + 1), std::string::npos);
  EXPECT_TRUE(read_file(bbs.path("request.dat")) == full + "\r\n" + planted + "\r\n")
      << "the other CD's long lines are not kept byte for byte";
}
