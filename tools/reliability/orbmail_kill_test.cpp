// orbmail beside the BBS side under stress, counting requests.
//
// Kills: while appenders keep queueing requests, mailer passes run one after
// another and each one's orbmail is killed with SIGKILL after a random delay.
// Concurrency: two mailers run passes back to back while several appenders
// queue requests, nobody killed. At the end one pass without disturbance
// serves what is left; then every request ever queued must have been served
// (one mail naming a copy that holds the file's bytes) or still be in
// request.dat. Lost requests fail the tests; a request served twice is
// counted: after a kill between its mail and its record in request.srv it
// is served again, which no kill may turn into a loss, and a kill doubles
// at most that one order. Without kills nothing may be served twice.
//
// Kills at every mail: a queue of 50 orders is served by passes each killed
// the moment its BBS has stored a new mail, until one pass runs to its end.
// Each pass must go on where the one before was cut off: every order mailed
// once, but for those in hand at a kill, mailed at most twice.
//
// RELIABILITY_KILL_RUNS (default 40) and RELIABILITY_CONCURRENCY_SECONDS
// (default 8) make the runs longer.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bbslink/bbs_records.h"
#include "testsupport/child_program.h"
#include "tools/reliability/appenders.h"
#include "tools/reliability/proc_files.h"
#include "tools/reliability/mailer_bbs.h"

namespace {

// The users mailed so far, as the BBS stores the mails: each .msg file (a
// whole record, the addressee first) seen once.
struct MailWatch {
  std::set<std::string> files;
  std::set<std::string> users;
  // True when a mail to a user not mailed before has been stored since the
  // last call.
  bool new_user(const MailerBbs& bbs) {
    bool fresh = false;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(bbs.path("spool"), ec)) {
      const std::string name = e.path().string();
      if (e.path().extension() != ".msg" || files.count(name) != 0) continue;
      const std::string record = read_proc_file(name);
      if (record.size() != MAIL_RECORD_SIZE) continue;  // not yet whole
      files.insert(name);
      fresh = users.insert(record.substr(0, record.find('\0'))).second || fresh;
    }
    return fresh;
  }
};

int env_number(const char* name, int otherwise) {
  const char* v = std::getenv(name);
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : otherwise;
}

class OrbmailStress : public ::testing::Test {
 protected:
  MailerBbs bbs;
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(bbs.make(&error)) << error;
  }
  void TearDown() override { bbs.remove(); }
  ProgramRun pass() { return run_program(bbs.pass_argv(), bbs.root, "1\nq\n", bbs.env()); }
};

}  // namespace

TEST_F(OrbmailStress, MailerKilledAtRandomPointsWhileRequestsArriveLosesNone) {
  const int runs = env_number("RELIABILITY_KILL_RUNS", 40);
  std::mt19937 random(1222);
  std::uniform_int_distribution<long> delay_us(0, 60000);
  int killed = 0, finished = 0;
  {
    Appenders appenders(bbs, 2);
    for (int i = 0; i < runs; ++i) {
      const int bbs_pid = start_quiet(bbs.pass_argv(), bbs.root, "1\nq\n", bbs.env());
      ASSERT_GT(bbs_pid, 0);
      const int task = child_of(bbs_pid, 2000);
      const long d = delay_us(random);
      const timespec pause{0, d * 1000};
      nanosleep(&pause, nullptr);
      if (task > 0 && kill(task, SIGKILL) == 0) ++killed;
      const int status = wait_program(bbs_pid);
      if (status == 0) ++finished;
    }
    appenders.stop();
    pass();
    const RequestCount c = count_all(bbs, appenders);
    std::cout << "mailer kills: passes " << runs << ", kills sent " << killed << " (passes ended before the kill "
              << finished << "); requests queued " << c.queued << ", served " << c.served << ", still queued "
              << c.waiting << ", lost " << c.lost << ", served twice " << c.duplicated << ", mails without a sound copy "
              << c.bad_copies << "\n";
    EXPECT_EQ(c.lost, 0) << (c.problems.empty() ? "" : c.problems.front());
    EXPECT_EQ(c.bad_copies, 0) << (c.problems.empty() ? "" : c.problems.front());
    // A kill doubles at most the order in hand.
    EXPECT_LE(c.duplicated, killed) << (c.problems.empty() ? "" : c.problems.front());
    EXPECT_GT(c.queued, 0);
  }
}

