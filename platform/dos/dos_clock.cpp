/*
 * Answers date, time and seconds either from the host's clock or from one fixed moment, as a flag
 * set by dos_clock_fix and cleared by dos_clock_release decides. Date and time share one helper
 * that yields local broken-down time, while the seconds are read apart from it, so fixing the
 * clock stores the moment in both forms.
 */
#include "platform/dos/dos_clock.h"

#include <ctime>

namespace {

// A fixed clock stands still at the local time it was given.
bool g_fixed = false;
std::tm g_fixed_tm = {};
int64_t g_fixed_seconds = 0;

void local_now(std::tm* tm, int* hundredths) {
  if (g_fixed) {
    *tm = g_fixed_tm;
    *hundredths = 0;
    return;
  }
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  const time_t seconds = now.tv_sec;
  ::localtime_r(&seconds, tm);
  *hundredths = static_cast<int>(now.tv_nsec / 10000000);
}

}  // namespace

void dos_get_date(DosDate* date) {
  std::tm tm;
  int hundredths;
  local_now(&tm, &hundredths);
  date->year = tm.tm_year + 1900;
  date->month = tm.tm_mon + 1;
  date->day = tm.tm_mday;
  date->weekday = tm.tm_wday;
}

void dos_get_time(DosTime* time) {
  std::tm tm;
  int hundredths;
  local_now(&tm, &hundredths);
  time->hour = tm.tm_hour;
  time->minute = tm.tm_min;
  time->second = tm.tm_sec;
  time->hundredths = hundredths;
}

int64_t dos_time() {
  if (g_fixed) return g_fixed_seconds;
  return static_cast<int64_t>(std::time(nullptr));
}

void dos_clock_fix(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;  // whatever the local rules say for that date
  g_fixed_seconds = static_cast<int64_t>(std::mktime(&tm));  // also fills in the weekday
  // Copied only after mktime has normalised tm in place: month 13 of 1994 goes in as tm_mon 12,
  // tm_year 94 and comes out as 0 and 95.
  g_fixed_tm = tm;
  g_fixed = true;
}

void dos_clock_release() { g_fixed = false; }
