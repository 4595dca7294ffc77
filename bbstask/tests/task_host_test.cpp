// The task library against the real stand-in BBS: the test task runs under
// vantrel with the operator's input given as lines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testsupport/child_program.h"
#include "testsupport/scratch_dir.h"

namespace {

constexpr int EXIT_NO_BBS = 2;
constexpr int EXIT_NO_START = 3;

class TaskUnderHost : public ::testing::Test {
 protected:
  // vantrel with a pause unit of 0, the given options, and the test task.
  ProgramRun run(std::vector<std::string> options, const std::string& input,
                const std::vector<std::string>& task_args = {}) {
    std::vector<std::string> argv = {VANTREL_PATH, "-p", "0"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    argv.push_back(TASK_PROBE_PATH);
    argv.insert(argv.end(), task_args.begin(), task_args.end());
    return run_program(argv, dir_, input);
  }

  ScratchDir scratch_{"vantrel-test"};
  const std::string dir_ = scratch_.path();
};

// How many trace lines name this interrupt and function, with these
// register values.
int count_calls(const std::string& err, const std::string& what) {
  int n = 0;
  for (std::size_t at = err.find(what); at != std::string::npos; at = err.find(what, at + 1)) ++n;
  return n;
}

TEST(TaskWithoutHost, SaysTheBbsIsNotRunning) {
  const ScratchDir scratch("vantrel-test");
  const std::string dir = scratch.path();
  const ProgramRun r = run_program({TASK_PROBE_PATH}, dir, "quit 0\n", {"-VANTREL_LINK"});
  EXPECT_EQ(r.err, "Vantrel BBS not running.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, EXIT_NO_BBS);
  // Descriptors that are no link count as no BBS.
  const ProgramRun bad = run_program({TASK_PROBE_PATH}, dir, "", {"VANTREL_LINK=0,1"});
  EXPECT_EQ(bad.err, "Vantrel BBS not running.\n");
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.status, EXIT_NO_BBS);
}

TEST_F(TaskUnderHost, StartsAfterOtherMessagesAreReadOver) {
  const ProgramRun r = run({"-t", "-b", "1", "-b", "3", "-n", "4"}, "state\nquit 0\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "node 4 input 20 second 84 handle 0104\n");
  // The installation check, 11h and 12h once each, then three receives of
  // 22 bytes from mailbox 1: two read over, the start-up record.
  EXPECT_EQ(count_calls(r.err, "21h/80h"), 1);
  EXPECT_EQ(count_calls(r.err, "62h/11h"), 1);
  EXPECT_EQ(count_calls(r.err, "62h/12h"), 1);
  EXPECT_EQ(count_calls(r.err, "62h/0Ch AX=0C00 BX=0000 CX=0016 DX=0001"), 3);
  EXPECT_LT(r.err.find("62h/11h"), r.err.find("62h/12h"));
  EXPECT_LT(r.err.find("62h/12h"), r.err.find("62h/0Ah"));
}

TEST_F(TaskUnderHost, EndMessageAtStartUpEndsTheTaskWithStatusZero) {
  const ProgramRun r = run({"-b", "1", "-b", "8"}, "state\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(TaskUnderHost, NoStartUpRecordEndsTheWaitAfterTwentySeconds) {
  // The task's clock moves one second per yield: the deadline, 20 seconds
  // after the wait began, is past at the 21st yield, tested in the pass
  // after it.
  const ProgramRun r = run({"-t", "-N"}, "state\n", {"--step-clock"});
  EXPECT_EQ(r.status, EXIT_NO_START);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(count_calls(r.err, "62h/01h"), 21);
  EXPECT_EQ(count_calls(r.err, "62h/0Ah AX=0A00 BX=0000 CX=0000 DX=0001"), 22);
}

TEST_F(TaskUnderHost, DeadlineIsTestedOnlyWhenNoMessageWaits) {
  // Every receive moves the task's clock 30 seconds: after the first message
  // read over, the deadline is past, but two more messages wait, so the
  // wait goes on and the start-up record is taken.
  const ProgramRun started = run({"-t", "-b", "1", "-b", "3"}, "state\nquit 0\n", {"--step-clock", "--slow-receive"});
  EXPECT_EQ(started.status, 0) << started.err;
  EXPECT_EQ(started.out, "node 1 input 17 second 81 handle 0101\n");
  // The deadline stays 20 seconds after the start of the wait: the first
  // pass without a message after one read over ends it, without a yield.
  const ProgramRun ended = run({"-t", "-N", "-b", "1"}, "", {"--step-clock", "--slow-receive"});
  EXPECT_EQ(ended.status, EXIT_NO_START);
  EXPECT_EQ(count_calls(ended.err, "62h/0Ch"), 1);
  EXPECT_EQ(count_calls(ended.err, "62h/0Ah"), 2);
  EXPECT_EQ(count_calls(ended.err, "62h/01h"), 0);
}

TEST_F(TaskUnderHost, ConsoleTextIsSentWithItsLengthPlusFive) {
  const ProgramRun r = run({"-t"}, "print hello\nprint\nformat 42\nquit 0\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hellocount 5\ncount 0\n42|00042|end\n");
  // "hello": 10 bytes; the empty text: 5 bytes; both to mailbox 0.
  EXPECT_EQ(count_calls(r.err, "62h/0Bh AX=0B00 BX=0000 CX=000A DX=0000"), 1);
  EXPECT_EQ(count_calls(r.err, "62h/0Bh AX=0B00 BX=0000 CX=0005 DX=0000"), 1);
  // "count 5\r": 13 bytes.
  EXPECT_EQ(count_calls(r.err, "62h/0Bh AX=0B00 BX=0000 CX=000D DX=0000"), 2);
}

TEST_F(TaskUnderHost, OverlongTextIsCutToTheMessage) {
  // Output: 1295 characters and the NUL, a message of 1300 bytes.
  const ProgramRun out = run({"-t"}, "repeat 1400\nquit 0\n");
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, std::string(1295, 'x') + "count 1295\n");
  EXPECT_EQ(count_calls(out.err, "62h/0Bh AX=0B00 BX=0000 CX=0514 DX=0000"), 1);
  // Input: the receive buffer of 1204 bytes holds 1199 characters and the NUL.
  const ProgramRun in = run({}, "getline 1200\n" + std::string(1300, 'y') + "\nquit 0\n");
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.out, "got 1199 [" + std::string(1199, 'y') + "]\n");
}

TEST_F(TaskUnderHost, MessagesToOtherMailboxesWaitThere) {
  const ProgramRun r = run({}, "selfsend ping\nquit 0\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "waiting 1 got 5 [ping] then 0\n");
}

TEST_F(TaskUnderHost, ConsoleShowsLineEndsAndPcCharactersOnTheTerminal) {
  const ProgramRun r = run({}, "glyphs\nquit 0\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // CP437 82h is é, B0h and C4h box drawing; the escape byte shows as its
  // PC glyph and cannot steer the terminal.
  EXPECT_EQ(r.out, "caf\xC3\xA9 \xE2\x96\x91\xE2\x94\x80 \xE2\x86\x90[31m\n");
}

TEST_F(TaskUnderHost, GetlineCutsTheLineToTheMaximum) {
  const ProgramRun r = run({"-t"}, "getline 10\nABCDEFGHIJKLMNO\ngetline 20\nshort\nquit 0\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "got 10 [ABCDEFGHIJ]\ngot 5 [short]\n");
  // Console input is received with a buffer of 1204 bytes from the node's
  // input mailbox (16 + node 1).
  EXPECT_EQ(count_calls(r.err, "62h/0Ch AX=0C00 BX=0000 CX=04B4 DX=0011"), 5);
}

TEST_F(TaskUnderHost, EndOfOperatorInputEndsTheTaskWithStatusZero) {
  const ProgramRun r = run({}, "print still here\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "still herecount 10\n");
  // A last line without its line end is still a line.
  const ProgramRun partial = run({}, "print partial");
  EXPECT_EQ(partial.status, 0);
  EXPECT_EQ(partial.out, "partialcount 7\n");
}

TEST_F(TaskUnderHost, UserAndTemporaryDirectoryComeFromTheKernelTables) {
  const ProgramRun r = run({"-u", "Joe Sysop", "-T", "C:\\BBS\\TEMP"}, "user\ntemp\nquit 0\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "user ok [Joe Sysop]\ntemp ok [C:\\BBS\\TEMP\\]\n");
  const ProgramRun kept = run({"-T", "/var/tmp/"}, "temp\nquit 0\n");
  EXPECT_EQ(kept.out, "temp ok [/var/tmp/]\n");
}

TEST_F(TaskUnderHost, MailIsStoredByteForByte) {
  const ProgramRun r = run({"-t", "-s", "spool", "-u", "Sysop"}, "mail\nmail\nquit 0\n", {"--step-clock"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "mail result 0\nmail result 0\n");
  // The task yields until the BBS has stored the mail.
  EXPECT_NE(r.err.find("mail from Sysop to Abcdefghijklmnopqrstuvwxyz Long  stored as spool/00000001.msg"),
            std::string::npos)
      << r.err;

  std::string want(8316, '\0');
  const std::string to = "Abcdefghijklmnopqrstuvwxyz Long ";  // 32 bytes, no NUL
  want.replace(0, 32, to);
  want.replace(32, 5, "Sysop");
  want.replace(64, 18, "CD File: TOOLS.ZIP");
  want.replace(104, 7, "CD00042");
  // 16 October 1994 is day 34623 (873Fh), 14:05 is 1797 (0705h), then 1.
  const char words[6] = {'\x3F', '\x87', '\x05', '\x07', '\x01', '\x00'};
  want.replace(118, 6, words, 6);
  const std::string body = "\rUser: Abcdefghijklmnopqrstuvwxyz Long Name\rDescription:\r\x82t\xE9 tools\r\n";
  want.replace(124, body.size(), body);
  const std::string got = read_file(dir_ + "/spool/00000001.msg");
  ASSERT_EQ(got.size(), 8316u);
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "byte " << i;

  std::string key(38, '\0');
  key[4] = '\x7C';  // 8316 = 207Ch
  key[5] = '\x20';
  key.replace(6, 32, to);
  EXPECT_EQ(read_file(dir_ + "/spool/00000001.key"), key);
  // The second mail gets the next name.
  EXPECT_EQ(read_file(dir_ + "/spool/00000002.msg"), got);
}

TEST_F(TaskUnderHost, FarAddressesOutsideConventionalMemoryAreRefused) {
  const ProgramRun r = run({"-s", "spool"}, "badsend\nbadmail\nprint alive\nquit 0\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "send FFFF\nmail result FFFF\nalivecount 5\n");
  EXPECT_NE(r.err.find("function 0Bh: message at FFFF:FFF0, 100 bytes, lies outside conventional memory; refused"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("mail record at FFFF:FFF0, 8316 bytes, lies outside"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir_ + "/spool/00000001.msg"), "");
}

TEST_F(TaskUnderHost, ServiceRequestMustQuoteTheTaskHandle) {
  const ProgramRun r = run({"-s", "spool"}, "badhandle\nquit 0\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "mail result FFFD\n");
  EXPECT_NE(r.err.find("service request quoting handle 0102, not the task's 0101; refused"), std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(dir_ + "/spool/00000001.msg"), "");
}

TEST_F(TaskUnderHost, RequestThatCanNeverCompleteEndsTheTask) {
  const ProgramRun r = run({}, "badcompletion\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("completion word at FFFF:FFF0, 2 bytes, lies outside conventional memory; refused"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Vantrel BBS link lost."), std::string::npos) << r.err;
}

}  // namespace
