#include "catalog/order_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"

namespace {

constexpr int FIELDS = 9;
constexpr const char HEX[] = "0123456789ABCDEF";

bool escaped(unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\'; }

void put_field(std::string* out, std::string_view text) {
  for (unsigned char c : text) {
    if (escaped(c)) {
      *out += "\\x";
      *out += HEX[c >> 4];
      *out += HEX[c & 15];
    } else {
      *out += static_cast<char>(c);
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool get_field(std::string_view text, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c != '\\') {
      *out += static_cast<char>(c);
      continue;
    }
    if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
    const int hi = hex_value(text[i + 2]);
    const int lo = hex_value(text[i + 3]);
    if (hi < 0 || lo < 0) return false;
    const auto byte = static_cast<unsigned char>(hi * 16 + lo);
    if (!escaped(byte)) return false;  // one spelling for every byte
    *out += static_cast<char>(byte);
    i += 3;
  }
  return true;
}

bool result_of(std::string_view word, OrderResult* r) {
  for (OrderResult each : {OrderResult::Served, OrderResult::NotFound, OrderResult::Kept, OrderResult::Dropped})
    if (word == order_result_word(each)) {
      *r = each;
      return true;
    }
  return false;
}

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

std::string order_field_text(std::string_view text) {
  std::string out;
  put_field(&out, text);
  return out;
}

const char* order_result_word(OrderResult r) {
  switch (r) {
    case OrderResult::Served: return "served";
    case OrderResult::NotFound: return "not-found";
    case OrderResult::Kept: return "kept";
    case OrderResult::Dropped: return "dropped";
  }
  return "kept";
}

std::string order_time_text(std::time_t t) {
  struct tm local;
  localtime_r(&t, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
  return text;
}

bool order_time_value(std::string_view s, std::time_t* t) {
  // 2027-01-03 19:45:12 +0100
  if (s.size() != 25 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':' ||
      s[19] != ' ' || (s[20] != '+' && s[20] != '-'))
    return false;
  for (int at : {0, 5, 8, 11, 14, 17, 21})
    if (!digits(s.substr(at, at == 0 || at == 21 ? 4 : 2))) return false;
  struct tm utc {};
  utc.tm_year = number(s.substr(0, 4)) - 1900;
  utc.tm_mon = number(s.substr(5, 2)) - 1;
  utc.tm_mday = number(s.substr(8, 2));
  utc.tm_hour = number(s.substr(11, 2));
  utc.tm_min = number(s.substr(14, 2));
  utc.tm_sec = number(s.substr(17, 2));
  if (utc.tm_mon > 11 || utc.tm_mday < 1 || utc.tm_mday > 31 || utc.tm_hour > 23 || utc.tm_min > 59 ||
      utc.tm_sec > 60)
    return false;
  const int offset = number(s.substr(21, 2)) * 3600 + number(s.substr(23, 2)) * 60;
  *t = timegm(&utc) - (s[20] == '-' ? -offset : offset);
  return true;
}

std::string encode_order_entry(const OrderEntry& e) {
  std::string out;
  const std::string size = e.size < 0 ? std::string() : std::to_string(e.size);
  const std::string_view fields[FIELDS] = {e.time, e.cd,   e.area, e.file,  e.user,
                                           order_result_word(e.result), e.copy, size, e.reason};
  for (int i = 0; i < FIELDS; ++i) {
    if (i > 0) out += '\t';
    put_field(&out, fields[i]);
  }
  out += "\r\n";
  return out;
}

bool decode_order_entry(std::string_view line, OrderEntry* e) {
  std::string field[FIELDS];
  std::size_t at = 0;
  for (int i = 0; i < FIELDS; ++i) {
    const std::size_t tab = line.find('\t', at);
    const bool last = i == FIELDS - 1;
    if (last != (tab == std::string_view::npos)) return false;
    const std::size_t end = last ? line.size() : tab;
    if (!get_field(line.substr(at, end - at), &field[i])) return false;
    at = end + 1;
  }
  OrderEntry d;
  std::time_t when;
  if (!order_time_value(field[0], &when) || !result_of(field[5], &d.result)) return false;
  const bool served = d.result == OrderResult::Served;
  // A served order names its copy; its size is missing only when the copy
  // could not be looked at once made.
  if (served != is_copy_name(field[6]) || (!served && !field[7].empty())) return false;
  if (!field[7].empty() && (!digits(field[7]) || field[7].size() > 18)) return false;
  d.time = field[0];
  d.cd = field[1];
  d.area = field[2];
  d.file = field[3];
  d.user = field[4];
  d.copy = field[6];
  d.size = field[7].empty() ? -1 : std::stoll(field[7]);
  d.reason = field[8];
  *e = std::move(d);
  return true;
}

bool is_copy_name(std::string_view name) {
  return name.size() == 7 && name[0] == 'C' && name[1] == 'D' && digits(name.substr(2));
}

bool append_order_entry(const char* path, const OrderEntry& e) {
  const std::string line = encode_order_entry(e);
  DosStream* log = dos_fopen(path, "ab");
  if (log == nullptr) return false;
  bool ok = dos_fwrite(line.data(), 1, line.size(), log) == line.size() && dos_fcommit(log) == 0;
  const int saved = errno;
  ok = dos_fclose(log) == 0 && ok;
  if (!ok && errno == 0) errno = saved;
  return ok;
}

bool read_order_log(const char* path, int64_t from, std::vector<LoggedOrder>* out, int64_t* end) {
  out->clear();
  *end = from;
  DosStat st;
  if (!dos_stat(path, &st)) return errno == ENOENT;
  if (from >= st.size) return true;
  DosStream* log = dos_fopen(path, "rb");
  if (log == nullptr) return errno == ENOENT;
  if (dos_fseek(log, static_cast<long>(from), SEEK_SET) != 0) {
    dos_fclose(log);
    return false;
  }
  std::string pending;
  int64_t offset = from;
  char block[16384];
  std::size_t got;
  while ((got = dos_fread(block, 1, sizeof block, log)) > 0) {
    pending.append(block, got);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      const std::size_t stop = nl > start && pending[nl - 1] == '\r' ? nl - 1 : nl;
      LoggedOrder o;
      o.offset = offset + static_cast<int64_t>(start);
      if (decode_order_entry(std::string_view(pending).substr(start, stop - start), &o.entry))
        out->push_back(std::move(o));
      *end = offset + static_cast<int64_t>(nl) + 1;
    }
    offset += static_cast<int64_t>(start);
    pending.erase(0, start);
  }
  const bool read = !dos_ferror(log);
  dos_fclose(log);
  return read;
}

int64_t order_log_size(const char* path) {
  DosStat st;
  return dos_stat(path, &st) ? st.size : 0;
}
