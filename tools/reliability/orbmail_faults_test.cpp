// Fault injection into whole mailer passes: four requests for the CD in the
// drive and one for another CD are queued; orbmail serves the CD with its
// Nth read, write, seek, commit or open failing (DOS_FAULT=op:N, set for the
// task alone), for every N up to the number of such calls a clean pass
// makes. After the faulted pass no request may be lost, and every mail must
// name a copy that is there with the file's bytes; a pass without a fault
// after it must then serve every request still queued, and none twice (a
// faulted pass that could not replace the queue leaves its mailed orders
// queued, recorded in request.srv for that pass to drop).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tools/reliability/catalogue_state.h"
#include "testsupport/child_program.h"
#include "tools/reliability/mailer_bbs.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* OPS[] = {"read", "write", "seek", "commit", "open"};
constexpr int OP_COUNT = 5;
constexpr int SERVED_REQUESTS = 4;  // u1 .. u4 for RELCD; u5 waits for OTHER

// The BBS of a sweep, and the state before the first pass.
struct SweepBbs {
  MailerBbs bbs;
  std::map<int, int> file_of;  // request id -> disc file
  std::string queue_bytes, dat_bytes, idx_bytes;

  bool make(std::string* error) {
    if (!bbs.make(error)) return false;
    for (int id = 1; id <= SERVED_REQUESTS; ++id) {
      file_of[id] = id - 1;
      if (bbs.queue(id, id - 1) != 0) return false;
    }
    if (run_program({VANTREL_BIN, "request", "OTHER", "3", "GAME.ZIP", "u5"}, bbs.root, "", {}).status != 0) return false;
    queue_bytes = read_file(bbs.path("request.dat"));
    dat_bytes = read_file(bbs.path("CAT/RELCD.dat"));
    idx_bytes = read_file(bbs.path("CAT/RELCD.idx"));
    return true;
  }

  // Back to the state before the first pass.
  void restore() {
    for (const char* f : {"request.new", "cd.num"}) fs::remove(bbs.path(f));
    for (const char* d : {"temp", "spool"}) {
      fs::remove_all(bbs.path(d));
      fs::create_directories(bbs.path(d));
    }
    std::ofstream(bbs.path("request.dat"), std::ios::binary) << queue_bytes;
    std::ofstream(bbs.path("CAT/RELCD.dat"), std::ios::binary) << dat_bytes;
    std::ofstream(bbs.path("CAT/RELCD.idx"), std::ios::binary) << idx_bytes;
  }

  ProgramRun pass(const std::vector<std::string>& task_env = {}, const std::string& mailer = "") {
    return run_program(bbs.pass_argv(task_env, mailer), bbs.root, "1\nq\n", bbs.env());
  }
};

bool parse_counts(const std::string& err, long counts[OP_COUNT]) {
  const std::size_t at = err.rfind("dos calls: ");
  return at != std::string::npos &&
         std::sscanf(err.c_str() + at, "dos calls: read %ld write %ld seek %ld commit %ld open %ld", &counts[0],
                     &counts[1], &counts[2], &counts[3], &counts[4]) == 5;
}

struct FaultPass {
  std::string fault;
  RequestCount after;  // after the faulted pass
  RequestCount end;    // after the pass without a fault that follows
  std::string out;     // the faulted pass's console
  bool queue_kept = false;  // it said it could not replace the queue
};

struct Sweep {
  std::string setup_error;
  long counts[OP_COUNT];
  std::vector<FaultPass> passes;
};

