// The BBS side of the queue: `vantrel request` appending to request.dat.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/dos/dos_stream.h"
#include "testsupport/child_program.h"
#include "testsupport/scratch_dir.h"

namespace {

class RequestCommand : public ::testing::Test {
 protected:
  ProgramRun request(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                     long file_size_limit = -1) {
    std::vector<std::string> argv = {VANTREL_PATH, "request"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.file_size_limit = file_size_limit;
    return run_program(argv, dir_, "", env, options);
  }

  std::string queue() { return read_file(dir_ + "/request.dat"); }

  ScratchDir scratch_{"vantrel-test"};
  const std::string dir_ = scratch_.path();
};

TEST_F(RequestCommand, AppendsOneDosLinePerRequest) {
  EXPECT_EQ(request({"CDUTIL", "5", "TOOLS.ZIP", "Joe", "User"}).status, 0);
  EXPECT_EQ(request({"CDGAMES", "-12", "MAZERUN.ZIP", "Ann"}).status, 0);
  EXPECT_EQ(queue(), "CDUTIL 5 TOOLS.ZIP Joe User\r\nCDGAMES -12 MAZERUN.ZIP Ann\r\n");
}

TEST_F(RequestCommand, LastLineWithoutLineEndIsEndedFirst) {
  write_file(dir_ + "/request.dat", "CDUTIL 1 A.ZIP Bob");
  EXPECT_EQ(request({"CDUTIL", "2", "B.ZIP", "Sue"}).status, 0);
  EXPECT_EQ(queue(), "CDUTIL 1 A.ZIP Bob\r\nCDUTIL 2 B.ZIP Sue\r\n");
}

TEST_F(RequestCommand, RefusesFieldsTheMailerWouldMisread) {
  const std::vector<std::vector<std::string>> bad = {
      {"CDUTIL", "5"},                                  // too few fields
      {"CDUTIL", "5", "A.ZIP"},                         // no user: a mail to nobody
      {"CDUTIL", "5", "A.ZIP", ""},
      {"CDUTIL", "5", "A.ZIP", " ", " "},
      {"CD UTIL", "5", "A.ZIP", "Joe"},                 // blank inside the CD
      {"CDUTIL", "five", "A.ZIP", "Joe"},               // area not a number
      {"CDUTIL", "40000", "A.ZIP", "Joe"},              // area past 16 bits
      {"CDUTIL", "5", "A ZIP", "Joe"},                  // blank inside the file
      {"CDUTIL", "5", "ABCDEFGHIJKLMNOPQRST", "Joe"},   // file of 20 characters
      {"CDUTIL", "5", "A.ZIP", "Joe\r\nCDUTIL 6 B.ZIP Eve"},  // a second line
      {"CDUTIL", "5", "A.ZIP", std::string(40, 'u')},   // user of 40 characters
      {"", "5", "A.ZIP", "Joe"},
  };
  for (const auto& args : bad) {
    const ProgramRun r = request(args);
    EXPECT_EQ(r.status, 1) << args.size();
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_EQ(queue(), "");
  EXPECT_EQ(request({"CDUTIL", "5", "ABCDEFGHIJKLMNOPQRS", std::string(39, 'u')}).status, 0);
}

TEST_F(RequestCommand, WaitsWhileTheMailerHoldsTheQueue) {
  write_file(dir_ + "/request.dat", "CDUTIL 1 A.ZIP Bob\r\n");
  // The mailer's pass: request.dat open for reading with writers denied.
  DosStream* held = dos_fopen((dir_ + "/request.dat").c_str(), "r", DosShare::DenyWrite);
  ASSERT_NE(held, nullptr);
  const ProgramRun refused = request({"-w", "0", "CDUTIL", "2", "B.ZIP", "Sue"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("cannot open request.dat (held by the mailer"), std::string::npos) << refused.err;
  EXPECT_EQ(queue(), "CDUTIL 1 A.ZIP Bob\r\n");

  // Released while the command waits: the line goes in.
  std::thread release([held] {
    usleep(300 * 1000);
    dos_fclose(held);
  });
  const ProgramRun waited = request({"-w", "30", "CDUTIL", "2", "B.ZIP", "Sue"});
  release.join();
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_NE(waited.err.find("request.dat is in use by the mailer; waiting up to 30 seconds"), std::string::npos);
  EXPECT_EQ(queue(), "CDUTIL 1 A.ZIP Bob\r\nCDUTIL 2 B.ZIP Sue\r\n");
}

TEST_F(RequestCommand, WaitsWhileTheMailerRenamesTheNewQueue) {
  // Between deleting request.dat and renaming request.new, a line written
  // to a new request.dat would be lost in the rename.
  write_file(dir_ + "/request.new", "CDGAMES 1 A.ZIP Bob\r\n");
  const ProgramRun r = request({"-w", "0", "CDUTIL", "2", "B.ZIP", "Sue"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("request.dat is missing while request.new exists"), std::string::npos) << r.err;
  EXPECT_EQ(access((dir_ + "/request.dat").c_str(), F_OK), -1);
}

// An order counts as queued only once it is on the disk whole. A write that
// falls short (a file-size limit lets 10 of its 32 bytes through), a write
// that fails as on a full disk, and a commit that fails each leave
// request.dat byte for byte as it was, and the command says why; a commit
// failing is refused too, so the line is committed before the answer.
TEST_F(RequestCommand, AppendThatCannotBeMadeWholeAndDurableLeavesTheQueueAsItWas) {
  std::string old;
  for (int i = 0; old.size() < 1000; ++i) old += "SAMPLE1 1 F" + std::to_string(1000 + i) + ".ZIP Ann\r\n";
  old.resize(1000 - 2);
  old += "\r\n";
  const struct {
    const char* what;
    std::vector<std::string> env;
    long limit;
    const char* says;
  } cases[] = {
      {"file-size limit", {}, 1010, "writing request.dat failed: File too large; request not queued"},
      {"failing write", {"DOS_FAULT=write:1"}, -1, "writing request.dat failed: Input/output error"},
      {"failing commit", {"DOS_FAULT=commit:1"}, -1, "writing request.dat failed: Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir_ + "/request.dat", old);
    const ProgramRun r = request({"SAMPLE1", "1", "DSKSORT.ZIP", "Joe", "Torn"}, c.env, c.limit);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(queue(), old);
  }
  // The same append goes in whole once nothing fails.
  const ProgramRun r = request({"SAMPLE1", "1", "DSKSORT.ZIP", "Joe", "Torn"}, {}, 1032);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(queue(), old + "SAMPLE1 1 DSKSORT.ZIP Joe Torn\r\n");
}

// The append that makes request.dat commits the folder too, so that the
// new file's name survives a power cut: a failure there is a failure of the
// order. An append to a queue that has lines commits the file alone.
TEST_F(RequestCommand, AppendThatMakesTheQueueCommitsItsFolder) {
  const ProgramRun made = request({"SAMPLE1", "1", "A.ZIP", "Joe"}, {"DOS_FAULT=commit:2"});
  EXPECT_EQ(made.status, 1);
  EXPECT_EQ(queue(), "");
  EXPECT_EQ(request({"SAMPLE1", "1", "A.ZIP", "Joe"}).status, 0);
  EXPECT_EQ(request({"SAMPLE1", "2", "B.ZIP", "Sue"}, {"DOS_FAULT=commit:2"}).status, 0);
  EXPECT_EQ(queue(), "SAMPLE1 1 A.ZIP Joe\r\nSAMPLE1 2 B.ZIP Sue\r\n");
}

}  // namespace
