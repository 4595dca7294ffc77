#include "cdweb/cp437.h"

#include "common/cp437.h"

std::string cp437_to_utf8(const char* bytes, std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0) break;
    if (b == '\r') continue;
    if (b == '\n') out.push_back('\n');
    else if (b == '\t') out.push_back(' ');
    else append_utf8(cp437_glyph(b), &out);
  }
  return out;
}

bool utf8_to_cp437(const std::string& text, std::string* out) {
  out->clear();
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    if (!next_utf8(text, &i, &c)) return false;
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
      continue;
    }
    const int byte = cp437_high_byte(c);
    if (byte < 0) return false;
    out->push_back(static_cast<char>(byte));
  }
  return true;
}

std::string utf8_clean(const std::string& text, std::size_t max_bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    char32_t cp = 0;
    const bool ok = next_utf8(text, &i, &cp);
    const std::string piece = ok ? text.substr(start, i - start) : std::string("\xEF\xBF\xBD");
    if (!ok) i = start + 1;
    if (out.size() + piece.size() > max_bytes) break;
    out += piece;
  }
  return out;
}
