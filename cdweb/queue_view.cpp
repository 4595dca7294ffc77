/*
 * Reads the request queue into records and counts those for one CD. The path is chosen and
 * translated under the DOS lock; the file is then read whole through an ordinary stream after the
 * lock is released, so a long queue does not hold up other DOS calls. Splitting and matching work
 * on that copy.
 */
#include "cdweb/queue_view.h"

#include <fstream>
#include <iterator>
#include <mutex>

#include "cdweb/dos_lock.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/dos_stat.h"

namespace {

bool same_name(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  // Both names must end together, so GAME does not match GAMES.
  return i == a.size() && b[i] == '\0';
}

// Moves *at past the blank, or to the end of the line, from where further calls return empty
// fields. GAMES 5 A.ZIP THE SYSOP gives GAMES, 5 and A.ZIP and leaves THE SYSOP as the user.
std::string next_field(const std::string& line, std::size_t* at) {
  const std::size_t blank = line.find(' ', *at);
  std::string f = line.substr(*at, blank == std::string::npos ? std::string::npos : blank - *at);
  *at = blank == std::string::npos ? line.size() : blank + 1;
  return f;
}

}  // namespace

std::vector<QueuedOrder> read_queue() {
  std::string host;
  {
    std::lock_guard<std::mutex> hold(dos_lock());
    DosStat st;
    const char* name = !dos_stat("request.dat", &st) && dos_stat("request.new", &st) ? "request.new" : "request.dat";
    if (!dos_host_path(name, &host)) return {};
  }
  std::ifstream in(host, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<QueuedOrder> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find(' ') == std::string::npos) continue;
    std::size_t at = 0;
    QueuedOrder o;
    o.cd = next_field(line, &at);
    o.area = next_field(line, &at);
    o.file = next_field(line, &at);
    o.user = line.substr(at);
    out.push_back(std::move(o));
  }
  return out;
}

int queued_for(const std::vector<QueuedOrder>& queue, const char* base_name) {
  int n = 0;
  for (const QueuedOrder& o : queue) n += same_name(o.cd, base_name) ? 1 : 0;
  return n;
}
