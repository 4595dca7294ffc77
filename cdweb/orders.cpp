#include "cdweb/orders.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "catalog/order_log.h"
#include "catalog/request_append.h"
#include "cdweb/cp437.h"
#include "cdweb/dos_lock.h"
#include "cdweb/monotonic.h"

namespace {

void sleep_ms(int ms) {
  struct timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

bool strict_area(const std::string& text, int16_t* lib) {
  std::size_t i = text.size() > 1 && text[0] == '-' ? 1 : 0;
  if (text.empty() || text.size() > 6) return false;
  for (std::size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  if (i == text.size()) return false;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v < -32768 || v > 32767) return false;
  *lib = static_cast<int16_t>(v);
  return true;
}

std::string trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

OrderOutcome refused(OrderStatus status, const std::string& message) {
  OrderOutcome out;
  out.status = status;
  out.message = message;
  return out;
}

// *log_offset gets orders.log's length just before the attempt that
// queued the line: the mailer's entries for it come after that.
AppendResult append_waiting(const RequestFields& fields, int wait_ms, int64_t* log_offset) {
  const double give_up = monotonic_seconds() + wait_ms / 1000.0;
  for (;;) {
    AppendResult r;
    {
      std::lock_guard<std::mutex> hold(dos_lock());
      *log_offset = order_log_size(ORDER_LOG);
      r = append_request_once(fields);
    }
    if ((r != AppendResult::Busy && r != AppendResult::Finishing) || monotonic_seconds() >= give_up) return r;
    sleep_ms(55);
  }
}

}  // namespace

std::string order_refusal(const CdromEntry& cd, const FileRecord& rec) {
  // The mailer looks an area below 0 up under a key the catalogue never holds.
  if (rec.lib < 0) return "Files of this area cannot be ordered.";
  const RequestFields fields{cd.base_name, std::to_string(rec.lib), rec.name, "x"};
  const RequestFault fault = check_request(fields);
  return fault == RequestFault::None ? "" : "This file cannot be ordered: " + request_fault_text(fault) + ".";
}

OrderOutcome place_order(WebState* s, int cd, const std::string& area, const std::string& file,
                         const std::string& user) {
  if (cd < 0 || cd >= web_cd_count(s)) return refused(OrderStatus::UnknownCd, "There is no such CD.");
  std::shared_ptr<CdCatalogue> cat = cd_catalogue(s, cd);
  if (cat == nullptr || cat->state != CdState::Sound)
    return refused(OrderStatus::NoCatalogue,
                   "This CD's catalogue cannot be read just now; nothing can be ordered from it.");
  int16_t lib = 0;
  if (!strict_area(area, &lib) || find_area(*cat, lib) == nullptr)
    return refused(OrderStatus::UnknownArea, "This CD has no such area.");
  std::string name_cp437;
  FileView f;
  if (!find_file(*cat, lib, utf8_to_cp437(file, &name_cp437) ? name_cp437 : file, &f))
    return refused(OrderStatus::UnknownFile, "This area has no such file.");
  const CdromEntry entry = web_cd_entry(s, cd);
  const std::string why = order_refusal(entry, f.rec);
  if (!why.empty()) return refused(OrderStatus::NotOrderable, why);
  std::string name;
  if (!utf8_to_cp437(trim(user), &name) || name.empty() || name.size() > REQUEST_USER_MAX)
    return refused(OrderStatus::BadUser, "Give your name as the BBS knows it: 1 to " + std::to_string(REQUEST_USER_MAX) +
                                             " characters of the PC's character set, no control characters.");
  const RequestFields fields{entry.base_name, std::to_string(lib), f.rec.name, name};
  if (check_request(fields) != RequestFault::None)
    return refused(OrderStatus::NotOrderable, "This file cannot be ordered: " + request_fault_text(check_request(fields)) + ".");
  OrderOutcome out;
  const AppendResult r = append_waiting(fields, s->opt.queue_wait_ms, &out.log_offset);
  out.user = name;
  out.line = request_line(fields);
  out.file = f.rec.name;
  out.lib = lib;
  if (r == AppendResult::Appended) {
    out.status = OrderStatus::Queued;
    out.waiting = queued_counts(s)[static_cast<std::size_t>(cd)];
    out.message = "Your order is queued.";
    std::fprintf(stderr, "cdweb: order %s queued, %lld waiting for the CD\n", out.line.c_str(),
                 static_cast<long long>(out.waiting));
  } else if (r == AppendResult::Busy || r == AppendResult::Finishing) {
    out.status = OrderStatus::Busy;
    out.message = "The mailer is working on the queue just now, so your order was not queued. Please try again in a minute.";
  } else {
    out.status = OrderStatus::Failed;
    out.message = "The queue could not be written; your order was not queued. Please tell the sysop.";
  }
  return out;
}
