#include "catalog/request_append.h"

#include <time.h>

#include <cerrno>

#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"

namespace {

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

// Takes the file back to the length it had before this append, so that a
// failed append leaves no part of its line to be served, and commits that.
void take_back(DosStream* s, long old_length) {
  const int error = errno;
  if (dos_fchsize(s, old_length) == 0) dos_fcommit(s);
  errno = error;
}

}  // namespace

AppendResult append_request_once(const RequestFields& fields) {
  if (check_request(fields) != RequestFault::None) return AppendResult::Refused;
  if (mailer_finishing()) return AppendResult::Finishing;
  DosStream* s = dos_fopen("request.dat", "a+b", DosShare::DenyReadWrite);
  if (s == nullptr) return mailer_finishing() ? AppendResult::Finishing : AppendResult::Busy;
  const long old_length = dos_fseek(s, 0, 2) == 0 ? dos_ftell(s) : -1;
  if (old_length < 0) {
    const int error = errno;
    dos_fclose(s);
    errno = error;
    return AppendResult::WriteFailed;
  }
  // A last line without its line end would run into the new one.
  bool need_break = false;
  if (old_length > 0 && dos_fseek(s, -1, 2) == 0) need_break = dos_fgetc(s) != '\n';
  const std::string text = (need_break ? "\r\n" : "") + request_line(fields) + "\r\n";
  // The order counts as queued only once it is on the disk, and, when this
  // append may have made request.dat, once the folder's entry for it is too.
  const bool durable = dos_fwrite(text.data(), 1, text.size(), s) == text.size() &&
                       dos_fcommit(s) == 0 &&
                       (old_length > 0 || dos_commit_directory("request.dat") == 0);
  if (!durable) {
    take_back(s, old_length);
    const int error = errno;
    dos_fclose(s);
    errno = error;
    return AppendResult::WriteFailed;
  }
  // The line is committed: a failing close cannot take it back, and an order
  // reported as not queued would be given again.
  dos_fclose(s);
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
