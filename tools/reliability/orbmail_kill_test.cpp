// orbmail beside the BBS side under stress, counting requests.
//
// Kills: while appenders keep queueing requests, mailer passes run one after
// another and each one's orbmail is killed with SIGKILL after a random delay.
// Concurrency: two mailers run passes back to back while several appenders
// queue requests, nobody killed. At the end one pass without disturbance
// serves what is left; then every request ever queued must have been served
// (one mail naming a copy that holds the file's bytes) or still be in
// request.dat. Lost requests fail the tests; a request served twice is
// counted: after a kill between its mail and the end of its pass it is
// served again, which no kill may turn into a loss. Without kills nothing
// may be served twice.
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
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/child_program.h"
#include "tools/reliability/mailer_bbs.h"

namespace {

int env_number(const char* name, int otherwise) {
  const char* v = std::getenv(name);
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : otherwise;
}

// Appenders queue requests u1, u2, ... for the files in turn until stopped,
// each remembering which file its request names.
class Appenders {
 public:
  Appenders(const MailerBbs& bbs, int count) : bbs_(bbs) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
  }
  ~Appenders() { stop(); }
  void stop() {
    stopping_ = true;
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }
  int queued() const { return next_id_ - 1 - refused_; }
  int refused() const { return refused_; }
  std::map<int, int> files() {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_of_;
  }
  std::vector<int> failed_ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }

 private:
  void run() {
    while (!stopping_) {
      const int id = next_id_++;
      const int file = id % MAILER_FILES;
      if (bbs_.queue(id, file) == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        file_of_[id] = file;
      } else {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_.push_back(id);
        ++refused_;
      }
    }
  }
  const MailerBbs& bbs_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> next_id_{1};
  std::atomic<int> refused_{0};
  std::mutex mutex_;
  std::map<int, int> file_of_;
  std::vector<int> failed_;
};

// The pid of the one child of pid (the BBS's task), or -1 within the wait.
int task_of(int pid, int wait_ms) {
  const std::string children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  for (int waited = 0; waited < wait_ms; ++waited) {
    std::ifstream in(children);
    int child = -1;
    if (in >> child) return child;
    usleep(1000);
  }
  return -1;
}

// Counts the requests: ids that an appender could not queue (refused by
// the BBS side) are not requests. Every queued one is looked up.
RequestCount count_all(const MailerBbs& bbs, Appenders& appenders, int last_id) {
  std::map<int, int> files = appenders.files();
  RequestCount c = bbs.count(last_id, files);
  // Ids the BBS refused were never queued: bbs.count saw them as lost.
  const std::vector<int> refused = appenders.failed_ids();
  c.lost -= static_cast<int>(refused.size());
  c.queued -= static_cast<int>(refused.size());
  return c;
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
  int last_id = 0;
  {
    Appenders appenders(bbs, 2);
    for (int i = 0; i < runs; ++i) {
      const int bbs_pid = start_quiet(bbs.pass_argv(), bbs.root, "1\nq\n", bbs.env());
      ASSERT_GT(bbs_pid, 0);
      const int task = task_of(bbs_pid, 2000);
      const long d = delay_us(random);
      const timespec pause{0, d * 1000};
      nanosleep(&pause, nullptr);
      if (task > 0 && kill(task, SIGKILL) == 0) ++killed;
      const int status = wait_program(bbs_pid);
      if (status == 0) ++finished;
    }
    appenders.stop();
    last_id = appenders.queued() + appenders.refused();
    pass();
    const RequestCount c = count_all(bbs, appenders, last_id);
    std::cout << "mailer kills: passes " << runs << ", kills sent " << killed << " (passes ended before the kill "
              << finished << "); requests queued " << c.queued << ", served " << c.served << ", still queued "
              << c.waiting << ", lost " << c.lost << ", served twice " << c.duplicated << ", mails without a sound copy "
              << c.bad_copies << "\n";
    EXPECT_EQ(c.lost, 0) << (c.problems.empty() ? "" : c.problems.front());
    EXPECT_EQ(c.bad_copies, 0) << (c.problems.empty() ? "" : c.problems.front());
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
  const int last_id = appenders.queued() + appenders.refused();
  pass();
  const RequestCount c = count_all(bbs, appenders, last_id);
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
