#include "cdweb/byte_range.h"

namespace {

// A decimal number of at most 18 digits (no sign, no blank), or -1.
int64_t decimal(std::string_view s) {
  if (s.empty() || s.size() > 18) return -1;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

ByteRange parse_byte_range(std::string_view header, int64_t size) {
  ByteRange whole;
  whole.last = size - 1;
  header = trimmed(header);
  constexpr std::string_view UNIT = "bytes=";
  if (header.substr(0, UNIT.size()) != UNIT) return whole;
  const std::string_view spec = trimmed(header.substr(UNIT.size()));
  if (spec.find(',') != std::string_view::npos) return whole;  // several ranges: the whole file
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view from = trimmed(spec.substr(0, dash));
  const std::string_view to = trimmed(spec.substr(dash + 1));
  ByteRange r;
  r.kind = RangeKind::Part;
  if (from.empty()) {  // the last N bytes
    const int64_t n = decimal(to);
    if (n < 0) return whole;
    if (n == 0 || size == 0) return {RangeKind::Unsatisfiable, 0, -1};
    r.first = n >= size ? 0 : size - n;
    r.last = size - 1;
    return r;
  }
  r.first = decimal(from);
  if (r.first < 0) return whole;
  if (to.empty()) {
    r.last = size - 1;
  } else {
    r.last = decimal(to);
    if (r.last < 0 || r.last < r.first) return whole;
    if (r.last > size - 1) r.last = size - 1;
  }
  if (r.first >= size) return {RangeKind::Unsatisfiable, 0, -1};
  return r;
}

std::string content_range(const ByteRange& r, int64_t size) {
  if (r.kind == RangeKind::Unsatisfiable) return "bytes */" + std::to_string(size);
  return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(size);
}
