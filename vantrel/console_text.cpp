#include "vantrel/console_text.h"

#include "common/cp437.h"

std::string console_render(const uint8_t* text, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length && text[i] != 0; ++i) {
    const uint8_t b = text[i];
    if (b == '\r') {
      out.push_back('\n');
      if (i + 1 < length && text[i + 1] == '\n') ++i;
    } else if (b == '\n' || b == '\t') {
      out.push_back(static_cast<char>(b));
    } else {
      append_utf8(cp437_glyph(b), &out);
    }
  }
  return out;
}
