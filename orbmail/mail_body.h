// The text of the mail that tells a user where the ordered file waits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bbslink/bbs_records.h"

// MAIL_BODY_MAX (8190 characters before the NUL) comes with the MailRecord.

struct NotificationFacts {
  std::string_view user;
  std::string_view base_name;  // as configured, not as written in the request
  int16_t lib;                 // the area number
  std::string_view file;       // as written in the request
  std::string_view copy_name;  // CD00000 ... CD99999
  std::string_view description;  // CR LF lines, without the NUL
};

// The body: a header of CR-ended lines (an empty one first), then the
// description. When header and description together exceed MAIL_BODY_MAX
// characters, the description is cut so that the body has exactly
// MAIL_BODY_MAX.
std::string mail_body(const NotificationFacts& facts);