Sweep make_sweep() {
  Sweep sweep{};
  SweepBbs b;
  if (!b.make(&sweep.setup_error)) {
    if (sweep.setup_error.empty()) sweep.setup_error = "requests not queued";
    b.bbs.remove();
    return sweep;
  }
  const ProgramRun clean = b.pass({}, ORBMAIL_COUNTED);
  const RequestCount served = b.bbs.count(SERVED_REQUESTS + 1, b.file_of);
  if (!parse_counts(clean.err, sweep.counts) || served.served != SERVED_REQUESTS || served.waiting != 1) {
    sweep.setup_error = "clean pass failed:\n" + clean.out + clean.err;
    b.bbs.remove();
    return sweep;
  }
  for (int op = 0; op < OP_COUNT; ++op) {
    for (long n = 1; n <= sweep.counts[op]; ++n) {
      FaultPass f;
      f.fault = std::string(OPS[op]) + ":" + std::to_string(n);
      b.restore();
      const ProgramRun faulted = b.pass({"DOS_FAULT=" + f.fault});
      f.out = faulted.out;
      f.queue_kept = faulted.err.find("the queue was not replaced") != std::string::npos;
      f.after = b.bbs.count(SERVED_REQUESTS + 1, b.file_of);
      b.pass();
      f.end = b.bbs.count(SERVED_REQUESTS + 1, b.file_of);
      sweep.passes.push_back(f);
    }
  }
  b.bbs.remove();
  return sweep;
}

const Sweep& sweep() {
  static const Sweep s = make_sweep();
  return s;
}

std::string first_problem(const RequestCount& c) { return c.problems.empty() ? "" : c.problems.front(); }

bool is_op(const FaultPass& f, int op) { return f.fault.rfind(std::string(OPS[op]) + ":", 0) == 0; }

}  // namespace

TEST(OrbmailFaultInjection, EveryMailNamesItsCopyAfterAnyFailingCall) {
  const Sweep& s = sweep();
  ASSERT_EQ(s.setup_error, "");
  for (int op = 0; op < OP_COUNT; ++op) {
    int whole = 0, partial = 0, none = 0, lost = 0, doubled = 0, bad = 0;
    for (const FaultPass& f : s.passes) {
      if (!is_op(f, op)) continue;
      EXPECT_EQ(f.after.bad_copies + f.end.bad_copies, 0) << f.fault << ": " << first_problem(f.after) << "\n" << f.out;
      if (f.after.served == SERVED_REQUESTS) {
        ++whole;
      } else if (f.after.served > 0) {
        ++partial;
      } else {
        ++none;
      }
      if (f.after.lost != 0) ++lost;
      if (f.end.duplicated != 0) ++doubled;
      if (f.after.bad_copies + f.end.bad_copies != 0) ++bad;
    }
    std::cout << "mailer faults " << OPS[op] << ": runs " << s.counts[op] << ", every request served " << whole
              << ", some " << partial << ", none " << none << "; runs losing a request " << lost
              << ", serving one twice " << doubled << ", mailing a missing copy " << bad << "\n";
  }
}

TEST(OrbmailFaultInjection, NoFailingCallLosesARequest) {
  const Sweep& s = sweep();
  ASSERT_EQ(s.setup_error, "");
  for (const FaultPass& f : s.passes) EXPECT_EQ(f.after.lost, 0) << f.fault << ": " << first_problem(f.after) << "\n" << f.out;
}

TEST(OrbmailFaultInjection, NoFailingCallServesARequestTwice) {
  const Sweep& s = sweep();
  ASSERT_EQ(s.setup_error, "");
  // A pass that cannot read request.dat to its end, or cannot write
  // request.new or its record in request.srv, says that it could not
  // replace the queue and leaves request.dat as it was,
  // the orders it mailed still queued: the pass after it finds them in
  // request.srv and drops them unserved. Every other failing call leaves
  // nothing mailed and queued.
  int queue_kept_whole = 0;
  for (const FaultPass& f : s.passes) {
    EXPECT_EQ(f.end.duplicated, 0) << f.fault << ": " << first_problem(f.end) << "\n" << f.out;
    if (f.queue_kept) {
      ++queue_kept_whole;
      continue;
    }
    EXPECT_EQ(f.after.duplicated, 0) << f.fault << ": " << first_problem(f.after) << "\n" << f.out;
  }
  std::cout << "mailer faults: passes that left request.dat whole because it could not be read or request.new "
               "or its record in request.srv written: "
            << queue_kept_whole << " of " << s.passes.size() << "\n";
}
