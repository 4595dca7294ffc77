// Watches the open descriptors and the memory of a process and of every
// process below it, for runs that must not grow over time.
//
// A thread samples /proc at a fixed interval: every descendant of the
// watched process (not the process itself), found through the children
// lists of the threads, recursively. Each process is filed under a program name (the base name of
// its first argument, with a second argument that is a subcommand of the
// stand-in BBS appended, such as "vantrel request") and the sample goes into
// the time slot (slot_seconds long) in which it was taken. Per program and
// slot every sample is kept. Processes that live for milliseconds are caught
// at random moments of their lives: the highest value of a slot depends on
// whether the busiest moment of some process was caught, so growth is told
// by the 99th percentile, which a moment that rare does not move.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The samples of one program in one slot.
struct WatchSlot {
  std::vector<int> fds;      // open descriptors
  std::vector<long> rss_kb;  // resident set (VmRSS)
};

// What a run of slots shows: the number of samples, and the highest value
// and the 99th percentile of each measure.
struct WatchPeak {
  int samples = 0;
  int fds = 0;
  long rss_kb = 0;
  int fds_p99 = 0;
  long rss_kb_p99 = 0;
};

class ProcessWatch {
 public:
  ProcessWatch(int root_pid, int interval_ms, int slot_seconds);
  ~ProcessWatch();
  void stop();

  // Program name -> its samples in each slot, slot 0 first.
  std::map<std::string, std::vector<WatchSlot>> samples();

 private:
  void run();
  void sample_tree(int pid, int slot, int depth);
  void record(int pid, int slot);

  int root_;
  std::string root_name_;
  int interval_ms_;
  int slot_seconds_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::map<std::string, std::vector<WatchSlot>> slots_;
  std::thread thread_;
};

// What the slots [from, to) show.
WatchPeak peak_over(const std::vector<WatchSlot>& slots, std::size_t from, std::size_t to);
