// Fault injection into whole builds of the sample CD: for every kind of
// counted DOS call (read, write, seek, commit, open) and every N up to the
// number of such calls a clean build makes, volscribe runs with its Nth call
// of that kind failing (DOS_FAULT=op:N), and then once more without a fault.
//
// A faulted build must either end with a message that a clean build does
// not print and a non-zero status, or leave the catalogue a clean build
// leaves (same .dat bytes, same pairs, index sound). Either way the
// catalogue it leaves in use is the one before it or its complete new one;
// both are the clean catalogue here. The rebuild after it must always give
// the clean catalogue.
//
// A file-size limit below the catalogue's files makes a build fail the same
// way: with the write's reason (EFBIG), not the signal, and the catalogue in
// use kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/reliability/catalogue_state.h"
#include "testsupport/child_program.h"

namespace {

constexpr const char* OPS[] = {"read", "write", "seek", "commit", "open"};
constexpr int OP_COUNT = 5;

struct FaultRun {
  std::string fault;  // op:N
  int status;
  bool reported;      // printed a line a clean build does not
  bool correct;       // status 0 and the clean catalogue
  bool left_clean;    // whatever the status, the clean catalogue is in use
  bool rerun_clean;   // the rebuild without a fault gave the clean catalogue
  std::string detail;
};

struct Sweep {
  std::string setup_error;
  long counts[OP_COUNT];
  std::vector<FaultRun> runs;
};

bool parse_counts(const std::string& err, long counts[OP_COUNT]) {
  const std::size_t at = err.rfind("dos calls: ");
  return at != std::string::npos &&
         std::sscanf(err.c_str() + at, "dos calls: read %ld write %ld seek %ld commit %ld open %ld", &counts[0],
                     &counts[1], &counts[2], &counts[3], &counts[4]) == 5;
}

// The clean build's standard error without its count of DOS calls.
std::string summary_of(const std::string& err) {
  const std::size_t at = err.rfind("dos calls: ");
  return at == std::string::npos ? err : err.substr(0, at);
}

std::string describe(const ProgramRun& r, const std::vector<std::string>& lines, const CatalogueState& s) {
  std::string d = "status " + std::to_string(r.status);
  for (std::size_t i = 0; i < lines.size() && i < 2; ++i) d += " | " + lines[i];
  if (!s.problem.empty()) d += " | index: " + s.problem;
  return d;
}

Sweep make_sweep() {
  Sweep sweep{};
  const std::string dir = copy_to_scratch(SAMPLES_DIR, "volscribe-faults");
  if (dir.empty()) {
    sweep.setup_error = "no scratch directory";
    return sweep;
  }
  const std::vector<std::string> env = {"DOS_DRIVE_X=" + dir + "/cd"};
  const std::string cat = dir + "/CATALOG";
  // The operator's Enter at the prompt for the disc.
  const ProgramRun clean = run_program({VOLSCRIBE_COUNTED}, dir, "\n", env);
  const CatalogueState clean_state = read_catalogue(cat, "SAMPLE1");
  if (clean.status != 0 || !clean_state.idx_sound || clean_state.pairs.empty() ||
      !parse_counts(clean.err, sweep.counts)) {
    sweep.setup_error = "clean build failed: status " + std::to_string(clean.status) + "\n" + clean.out + clean.err +
                        clean_state.problem;
    remove_tree(dir);
    return sweep;
  }
  for (int op = 0; op < OP_COUNT; ++op) {
    for (long n = 1; n <= sweep.counts[op]; ++n) {
      FaultRun f{std::string(OPS[op]) + ":" + std::to_string(n), 0, false, false, false, false, ""};
      const ProgramRun r = run_program({VOLSCRIBE_BIN}, dir, "\n", {env[0], "DOS_FAULT=" + f.fault});
      const CatalogueState s = read_catalogue(cat, "SAMPLE1");
      // The clean build's summary on standard error differs at most in its
      // time; a faulted build that failed says so in its summary too.
      const std::vector<std::string> lines = new_lines(r.out + r.err, clean.out + summary_of(clean.err));
      f.status = r.status;
      f.reported = !lines.empty();
      f.left_clean = same_catalogue(s, clean_state);
      f.correct = r.status == 0 && f.left_clean;
      f.detail = describe(r, lines, s);
      const ProgramRun again = run_program({VOLSCRIBE_BIN}, dir, "\n", env);
      f.rerun_clean = again.status == 0 && same_catalogue(read_catalogue(cat, "SAMPLE1"), clean_state);
      sweep.runs.push_back(f);
    }
  }
  remove_tree(dir);
  return sweep;
}

const Sweep& sweep() {
  static const Sweep s = make_sweep();
  return s;
}

bool acceptable(const FaultRun& f) { return f.correct || (f.reported && f.status != 0); }

}  // namespace

