// The CDs of a search side by side: every task run once before run returns,
// and never more threads than the bound, however many searches at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "cdweb/search_fanout.h"

namespace {

struct Tally {
  std::atomic<int> now{0}, most{0};
  void enter() {
    const int n = ++now;
    int m = most.load();
    while (n > m && !most.compare_exchange_weak(m, n)) {
    }
  }
  void leave() { --now; }
};

TEST(SearchFanout, EveryTaskRunsOnceWithinTheBound) {
  SearchFanout fanout(3);
  Tally tally;
  std::vector<std::atomic<int>> calls(40);
  fanout.run(calls.size(), [&](std::size_t i) {
    tally.enter();
    ++calls[i];
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tally.leave();
  });
  for (const auto& c : calls) EXPECT_EQ(c.load(), 1);
  EXPECT_LE(tally.most.load(), 3);
}

TEST(SearchFanout, SearchesAtOnceEachGetAllTheirTasksDoneWithinTheBound) {
  // More callers than places: they wait for one, and the helpers give
  // theirs up to them.
  SearchFanout fanout(3);
  Tally tally;
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < 6; ++c) {
    callers.emplace_back([&, c] {
      for (int round = 0; round < 20; ++round) {
        std::vector<int> calls(static_cast<std::size_t>(1 + c), 0);
        fanout.run(calls.size(), [&](std::size_t i) {
          tally.enter();
          ++calls[i];
          if (i % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
          tally.leave();
        });
        for (int n : calls) wrong += n != 1;
      }
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(tally.most.load(), 3);
  fanout.run(0, [](std::size_t) { FAIL() << "no task to run"; });
}

}  // namespace
