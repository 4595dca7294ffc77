// Threads that queue requests through the BBS side (vantrel request), as
// callers of the BBS would, for the mailer's stress and soak runs.
//
// Requests get the ids 1, 2, ... in the order they are started (user u<id>,
// file id % MAILER_FILES); each is remembered with its file once the BBS
// side has queued it, or as refused when it gave a failure status.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/reliability/mailer_bbs.h"

class Appenders {
 public:
  // count threads, each pausing pause_ms after each request it queued.
  Appenders(const MailerBbs& bbs, int count, int pause_ms = 0);
  ~Appenders();
  void stop();

  int started() const { return next_id_ - 1; }  // ids handed out
  int refused() const { return refused_; }
  int queued() const { return started() - refused_; }  // once stopped
  std::map<int, int> files();  // id -> file of every request the BBS queued
  std::vector<int> failed_ids();

 private:
  void run();
  const MailerBbs& bbs_;
  int pause_ms_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> next_id_{1};
  std::atomic<int> refused_{0};
  std::mutex mutex_;
  std::map<int, int> file_of_;
  std::vector<int> failed_;
};

// The requests counted once the appenders have stopped: ids the BBS side
// refused were never queued and are not counted as lost.
RequestCount count_all(const MailerBbs& bbs, Appenders& appenders);
