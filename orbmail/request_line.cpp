/*
 * Reads queue lines as raw bytes and splits them into views of the caller's text, copying the
 * fields into the result only once every check has passed. The reader yields one piece per call.
 * The matcher and the parser take the first field through the same helper, so both split it alike.
 */
#include "orbmail/request_line.h"

#include <cstring>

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

}  // namespace

bool read_request_line(DosStream* in, std::string* line) {
  // Byte by byte, not as a C string: a NUL is a byte of its line.
  line->clear();
  int c = 0;
  // The size is tested before the read, so a full piece leaves the next byte in the stream: 300
  // bytes come back as 254 and then 46.
  while (line->size() < REQUEST_READ_SIZE - 1 && (c = dos_fgetc(in)) >= 0) {
    line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  // Tested before the line end is removed, so a blank line still returns true with empty text.
  if (line->empty()) return false;
  if (line->back() == '\n') {
    line->pop_back();
    if (!line->empty() && line->back() == '\r') line->pop_back();
  }
  return true;
}

bool has_control_byte(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 128 up would be negative and count as control bytes.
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
  // pos rests on the blank after the file name, so a second blank there becomes part of the user
  // name.
  if (pos < line.size()) user = line.substr(pos + 1);
  if (user.size() > REQUEST_USER_MAX) user = user.substr(0, REQUEST_USER_MAX);
  out->dir.assign(dir);
  out->area = cfg_decimal(std::string(area).c_str());
  out->file.assign(file);
  out->user.assign(user);
  return RequestParse::Ok;
}
