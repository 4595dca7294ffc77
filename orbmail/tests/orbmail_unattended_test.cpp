// orbmail --unattended under the stand-in BBS, with the real programs: the
// CD marked ONLINE is served as orders come, the others wait; orders queued
// during a pass wait for the next; the BBS ending the task in mid-pass loses
// nothing and serves nothing twice; the menu beside it on one queue serves
// every order exactly once.
//
// The BBS here has three CDs: CDUTIL (online, drive F:, the fixture's
// catalogue), CDSPARE (offline, drive F:, a copy of that catalogue: its
// orders could be served at once if anything touched them) and CDGAMES
// (online, drive G:, no catalogue).
//
// Waits for the programs poll with a generous deadline (the sanitizer build
// is slow); the time an order took to be served is recorded as the test's
// property "served_after_ms".
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orbmail/tests/mailer_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int DEADLINE_MS = 20000;

long ms_since(Clock::time_point t0) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Polls until the condition holds; false after the deadline.
bool eventually(const std::function<bool()>& condition, int timeout_ms = DEADLINE_MS) {
  const auto t0 = Clock::now();
  while (!condition()) {
    if (ms_since(t0) > timeout_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Takes in what the child has written to its standard output or error so
// far, without waiting.
void drain(Child& c) {
  for (int fd : {c.out_fd, c.err_fd}) {
    pollfd p = {fd, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
      char buf[4096];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      (fd == c.out_fd ? c.out : c.err).append(buf, static_cast<std::size_t>(n));
    }
  }
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The console with every leading "hh:mm:ss " time written as such.
std::string without_times(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    const bool timed = line.size() > 9 && line[2] == ':' && line[5] == ':' && line[8] == ' ' &&
                       std::isdigit(static_cast<unsigned char>(line[0])) &&
                       std::isdigit(static_cast<unsigned char>(line[7]));
    out += timed ? "hh:mm:ss " + line.substr(9) : line;
    at = end;
  }
  return out;
}

std::string mail_user(const StoredMail& m) { return m.record.substr(0, m.record.find('\0')); }
std::string mail_copy(const StoredMail& m) { return m.record.substr(104, 7); }
std::string mail_file(const StoredMail& m) {
  const std::string subject = m.record.substr(64, 40);
  return subject.substr(9, subject.find('\0') - 9);
}

constexpr char CONFIG[] =
    "CAT\r\nnot read\r\nnot read\r\n3\r\n"
    "Utilities Disc\r\nCDUTIL\r\nONLINE\r\nF:\r\n"
    "Spare Utilities\r\nCDSPARE\r\noffline\r\nF:\r\n"
    "Games Disc\r\nCDGAMES\r\nOnline tower\r\nG:\r\n";

std::string header(int interval) {
  return std::string(BANNER) + "3 total CD ROMs\n\n" +
         "Serving the ONLINE CD ROMs when request.dat changes and every " + std::to_string(interval) +
         (interval == 1 ? " second:\n" : " seconds:\n") +
         "Utilities Disc (CDUTIL), in drive 'F:'\n"
         "Games Disc (CDGAMES), in drive 'G:'\n";
}

class Unattended : public MailerFixture {
 protected:
  void SetUp() override {
    MailerFixture::SetUp();
    make_bbs();
    put("cdrom.cfg", CONFIG);
    put("CAT/CDSPARE.dat", get("CAT/CDUTIL.dat"));
    put("CAT/CDSPARE.idx", get("CAT/CDUTIL.idx"));
    spare_dat = get("CAT/CDSPARE.dat");
  }

  std::string spare_dat;

  // A pause unit of 10 ms: the mailer waits between rounds a unit at a time.
  std::vector<std::string> unattended_argv(const std::vector<std::string>& host = {},
                                           const std::vector<std::string>& args = {}) const {
    std::vector<std::string> argv = {VANTREL_BIN, "--pause", "10", "--temp", "temp\\",
                                     "--spool", "spool", "--user", "Sysop"};
    argv.insert(argv.end(), host.begin(), host.end());
    argv.insert(argv.end(), {"--", ORBMAIL_BIN, "--unattended"});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  Child start_unattended(const std::vector<std::string>& host = {}, const std::vector<std::string>& args = {}) {
    return start_program(unattended_argv(host, args), root, disc_in_drive());
  }

  std::map<std::string, int> mails_per_user() const {
    std::map<std::string, int> n;
    for (const StoredMail& m : mails()) ++n[mail_user(m)];
    return n;
  }
  // Every mail names a copy of its own that holds the ordered file.
  void expect_sound_copies() const {
    std::set<std::string> copies;
    for (const StoredMail& m : mails()) {
      const std::string file = mail_file(m);
      const std::string& bytes = file == "README.TXT" ? readme : file == "TOOLS.ZIP" ? tools : arc;
      EXPECT_TRUE(copies.insert(mail_copy(m)).second) << mail_copy(m);
      EXPECT_EQ(get("temp/" + mail_copy(m)), bytes) << mail_copy(m) << " for " << mail_user(m);
    }
  }

  // A pass is held at a known point by a cd.num that is a FIFO: the read of
  // the counter for the pass's first copy waits for the test's number.
  void make_cd_num_a_fifo() { ASSERT_EQ(::mkfifo(at("cd.num").c_str(), 0600), 0); }
  // Waits until a pass reads the counter; it then holds request.dat and
  // request.new until release_copy. -1 on time-out.
  int hold_copy() {
    int fd = -1;
    eventually([&] {
      fd = ::open(at("cd.num").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return fd >= 0;
    });
    return fd;
  }
  // The FIFO delivers 99999, so the copy is CD00000.
  void release_copy(int fd) {
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fcntl(fd, F_SETFL, 0), 0);
    const unsigned char number[4] = {0x9F, 0x86, 0x01, 0x00};
    ASSERT_EQ(::write(fd, number, sizeof number), 4);
    ::close(fd);
  }
};

TEST_F(Unattended, ServesOnlineOrdersAsTheyComeAndLeavesTheOthersQueued) {
  // cdrom.cfg lies in a directory of its own, named by the one argument.
  put("conf/cdrom.cfg", CONFIG);
  fs::remove(at("cdrom.cfg"));
  queue({"CDUTIL", "5", "NOPE.ZIP", "Joe"});
  queue({"CDSPARE", "5", "TOOLS.ZIP", "Ann"});
  queue({"CDGAMES", "3", "RACER3.ZIP", "Bob"});
  Child c = start_unattended({}, {"--interval=1", "conf"});
  ASSERT_TRUE(wait_for_output(c, "CDUTIL: 0 served, 1 not found, 0 kept, 0 dropped\n", DEADLINE_MS)) << c.out;

  queue({"CDUTIL", "5", "TOOLS.ZIP", "Joe", "User"});
  const auto appended = Clock::now();
  ASSERT_TRUE(eventually([&] { return mails().size() == 1; })) << c.out;
  const long served_after = ms_since(appended);
  RecordProperty("served_after_ms", static_cast<int>(served_after));
  ASSERT_TRUE(wait_for_output(c, "CDUTIL: 1 served, 0 not found, 0 kept, 0 dropped\n", DEADLINE_MS)) << c.out;

  // Rounds go on every second; the waiting orders are not touched, and a
  // round with nothing to serve prints nothing. An order that comes after
  // a quiet while is served at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  queue({"CDUTIL", "12", "README.TXT", "Sue"});
  const auto appended_when_idle = Clock::now();
  ASSERT_TRUE(eventually([&] { return mails().size() == 2; })) << c.out;
  RecordProperty("served_after_idle_ms", static_cast<int>(ms_since(appended_when_idle)));
  ASSERT_TRUE(eventually([&] {
    drain(c);
    return occurrences(c.out, "CDUTIL: 1 served, 0 not found, 0 kept, 0 dropped\n") == 2;
  })) << c.out;
  finish_program(c);
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(without_times(c.out), header(1) +
                                              "hh:mm:ss CDUTIL: 0 served, 1 not found, 0 kept, 0 dropped\n"
                                              "hh:mm:ss CDGAMES: Cannot open 'CAT\\CDGAMES.dat': No such file or directory\n"
                                              "hh:mm:ss CDUTIL: 1 served, 0 not found, 0 kept, 0 dropped\n"
                                              "hh:mm:ss CDUTIL: 1 served, 0 not found, 0 kept, 0 dropped\n");
  EXPECT_EQ(get("request.dat"), "CDSPARE 5 TOOLS.ZIP Ann\r\nCDGAMES 3 RACER3.ZIP Bob\r\n");
  EXPECT_EQ(get("CAT/CDSPARE.dat"), spare_dat);
  EXPECT_EQ(read_dat(at("CAT/CDUTIL.dat"))[0].head.sent_count, 1);
  EXPECT_EQ(mails_per_user(), (std::map<std::string, int>{{"Joe User", 1}, {"Sue", 1}}));
  EXPECT_EQ(get("temp/CD00000"), tools);
  expect_sound_copies();
}

TEST_F(Unattended, KeptOrderIsRetriedAndItsProblemShownOnce) {
  const std::string stored = at("readme.away");
  fs::rename(at("disc/DOCS/README.TXT"), stored);
  queue({"CDUTIL", "12", "README.TXT", "Sue"});
  // The node stays up without its input: the BBS ends the task by signal.
  Child c = start_unattended({"--stay"}, {"--interval=1"});
  close_input(c);
  const std::string kept = "CDUTIL: 0 served, 0 not found, 1 kept, 0 dropped\n";
  ASSERT_TRUE(eventually([&] {
    drain(c);
    return occurrences(c.out, kept) >= 3;
  })) << c.out;
  EXPECT_EQ(occurrences(c.out, "Cannot open F:\\DOCS\\README.TXT: No such file or directory\n"), 1u) << c.out;
  EXPECT_TRUE(mails().empty());

  fs::rename(stored, at("disc/DOCS/README.TXT"));
  ASSERT_TRUE(wait_for_output(c, "CDUTIL: 1 served, 0 not found, 0 kept, 0 dropped\n", DEADLINE_MS)) << c.out;
  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  finish_program(c);
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_NE(c.err.find("vantrel: SIGTERM: ending the task\n"), std::string::npos) << c.err;
  EXPECT_EQ(get("request.dat"), "");
  EXPECT_EQ(mails_per_user(), (std::map<std::string, int>{{"Sue", 1}}));
  expect_sound_copies();
}

// Under a file-size limit the copy's write fails with EFBIG, as on a full
// disk, instead of the signal ending the mailer: the partial copy is
// removed and the order kept, round after round, with no copies piling up,
// and the problem, met every round under the next copy name, is shown once.
TEST_F(Unattended, CopyPastAFileSizeLimitIsAWriteFailureShownOnce) {
  put("disc/DOCS/README.TXT", std::string(1 << 20, 'r'));
  queue({"CDUTIL", "12", "README.TXT", "Sue"});
  const std::string queued = get("request.dat");
  // The task alone under the limit, 256 blocks of the shell's ulimit: far
  // below the copy, far above the queue and cd.num. It starts with SIGXFSZ
  // at its default, as the BBS would start it: the mailer itself must
  // ignore the signal.
  std::vector<std::string> argv = unattended_argv({"--stay"}, {"--interval=1"});
  const auto task = std::find(argv.begin(), argv.end(), std::string(ORBMAIL_BIN));
  argv.insert(task, {"/usr/bin/env", "--default-signal=XFSZ", "/bin/sh", "-c",
                     "ulimit -f 256 && exec \"$0\" \"$@\""});
  Child c = start_program(argv, root, disc_in_drive());
  close_input(c);
  const std::string kept = "CDUTIL: 0 served, 0 not found, 1 kept, 0 dropped\n";
  ASSERT_TRUE(eventually([&] {
    drain(c);
    return occurrences(c.out, kept) >= 3;
  })) << c.out << c.err;
  EXPECT_EQ(occurrences(c.out, ": File too large\n"), 1u) << c.out;
  EXPECT_NE(c.out.find("CDUTIL: Cannot write temp\\CD00000: File too large\n"), std::string::npos) << c.out;
  EXPECT_TRUE(fs::is_empty(at("temp")));
  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  finish_program(c);
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(get("request.dat"), queued);
  EXPECT_TRUE(mails().empty());
}

TEST_F(Unattended, ARoundComesOfAChangeNotOfItsOwnRewrite) {
  fs::remove(at("disc/DOCS/README.TXT"));
  queue({"CDUTIL", "12", "README.TXT", "Sue"});
  Child c = start_unattended();
  const std::string kept = "CDUTIL: 0 served, 0 not found, 1 kept, 0 dropped\n";
  ASSERT_TRUE(wait_for_output(c, kept, DEADLINE_MS)) << c.out;
  // The pass rewrote request.dat; that is no reason for another round.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  drain(c);
  EXPECT_EQ(occurrences(c.out, kept), 1u) << c.out;
  // An order of another CD is a change: the kept one is tried again.
  queue({"CDSPARE", "5", "TOOLS.ZIP", "Ann"});
  ASSERT_TRUE(eventually([&] {
    drain(c);
    return occurrences(c.out, kept) == 2;
  })) << c.out;
  finish_program(c);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(occurrences(c.out, kept), 2u) << c.out;
  EXPECT_EQ(occurrences(c.out, "Cannot open F:\\DOCS\\README.TXT: No such file or directory\n"), 1u) << c.out;
  EXPECT_EQ(get("request.dat"), "CDUTIL 12 README.TXT Sue\r\nCDSPARE 5 TOOLS.ZIP Ann\r\n");
}

TEST_F(Unattended, OrdersQueuedDuringAPassWaitForTheNext) {
  make_cd_num_a_fifo();
  queue({"CDUTIL", "5", "TOOLS.ZIP", "U0"});
  Child c = start_unattended();
  const int fifo = hold_copy();
  ASSERT_GE(fifo, 0) << c.out;

  std::vector<Child> appenders;
  for (int i = 1; i <= 4; ++i)
    appenders.push_back(
        start_program({VANTREL_BIN, "request", "CDUTIL", "12", "README.TXT", "U" + std::to_string(i)}, root));
  appenders.push_back(start_program({VANTREL_BIN, "request", "CDSPARE", "5", "ARC.ZIP", "Cy"}, root));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  release_copy(fifo);
  for (Child& a : appenders) {
    finish_program(a);
    EXPECT_EQ(a.status, 0) << a.err;
  }
  ASSERT_TRUE(eventually([&] { return mails().size() >= 5; })) << c.out;
  finish_program(c);
  EXPECT_EQ(c.status, 0) << c.err;

  // The pass in hand served only what it had found; the rest came after.
  const std::string console = without_times(c.out);
  const std::string first = header(60) + "hh:mm:ss CDUTIL: 1 served, 0 not found, 0 kept, 0 dropped\n";
  EXPECT_EQ(console.substr(0, first.size()), first) << console;
  EXPECT_EQ(mails_per_user(), (std::map<std::string, int>{{"U0", 1}, {"U1", 1}, {"U2", 1}, {"U3", 1}, {"U4", 1}}));
  expect_sound_copies();
  EXPECT_EQ(get("request.dat"), "CDSPARE 5 ARC.ZIP Cy\r\n");
}

TEST_F(Unattended, EndedInMidPassFinishesTheOrderInHandAndKeepsTheRest) {
  make_cd_num_a_fifo();
  put("request.dat",
      "CDUTIL 5 TOOLS.ZIP U1\r\nCDSPARE 5 ARC.ZIP Cy\r\nCDUTIL 12 README.TXT U2\r\n"
      "CDUTIL 5 ARC.ZIP U3\r\nCDUTIL 12 README.TXT U4\r\n");
  Child c = start_unattended({"--stay"});
  const int fifo = hold_copy();
  ASSERT_GE(fifo, 0) << c.out;
  ASSERT_EQ(::kill(c.pid, SIGINT), 0);
  ASSERT_TRUE(eventually([&] {
    drain(c);
    return c.err.find("vantrel: SIGINT: ending the task\n") != std::string::npos;
  })) << c.err;
  release_copy(fifo);
  finish_program(c);
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(mails_per_user(), (std::map<std::string, int>{{"U1", 1}}));
  EXPECT_EQ(get("request.dat"),
            "CDSPARE 5 ARC.ZIP Cy\r\nCDUTIL 12 README.TXT U2\r\nCDUTIL 5 ARC.ZIP U3\r\nCDUTIL 12 README.TXT U4\r\n");
  EXPECT_NE(c.out.find("CDUTIL: 1 served, 0 not found, 3 kept, 0 dropped\n"), std::string::npos) << c.out;

  // The next mailer serves the rest, once each.
  Child next = start_unattended();
  ASSERT_TRUE(eventually([&] { return mails().size() >= 4; }));
  finish_program(next);
  EXPECT_EQ(mails_per_user(), (std::map<std::string, int>{{"U1", 1}, {"U2", 1}, {"U3", 1}, {"U4", 1}}));
  EXPECT_EQ(get("request.dat"), "CDSPARE 5 ARC.ZIP Cy\r\n");
  expect_sound_copies();
}

TEST_F(Unattended, EndedAtAnyMomentNeverLosesOrServesTwice) {
  std::string queue_bytes;
  std::vector<std::string> users;
  const char* files[] = {"5 TOOLS.ZIP", "5 ARC.ZIP", "12 README.TXT"};
  for (int i = 0; i < 6; ++i) {
    users.push_back("U" + std::to_string(i));
    queue_bytes += std::string("CDUTIL ") + files[i % 3] + " " + users.back() + "\r\n";
  }
  queue_bytes += "CDSPARE 5 ARC.ZIP Cy\r\n";
  const std::string dat = get("CAT/CDUTIL.dat");
  auto reset = [&] {
    fs::remove_all(at("temp"));
    fs::create_directories(at("temp"));
    fs::remove_all(at("spool"));
    fs::remove(at("cd.num"));
    put("CAT/CDUTIL.dat", dat);
    put("request.dat", queue_bytes);
  };

  // How long the task takes from its banner to the last mail, to spread
  // the ends over it.
  reset();
  Child whole = start_unattended();
  ASSERT_TRUE(wait_for_output(whole, "'G:'\n", DEADLINE_MS));
  const auto t0 = Clock::now();
  ASSERT_TRUE(eventually([&] { return mails().size() == users.size(); }));
  const long span_us = ms_since(t0) * 1000 + 1000;
  finish_program(whole);

  // The kernel alone, or its whole process group as a terminal's Ctrl-C or
  // a service manager's stop would: either way the task gets the end message.
  struct Ending {
    int sig;
    bool group;
  };
  const Ending endings[] = {{SIGTERM, false}, {SIGINT, false}, {SIGTERM, true}, {SIGINT, true}};
  std::mt19937 random(20261224);
  for (int round = 0; round < 12; ++round) {
    const long delay = std::uniform_int_distribution<long>(0, span_us)(random);
    const Ending& e = endings[round % 4];
    SCOPED_TRACE("signal " + std::to_string(e.sig) + (e.group ? " to the group" : "") + " after " +
                 std::to_string(delay) + " us");
    reset();
    Child c = start_unattended({"--stay"});
    ASSERT_TRUE(wait_for_output(c, "'G:'\n", DEADLINE_MS));
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    ::kill(e.group ? -c.pid : c.pid, e.sig);
    finish_program(c);
    EXPECT_EQ(c.status, 0) << c.err;

    // Each order is mailed or queued, never both, never neither.
    const std::string left = get("request.dat");
    std::map<std::string, int> mailed = mails_per_user();
    for (const std::string& u : users) {
      const bool queued = left.find(" " + u + "\r\n") != std::string::npos;
      EXPECT_EQ(mailed[u] + (queued ? 1 : 0), 1) << u << " in " << left;
    }
    EXPECT_NE(left.find("CDSPARE 5 ARC.ZIP Cy\r\n"), std::string::npos) << left;
    expect_sound_copies();
  }
}

TEST_F(Unattended, BesideTheMenuEveryOrderIsServedOnce) {
  put("cdrom.cfg",
      "CAT\r\nnot read\r\nnot read\r\n1\r\n"
      "Utilities Disc\r\nCDUTIL\r\nONLINE\r\nF:\r\n");
  put("request.dat", "");
  const char* files[] = {"5 TOOLS.ZIP", "5 ARC.ZIP", "12 README.TXT"};
  auto order = [&](int i) {
    const std::string f = files[i % 3];
    const std::size_t blank = f.find(' ');
    return start_program(
        {VANTREL_BIN, "request", "CDUTIL", f.substr(0, blank), f.substr(blank + 1), "W" + std::to_string(i)}, root);
  };
  // Orders come one by one while the operator makes pass after pass at
  // the menu, and the unattended mailer serves as they come.
  Child u = start_unattended({}, {"--interval=1"});
  Child menu = start_program(mailer_argv(), root, disc_in_drive());
  std::vector<Child> appenders;
  for (int i = 0; i < 16; ++i) {
    appenders.push_back(order(i));
    send_input(menu, "1\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  send_input(menu, "q\n");
  for (Child& a : appenders) {
    finish_program(a);
    EXPECT_EQ(a.status, 0) << a.err;
  }
  finish_program(menu);
  EXPECT_EQ(menu.status, 0) << menu.err;
  ASSERT_TRUE(eventually([&] { return mails().size() >= 16 && get("request.dat").empty(); }))
      << get("request.dat");
  finish_program(u);
  EXPECT_EQ(u.status, 0) << u.err;

  std::map<std::string, int> expected;
  for (int i = 0; i < 16; ++i) expected["W" + std::to_string(i)] = 1;
  EXPECT_EQ(mails_per_user(), expected);
  expect_sound_copies();
}

TEST_F(Unattended, MenuUnderStayWaitsPastTheEndOfInputUntilSignalled) {
  Child c = start_program(
      {VANTREL_BIN, "--stay", "--pause", "0", "--temp", "temp\\", "--spool", "spool", "--", ORBMAIL_BIN}, root,
      disc_in_drive());
  close_input(c);
  ASSERT_TRUE(wait_for_output(c, "Enter CD # or 'q' to quit: ", DEADLINE_MS)) << c.out;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int status = 0;
  EXPECT_EQ(::waitpid(c.pid, &status, WNOHANG), 0) << "ended with its input";
  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  finish_program(c);
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.err, "vantrel: SIGTERM: ending the task\n");
}

TEST_F(Unattended, WithNoCdOnlineEndsAtOnce) {
  put("cdrom.cfg", "CAT\r\nnot read\r\nnot read\r\n1\r\nUtilities Disc\r\nCDUTIL\r\nOFFLINE\r\nF:\r\n");
  queue({"CDUTIL", "5", "TOOLS.ZIP", "Joe"});
  Child c = start_unattended();
  finish_program(c);
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, std::string(BANNER) + "1 total CD ROMs\n\nNo CD ROM is marked ONLINE\n");
  EXPECT_EQ(get("request.dat"), "CDUTIL 5 TOOLS.ZIP Joe\r\n");
}

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class UnattendedOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(UnattendedOptions, RefusedBeforeTheTaskAttaches) {
  std::vector<std::string> argv = {ORBMAIL_BIN};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const ProgramRun c = run_program(argv, "/", "");
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(c.out, "");
  EXPECT_NE(c.err.find(GetParam().message), std::string::npos) << c.err;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, UnattendedOptions,
    ::testing::Values(OptionCase{"IntervalZero", {"--unattended", "--interval=0"}, "1 to 3600 seconds"},
                      OptionCase{"IntervalTooLong", {"--unattended", "--interval=3601"}, "1 to 3600 seconds"},
                      OptionCase{"IntervalNotANumber", {"--unattended", "--interval=5s"}, "1 to 3600 seconds"},
                      OptionCase{"IntervalEmpty", {"--unattended", "--interval="}, "1 to 3600 seconds"},
                      OptionCase{"IntervalWithoutTheMode", {"--interval=5"}, "goes with --unattended"},
                      OptionCase{"UnknownOption", {"--attended", "C:\\BBS"}, "unknown option '--attended'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
