#include "bench/btree/engine_side.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "btree/btree.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_map.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string engine_error(const char* step) {
  return std::string(step) + " failed: " + error_text(cb_error) + " / " + context_text(cb_context);
}

}  // namespace

RunResult run_engine(const std::string& path, int buffers, const std::vector<BenchKey>& inserts,
                     const std::vector<BenchKey>& lookups) {
  RunResult r;
  if (cbinit(static_cast<int16_t>(buffers), 512) != 1) {
    r.error = engine_error("cbinit");
    return r;
  }
  dos_fault_reset();
  Clock::time_point start = Clock::now();
  Tree* tree = cbcreate(path.c_str(), nullptr, 512);
  if (tree == nullptr) {
    r.error = engine_error("cbcreate");
    cbexit();
    return r;
  }
  for (const BenchKey& k : inserts) {
    if (cbinsert(tree, k.bytes.data(), static_cast<int16_t>(k.bytes.size()), k.item, 0) != 1) {
      r.error = engine_error("cbinsert");
      cbexit();
      return r;
    }
  }
  if (cbclose(tree) != 1) {
    r.error = engine_error("cbclose");
    cbexit();
    return r;
  }
  r.insert.seconds = since(start);
  const double n_ins = static_cast<double>(inserts.size());
  r.insert.reads_per_op = dos_call_count(DosOp::Read) / n_ins;
  r.insert.writes_per_op = dos_call_count(DosOp::Write) / n_ins;

  dos_fault_reset();
  start = Clock::now();
  tree = cbopen(path.c_str(), nullptr);
  if (tree == nullptr) {
    r.error = engine_error("cbopen");
    cbexit();
    return r;
  }
  for (const BenchKey& k : lookups) {
    int32_t item = -1;
    int16_t found = cbfind(tree, k.bytes.data(), static_cast<int16_t>(k.bytes.size()), &item);
    if (found != CB_FOUND || item != k.item) {
      r.error = "cbfind of a stored key gave " + std::to_string(found);
      cbexit();
      return r;
    }
  }
  if (cbclose(tree) != 1) {
    r.error = engine_error("cbclose");
    cbexit();
    return r;
  }
  r.find.seconds = since(start);
  const double n_find = static_cast<double>(lookups.size());
  r.find.reads_per_op = dos_call_count(DosOp::Read) / n_find;
  r.find.writes_per_op = dos_call_count(DosOp::Write) / n_find;
  dos_fault_reset();
  cbexit();
  std::error_code ec;
  r.file_bytes = static_cast<int64_t>(std::filesystem::file_size(path, ec));
  return r;
}

namespace {

// What the child hands back through its pipe.
struct WireResult {
  double insert_seconds, insert_reads, insert_writes;
  double find_seconds, find_reads, find_writes;
  int64_t file_bytes;
  char error[200];
};

bool read_all(int fd, void* buf, std::size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

RunResult run_engine_unmapped(const std::string& path, int buffers,
                              const std::vector<BenchKey>& inserts,
                              const std::vector<BenchKey>& lookups) {
  RunResult r;
  int fds[2];
  if (::pipe(fds) != 0) {
    r.error = "pipe failed";
    return r;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    r.error = "fork failed";
    return r;
  }
  if (child == 0) {
    ::close(fds[0]);
    dos_map_disable();
    const RunResult c = run_engine(path, buffers, inserts, lookups);
    WireResult w{c.insert.seconds, c.insert.reads_per_op, c.insert.writes_per_op,
                 c.find.seconds,   c.find.reads_per_op,   c.find.writes_per_op,
                 c.file_bytes,     {}};
    std::strncpy(w.error, c.error.c_str(), sizeof w.error - 1);
    const bool sent = ::write(fds[1], &w, sizeof w) == static_cast<ssize_t>(sizeof w);
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  WireResult w{};
  const bool got = read_all(fds[0], &w, sizeof w);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    r.error = "the unmapped engine's child process failed";
    return r;
  }
  r.insert = {w.insert_seconds, w.insert_reads, w.insert_writes};
  r.find = {w.find_seconds, w.find_reads, w.find_writes};
  r.file_bytes = w.file_bytes;
  r.error = w.error;
  return r;
}
