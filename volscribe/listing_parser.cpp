/*
 * Cuts listing lines into a file name and description text by moving pointers through the caller's
 * buffer. The matchers return the position after what they recognise, or null, so add_first_line
 * can try a counter, then a size and date, then fall back to the whole rest. Both add functions
 * end in append_description_line, which alone enforces the size limit.
 */
#include "volscribe/listing_parser.h"

#include <cstring>

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

static bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_name_start(char c) { return is_letter(c) || is_digit(c) || c == '_'; }

static const char* after_blanks(const char* text) {
  while (*text == ' ') ++text;
  return text;
}

const char* skip_blanks(const char* text) {
  const char* p = after_blanks(text);
  return *p == '\0' ? text : p;
}

const char* match_counter(const char* text) {
  const char* p = after_blanks(text);
  if (*p != '[') return nullptr;
  const char* close = std::strchr(p + 1, ']');
  if (close == nullptr) return nullptr;
  for (const char* q = p + 1; q < close; ++q) {
    if (!is_digit(*q)) return nullptr;
  }
  return close + 1;
}

const char* match_number(const char* text) {
  const char* p = after_blanks(text);
  if (!is_digit(*p)) return nullptr;
  while (is_digit(*p)) ++p;
  return p;
}

const char* match_date(const char* text) {
  const char* p = after_blanks(text);
  // All eight characters must exist before the offsets are tested, or a short text would be read
  // past its NUL.
  for (int i = 0; i < 8; ++i) {
    if (p[i] == '\0') return nullptr;
  }
  static const int digit_at[] = {0, 1, 3, 4, 6, 7};
  for (int i : digit_at) {
    if (!is_digit(p[i])) return nullptr;
  }
  return p + 8;
}

FileLine split_file_line(const char* line) {
  std::size_t n = std::strcspn(line, " \t\n");
  // rest points into line, so it is valid only while that buffer is unchanged.
  FileLine parts{std::string(line, n), line + n};
  if (*parts.rest != '\0') ++parts.rest;  // the name's one ending character
  return parts;
}

void clear_description(Description* desc) {
  desc->text[0] = '\0';
  desc->length = 0;
}

bool append_description_line(Description* desc, const char* text, std::size_t len) {
  // The 2 is for CR LF; the -1 keeps a byte for the NUL. A dropped line leaves the text unchanged,
  // so a shorter one may still fit later.
  if (desc->length + len + 2 > DESC_SIZE - 1) return false;
  std::memcpy(desc->text + desc->length, text, len);
  desc->length += len;
  desc->text[desc->length++] = '\r';
  desc->text[desc->length++] = '\n';
  desc->text[desc->length] = '\0';
  return true;
}

// Length of text without its trailing newline.
static std::size_t line_length(const char* text) {
  std::size_t len = std::strlen(text);
  if (len > 0 && text[len - 1] == '\n') --len;
  return len;
}

void add_first_line(Description* desc, const char* rest) {
  const char* text = match_counter(rest);
  if (text == nullptr) {
    text = match_number(rest);
    if (text != nullptr && *text != '\0') {
      // For "1234 01-02-94 Tool", text + 1 steps over the character after 1234 and the date match
      // leaves " Tool". Without a date, text stays just after the size.
      const char* after_date = match_date(text + 1);
      if (after_date != nullptr) text = after_date;
    }
  }
  if (text == nullptr) {
    if (*rest == '\n') return;  // one blank or tab after the name, then the line end
    text = rest;
  }
  text = skip_blanks(text);
  append_description_line(desc, text, line_length(text));
}

void add_continuation_line(Description* desc, const char* line) {
  const std::size_t len = line_length(line);
  std::size_t start = 0;
  while (start < len && !is_name_start(line[start])) ++start;
  if (start == len) return;
  append_description_line(desc, line + start, len - start);
}
