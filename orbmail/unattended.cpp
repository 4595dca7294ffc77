#include "orbmail/unattended.h"

#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bbstask/bbs_calls.h"
#include "bbstask/task.h"
#include "catalog/request_line.h"
#include "orbmail/open_shared.h"
#include "orbmail/request_queue.h"
#include "platform/dos/dos_clock.h"

namespace {

constexpr long HUNDREDTHS_PER_SECOND = 100;
constexpr long HUNDREDTHS_PER_DAY = 24L * 3600 * HUNDREDTHS_PER_SECOND;

// The time of day in hundredths of a second (DOS function 2Ch).
long time_of_day() {
  DosTime t;
  dos_get_time(&t);
  return ((t.hour * 60L + t.minute) * 60 + t.second) * HUNDREDTHS_PER_SECOND + t.hundredths;
}

// Hundredths since `start`, across midnight.
long since(long start) { return (time_of_day() - start + HUNDREDTHS_PER_DAY) % HUNDREDTHS_PER_DAY; }

// What a pass prints while it is taken aside.
std::string captured;
void capture(const char* text) { captured += text; }

// Lines every pass prints about its orders as it goes; the pass's counts
// sum them up.
bool routine(std::string_view line) {
  static constexpr std::string_view ROUTINE[] = {
      "Checking ", "DIR: ", "Copying ", "Sending email to ", "Request stays queued", "Not found in ",
      "Already served: "};
  for (std::string_view prefix : ROUTINE)
    if (line.substr(0, prefix.size()) == prefix) return true;
  return false;
}

// The messages of a pass that are not routine, in their order. A "." marks a
// copy name passed over; it stands before the line of the copy.
std::vector<std::string> problems(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    while (!line.empty() && line.front() == '.') line.remove_prefix(1);
    if (!line.empty() && !routine(line)) out.emplace_back(line);
    at = end + 1;
  }
  return out;
}

// What a problem is, for telling whether it recurs: its text with every
// copy name made the same, as each pass takes the next name for its copy
// ("Cannot write temp\CD00004: File too large" is the problem the pass
// before met with temp\CD00003).
std::string problem_cause(const std::string& text) {
  std::string cause = text;
  for (std::size_t at = cause.find("CD"); at != std::string::npos; at = cause.find("CD", at + 2)) {
    const bool after_separator = at == 0 || cause[at - 1] == '\\' || cause[at - 1] == '/' || cause[at - 1] == ':';
    std::size_t digits = 0;
    while (digits < 5 && at + 2 + digits < cause.size() &&
           std::isdigit(static_cast<unsigned char>(cause[at + 2 + digits])))
      ++digits;
    const std::size_t end = at + 2 + digits;
    const bool whole = end == cause.size() || !std::isalnum(static_cast<unsigned char>(cause[end]));
    if (after_separator && digits == 5 && whole) cause.replace(at + 2, 5, "nnnnn");
  }
  return cause;
}

void stamp_line(const char* base_name, const char* text) {
  DosTime t;
  dos_get_time(&t);
  task_printf("%02d:%02d:%02d %s: %s\r", t.hour, t.minute, t.second, base_name, text);
}

// The lines queued for each CD, and request.dat's stamp taken while the
// count held it. False when the queue could not be read: missing, or held by
// a writer in all three attempts.
bool count_queue(const CdromConfig& cfg, std::vector<int>* counts, QueueStamp* stamp) {
  DosStream* queue = open_shared(REQUEST_DAT, "rb", DosShare::DenyWrite);
  if (queue == nullptr) return false;
  *stamp = queue_stamp();
  counts->assign(MAX_CDROMS, 0);
  std::string line;
  while (read_request_line(queue, &line))
    for (int i = 0; i < cfg.cd_count; ++i)
      if (request_is_for(line, cfg.entries[i].base_name)) ++(*counts)[i];
  const bool read = !dos_ferror(queue);
  dos_fclose(queue);
  return read;
}

struct Watch {
  QueueStamp known;   // request.dat as last seen or left by this mailer
  bool again = false; // the last round left work undone: start one soon
  std::vector<std::set<std::string>> shown = std::vector<std::set<std::string>>(MAX_CDROMS);
};

// One pass over a CD with its console taken aside, then summed up.
PassReport pass_over(const CdromConfig& cfg, int i, Watch* w) {
  const CdromEntry& cd = cfg.entries[i];
  captured.clear();
  task_console_sink(capture);
  const PassReport r = process_requests(cfg, cd, task_end_requested);
  task_console_sink(nullptr);

  std::set<std::string> now;
  for (const std::string& p : problems(captured)) {
    const std::string cause = problem_cause(p);
    if (w->shown[i].count(cause) == 0 && now.count(cause) == 0) stamp_line(cd.base_name, p.c_str());
    now.insert(cause);
  }
  w->shown[i] = std::move(now);
  if (r.served + r.not_found + r.kept + r.dropped > 0) {
    const std::string counts = std::to_string(r.served) + " served, " + std::to_string(r.not_found) +
                               " not found, " + std::to_string(r.kept) + " kept, " +
                               std::to_string(r.dropped) + " dropped";
    stamp_line(cd.base_name, counts.c_str());
  }
  return r;
}

// One round over the online CDs that have lines queued.
void serve_round(const CdromConfig& cfg, Watch* w) {
  std::vector<int> counts;
  QueueStamp expected;
  if (!count_queue(cfg, &counts, &expected)) {
    w->again = true;
    return;
  }
  for (int i = 0; i < cfg.cd_count; ++i) {
    if (!cfg.entries[i].online) continue;
    if (counts[i] == 0) {
      w->shown[i].clear();  // a problem that comes back is news again
      continue;
    }
    if (task_end_requested()) return;
    const PassReport r = pass_over(cfg, i, w);
    if (r.busy) {
      w->again = true;  // another mailer's turn; ours is the next
      continue;
    }
    // Someone wrote between the count or the last pass and this one: what
    // they wrote may be for a CD this round has passed already.
    if (r.found != expected) w->again = true;
    expected = r.made ? r.left : r.found;
  }
  w->known = expected;
}

}  // namespace

int serve_unattended(const CdromConfig& cfg, int interval_seconds) {
  int online = 0;
  for (int i = 0; i < cfg.cd_count; ++i) online += cfg.entries[i].online ? 1 : 0;
  if (online == 0) {
    task_printf("No CD ROM is marked ONLINE\r");
    return 1;
  }
  task_printf("Serving the ONLINE CD ROMs when request.dat changes and every %d second%s:\r",
              interval_seconds, interval_seconds == 1 ? "" : "s");
  for (int i = 0; i < cfg.cd_count; ++i) {
    const CdromEntry& cd = cfg.entries[i];
    if (cd.online) task_printf("%s (%s), in drive '%s'\r", cd.label, cd.base_name, cd.drive);
  }

  const long interval = interval_seconds * HUNDREDTHS_PER_SECOND;
  Watch w;
  bool first = true;
  long started = 0;
  while (!task_end_requested()) {
    const QueueStamp now = queue_stamp();
    const long elapsed = first ? interval : since(started);
    const bool due = elapsed >= interval ||
                     (elapsed >= HUNDREDTHS_PER_SECOND && (w.again || now != w.known));
    if (!due) {
      bbs_pause(1);
      continue;
    }
    first = false;
    started = time_of_day();
    w.again = false;
    w.known = now;
    if (now.present) serve_round(cfg, &w);
  }
  return 0;
}
