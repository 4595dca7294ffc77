// orbmail beside the other users of request.dat: a second mailer, the BBS
// appending requests while a pass runs, and a mailer killed in mid-pass.
//
// A pass is held still at a known point by a cd.num that is a FIFO: the
// mailer's read of the counter for its first copy waits until the test
// writes the number, while the mailer holds request.dat and request.new.
// (A disc file cannot hold it: a FIFO on the disc is refused unread.)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orbmail/tests/mailer_fixture.h"

namespace {

class OrbmailBeside : public MailerFixture {
 protected:
  // Makes cd.num a FIFO, so that the next pass waits for its number.
  void make_cd_num_a_fifo() { ASSERT_EQ(::mkfifo(at("cd.num").c_str(), 0600), 0); }
  // Starts a mailer that serves CDUTIL and stops at the first order, TOOLS.ZIP,
  // reading cd.num.
  Child start_held_mailer() {
    Child a = start_program(mailer_argv(), root, disc_in_drive());
    send_input(a, "1\n");
    EXPECT_TRUE(wait_for_output(a, "DIR: CDUTIL, LIB: 5, FILE: TOOLS.ZIP, USER: Joe User\n", 10000))
        << a.out;
    return a;
  }
  // Lets the held pass go on: the FIFO delivers 99999, so the copy is CD00000.
  void release_copy() {
    const int fd = ::open(at("cd.num").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const unsigned char number[4] = {0x9F, 0x86, 0x01, 0x00};
    ASSERT_EQ(::write(fd, number, sizeof number), 4);
    ::close(fd);
  }
};

TEST_F(OrbmailBeside, SecondMailerCannotOpenRequestNew) {
  make_bbs();
  queue({"CDUTIL", "5", "TOOLS.ZIP", "Joe", "User"});
  queue({"CDGAMES", "3", "RACER3.ZIP", "Ann"});
  make_cd_num_a_fifo();
  Child a = start_held_mailer();

  const ProgramRun b = mailer("1\nq\n");
  EXPECT_EQ(b.out, start_up(1, 1) +
                               "Cannot open request.new: another mailer is serving the queue\n" +
                               menu(1, 1));
  EXPECT_EQ(b.status, 0);

  release_copy();
  ASSERT_TRUE(wait_for_output(a, "Sending email to Joe User\n" + menu(0, 1), 10000))
      << a.out;
  send_input(a, "q\n");
  finish_program(a);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(get("temp/CD00000"), tools);
  EXPECT_EQ(get("request.dat"), "CDGAMES 3 RACER3.ZIP Ann\r\n");
  EXPECT_EQ(mails().size(), 1u);
}

TEST_F(OrbmailBeside, RequestsQueuedDuringAPassAreAllStillQueued) {
  make_bbs();
  queue({"CDGAMES", "3", "RACER3.ZIP", "Ann"});
  queue({"CDUTIL", "5", "TOOLS.ZIP", "Joe", "User"});
  queue({"CDGAMES", "4", "TANKS2.ZIP", "Bob"});
  make_cd_num_a_fifo();
  Child a = start_held_mailer();

  // The BBS side takes orders now: each append waits while the pass holds
  // request.dat and goes in when it may.
  std::vector<Child> appenders;
  for (int i = 0; i < 4; ++i)
    appenders.push_back(start_program(
        {VANTREL_BIN, "request", "CDUTIL", "12", "README.TXT", "User" + std::to_string(i)},
        root));
  appenders.push_back(
      start_program({VANTREL_BIN, "request", "CDGAMES", "7", "LATE.ZIP", "Cy"}, root));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  release_copy();
  ASSERT_TRUE(wait_for_output(a, "Sending email to Joe User\n" + menu(0, 2), 10000))
      << a.out;
  for (Child& p : appenders) {
    finish_program(p);
    EXPECT_EQ(p.status, 0) << p.err;
  }
  send_input(a, "q\n");
  finish_program(a);

  // The old queue's other lines first, in order; then every append, once.
  const std::string q = get("request.dat");
  const std::string kept = "CDGAMES 3 RACER3.ZIP Ann\r\nCDGAMES 4 TANKS2.ZIP Bob\r\n";
  ASSERT_EQ(q.substr(0, kept.size()), kept) << q;
  std::multiset<std::string> appended;
  for (std::size_t at = kept.size(); at < q.size();) {
    const std::size_t end = q.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << q;
    appended.insert(q.substr(at, end - at));
    at = end + 2;
  }
  const std::multiset<std::string> expected = {
      "CDUTIL 12 README.TXT User0", "CDUTIL 12 README.TXT User1", "CDUTIL 12 README.TXT User2",
      "CDUTIL 12 README.TXT User3", "CDGAMES 7 LATE.ZIP Cy"};
  EXPECT_EQ(appended, expected);

  // The next pass serves the late CDUTIL orders.
  const ProgramRun next = mailer("1\nq\n");
  EXPECT_EQ(get("request.dat"), kept + "CDGAMES 7 LATE.ZIP Cy\r\n") << next.out;
  EXPECT_EQ(mails().size(), 5u);
}

TEST_F(OrbmailBeside, AppendsRacingManyPassesAreNeverLost) {
  make_bbs();
  put("request.dat", "");
  // One mailer makes pass after pass while appenders queue lines for the CD
  // that is not served; every appended line must still be there at the end.
  std::string input;
  for (int i = 0; i < 40; ++i) input += "1\n";
  input += "q\n";
  Child a = start_program(mailer_argv(), root, disc_in_drive());
  std::vector<Child> appenders;
  for (int i = 0; i < 12; ++i)
    appenders.push_back(start_program(
        {VANTREL_BIN, "request", "CDGAMES", "1", "F" + std::to_string(i) + ".ZIP", "U"}, root));
  send_input(a, input);
  for (int i = 12; i < 24; ++i)
    appenders.push_back(start_program(
        {VANTREL_BIN, "request", "CDGAMES", "1", "F" + std::to_string(i) + ".ZIP", "U"}, root));
  for (Child& p : appenders) {
    finish_program(p);
    EXPECT_EQ(p.status, 0) << p.err;
  }
  finish_program(a);
  EXPECT_EQ(a.status, 0);
  const std::string q = get("request.dat");
  for (int i = 0; i < 24; ++i) {
    const std::string line = "CDGAMES 1 F" + std::to_string(i) + ".ZIP U\r\n";
    EXPECT_NE(q.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(q.size(), [] {
    std::size_t n = 0;
    for (int i = 0; i < 24; ++i) n += ("CDGAMES 1 F" + std::to_string(i) + ".ZIP U\r\n").size();
    return n;
  }());
}

// Every request of the CD, and what must be true of it after any kill.
struct Order {
  std::string line;
  std::string user;
  std::string file;
};

TEST_F(OrbmailBeside, MailerKilledAnywhereInAPassLosesNoRequest) {
  make_bbs();
  const std::vector<Order> orders = {
      {"CDUTIL 5 TOOLS.ZIP U1", "U1", "TOOLS.ZIP"}, {"CDUTIL 5 ARC.ZIP U2", "U2", "ARC.ZIP"},
      {"CDUTIL 12 README.TXT U3", "U3", "README.TXT"}, {"CDUTIL 5 arc.zip U4", "U4", "arc.zip"},
      {"CDUTIL 5 TOOLS.ZIP U5", "U5", "TOOLS.ZIP"}, {"CDUTIL 12 README.TXT U6", "U6", "README.TXT"}};
  std::string queue_bytes = "CDGAMES 3 RACER3.ZIP Ann\r\n";
  for (const Order& o : orders) queue_bytes += o.line + "\r\n";
  queue_bytes += "CDGAMES 4 TANKS2.ZIP Bob\r\n";
  const std::string rest = "CDGAMES 3 RACER3.ZIP Ann\r\nCDGAMES 4 TANKS2.ZIP Bob\r\n";
  const std::string dat = get("CAT/CDUTIL.dat");
  auto content_of = [&](const std::string& file) {
    return file == "README.TXT" ? readme : file == "TOOLS.ZIP" ? tools : arc;
  };

  // How long a whole run takes, to spread the kills over it.
  put("request.dat", queue_bytes);
  const auto t0 = std::chrono::steady_clock::now();
  mailer("1\nq\n");
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(get("request.dat"), rest);

  std::mt19937 random(20261222);
  for (int round = 0; round < 25; ++round) {
    const long delay = std::uniform_int_distribution<long>(0, whole)(random);
    SCOPED_TRACE("kill after " + std::to_string(delay) + " us");
    fs::remove_all(at("temp"));
    fs::create_directories(at("temp"));
    fs::remove_all(at("spool"));
    fs::remove(at("cd.num"));
    put("CAT/CDUTIL.dat", dat);
    put("request.dat", queue_bytes);

    Child a = start_program(mailer_argv(), root, disc_in_drive());
    send_input(a, "1\nq\n");
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill_program(a);
    finish_program(a);

    // The queue is there, whole: either as it was or as the pass left it.
    const std::string after_kill = get("request.dat");
    ASSERT_TRUE(after_kill == queue_bytes || after_kill == rest) << after_kill;
    if (after_kill == rest) {
      EXPECT_GE(mails().size(), orders.size());
    }

    // The next run finishes the work.
    mailer("1\nq\n");
    ASSERT_EQ(get("request.dat"), rest);
    // Every order was mailed at least once, and each mail names a whole copy.
    std::set<std::string> mailed;
    for (const StoredMail& m : mails()) {
      if (m.record.size() != 8316) continue;  // the host was killed storing it
      const std::string user = m.record.substr(0, m.record.find('\0'));
      const std::string subject = m.record.substr(64, 40);
      const std::string file = subject.substr(9, subject.find('\0') - 9);
      const std::string copy = m.record.substr(104, 7);
      EXPECT_EQ(get("temp/" + copy), content_of(file)) << copy;
      mailed.insert(user);
    }
    for (const Order& o : orders) EXPECT_TRUE(mailed.count(o.user)) << o.user;
  }
}

}  // namespace
