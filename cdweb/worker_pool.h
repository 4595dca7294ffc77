// A fixed number of threads taking jobs from a bounded queue.
//
// The HTTP layer hands each request's work to the pool of its kind (pages,
// searches, orders), so that work that waits (an order on a held queue) or
// runs long (a search) never holds the threads that read and write the
// connections, nor the workers of the other kinds. A full queue refuses the
// job at once: the caller answers "busy" rather than piling work up.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
 public:
  WorkerPool(int threads, std::size_t queue_max);
  ~WorkerPool();  // finishes the jobs queued, then joins the threads
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False (the job dropped) when queue_max jobs are already waiting.
  bool submit(std::function<void()> job);

 private:
  void run();

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::size_t queue_max_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
