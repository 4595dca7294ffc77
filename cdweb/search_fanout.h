// The CDs of one search run side by side, within a bound on the threads
// that search at once over every search.
//
// At most `threads` threads run tasks at any moment, callers and helpers
// together. A search's caller (one of the search workers) takes a place
// and runs its own tasks until none is left; helpers, fewer than the
// bound, take the places left over and run tasks of the oldest search that
// still has some, one task at a time, and give their place up to a caller
// that waits for one. One search alone thus runs on `threads` threads; when
// the search workers are all busy each search runs on its own worker, and
// the machine's other cores stay with the pages.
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
  // helpers; returns when every call has returned. Waits for a place first
  // while `threads` threads are running tasks.
  void run(std::size_t n, const std::function<void(std::size_t)>& task);

 private:
  struct Job {
    std::size_t n = 0;
    std::size_t next = 0;    // the next task to hand out
    int helping = 0;         // helpers inside this job's tasks
    const std::function<void(std::size_t)>* task = nullptr;
  };
  void help();
  // Runs the job's tasks until none is left (a helper: or until a caller
  // waits for a place); called and returns with hold locked.
  void drain(Job* job, bool helper, std::unique_lock<std::mutex>& hold);
  // A place was given up: to a waiting caller first, else to a helper.
  void place_freed();

  const int threads_;
  std::mutex m_;
  std::condition_variable places_cv_;   // a caller may take a place
  std::condition_variable helpers_cv_;  // a helper may take a place
  std::condition_variable done_cv_;     // a helper left a job
  std::list<Job*> jobs_;                // jobs with tasks left, oldest first
  int running_ = 0;                     // places taken
  int waiting_ = 0;                     // callers waiting for a place
  bool stopping_ = false;
  std::vector<std::thread> helpers_;
};
