// The date and time stamp that BBS mail carries.
#pragma once

#include "bbslink/bbs_records.h"

// Reads the time of day and then the date (DOS functions 2Ch and 2Ah) and
// fills *dt: the day number (1 for 1 January 1900, every fourth year a leap
// year, 1900 included; 65535 for 4 June 2079, the last day the 16-bit field
// holds, and 0 for every later date), the time word hour * 128 + minute, the fields and
// the text "MM/DD/YY HH:MM" with YY = year - 1900.
void date_now(DateTime* dt);
