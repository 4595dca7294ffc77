#include "catalog/request_line.h"

#include <cstdlib>

#include "catalog/cdrom_cfg.h"
#include "common/ascii_case.h"

namespace {

// Moves *pos past blanks and returns the text up to the next blank.
std::string_view next_token(std::string_view line, std::size_t* pos) {
  while (*pos < line.size() && line[*pos] == ' ') ++*pos;
  const std::size_t start = *pos;
  while (*pos < line.size() && line[*pos] != ' ') ++*pos;
  return line.substr(start, *pos - start);
}

bool plain_text(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

bool word_ok(const std::string& s, std::size_t limit) {
  return !s.empty() && s.size() <= limit && plain_text(s) && s.find(' ') == std::string::npos;
}

bool area_ok(const std::string& s) {
  if (s.empty()) return false;
  std::size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
  bool digits = i < s.size();
  for (; i < s.size(); ++i) digits = digits && s[i] >= '0' && s[i] <= '9';
  if (!digits || s.size() > 6) return false;
  const long value = std::strtol(s.c_str(), nullptr, 10);
  return value >= -32768 && value <= 32767;
}

}  // namespace

bool read_request_line(DosStream* in, std::string* line, std::size_t* length) {
  // Byte by byte, not as a C string: a NUL is a byte of its line. One byte
  // over the limit is held, so that a CR there can still be the line end's.
  line->clear();
  std::size_t n = 0;  // bytes before the LF
  int c = 0;
  int last = -1;
  bool ended = false;
  while ((c = dos_fgetc(in)) >= 0) {
    if (c == '\n') {
      ended = true;
      break;
    }
    if (line->size() <= REQUEST_LINE_MAX) line->push_back(static_cast<char>(c));
    ++n;
    last = c;
  }
  if (!ended && n == 0) return false;
  if (ended && last == '\r') {
    --n;
    if (line->size() > n) line->pop_back();
  }
  if (line->size() > REQUEST_LINE_MAX) line->resize(REQUEST_LINE_MAX);
  if (length != nullptr) *length = n;
  return true;
}

bool has_control_byte(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) return true;
  }
  return false;
}

bool request_first_field(std::string_view line, std::string_view* field) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return false;
  *field = line.substr(0, blank);
  return true;
}

bool request_is_for(std::string_view line, std::string_view base_name) {
  std::string_view field;
  return request_first_field(line, &field) && ascii_iequal(field, base_name);
}

RequestParse parse_request_line(std::string_view line, RequestLine* out) {
  std::string_view dir;
  if (!request_first_field(line, &dir)) return RequestParse::NoBlank;
  if (has_control_byte(line)) return RequestParse::ControlByte;
  std::size_t pos = dir.size() + 1;
  const std::string_view area = next_token(line, &pos);
  const std::string_view file = next_token(line, &pos);
  if (area.empty() || file.empty()) return RequestParse::NoFileName;
  if (file.size() > REQUEST_FILE_MAX) return RequestParse::FileNameTooLong;
  std::string_view user;
  if (pos < line.size()) user = line.substr(pos + 1);
  if (user.size() > REQUEST_USER_MAX) user = user.substr(0, REQUEST_USER_MAX);
  out->dir.assign(dir);
  out->lib = cfg_decimal(std::string(area).c_str());
  out->file.assign(file);
  out->user.assign(user);
  return RequestParse::Ok;
}

RequestFault check_request(const RequestFields& f) {
  if (!word_ok(f.cd, REQUEST_CD_MAX)) return RequestFault::Cd;
  if (!area_ok(f.area)) return RequestFault::Area;
  if (!word_ok(f.file, REQUEST_FILE_MAX)) return RequestFault::File;
  if (f.user.size() > REQUEST_USER_MAX || !plain_text(f.user)) return RequestFault::User;
  return RequestFault::None;
}

std::string request_fault_text(RequestFault fault) {
  switch (fault) {
    case RequestFault::Cd:
      return "CD must be 1 to " + std::to_string(REQUEST_CD_MAX) +
             " characters without blanks or control characters";
    case RequestFault::Area:
      return "AREA must be a decimal number from -32768 to 32767";
    case RequestFault::File:
      return "FILE must be 1 to " + std::to_string(REQUEST_FILE_MAX) +
             " characters without blanks or control characters";
    case RequestFault::User:
      return "USER must be at most " + std::to_string(REQUEST_USER_MAX) +
             " characters without control characters";
    case RequestFault::None:
      break;
  }
  return "";
}

std::string request_line(const RequestFields& f) {
  return f.cd + ' ' + f.area + ' ' + f.file + ' ' + f.user;
}
