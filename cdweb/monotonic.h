// Seconds on the monotonic clock, for deadlines, waits and allowances that
// a change of the wall clock must not move.
#pragma once

#include <time.h>

inline double monotonic_seconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
