#include "orbmail/order_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "bbstask/task.h"
#include "common/visible_text.h"
#include "catalog/request_line.h"
#include "platform/dos/dos_stat.h"

namespace {

std::string said;  // the console text since order_begin

void keep_said(const char* text) { said += text; }

bool starts(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

// Lines every order gets on its way, which say nothing about why.
bool routine(std::string_view line) {
  for (std::string_view p : {"DIR: ", "Copying ", "Sending email to ", "Request stays queued", "Checking "})
    if (starts(line, p)) return true;
  return false;
}

void take_said(OrderEntry* e) {
  std::size_t at = 0;
  while (at < said.size()) {
    std::size_t end = said.find_first_of("\r\n", at);
    if (end == std::string::npos) end = said.size();
    std::string_view line(said.data() + at, end - at);
    at = end + 1;
    while (!line.empty() && line.front() == '.') line.remove_prefix(1);  // a copy name passed over
    if (line.empty()) continue;
    if (starts(line, "Copying ")) {
      const std::size_t arrow = line.rfind(" -> ");
      if (arrow == std::string_view::npos) continue;
      const std::string dest(line.substr(arrow + 4));
      e->copy = dest.size() >= 7 ? dest.substr(dest.size() - 7) : std::string();
      DosStat st;
      e->size = is_copy_name(e->copy) && dos_stat(dest.c_str(), &st) ? st.size : -1;
    } else if (!routine(line)) {
      if (!e->reason.empty()) e->reason += "; ";
      e->reason += line;
    }
  }
}


}  // namespace

void order_begin() {
  said.clear();
  task_console_tap(keep_said);
}

void order_settled(const char* base_name, const std::string& line, OrderResult result) {
  task_console_tap(nullptr);
  OrderEntry e;
  e.time = order_time_text(std::time(nullptr));
  e.result = result;
  RequestLine req;
  if (parse_request_line(line, &req) == RequestParse::Ok) {
    e.cd = req.dir;
    e.area = std::to_string(req.lib);
    e.file = req.file;
    e.user = req.user;
  } else {
    std::string_view first;
    e.cd = request_first_field(line, &first) ? std::string(first) : std::string(base_name);
  }
  take_said(&e);
  if (result != OrderResult::Served || !is_copy_name(e.copy)) {
    e.copy.clear();
    e.size = -1;
  }
  said.clear();

  std::string what = order_result_word(result);
  if (result == OrderResult::Served && e.size >= 0)
    what += " as " + e.copy + " (" + std::to_string(e.size) + " bytes)";
  if (!e.reason.empty())
    what += ": " + e.reason;
  const std::string order = e.file.empty() ? e.cd : e.cd + " " + e.area + " " + e.file + " for " + e.user;
  std::fprintf(stderr, "orbmail: %s: %s\n", visible_text(order).c_str(), visible_text(what).c_str());
  if (!append_order_entry(ORDER_LOG, e))
    std::fprintf(stderr, "orbmail: cannot write %s: %s\n", ORDER_LOG, std::strerror(errno));
}
