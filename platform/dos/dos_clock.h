// DOS date and time (functions 2Ah and 2Ch) and the run-time library's time
// in seconds. Date and time are local (the host's time zone, TZ); tests can
// fix the clock to a given local date and time.
#pragma once

#include <cstdint>

struct DosDate {
  int year;     // e.g. 1994
  int month;    // 1-12
  int day;      // 1-31
  int weekday;  // 0 = Sunday
};

struct DosTime {
  int hour;       // 0-23
  int minute;     // 0-59
  int second;     // 0-59
  int hundredths; // 0-99
};

void dos_get_date(DosDate* date);
void dos_get_time(DosTime* time);

// Seconds since 1970-01-01 00:00 UTC.
int64_t dos_time();

// Fixes the clock at a local date and time until dos_clock_release: the date,
// the time (hundredths 0) and dos_time all stand still at that moment. Fields
// out of range are carried over as mktime does (month 13 is January of the
// next year).
void dos_clock_fix(int year, int month, int day, int hour, int minute, int second);
void dos_clock_release();
