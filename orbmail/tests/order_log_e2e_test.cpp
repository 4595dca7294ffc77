// The order log of a real pass: one entry for every request of the chosen
// CD, with the outcome, the copy and the reason, and none for other CDs.
#include <gtest/gtest.h>

#include "catalog/order_log.h"
#include "mailer_fixture.h"

namespace {

class OrderLogE2E : public MailerFixture {};

TEST_F(OrderLogE2E, EveryOrderOfThePassIsLoggedWithItsOutcome) {
  make_bbs();
  fs::remove(at("disc/DOCS/README.TXT"));  // catalogued, but not on the disc
  queue({"CDUTIL", "5", "TOOLS.ZIP", "Joe", "User"});
  queue({"CDGAMES", "1", "GAME.ZIP", "Ann"});
  queue({"cdutil", "5", "NOPE.ZIP", "Ann"});
  queue({"CDUTIL", "12", "README.TXT", "Bob"});
  put("request.dat", get("request.dat") + "CDUTIL 5\r\n");

  const ProgramRun run = mailer("1\nq\n");
  ASSERT_EQ(run.status, 0) << run.err;

  std::vector<LoggedOrder> log;
  int64_t end = 0;
  ASSERT_TRUE(read_order_log(at(ORDER_LOG).c_str(), 0, &log, &end));
  EXPECT_EQ(end, static_cast<int64_t>(get(ORDER_LOG).size()));
  ASSERT_EQ(log.size(), 4u) << get(ORDER_LOG);

  const OrderEntry& served = log[0].entry;
  EXPECT_EQ(served.result, OrderResult::Served);
  EXPECT_EQ(served.cd + " " + served.area + " " + served.file + " " + served.user, "CDUTIL 5 TOOLS.ZIP Joe User");
  EXPECT_EQ(served.copy, "CD00000");
  EXPECT_EQ(served.size, static_cast<int64_t>(tools.size()));
  EXPECT_EQ(get("temp/CD00000"), tools);
  EXPECT_EQ(served.reason, "");
  std::time_t when = 0;
  EXPECT_TRUE(order_time_value(served.time, &when));
  EXPECT_LE(std::abs(std::time(nullptr) - when), 60);

  EXPECT_EQ(log[1].entry.result, OrderResult::NotFound);
  EXPECT_EQ(log[1].entry.cd, "cdutil");  // as written in the line
  EXPECT_EQ(log[1].entry.reason, "Not found in CAT\\CDUTIL.idx");

  EXPECT_EQ(log[2].entry.result, OrderResult::Kept);
  EXPECT_EQ(log[2].entry.file, "README.TXT");
  EXPECT_EQ(log[2].entry.copy, "");
  EXPECT_NE(log[2].entry.reason.find("Cannot open F:\\DOCS\\README.TXT"), std::string::npos) << log[2].entry.reason;

  EXPECT_EQ(log[3].entry.result, OrderResult::Dropped);
  EXPECT_EQ(log[3].entry.cd, "CDUTIL");
  EXPECT_EQ(log[3].entry.file, "");
  EXPECT_EQ(log[3].entry.reason, "Bad request dropped: CDUTIL 5");

  // One line on standard error for each, for the journal.
  EXPECT_NE(run.err.find("orbmail: CDUTIL 5 TOOLS.ZIP for Joe User: served as CD00000 (5000 bytes)\n"),
            std::string::npos) << run.err;
  EXPECT_NE(run.err.find("orbmail: cdutil 5 NOPE.ZIP for Ann: not-found: Not found in CAT\\CDUTIL.idx\n"),
            std::string::npos) << run.err;
  EXPECT_NE(run.err.find("orbmail: CDUTIL: dropped: Bad request dropped: CDUTIL 5\n"), std::string::npos);

  // A second pass logs the kept order again, after the first pass's lines.
  const ProgramRun again = mailer("1\nq\n");
  ASSERT_EQ(again.status, 0) << again.err;
  ASSERT_TRUE(read_order_log(at(ORDER_LOG).c_str(), end, &log, &end));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].entry.result, OrderResult::Kept);
  EXPECT_EQ(log[0].entry.user, "Bob");
}

}  // namespace
