#include "common/program_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const ProgramInfo PROGRAM = {"prog", "usage: prog [NAME]\n"};

struct Case {
  const char* label;
  std::vector<std::string> args;  // after the program's name
  bool done;
  int status;
  std::string out;                 // standard output
  std::string err;                 // standard error
  std::vector<std::string> left;   // the arguments the program goes on with
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the bytes of
// the Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// The label becomes part of the test's name, so it must be unique and free of spaces and
// punctuation.
std::string Label(const testing::TestParamInfo<Case>& info) { return info.param.label; }

class StandardOptions : public testing::TestWithParam<Case> {};

TEST_P(StandardOptions, AnswersOrLeavesTheArguments) {
  const Case& c = GetParam();
  std::vector<std::string> storage = {"prog"};
  storage.insert(storage.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(storage.size());

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const OptionsOutcome outcome = take_standard_options(&argc, argv.data(), PROGRAM, {"--list"});
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(outcome.done, c.done);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(err, c.err);
  if (c.done) return;
  std::vector<std::string> left(argv.begin() + 1, argv.begin() + argc);
  EXPECT_EQ(left, c.left);
  EXPECT_EQ(argv[argc], nullptr) << "the argument list stays null-terminated";
}

const std::string VERSION = std::string("prog (cdorder) ") + program_version() + "\n";
const std::string USAGE = PROGRAM.usage;

INSTANTIATE_TEST_SUITE_P(
    Cases, StandardOptions,
    testing::Values(
        Case{"NoArguments", {}, false, 0, "", "", {}},
        Case{"NamesPassAsWritten", {"SHARE1", "-h", "-", "C:\\BBS\\"}, false, 0, "", "",
             {"SHARE1", "-h", "-", "C:\\BBS\\"}},
        Case{"Help", {"--help"}, true, 0, USAGE, "", {}},
        Case{"HelpAfterAName", {"SHARE1", "--help"}, true, 0, USAGE, "", {}},
        Case{"Version", {"--version"}, true, 0, VERSION, "", {}},
        Case{"UnknownOption", {"--bogus"}, true, 2, "", "prog: unknown option '--bogus'\n" + USAGE,
             {}},
        Case{"OptionWithValueIsUnknown", {"--help=all"}, true, 2, "",
             "prog: unknown option '--help=all'\n" + USAGE, {}},
        Case{"FirstOptionDecides", {"--bogus", "--help"}, true, 2, "",
             "prog: unknown option '--bogus'\n" + USAGE, {}},
        Case{"OwnOptionStays", {"--list", "FILE"}, false, 0, "", "", {"--list", "FILE"}},
        Case{"OwnOptionWithValueStays", {"--list=FILE"}, false, 0, "", "", {"--list=FILE"}},
        Case{"OwnOptionPrefixIsUnknown", {"--listing"}, true, 2, "",
             "prog: unknown option '--listing'\n" + USAGE, {}},
        Case{"DoubleDashEndsOptions", {"--", "--help"}, false, 0, "", "", {"--help"}},
        Case{"DoubleDashRemovedOnce", {"A", "--", "--", "B"}, false, 0, "", "", {"A", "--", "B"}},
        Case{"DoubleDashAlone", {"--"}, false, 0, "", "", {}}),
    Label);

}  // namespace
