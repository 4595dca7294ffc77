// A long run of the mailer beside the BBS side: two mailers passing in turn
// (each pass a new BBS host with orbmail as its task) and three appenders
// queueing requests, paced as a busy BBS would be, while every process of
// the system is watched for its open descriptors and resident memory.
//
// The requests found served at the end of a slot are delivered: their mails
// leave the spool and their copies the temporary directory, as a BBS whose
// users read their mail and fetch their files would have it, so that the
// run measures the programs and not a spool and a directory that only grow.
//
// The first slot of the run (one minute in a run of three minutes or more)
// is the baseline: in no later slot may the 99th percentile of a program's
// descriptors pass the baseline's, nor that of its memory pass the
// baseline's by more than a small slack (checked where the slots hold
// enough samples for a percentile). At the end of
// every slot the queue is checked while requests keep arriving (none lost,
// no mail without its sound copy); at the end one more pass serves what is
// left and every request must have been served exactly once.
//
// RELIABILITY_SOAK_SECONDS (default 20) sets the length.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "testsupport/child_program.h"
#include "tools/reliability/appenders.h"
#include "tools/reliability/proc_files.h"
#include "tools/reliability/mailer_bbs.h"
#include "tools/reliability/process_watch.h"

namespace {

int env_number(const char* name, int otherwise) {
  const char* v = std::getenv(name);
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : otherwise;
}

// Memory a later slot may hold above the baseline: the allocator's and the
// loader's page-sized noise, not a leak that grows with the passes.
long rss_slack_kb(long baseline_kb) { return 256 + baseline_kb / 20; }

constexpr int MIN_SLOT_SAMPLES = 200;

}  // namespace

TEST(OrbmailSoak, TwoMailersAndThreeAppendersHoldTheirDescriptorsAndMemory) {
  const int seconds = env_number("RELIABILITY_SOAK_SECONDS", 20);
  const int slot_seconds = seconds >= 180 ? 60 : (seconds + 2) / 3;
  MailerBbs bbs;
  std::string error;
  ASSERT_TRUE(bbs.make(&error)) << error;

  ProcessWatch watch(static_cast<int>(getpid()), 5, slot_seconds);
  std::atomic<bool> stop{false};
  std::atomic<int> passes{0};
  auto pass = [&] { return run_program(bbs.pass_argv(), bbs.root, "1\nq\n", bbs.env()); };
  Appenders appenders(bbs, 3, 400);
  auto mailer = [&] {
    while (!stop) {
      pass();
      ++passes;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  std::thread m1(mailer), m2(mailer);
  int checked_lost = 0, checked_bad = 0;
  std::set<int> delivered;
  const auto start = std::chrono::steady_clock::now();
  for (int slot = 1; slot * slot_seconds <= seconds; ++slot) {
    std::this_thread::sleep_until(start + std::chrono::seconds(slot * slot_seconds));
    std::map<int, int> open_requests = appenders.files();
    for (int id : delivered) open_requests.erase(id);
    const RequestCount c = bbs.count_known(open_requests);
    checked_lost += c.lost;
    checked_bad += c.bad_copies;
    bbs.deliver(c.served_ids);
    delivered.insert(c.served_ids.begin(), c.served_ids.end());
    std::cout << "soak check at " << slot * slot_seconds << " s: passes " << passes.load() << ", requests delivered "
              << delivered.size() << ", open " << c.queued - c.served << " (waiting " << c.waiting << "), lost "
              << c.lost << ", mails without a sound copy " << c.bad_copies << std::endl;
    EXPECT_EQ(c.lost, 0) << (c.problems.empty() ? "" : c.problems.front());
    for (const auto& [program, slots] : watch.samples()) {
      const WatchPeak p = peak_over(slots, static_cast<std::size_t>(slot - 1), static_cast<std::size_t>(slot));
      std::cout << "soak slot " << slot << " " << program << ": " << p.samples << " samples, descriptors "
                << p.fds_p99 << " (99 %), " << p.fds << " (most); memory " << p.rss_kb_p99 << " kB (99 %), "
                << p.rss_kb << " kB (most)" << std::endl;
    }
  }
  appenders.stop();
  stop = true;
  m1.join();
  m2.join();
  pass();
  watch.stop();

  std::map<int, int> open_requests = appenders.files();
  for (int id : delivered) open_requests.erase(id);
  const RequestCount c = bbs.count_known(open_requests);
  const int refused = appenders.refused();
  std::cout << "soak, two mailers and three appenders, " << seconds << " s: passes " << passes.load()
            << "; requests queued " << appenders.started() - refused << " (refused by the BBS side " << refused
            << "), served " << delivered.size() + static_cast<std::size_t>(c.served) << ", still queued " << c.waiting
            << ", lost " << c.lost << ", served twice " << c.duplicated << ", mails without a sound copy "
            << c.bad_copies << "; lost at the checks " << checked_lost << std::endl;
  EXPECT_EQ(c.lost, 0) << (c.problems.empty() ? "" : c.problems.front());
  EXPECT_EQ(c.duplicated, 0) << (c.problems.empty() ? "" : c.problems.front());
  EXPECT_EQ(c.bad_copies + checked_bad, 0) << (c.problems.empty() ? "" : c.problems.front());
  EXPECT_EQ(c.waiting, 0);
  EXPECT_GT(delivered.size(), 0u);

  const auto samples = watch.samples();
  for (const char* program : {"vantrel", "orbmail", "vantrel request"}) {
    const auto it = samples.find(program);
    ASSERT_NE(it, samples.end()) << program << " never seen by the watch";
    const WatchPeak base = peak_over(it->second, 0, 1);
    const WatchPeak later = peak_over(it->second, 1, it->second.size());
    std::cout << "soak watch " << program << ": first " << slot_seconds << " s " << base.samples
              << " samples, descriptors " << base.fds_p99 << " (99 %) " << base.fds << " (most), memory "
              << base.rss_kb_p99 << " kB (99 %) " << base.rss_kb << " kB (most); after it " << later.samples
              << " samples, descriptors " << later.fds_p99 << " (99 %) " << later.fds << " (most), memory "
              << later.rss_kb_p99 << " kB (99 %) " << later.rss_kb << " kB (most)" << std::endl;
    ASSERT_GT(base.samples, 0) << program;
    // A pass lives for milliseconds and is caught at a random moment of its
    // life: a percentile means something only over many samples. Shorter
    // runs check the queue and show the figures.
    if (base.samples < MIN_SLOT_SAMPLES) continue;
    for (std::size_t s = 1; s < it->second.size(); ++s) {
      const WatchPeak slot = peak_over(it->second, s, s + 1);
      if (slot.samples < MIN_SLOT_SAMPLES) continue;
      // One descriptor of slack: a command caught while it commits the
      // folder of a request.dat just made anew (after a pass's rename)
      // holds the folder open for that moment, in whichever slot that
      // falls. A leak grows past it; this does not.
      EXPECT_LE(slot.fds_p99, base.fds_p99 + 1) << program << " holds more descriptors in slot " << s;
      EXPECT_LE(slot.rss_kb_p99, base.rss_kb_p99 + rss_slack_kb(base.rss_kb_p99)) << program << " grew in slot " << s;
    }
  }
  if (!::testing::Test::HasFailure()) bbs.remove();
}
