// The host program's command line: what it refuses before a task starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/child_program.h"
#include "testsupport/scratch_dir.h"

namespace {

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* message;  // part of standard error
};

// A failing case is shown by its name, not by the bytes of the record.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class HostOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(HostOptions, RefusesWhatDoesNotFit) {
  const OptionCase& c = GetParam();
  std::vector<std::string> argv = {VANTREL_PATH};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const ProgramRun r = run_program(argv, ScratchDir("vantrel-test").path(), "");
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, HostOptions,
    ::testing::Values(
        OptionCase{"NoTask", {"-n", "2"}, 2, "usage: vantrel"},
        OptionCase{"NodePastTheTables", {"-n", "64", "--", "/bin/true"}, 2, "node must be a number from 0 to 63"},
        OptionCase{"NodeNotANumber", {"-n", "one", "/bin/true"}, 2, "node must be a number"},
        OptionCase{"NegativePause", {"-p", "-1", "/bin/true"}, 2, "pause unit"},
        OptionCase{"CodeTooBig", {"-b", "65536", "/bin/true"}, 2, "message code"},
        OptionCase{"UnknownOption", {"--colour", "/bin/true"}, 2, "usage: vantrel"},
        OptionCase{"UserTooLong", {"-u", std::string(36, 'u'), "/bin/true"}, 1, "user name longer than 35"},
        OptionCase{"TempDirTooLong", {"-T", std::string(521, 't'), "/bin/true"}, 1, "temporary directory longer"},
        OptionCase{"NoSuchProgram", {"--", "/nonexistent/task"}, 127, "cannot start /nonexistent/task"},
        OptionCase{"MailWithoutSpool", {"mail"}, 2, "usage: vantrel"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostRun, EndsWithTheTaskStatus) {
  const ScratchDir scratch("vantrel-test");
  const std::string dir = scratch.path();
  EXPECT_EQ(run_program({VANTREL_PATH, "/bin/sh", "-c", "exit 7"}, dir, "").status, 7);
  // A temporary directory of 520 characters still fits the system record.
  EXPECT_EQ(run_program({VANTREL_PATH, "-T", std::string(519, 't'), "/bin/true"}, dir, "").status, 0);
  // The task's own options are not the host's.
  const ProgramRun r = run_program({VANTREL_PATH, "/bin/echo", "-n", "-t"}, dir, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "-t");
}

TEST(HostRun, StartsWithoutStandardInput) {
  // The kernel's descriptors must not take the place of a closed standard
  // stream: the task still finds its BBS, and the closed input ends it.
  const ScratchDir scratch("vantrel-test");
  const std::string dir = scratch.path();
  const std::string command = std::string("exec ") + VANTREL_PATH + " -p 0 -- /bin/sh -c 'echo $VANTREL_LINK' <&-";
  const ProgramRun r = run_program({"/bin/sh", "-c", command}, dir, "");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_NE(r.out.substr(0, 2), "0,");
  EXPECT_EQ(r.out.find(",0\n"), std::string::npos) << r.out;
}

}  // namespace
