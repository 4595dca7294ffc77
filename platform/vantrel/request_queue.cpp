/*
 * Checks a request's fields, joins them into one line and appends it to request.dat in the current
 * directory. The checks come before the file is touched, so bad input neither waits nor writes.
 * After them request_append calls open_queue until it yields a stream or the time is up. The
 * exclusive open lasts until dos_fclose, so the look at the last byte and the write that depends
 * on it see the same file.
 */
#include "platform/vantrel/request_queue.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"

namespace {

// What the mailer reads of a request line.
constexpr std::size_t MAX_CD = 81;
constexpr std::size_t MAX_FILE = 19;
constexpr std::size_t MAX_USER = 39;

bool plain_text(const std::string& s) {
  // Unsigned, so that bytes from 0x80 up pass as text; as signed values they would be below 0x20.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

bool field_ok(const std::string& s, std::size_t limit, const char* what) {
  // Blanks separate the fields of the line, so one inside a field would shift those after it.
  if (s.empty() || s.size() > limit || !plain_text(s) || s.find(' ') != std::string::npos) {
    std::fprintf(stderr, "vantrel: %s must be 1 to %zu characters without blanks or control characters\n", what,
                 limit);
    return false;
  }
  return true;
}

bool area_ok(const std::string& s) {
  // An empty string gives a NUL here, so i stays 0 and digits becomes false.
  std::size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
  bool digits = i < s.size();
  for (; i < s.size(); ++i) digits = digits && s[i] >= '0' && s[i] <= '9';
  const long value = digits ? std::strtol(s.c_str(), nullptr, 10) : 0;
  // Six characters hold the longest value, -32768. Longer text is refused even when its value
  // fits, such as 0000001.
  if (!digits || s.size() > 6 || value < -32768 || value > 32767) {
    std::fprintf(stderr, "vantrel: AREA must be a decimal number from -32768 to 32767\n");
    return false;
  }
  return true;
}

void sleep_ms(unsigned ms) {
  struct timespec t;
  t.tv_sec = static_cast<time_t>(ms / 1000);
  t.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // An interrupted nanosleep leaves the remaining time in t, so the loop sleeps only the rest.
  while (nanosleep(&t, &t) != 0) {
  }
}

double now_seconds() {
  struct timespec t;
  // The monotonic clock keeps the wait's length unaffected when the system time is set.
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Between deleting request.dat and renaming request.new to it, a mailer has
// no request.dat: a line appended then would be lost in the rename.
bool mailer_finishing() {
  DosStat st;
  return !dos_stat("request.dat", &st) && dos_stat("request.new", &st);
}

// Opens request.dat for appending, keeping every other writer and the
// mailer's reader out while the line is written.
DosStream* open_queue() {
  // Must come before the open, because append mode would create the missing request.dat.
  if (mailer_finishing()) return nullptr;
  return dos_fopen("request.dat", "a+b", DosShare::DenyReadWrite);
}

}  // namespace

int request_append(const std::vector<std::string>& args, unsigned wait_seconds, unsigned retry_ms) {
  if (args.size() < 3) {
    std::fputs("usage: vantrel request CD AREA FILE [USER...]\n", stderr);
    return 1;
  }
  std::string user;
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (i > 3) user += ' ';
    user += args[i];
  }
  if (!field_ok(args[0], MAX_CD, "CD") || !area_ok(args[1]) || !field_ok(args[2], MAX_FILE, "FILE")) return 1;
  if (user.size() > MAX_USER || !plain_text(user)) {
    std::fprintf(stderr, "vantrel: USER must be at most %zu characters without control characters\n", MAX_USER);
    return 1;
  }
  const std::string line = args[0] + ' ' + args[1] + ' ' + args[2] + ' ' + user;

  const double give_up = now_seconds() + wait_seconds;
  bool told = false;
  DosStream* s;
  // The open is tried before the time is looked at, so a wait of 0 still makes one attempt.
  while ((s = open_queue()) == nullptr) {
    if (now_seconds() >= give_up) {
      std::fputs(mailer_finishing()
                     ? "vantrel: request.dat is missing while request.new exists; request not queued\n"
                     : "vantrel: cannot open request.dat (held by the mailer, or not writable); request not queued\n",
                 stderr);
      return 1;
    }
    if (!told) {
      std::fprintf(stderr, "vantrel: request.dat is in use by the mailer; waiting up to %u seconds\n", wait_seconds);
      told = true;
    }
    sleep_ms(retry_ms);
  }
  // A last line without its line end would run into the new one.
  bool need_break = false;
  // An empty file has no last byte: the seek fails and no break is added.
  if (dos_fseek(s, -1, 2) == 0) need_break = dos_fgetc(s) != '\n';
  const std::string text = (need_break ? "\r\n" : "") + line + "\r\n";
  const bool written = dos_fwrite(text.data(), 1, text.size(), s) == text.size();
  // The close comes first in the test so that it happens even after a short write; it also reports
  // a failure in flushing the buffer.
  if (dos_fclose(s) != 0 || !written) {
    std::fputs("vantrel: writing request.dat failed\n", stderr);
    return 1;
  }
  return 0;
}
