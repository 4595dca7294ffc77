#include "cdweb/web_request.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string url_decode(const std::string& text, bool plus_blank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_blank && c == '+' ? ' ' : c);
  }
  return out;
}

Params parse_params(const std::string& text) {
  Params out;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('&', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    if (!item.empty()) {
      const std::size_t eq = item.find('=');
      const std::string name = url_decode(item.substr(0, eq), true);
      const std::string value = eq == std::string::npos ? "" : url_decode(item.substr(eq + 1), true);
      out.emplace(name, value);
    }
    at = end + 1;
  }
  return out;
}
