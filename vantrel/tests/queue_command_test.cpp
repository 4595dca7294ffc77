// The sysop's view of the queue: `vantrel queue [CD]`.
#include <gtest/gtest.h>

#include "testsupport/child_program.h"
#include "testsupport/scratch_dir.h"

namespace {

class QueueCommand : public ::testing::Test {
 protected:
  ScratchDir scratch_{"vantrel-queue"};
  const std::string dir_ = scratch_.path();
  ProgramRun queue(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {VANTREL_PATH, "queue"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir_, "");
  }
  void cdrom_cfg() {
    scratch_.write("cdrom.cfg",
                   "CATALOG\r\nx\r\n\r\n2\r\nMy first CD\r\nMYCD\r\nONLINE\r\nX:\r\n"
                   "Games Disc\r\nCDGAMES\r\nOFFLINE\r\nG:\r\n");
  }
};

// Each line as the mailer's next pass takes it: served, refused, or no
// request at all.
TEST_F(QueueCommand, ListsEachCdsOrdersAsTheMailerReadsThem) {
  cdrom_cfg();
  scratch_.write("request.dat",
                 "MYCD 1 README.TXT Joe User\r\nOLDCD 2 OLD.ZIP Bob\r\nMYCD 5\r\nJUNK\r\n"
                 "mycd  3 GAME.ZIP Ann\x1B[2J\r\nmycd 4 LAST.ZIP \r\n");
  const ProgramRun all = queue();
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out,
            "2 waiting for MYCD (My first CD, ONLINE in drive X:)\n"
            "  1 README.TXT for Joe User\n"
            "  4 LAST.ZIP for \n"
            "  dropped by the next pass: MYCD 5 (the area or the file name is missing)\n"
            "  dropped by the next pass: mycd  3 GAME.ZIP Ann\\x1B[2J (it holds a control byte)\n"
            "0 waiting for CDGAMES (Games Disc in drive G:)\n"
            "1 waiting for OLDCD (not in cdrom.cfg)\n"
            "  2 OLD.ZIP for Bob\n"
            "Dropped by any pass (no blank): JUNK\n");
  const ProgramRun one = queue({"oldcd"});
  EXPECT_EQ(one.out, "1 waiting for OLDCD (not in cdrom.cfg)\n  2 OLD.ZIP for Bob\n");
}

TEST_F(QueueCommand, NoQueueIsAnEmptyOne) {
  cdrom_cfg();
  EXPECT_EQ(queue({"MYCD"}).out, "0 waiting for MYCD (My first CD, ONLINE in drive X:)\n");
  // Between a pass's delete and rename, request.new is the queue.
  scratch_.write("request.new", "CDGAMES 7 MAZE.ZIP Ann\r\n");
  EXPECT_EQ(queue({"CDGAMES"}).out, "1 waiting for CDGAMES (Games Disc in drive G:)\n  7 MAZE.ZIP for Ann\n");
}

}  // namespace
