// Text of a request or a record shown on a terminal or in the journal: every
// control byte (below 20h, and 7Fh) is written as \xHH, so no byte of outside
// input can steer a terminal or split a journal line.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

inline std::string visible_text(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}
