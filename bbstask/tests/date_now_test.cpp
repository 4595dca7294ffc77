// date_now over a clock fixed at chosen dates.
#include <gtest/gtest.h>

#include <string>

#include "bbstask/date_now.h"
#include "platform/dos/dos_clock.h"

namespace {

struct DateCase {
  int year, month, day, hour, minute;
  uint16_t day_number;
  uint16_t time_word;
  const char* text;
};

// A failing case is shown by its date, not by the bytes of the record.
void PrintTo(const DateCase& c, std::ostream* os) {
  *os << c.year << '-' << c.month << '-' << c.day << ' ' << c.hour << ':' << c.minute;
}

class DateNow : public ::testing::TestWithParam<DateCase> {
 protected:
  void TearDown() override { dos_clock_release(); }
};

TEST_P(DateNow, FillsDayNumberTimeWordAndText) {
  const DateCase& c = GetParam();
  dos_clock_fix(c.year, c.month, c.day, c.hour, c.minute, 30);
  DateTime dt;
  date_now(&dt);
  EXPECT_EQ(dt.day_number, c.day_number);
  EXPECT_EQ(dt.time_word, c.time_word);
  EXPECT_EQ(dt.year, c.year);
  EXPECT_EQ(dt.month, c.month);
  EXPECT_EQ(dt.day, c.day);
  EXPECT_EQ(dt.hour, c.hour);
  EXPECT_EQ(dt.minute, c.minute);
  EXPECT_STREQ(dt.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, DateNow,
    ::testing::Values(
        DateCase{1900, 1, 1, 0, 0, 1, 0, "01/01/00 00:00"},
        // 1900 counts as a leap year: 31 + 29 days before March.
        DateCase{1900, 3, 1, 23, 59, 61, 23 * 128 + 59, "03/01/00 23:59"},
        DateCase{1900, 12, 31, 12, 0, 366, 1536, "12/31/00 12:00"},
        DateCase{1901, 1, 1, 0, 1, 367, 1, "01/01/01 00:01"},
        DateCase{1904, 3, 1, 8, 30, 4 * 365 + 1 + 31 + 29 + 1, 8 * 128 + 30, "03/01/04 08:30"},
        DateCase{1994, 10, 16, 14, 5, 34623, 1797, "10/16/94 14:05"},
        DateCase{2000, 2, 29, 6, 7, 36585, 6 * 128 + 7, "02/29/100 06:07"},
        DateCase{2018, 12, 31, 23, 59, 43465, 23 * 128 + 59, "12/31/118 23:59"},
        // The count goes on past 2018 up to the last day 16 bits hold.
        DateCase{2019, 1, 1, 0, 0, 43466, 0, "01/01/119 00:00"},
        DateCase{2026, 12, 29, 3, 25, 46385, 3 * 128 + 25, "12/29/126 03:25"},
        DateCase{2079, 6, 4, 23, 59, 65535, 23 * 128 + 59, "06/04/179 23:59"},
        // Past 4 June 2079 there is no day number left: 0, "no date".
        DateCase{2079, 6, 5, 0, 0, 0, 0, "06/05/179 00:00"},
        DateCase{2080, 1, 1, 0, 0, 0, 0, "01/01/180 00:00"}),
    [](const auto& info) {
      const DateCase& c = info.param;
      return std::to_string(c.year) + "_" + std::to_string(c.month) + "_" + std::to_string(c.day);
    });

}  // namespace
