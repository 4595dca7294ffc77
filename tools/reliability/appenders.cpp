/*
 * Worker threads draw ids from one atomic counter, queue a request for each and record the outcome
 * under a mutex. count_all reads those records afterwards, so stop() has to come first.
 */
#include "tools/reliability/appenders.h"

#include <chrono>

Appenders::Appenders(const MailerBbs& bbs, int count, int pause_ms) : bbs_(bbs), pause_ms_(pause_ms) {
  // Threads start in the body, once every member is initialised, because run() uses the flag,
  // counters and mutex declared after threads_.
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
}

Appenders::~Appenders() { stop(); }

void Appenders::stop() {
  stopping_ = true;
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

std::map<int, int> Appenders::files() {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_of_;
}

std::vector<int> Appenders::failed_ids() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

void Appenders::run() {
  while (!stopping_) {
    const int id = next_id_++;
    const int file = id % MAILER_FILES;
    const bool ok = bbs_.queue(id, file) == 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ok) {
        file_of_[id] = file;
      } else {
        failed_.push_back(id);
        ++refused_;
      }
    }
    if (pause_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_));
  }
}

RequestCount count_all(const MailerBbs& bbs, Appenders& appenders) {
  RequestCount c = bbs.count(appenders.started(), appenders.files());
  const int refused = static_cast<int>(appenders.failed_ids().size());
  // With 10 ids started and 2 refused, a lost figure of 2 becomes 0 and a queued figure of 10
  // becomes 8.
  c.lost -= refused;
  c.queued -= refused;
  return c;
}
