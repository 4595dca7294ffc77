// ASCII case: only the letters A-Z and a-z change case; every other byte
// value, those above 127 included, stays as it is.
//
// DOS file names, drive letters, catalogue keys, CD names in request lines
// and the keywords of cdrom.cfg all compare this way, whatever the host's
// locale says (std::tolower would fold bytes above 127 in some locales).
#pragma once

#include <string>
#include <string_view>

constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_uppered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

inline std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Equality with the case of ASCII letters ignored.
constexpr bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}