TEST_F(OrbmailStress, TwoMailersAndThreeAppendersLoseAndDoubleNothing) {
  const int seconds = env_number("RELIABILITY_CONCURRENCY_SECONDS", 8);
  std::atomic<bool> stop{false};
  std::atomic<int> passes{0};
  Appenders appenders(bbs, 3);
  auto mailer = [&] {
    while (!stop) {
      pass();
      ++passes;
    }
  };
  std::thread m1(mailer), m2(mailer);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  appenders.stop();
  stop = true;
  m1.join();
  m2.join();
  pass();
  const RequestCount c = count_all(bbs, appenders);
  std::cout << "two mailers, three appenders, " << seconds << " s: passes " << passes.load() << "; requests queued "
            << c.queued << " (refused by the BBS side " << appenders.refused() << "), served " << c.served
            << ", still queued " << c.waiting << ", lost " << c.lost << ", served twice " << c.duplicated
            << ", mails without a sound copy " << c.bad_copies << "\n";
  EXPECT_EQ(c.lost, 0) << (c.problems.empty() ? "" : c.problems.front());
  EXPECT_EQ(c.duplicated, 0) << (c.problems.empty() ? "" : c.problems.front());
  EXPECT_EQ(c.bad_copies, 0) << (c.problems.empty() ? "" : c.problems.front());
  EXPECT_EQ(c.waiting, 0);
  EXPECT_GT(c.queued, 0);
}

// Each pass is killed as soon as its BBS has stored the mail of an order not
// mailed before, before the mailer can record it: the worst moment, which
// leaves that order to be mailed again by the next pass. The next pass is
// not killed for that second mail, only for the next new one.
TEST_F(OrbmailStress, PassKilledAtEveryMailServesEveryOtherOrderOnce) {
  constexpr int ORDERS = 50;
  std::map<int, int> file_of;
  std::string queue;
  for (int id = 1; id <= ORDERS; ++id) {
    file_of[id] = id % MAILER_FILES;
    queue += "RELCD 5 " + MailerBbs::file_name(id % MAILER_FILES) + " u" + std::to_string(id) + "\r\n";
  }
  std::ofstream(bbs.path("request.dat"), std::ios::binary) << queue;
  MailWatch watch;
  int passes = 0, kills = 0;
  bool ended = false;
  while (!ended && passes < 2 * ORDERS) {
    ++passes;
    // The mails of the passes before are known before this one starts: only
    // a mail of this pass may end it.
    watch.new_user(bbs);
    const int host = start_quiet(bbs.pass_argv(), bbs.root, "1\nq\n", bbs.env());
    ASSERT_GT(host, 0);
    const int task = child_of(host, 2000);
    ASSERT_GT(task, 0);
    for (;;) {
      if (watch.new_user(bbs)) {
        if (kill(task, SIGKILL) == 0) ++kills;
        break;
      }
      if (wait_gone(task, 1)) {
        ended = true;
        break;
      }
    }
    wait_program(host);
  }
  std::map<std::string, int> mails_of;
  for (const StoredMail& m : bbs.mails()) ++mails_of[m.addressee];
  int once = 0, twice = 0, more = 0;
  for (const auto& [user, n] : mails_of) (n == 1 ? once : n == 2 ? twice : more) += 1;
  const RequestCount c = bbs.count(ORDERS, file_of);
  std::cout << "a pass killed at every mail: " << ORDERS << " orders, " << passes << " passes, " << kills
            << " kills; mailed once " << once << ", twice " << twice << ", more often " << more << ", lost " << c.lost
            << ", still queued " << c.waiting << ", mails without a sound copy " << c.bad_copies << "\n";
  EXPECT_TRUE(ended) << "no pass ran to its end in " << passes << " passes";
  EXPECT_EQ(more, 0);
  EXPECT_LE(twice, kills);
  EXPECT_EQ(once + twice, ORDERS);
  EXPECT_EQ(c.waiting, 0);
  EXPECT_EQ(c.bad_copies, 0) << (c.problems.empty() ? "" : c.problems.front());
  EXPECT_FALSE(std::filesystem::exists(bbs.path("request.srv")));
}
