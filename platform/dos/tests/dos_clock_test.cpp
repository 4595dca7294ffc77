/*
 * Checks the DOS clock in both states: fixed, where date, time and seconds must agree for a local
 * time in a chosen zone, and released, where they must follow the host. The fixture undoes the
 * clock and zone settings after each test, because both are process-wide.
 */
#include "platform/dos/dos_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

class DosClock : public ::testing::Test {
 protected:
  void TearDown() override {
    dos_clock_release();
    ::unsetenv("TZ");
    ::tzset();
  }
  static void use_zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
};

TEST_F(DosClock, FixedClockGivesLocalDateTimeAndSeconds) {
  const struct {
    const char* tz;
    int year, month, day, hour, minute, second;
    DosDate date;
    // Expected dos_time() result: in EST5, 12:34:56 local is 17:34:56 UTC, so 18000 seconds are
    // added to the UTC0 value.
    int64_t seconds;
  } cases[] = {
      {"UTC0", 1994, 10, 16, 12, 34, 56, {1994, 10, 16, 0}, 782310896},
      {"EST5", 1994, 10, 16, 12, 34, 56, {1994, 10, 16, 0}, 782310896 + 5 * 3600},  // local, not UTC
      {"UTC0", 1994, 13, 1, 0, 0, 0, {1995, 1, 1, 0}, 788918400},  // carried into the next year
      {"UTC0", 2000, 2, 29, 23, 59, 59, {2000, 2, 29, 2}, 951868799},
  };
  for (const auto& c : cases) {
    use_zone(c.tz);
    dos_clock_fix(c.year, c.month, c.day, c.hour, c.minute, c.second);
    DosDate d;
    DosTime t;
    dos_get_date(&d);
    dos_get_time(&t);
    EXPECT_EQ(d.year, c.date.year) << c.tz << " " << c.year;
    EXPECT_EQ(d.month, c.date.month);
    EXPECT_EQ(d.day, c.date.day);
    EXPECT_EQ(d.weekday, c.date.weekday);
    EXPECT_EQ(t.hour, c.hour % 24);
    EXPECT_EQ(t.minute, c.minute);
    EXPECT_EQ(t.second, c.second);
    EXPECT_EQ(t.hundredths, 0);
    EXPECT_EQ(dos_time(), c.seconds);
  }
}

TEST_F(DosClock, ReleasedClockFollowsTheHost) {
  use_zone("UTC0");
  dos_clock_fix(1994, 10, 16, 12, 34, 56);
  dos_clock_release();
  // Read before dos_time(), so the result cannot be smaller; one second of slack covers a second
  // boundary between the two calls.
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const int64_t now = dos_time();
  EXPECT_GE(now, before);
  EXPECT_LE(now - before, 1);

  DosDate d;
  DosTime t;
  dos_get_date(&d);
  dos_get_time(&t);
  const std::time_t host = static_cast<std::time_t>(now);
  std::tm tm;
  ::gmtime_r(&host, &tm);
  // Comparing with gmtime_r works because the zone is UTC0.
  EXPECT_EQ(d.year, tm.tm_year + 1900);
  EXPECT_GE(t.hundredths, 0);
  EXPECT_LE(t.hundredths, 99);
}

}  // namespace