TEST(VolscribeFaultInjection, CleanBuildIsSoundAndEveryCallKindIsSwept) {
  const Sweep& s = sweep();
  ASSERT_EQ(s.setup_error, "");
  long total = 0;
  for (long c : s.counts) total += c;
  EXPECT_GT(s.counts[0], 0);
  EXPECT_GT(s.counts[1], 0);
  EXPECT_GT(s.counts[2], 0);
  ASSERT_EQ(static_cast<long>(s.runs.size()), total);
  // The figures: per kind of call, the runs and how they ended.
  for (int op = 0; op < OP_COUNT; ++op) {
    int correct = 0, reported_failed = 0, reported_status0 = 0, silent = 0, rerun_bad = 0;
    for (const FaultRun& f : s.runs) {
      if (f.fault.rfind(std::string(OPS[op]) + ":", 0) != 0) continue;
      if (f.correct) {
        ++correct;
      } else if (f.reported && f.status != 0) {
        ++reported_failed;
      } else if (f.reported) {
        ++reported_status0;
      } else {
        ++silent;
      }
      if (!f.rerun_clean) ++rerun_bad;
    }
    std::cout << "faults " << OPS[op] << ": runs " << s.counts[op] << ", clean catalogue " << correct
              << ", error and failure status " << reported_failed << ", error but status 0 " << reported_status0
              << ", wrong catalogue without error " << silent << "; reruns not clean " << rerun_bad << "\n";
  }
}

TEST(VolscribeFaultInjection, RebuildAfterEveryFailingCallGivesTheCleanCatalogue) {
  const Sweep& s = sweep();
  ASSERT_EQ(s.setup_error, "");
  for (const FaultRun& f : s.runs) EXPECT_TRUE(f.rerun_clean) << f.fault << ": " << f.detail;
}

TEST(VolscribeFaultInjection, EveryFailingCallIsReportedAsAFailureOrHarmless) {
  const Sweep& s = sweep();
  ASSERT_EQ(s.setup_error, "");
  for (const FaultRun& f : s.runs) EXPECT_TRUE(acceptable(f)) << f.fault << ": " << f.detail;
}

TEST(VolscribeFaultInjection, EveryFailingCallLeavesTheCatalogueInUseOrTheNewOne) {
  const Sweep& s = sweep();
  ASSERT_EQ(s.setup_error, "");
  for (const FaultRun& f : s.runs) EXPECT_TRUE(f.left_clean) << f.fault << ": " << f.detail;
}

TEST(VolscribeFileSizeLimit, BuildPastTheLimitFailsWithItsReasonAndKeepsTheCatalogue) {
  const std::string dir = copy_to_scratch(SAMPLES_DIR, "volscribe-fsize");
  ASSERT_FALSE(dir.empty());
  const std::vector<std::string> env = {"DOS_DRIVE_X=" + dir + "/cd"};
  const std::string cat = dir + "/CATALOG";
  ASSERT_EQ(run_program({VOLSCRIBE_BIN}, dir, "\n", env).status, 0);
  const CatalogueState clean = read_catalogue(cat, "SAMPLE1");
  // Below the .dat of 2,199 bytes, above the console's output.
  for (long limit : {1100L, 1500L, 2100L}) {
    SCOPED_TRACE(limit);
    RunOptions options;
    options.file_size_limit = limit;
    const ProgramRun r = run_program({VOLSCRIBE_BIN}, dir, "\n", env, options);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(": File too large\n"), std::string::npos) << r.err;
    EXPECT_TRUE(same_catalogue(read_catalogue(cat, "SAMPLE1"), clean));
  }
  remove_tree(dir);
}
