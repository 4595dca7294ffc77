#include "catalog/request_append.h"

#include <time.h>

#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"

namespace {

void sleep_ms(unsigned ms) {
  struct timespec t;
  t.tv_sec = static_cast<time_t>(ms / 1000);
  t.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&t, &t) != 0) {
  }
}

double now_seconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool mailer_finishing() {
  DosStat st;
  return !dos_stat("request.dat", &st) && dos_stat("request.new", &st);
}

}  // namespace

AppendResult append_request_once(const RequestFields& fields) {
  if (check_request(fields) != RequestFault::None) return AppendResult::Refused;
  if (mailer_finishing()) return AppendResult::Finishing;
  DosStream* s = dos_fopen("request.dat", "a+b", DosShare::DenyReadWrite);
  if (s == nullptr) return mailer_finishing() ? AppendResult::Finishing : AppendResult::Busy;
  // A last line without its line end would run into the new one.
  bool need_break = false;
  if (dos_fseek(s, -1, 2) == 0) need_break = dos_fgetc(s) != '\n';
  const std::string text = (need_break ? "\r\n" : "") + request_line(fields) + "\r\n";
  const bool written = dos_fwrite(text.data(), 1, text.size(), s) == text.size();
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
    if (now_seconds() >= give_up) return r;
    if (!told && waiting != nullptr) waiting(context);
    told = true;
    sleep_ms(retry_ms);
  }
}
