/*
 * Times the index engine in two phases, building an index file and then reopening it to look keys
 * up. Each phase divides its elapsed time and DOS call counts into figures in one RunResult. The
 * engine is started once by cbinit for both phases, and every later return passes through cbexit.
 * A failure puts a message in the result's error and ends the run.
 */
#include "bench/btree/engine_side.h"

#include <chrono>
#include <filesystem>

#include "btree/btree.h"
#include "platform/dos/dos_file.h"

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
    // The message is built before cbexit, so it shows cb_error as the failed call left it.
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
  // Closing lies inside the measured phase, so whatever it writes is charged to the inserts.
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
    // The stored item is compared too, so a hit on the wrong entry ends the run.
    if (found != 2 || item != k.item) {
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
  // With ec given, file_size does not throw; on failure it returns the largest uintmax_t, which
  // becomes -1 here.
  r.file_bytes = static_cast<int64_t>(std::filesystem::file_size(path, ec));
  return r;
}
