// Watches the open descriptors and the memory of a process and of every
// process below it, for runs that must not grow over time.
//
// A thread samples /proc at a fixed interval: every descendant of the
// watched process (not the process itself), found through the children
// lists of the threads, recursively. Each process is filed under a program name (the base name of
// its first argument, with a second argument that is a subcommand of the
// stand-in BBS appended, such as "vantrel request") and the sample goes into
// the time slot (slot_seconds long) in which it was taken. Per program and
// slot the highest descriptor count and resident set are kept. Processes
// that live for milliseconds are caught now and then, not always; what is
// kept is the highest seen.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct WatchPeak {
  int samples = 0;
  int fds = 0;       // open descriptors
  long rss_kb = 0;   // resident set (VmRSS)
};

class ProcessWatch {
 public:
  ProcessWatch(int root_pid, int interval_ms, int slot_seconds);
  ~ProcessWatch();
  void stop();

  // Program name -> one peak per slot, slot 0 first; slots without a sample
  // have samples == 0.
  std::map<std::string, std::vector<WatchPeak>> peaks();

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
  std::map<std::string, std::vector<WatchPeak>> peaks_;
  std::thread thread_;
};

// The highest peak over the slots [from, to).
WatchPeak peak_over(const std::vector<WatchPeak>& slots, std::size_t from, std::size_t to);
