/*
 * A background thread repeatedly walks the process tree below a root pid through /proc and files
 * descriptor counts and resident memory by program name and time slot. The thread starts in the
 * constructor and runs until stop(), which the destructor also calls. The sample map is shared
 * with callers under a mutex, and peak_over reduces a range of its slots to maxima and 99th
 * percentiles.
 */
#include "tools/reliability/process_watch.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/reliability/proc_files.h"

namespace {

// The program name of a process, or "" when it is gone.
std::string program_of(int pid) {
  const std::string all = read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
  if (all.empty()) return "";
  std::vector<std::string> args;
  std::size_t at = 0;
  while (at < all.size() && args.size() < 2) {
    const std::size_t end = all.find('\0', at);
    args.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole argument is kept.
  // "/bin/vantrel" followed by "request" becomes "vantrel request".
  std::string name = args[0].substr(args[0].rfind('/') + 1);
  if (args.size() > 1 && name == "vantrel" && args[1] == "request") name += " request";
  return name;
}

int fd_count(int pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return -1;
  int n = 0;
  while (const dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n;
}

// Returns -1 when there is no VmRSS line, as for a zombie, and record() then drops the sample.
long rss_kb(int pid) {
  std::istringstream in(read_proc_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

std::vector<int> children_of(int pid) {
  std::vector<int> out;
  DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (tasks == nullptr) return out;
  while (const dirent* t = readdir(tasks)) {
    if (t->d_name[0] == '.') continue;
    std::istringstream in(read_proc_file("/proc/" + std::to_string(pid) + "/task/" + t->d_name + "/children"));
    for (int child; in >> child;) out.push_back(child);
  }
  closedir(tasks);
  return out;
}

}  // namespace

// The thread starts inside the initializer list, so thread_ must stay the last member declared:
// run() uses the others at once.
ProcessWatch::ProcessWatch(int root_pid, int interval_ms, int slot_seconds)
    : root_(root_pid), interval_ms_(interval_ms), slot_seconds_(slot_seconds), thread_([this] { run(); }) {}

ProcessWatch::~ProcessWatch() { stop(); }

// A second call finds the thread no longer joinable and does nothing. The join can wait for a
// sleep of interval_ms_ to finish.
void ProcessWatch::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

// Returns a copy made under the lock, so it can be called while sampling goes on.
std::map<std::string, std::vector<WatchSlot>> ProcessWatch::samples() {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_;
}

void ProcessWatch::run() {
  root_name_ = program_of(root_);
  const auto start = std::chrono::steady_clock::now();
  while (!stopping_) {
    const auto since = std::chrono::steady_clock::now() - start;
    // Integer division picks the slot: with 10-second slots, a sample at 25 s goes into slot 2.
    const int slot = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(since).count() / slot_seconds_);
    sample_tree(root_, slot, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms_));
  }
}

// The root is depth 0 and isn't recorded; descendants at depths 1 to 4 are.
void ProcessWatch::sample_tree(int pid, int slot, int depth) {
  if (depth > 0) record(pid, slot);
  if (depth >= 4) return;
  for (int child : children_of(pid)) sample_tree(child, slot, depth + 1);
}

void ProcessWatch::record(int pid, int slot) {
  const std::string name = program_of(pid);
  const int fds = fd_count(pid);
  const long rss = rss_kb(pid);
  // A process that ended while it was read, or one between fork and exec
  // (still showing the watcher's own name), gives nothing to keep.
  if (name.empty() || fds < 0 || rss < 0) return;
  if (name == root_name_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<WatchSlot>& slots = slots_[name];
  // A program first seen in slot 3 gets empty slots 0 to 2, keeping indexes aligned across
  // programs.
  if (slots.size() <= static_cast<std::size_t>(slot)) slots.resize(static_cast<std::size_t>(slot) + 1);
  WatchSlot& w = slots[static_cast<std::size_t>(slot)];
  w.fds.push_back(fds);
  w.rss_kb.push_back(rss);
}

namespace {

template <typename T>
T percentile_99(std::vector<T> v) {
  if (v.empty()) return 0;
  // For 101 samples this is index 99, the second highest. The vector is taken by value because
  // nth_element reorders it.
  const std::size_t at = (v.size() - 1) * 99 / 100;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(at), v.end());
  return v[at];
}

}  // namespace

// Samples of all chosen slots are pooled before the percentile is taken; an empty range gives
// zeros.
WatchPeak peak_over(const std::vector<WatchSlot>& slots, std::size_t from, std::size_t to) {
  std::vector<int> fds;
  std::vector<long> rss;
  for (std::size_t i = from; i < to && i < slots.size(); ++i) {
    fds.insert(fds.end(), slots[i].fds.begin(), slots[i].fds.end());
    rss.insert(rss.end(), slots[i].rss_kb.begin(), slots[i].rss_kb.end());
  }
  WatchPeak out;
  out.samples = static_cast<int>(fds.size());
  for (int f : fds) out.fds = std::max(out.fds, f);
  for (long r : rss) out.rss_kb = std::max(out.rss_kb, r);
  out.fds_p99 = percentile_99(fds);
  out.rss_kb_p99 = percentile_99(rss);
  return out;
}
