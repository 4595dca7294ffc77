// The stand-in BBS dying under the mailer: the host of a pass is killed
// with SIGKILL at a random point, so that its task finds the link gone in
// the middle of whatever it was doing (a lookup, a copy, a mail in hand).
//
// Kills: each pass serves requests queued just before it and its BBS is
// killed after a random delay. After each kill the task must end by
// itself, no request may be lost, and every copy that no mail names must
// hold a whole file and be the one copy the pass had in hand when its BBS
// died: the BBS may have stored that mail or not, so the copy stays, and
// the order, still queued, is served again with a copy of its own. So each
// kill leaves at most one new copy that no mail names. One pass under a new
// BBS at the end must complete the queue.
//
// Restarts under load: two BBS nodes keep appending while one mailer passes
// without pause, the BBS of every other pass killed at a random point and
// started again for the next; at the end one pass serves what is left and
// every request must have been served (0 lost, no mail without its sound
// copy).
//
// RELIABILITY_KILL_RUNS (default 40) and RELIABILITY_CONCURRENCY_SECONDS
// (default 8) make the runs longer.
#include <signal.h>
#include <time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "testsupport/child_program.h"
#include "tools/reliability/appenders.h"
#include "tools/reliability/proc_files.h"
#include "tools/reliability/mailer_bbs.h"

namespace {

int env_number(const char* name, int otherwise) {
  const char* v = std::getenv(name);
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : otherwise;
}

void sleep_us(long us) {
  const timespec pause{us / 1000000, (us % 1000000) * 1000};
  nanosleep(&pause, nullptr);
}

// What one killed pass did.
struct KilledPass {
  bool killed = false;  // the host was still running when the signal came
  bool task_ended = true;
};

// Runs a pass and kills its BBS after delay_us; waits for the task too.
KilledPass pass_killed_after(const MailerBbs& bbs, long delay_us) {
  KilledPass k;
  const int host = start_quiet(bbs.pass_argv(), bbs.root, "1\nq\n", bbs.env());
  if (host <= 0) return k;
  const int task = child_of(host, 2000);
  sleep_us(delay_us);
  k.killed = kill(host, SIGKILL) == 0;
  wait_program(host);
  if (task > 0 && !wait_gone(task, 10000)) {
    k.task_ended = false;
    kill(task, SIGKILL);
  }
  return k;
}

class BbsKilled : public ::testing::Test {
 protected:
  MailerBbs bbs;
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(bbs.make(&error)) << error;
  }
  void TearDown() override {
    if (!HasFailure()) bbs.remove();
  }
};

}  // namespace

TEST_F(BbsKilled, AtRandomPointsOfAPassLosesNoOrderAndLeavesNoStrayCopy) {
  const int runs = env_number("RELIABILITY_KILL_RUNS", 40);
  std::mt19937 random(1224);
  std::uniform_int_distribution<long> delay_us(0, 40000);
  std::map<int, int> file_of;
  int next_id = 1, kills = 0, tasks_outliving = 0, lost_after_kill = 0, stray_copies = 0;
  std::set<std::string> left_in_hand;  // copies no mail names: those in hand at a kill
  std::string first_problem;
  for (int run = 0; run < runs; ++run) {
    for (int k = 0; k < 3; ++k, ++next_id) {
      const int file = next_id % MAILER_FILES;
      ASSERT_EQ(bbs.queue(next_id, file), 0);
      file_of[next_id] = file;
    }
    const KilledPass k = pass_killed_after(bbs, delay_us(random));
    kills += k.killed ? 1 : 0;
    tasks_outliving += k.task_ended ? 0 : 1;
    const RequestCount c = bbs.count_known(file_of);
    lost_after_kill += c.lost;
    if (c.lost > 0 && first_problem.empty()) first_problem = "after kill " + std::to_string(run) + ": " + c.problems.front();
    int new_in_hand = 0;
    for (const auto& [name, copy] : bbs.unmailed_copies()) {
      const bool is_new = left_in_hand.insert(name).second;
      if (copy >= 0 && !(is_new && ++new_in_hand > 1)) continue;
      ++stray_copies;
      if (first_problem.empty())
        first_problem = "after kill " + std::to_string(run) + ": " + name +
                        (copy < 0 ? std::string(", a copy that is not whole")
                                  : ", a second copy of this kill that no mail names");
    }
  }
  const ProgramRun last = run_program(bbs.pass_argv(), bbs.root, "1\nq\n", bbs.env());
  const RequestCount c = bbs.count(next_id - 1, file_of);
  const std::size_t left_over = bbs.unmailed_copies().size();
  std::cout << "BBS kills: passes " << runs << ", BBS killed " << kills << ", tasks outliving their BBS "
            << tasks_outliving << "; requests " << c.queued << ": lost after a kill " << lost_after_kill
            << ", copies no mail names beyond one a kill or not whole " << stray_copies << "; after a pass under a new BBS served "
            << c.served << ", still queued " << c.waiting << ", lost " << c.lost << ", served twice " << c.duplicated
            << ", mails without a sound copy " << c.bad_copies << ", copies of killed passes left " << left_over
            << " (copies in hand at a kill " << left_in_hand.size() << ")" << std::endl;
  EXPECT_EQ(last.status, 0) << last.out << last.err;
  EXPECT_EQ(tasks_outliving, 0);
  EXPECT_EQ(lost_after_kill, 0) << first_problem;
  EXPECT_EQ(stray_copies, 0) << first_problem;
  EXPECT_EQ(c.lost, 0) << (c.problems.empty() ? "" : c.problems.front());
  EXPECT_EQ(c.waiting, 0);
  EXPECT_EQ(c.bad_copies, 0) << (c.problems.empty() ? "" : c.problems.front());
  EXPECT_LE(c.duplicated, kills) << "more orders served twice than kills";
}

TEST_F(BbsKilled, RestartedBetweenPassesWhileTwoNodesAppendLosesNone) {
  const int seconds = env_number("RELIABILITY_CONCURRENCY_SECONDS", 8);
  std::mt19937 random(1225);
  std::uniform_int_distribution<long> delay_us(0, 30000);
  int passes = 0, kills = 0, tasks_outliving = 0;
  Appenders appenders(bbs, 2);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    ++passes;
    if (passes % 2 == 0) {
      run_program(bbs.pass_argv(), bbs.root, "1\nq\n", bbs.env());
      continue;
    }
    const KilledPass k = pass_killed_after(bbs, delay_us(random));
    kills += k.killed ? 1 : 0;
    tasks_outliving += k.task_ended ? 0 : 1;
  }
  appenders.stop();
  run_program(bbs.pass_argv(), bbs.root, "1\nq\n", bbs.env());
  const RequestCount c = count_all(bbs, appenders);
  std::cout << "BBS restarts, two nodes appending, " << seconds << " s: passes " << passes << ", BBS killed " << kills
            << "; requests queued " << c.queued << " (refused by the BBS side " << appenders.refused() << "), served "
            << c.served << ", still queued " << c.waiting << ", lost " << c.lost << ", served twice " << c.duplicated
            << ", mails without a sound copy " << c.bad_copies << std::endl;
  EXPECT_EQ(tasks_outliving, 0);
  EXPECT_EQ(c.lost, 0) << (c.problems.empty() ? "" : c.problems.front());
  EXPECT_EQ(c.waiting, 0);
  EXPECT_EQ(c.bad_copies, 0) << (c.problems.empty() ? "" : c.problems.front());
  EXPECT_GT(c.queued, 0);
}
