#include "cdweb/search_fanout.h"

#include <algorithm>

SearchFanout::SearchFanout(int threads) : threads_(std::max(1, threads)) {
  for (int i = 1; i < threads_; ++i) helpers_.emplace_back([this] { help(); });
}

SearchFanout::~SearchFanout() {
  {
    std::lock_guard<std::mutex> hold(m_);
    stopping_ = true;
  }
  helpers_cv_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

void SearchFanout::drain(Job* job, bool helper, std::unique_lock<std::mutex>& hold) {
  while (job->next < job->n && (!helper || waiting_ == 0)) {
    const std::size_t i = job->next++;
    if (job->next == job->n) jobs_.remove(job);
    hold.unlock();
    (*job->task)(i);
    hold.lock();
  }
}

void SearchFanout::place_freed() {
  if (waiting_ > 0) places_cv_.notify_one();
  else if (!jobs_.empty()) helpers_cv_.notify_one();
}

void SearchFanout::run(std::size_t n, const std::function<void(std::size_t)>& task) {
  if (n == 0) return;
  Job job;
  job.n = n;
  job.task = &task;
  std::unique_lock<std::mutex> hold(m_);
  ++waiting_;
  places_cv_.wait(hold, [this] { return running_ < threads_; });
  --waiting_;
  ++running_;
  if (n > 1 && !helpers_.empty()) {
    jobs_.push_back(&job);
    // Helpers are woken only when one could start: under load, when every
    // search worker is busy, they sleep.
    if (running_ < threads_ && waiting_ == 0) helpers_cv_.notify_all();
  }
  drain(&job, false, hold);
  --running_;
  place_freed();
  // The helpers still inside this job's tasks finish them before it goes.
  done_cv_.wait(hold, [&] { return job.helping == 0; });
}

void SearchFanout::help() {
  std::unique_lock<std::mutex> hold(m_);
  for (;;) {
    helpers_cv_.wait(hold,
                     [this] { return stopping_ || (!jobs_.empty() && running_ < threads_ && waiting_ == 0); });
    if (stopping_) return;
    Job* job = jobs_.front();
    ++running_;
    ++job->helping;
    drain(job, true, hold);
    --job->helping;
    --running_;
    if (job->helping == 0) done_cv_.notify_all();
    place_freed();
  }
}
