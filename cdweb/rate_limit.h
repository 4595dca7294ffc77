// An allowance per address that no client can reset or exhaust for others.
//
// Each address has a bucket of up to `burst` tokens, refilled one each
// interval. A bucket that has refilled to full says nothing an absent one
// would not, so it is dropped: the table holds only addresses that spent
// tokens within the last burst intervals. The table holds at most table_max
// addresses; when it is full, expired buckets are swept out (at most once a
// second, so a flood of new addresses costs no sweep per request), and an
// address that still finds no room shares one overflow bucket with every
// other such address. A flood of addresses thus limits itself, and never
// clears or evicts the bucket of a caller already limited.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

class RateLimit {
 public:
  RateLimit(int burst, int interval_ms, std::size_t table_max = 100000);

  // Takes one token from the key's bucket; false, with the seconds to wait,
  // when it has none. now: seconds on a monotonic clock.
  bool take(const std::string& key, double now, int* retry_seconds);

  // Whether take would succeed, without taking.
  bool allows(const std::string& key, double now, int* retry_seconds);

  std::size_t size();

 private:
  struct Bucket {
    double tokens = 0, at = 0;
  };
  Bucket* bucket(const std::string& key, double now);
  void refill(Bucket* b, double now) const;
  bool expired(const Bucket& b, double now) const;

  const double burst_, interval_;
  const std::size_t table_max_;
  std::mutex m_;
  std::map<std::string, Bucket> table_;
  Bucket overflow_;
  double last_sweep_ = -1e18;
};
