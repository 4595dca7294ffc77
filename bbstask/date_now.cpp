#include "bbstask/date_now.h"

#include <cstdio>

#include "platform/dos/dos_clock.h"

namespace {

// Years counted from 1900. The count runs on to the last day its 16 bits
// hold, 65535 = 4 June 2079; later dates get 0, the mail's "no date".
constexpr int LAST_YEAR = 179;
constexpr int LAST_DAY_NUMBER = 65535;

uint16_t day_number(int year, int month, int day) {
  int y = year;
  if (y >= 1900) y -= 1900;
  if (y < 0 || y > LAST_YEAR || month < 1 || month > 12) return 0;
  // Every fourth year is a leap year, 1900 included.
  static const int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int days = 0;
  for (int past = 0; past < y; ++past) days += past % 4 == 0 ? 366 : 365;
  for (int m = 1; m < month; ++m) days += (m == 2 && y % 4 == 0) ? 29 : month_days[m - 1];
  days += day;
  return days > LAST_DAY_NUMBER ? 0 : static_cast<uint16_t>(days);
}

}  // namespace

void date_now(DateTime* dt) {
  DosTime t;
  DosDate d;
  dos_get_time(&t);
  dos_get_date(&d);
  dt->day_number = day_number(d.year, d.month, d.day);
  dt->time_word = static_cast<uint16_t>(t.hour * 128 + t.minute);
  dt->year = static_cast<uint16_t>(d.year);
  dt->month = static_cast<uint16_t>(d.month);
  dt->day = static_cast<uint16_t>(d.day);
  dt->hour = static_cast<uint16_t>(t.hour);
  dt->minute = static_cast<uint16_t>(t.minute);
  // The fields are bounded so the text always fits its 16 bytes.
  const unsigned years = static_cast<unsigned>(d.year - 1900) % 1000u;
  std::snprintf(dt->text, sizeof dt->text, "%02u/%02u/%02u %02u:%02u", static_cast<unsigned>(d.month) % 100u,
                static_cast<unsigned>(d.day) % 100u, years, static_cast<unsigned>(t.hour) % 100u,
                static_cast<unsigned>(t.minute) % 100u);
}
