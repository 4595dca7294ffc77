// The CDs of one search run side by side, within a bound on the threads
// that search at once over every search.
//
// A search's caller (one of the search workers) always runs its own tasks;
// helpers, fewer than the bound, join a search's tasks only while fewer
// than `threads` threads are running tasks in all. One search alone thus
// runs on `threads` threads; when the search workers are all busy, each
// search runs on its own worker only, and the machine's other cores stay
// with the pages. The helpers take the oldest search that still has tasks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

class SearchFanout {
 public:
  explicit SearchFanout(int threads);  // starts threads - 1 helpers
  ~SearchFanout();                     // joins them; no run may be going on
  SearchFanout(const SearchFanout&) = delete;
  SearchFanout& operator=(const SearchFanout&) = delete;

  // Calls task(i) once for every i in [0, n), on this thread and on free
  // helpers; returns when every call has returned.
  void run(std::size_t n, const std::function<void(std::size_t)>& task);

 private:
  struct Job {
    std::size_t n = 0;
    std::size_t next = 0;    // the next task to hand out
    int helping = 0;         // helpers inside this job's tasks
    const std::function<void(std::size_t)>* task = nullptr;
  };
  void help();
  // Runs the job's tasks until none is left (a helper: or until the bound is
  // full); called and returns with hold locked.
  void drain(Job* job, bool helper, std::unique_lock<std::mutex>& hold);

  const int threads_;
  std::mutex m_;
  std::condition_variable helpers_cv_;  // a job was posted or a thread stopped running tasks
  std::condition_variable done_cv_;     // a helper left a job
  std::list<Job*> jobs_;                // jobs with tasks left, oldest first
  int running_ = 0;                     // threads inside tasks, callers included
  bool stopping_ = false;
  std::vector<std::thread> helpers_;
};
