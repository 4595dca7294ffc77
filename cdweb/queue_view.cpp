#include "cdweb/queue_view.h"

#include <sys/stat.h>

#include <mutex>

#include "cdweb/dos_lock.h"
#include "cdweb/queue_stamp.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"

namespace {

// Lines read at a time while holding the DOS layer.
constexpr int LINES_PER_HOLD = 4096;

const char* queue_name() {
  DosStat st;
  return !dos_stat("request.dat", &st) && dos_stat("request.new", &st) ? "request.new" : "request.dat";
}

void close_queue(DosStream* in) {
  std::lock_guard<std::mutex> hold(dos_lock());
  dos_fclose(in);
}

// Reads the queue's lines in turns, the DOS layer held for each turn only.
void each_line(const std::function<bool(const std::string&)>& take, bool* opened) {
  DosStream* in;
  {
    std::lock_guard<std::mutex> hold(dos_lock());
    in = dos_fopen(queue_name(), "rb", DosShare::Compat);
  }
  *opened = in != nullptr;
  if (in == nullptr) return;
  std::vector<std::string> lines(LINES_PER_HOLD);
  bool more = true;
  while (more) {
    int n = 0;
    {
      std::lock_guard<std::mutex> hold(dos_lock());
      while (n < LINES_PER_HOLD && read_request_line(in, &lines[static_cast<std::size_t>(n)])) ++n;
    }
    more = n == LINES_PER_HOLD;
    for (int i = 0; i < n; ++i)
      if (!take(lines[static_cast<std::size_t>(i)])) return close_queue(in);
  }
  close_queue(in);
}

}  // namespace

QueueScan scan_queue(const std::function<bool(const RequestLine&)>& each) {
  QueueScan scan;
  each_line(
      [&](const std::string& line) {
        ++scan.lines;
        RequestLine r;
        if (parse_request_line(line, &r) != RequestParse::Ok) {
          ++scan.dropped;
          return true;
        }
        return each(r);
      },
      &scan.opened);
  return scan;
}

std::vector<int64_t> count_queue(const CdromConfig& cfg) {
  std::vector<int64_t> counts(static_cast<std::size_t>(std::max<int>(0, cfg.cd_count)), 0);
  bool opened = false;
  each_line(
      [&](const std::string& line) {
        for (std::size_t i = 0; i < counts.size(); ++i)
          if (request_is_for(line, cfg.entries[i].base_name)) ++counts[i];
        return true;
      },
      &opened);
  return counts;
}

QueueStamp queue_stamp() {
  std::string host;
  {
    std::lock_guard<std::mutex> hold(dos_lock());
    if (!dos_host_path(queue_name(), &host)) return {};
  }
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return {};
  return {static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<int64_t>(st.st_ino)};
}
