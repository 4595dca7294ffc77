/*
 * Runs the probe as a child process once per DOS_FAULT value and compares its whole output with
 * the expected pattern of successes and failures. A new process for each case means that no armed
 * fault or call count carries over to the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/child_program.h"
#include "testsupport/scratch_dir.h"

namespace {

// Runs the probe program with DOS_FAULT set to the given value (unset when
// null) and returns what it printed, standard error included.
std::string run_probe(const char* fault, const std::string& file) {
  std::vector<std::string> env;
  // An empty string is still passed on as a set but empty variable, a case apart from null.
  if (fault != nullptr) env.push_back(std::string("DOS_FAULT=") + fault);
  const ProgramRun r = run_program({DOS_FAULT_PROBE, file}, ".", "", env);
  // Errors go first, so a warning about an ignored entry precedes the probe's line in the expected
  // text.
  return r.err + r.out;
}

TEST(DosFaultEnvironment, MakesTheNthCallOfAWholeProgramFail) {
  ScratchDir tree;
  const std::string file = tree.path("probe.bin");
  const char* all_ok = "open:o write:oooo seek:oo commit:oo read:oo\n";
  // Counts run separately per operation: "write:1,read:2" fails the first write and the second
  // read.
  const struct {
    const char* fault;
    std::string expected;
  } cases[] = {
      {nullptr, all_ok},
      {"", all_ok},
      {"write:3", "open:o write:ooFo seek:oo commit:oo read:oo\n"},
      {"write:1,read:2", "open:o write:Fooo seek:oo commit:oo read:oF\n"},
      {"seek:2", "open:o write:oooo seek:oF commit:oo read:oo\n"},
      {"commit:1", "open:o write:oooo seek:oo commit:Fo read:oo\n"},
      {"open:1", "open:F\n"},
      {"write:9", all_ok},  // past the program's calls: nothing fails
      {"write:0", std::string("DOS_FAULT: ignored 'write:0' (expected read, write, seek, commit or open, ':' and "
                              "a count from 1)\n") + all_ok},
      {"close:1,seek:1", std::string("DOS_FAULT: ignored 'close:1' (expected read, write, seek, commit or open, "
                                     "':' and a count from 1)\n") + "open:o write:oooo seek:Fo commit:oo read:oo\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_probe(c.fault, file), c.expected) << (c.fault ? c.fault : "(unset)");
  }
}

}  // namespace
