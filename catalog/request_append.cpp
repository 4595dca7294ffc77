/*
 * Checks one user's order, formats it as a line and appends it to the request.dat queue shared
 * with the mailer. append_request repeats append_request_once, which makes a whole attempt by
 * itself, from the check to the close, so the queue is not held open during the pauses.
 */
#include "catalog/request_append.h"

#include <time.h>

#include <cstdlib>

#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"

namespace {

bool plain_text(const std::string& s) {
  // Taken as unsigned char so that bytes from 80h up pass; as negative signed values they would
  // count as below 20h.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

bool word_ok(const std::string& s, std::size_t limit) {
  return !s.empty() && s.size() <= limit && plain_text(s) && s.find(' ') == std::string::npos;
}

bool area_ok(const std::string& s) {
  if (s.empty()) return false;
  // A sign alone is refused: for "-", i is 1 and the size is 1, so digits starts false.
  std::size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
  bool digits = i < s.size();
  for (; i < s.size(); ++i) digits = digits && s[i] >= '0' && s[i] <= '9';
  // Six characters are enough for -32768 and too few to overflow strtol; 999999 gets past here and
  // fails the range test.
  if (!digits || s.size() > 6) return false;
  const long value = std::strtol(s.c_str(), nullptr, 10);
  return value >= -32768 && value <= 32767;
}

void sleep_ms(unsigned ms) {
  struct timespec t;
  t.tv_sec = static_cast<time_t>(ms / 1000);
  t.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // When a signal interrupts it, nanosleep stores the remaining time in t, so the next round
  // sleeps only the rest.
  while (nanosleep(&t, &t) != 0) {
  }
}

double now_seconds() {
  struct timespec t;
  // The monotonic clock keeps a change of the system time from stretching or cutting the wait.
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool mailer_finishing() {
  DosStat st;
  return !dos_stat("request.dat", &st) && dos_stat("request.new", &st);
}

}  // namespace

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

AppendResult append_request_once(const RequestFields& fields) {
  if (check_request(fields) != RequestFault::None) return AppendResult::Refused;
  if (mailer_finishing()) return AppendResult::Finishing;
  DosStream* s = dos_fopen("request.dat", "a+b", DosShare::DenyReadWrite);
  // The mailer may have moved on since the first look, so the reason for the failed open is looked
  // up again.
  if (s == nullptr) return mailer_finishing() ? AppendResult::Finishing : AppendResult::Busy;
  // A last line without its line end would run into the new one.
  bool need_break = false;
  if (dos_fseek(s, -1, 2) == 0) need_break = dos_fgetc(s) != '\n';
  const std::string text = (need_break ? "\r\n" : "") + request_line(fields) + "\r\n";
  const bool written = dos_fwrite(text.data(), 1, text.size(), s) == text.size();
  // The close is called first so that the file is released even when the write came short.
  if (dos_fclose(s) != 0 || !written) return AppendResult::WriteFailed;
  return AppendResult::Appended;
}

AppendResult append_request(const RequestFields& fields, unsigned wait_seconds, unsigned retry_ms,
                            void (*waiting)(void* context), void* context) {
  const double give_up = now_seconds() + wait_seconds;
  bool told = false;
  for (;;) {
    const AppendResult r = append_request_once(fields);
    if (r != AppendResult::Busy && r != AppendResult::Finishing) return r;
    // Tested after the attempt, so a wait_seconds of 0 still makes one.
    if (now_seconds() >= give_up) return r;
    if (!told && waiting != nullptr) waiting(context);
    told = true;
    sleep_ms(retry_ms);
  }
}
