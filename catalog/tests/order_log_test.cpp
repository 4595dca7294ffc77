// The order log's lines: what the mailer writes is what a reader gets back,
// whatever bytes a request holds, and a line being written is left alone.
#include "catalog/order_log.h"

#include <gtest/gtest.h>

#include "testsupport/scratch_dir.h"

namespace {

OrderEntry served_entry() {
  OrderEntry e;
  e.time = "2027-01-03 19:45:12 +0100";
  e.cd = "MYCD";
  e.area = "5";
  e.file = "TOOLS.ZIP";
  e.user = "Joe User";
  e.result = OrderResult::Served;
  e.copy = "CD00042";
  e.size = 123456;
  return e;
}

void expect_same(const OrderEntry& a, const OrderEntry& b) {
  EXPECT_EQ(a.time, b.time);
  EXPECT_EQ(a.cd, b.cd);
  EXPECT_EQ(a.area, b.area);
  EXPECT_EQ(a.file, b.file);
  EXPECT_EQ(a.user, b.user);
  EXPECT_EQ(a.result, b.result);
  EXPECT_EQ(a.copy, b.copy);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.reason, b.reason);
}

TEST(OrderLog, LinesAreWrittenAsDocumented) {
  EXPECT_EQ(encode_order_entry(served_entry()),
            "2027-01-03 19:45:12 +0100\tMYCD\t5\tTOOLS.ZIP\tJoe User\tserved\tCD00042\t123456\t\r\n");
  OrderEntry kept = served_entry();
  kept.result = OrderResult::Kept;
  kept.copy.clear();
  kept.size = -1;
  kept.reason = "Cannot open X:\\UTIL\\TOOLS.ZIP: No such file or directory";
  EXPECT_EQ(encode_order_entry(kept),
            "2027-01-03 19:45:12 +0100\tMYCD\t5\tTOOLS.ZIP\tJoe User\tkept\t\t\t"
            "Cannot open X:\\x5CUTIL\\x5CTOOLS.ZIP: No such file or directory\r\n");
}

// Every byte a request line can carry comes back as it was, and none of
// them can end a field or a line early.
TEST(OrderLog, EveryByteComesBack) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  for (OrderResult r : {OrderResult::NotFound, OrderResult::Kept, OrderResult::Dropped}) {
    OrderEntry e = served_entry();
    e.result = r;
    e.copy.clear();
    e.size = -1;
    e.user = all;
    e.reason = "Bad request dropped: x\x1B[2J\tTAB\r\n";
    const std::string line = encode_order_entry(e);
    ASSERT_EQ(line.find('\n'), line.size() - 1);
    OrderEntry back;
    ASSERT_TRUE(decode_order_entry(std::string_view(line).substr(0, line.size() - 2), &back));
    expect_same(back, e);
  }
}

TEST(OrderLog, LinesItDoesNotWriteAreRefused) {
  const std::string good = "2027-01-03 19:45:12 +0100\tMYCD\t5\tTOOLS.ZIP\tJoe User\tserved\tCD00042\t12\t";
  OrderEntry e;
  ASSERT_TRUE(decode_order_entry(good, &e));
  const struct {
    const char* what;
    std::string line;
  } cases[] = {
      {"a field short", good.substr(0, good.rfind('\t'))},
      {"a field more", good + "\textra"},
      {"an unknown outcome", "2027-01-03 19:45:12 +0100\tMYCD\t5\tF\tU\tlost\t\t\t"},
      {"a served order without its copy", "2027-01-03 19:45:12 +0100\tMYCD\t5\tF\tU\tserved\t\t\t"},
      {"a copy that is no copy name", "2027-01-03 19:45:12 +0100\tMYCD\t5\tF\tU\tserved\t../etc\t1\t"},
      {"a copy named for a kept order", "2027-01-03 19:45:12 +0100\tMYCD\t5\tF\tU\tkept\tCD00001\t\t"},
      {"a size for a kept order", "2027-01-03 19:45:12 +0100\tMYCD\t5\tF\tU\tkept\t\t4\t"},
      {"a bad time", "2027-13-03 19:45:12 +0100\tMYCD\t5\tF\tU\tkept\t\t\t"},
      {"a cut escape", "2027-01-03 19:45:12 +0100\tMYCD\t5\tF\tU\tkept\t\t\twhy\\x4"},
      {"an escape for a plain byte", "2027-01-03 19:45:12 +0100\tMYCD\t5\tF\tU\tkept\t\t\t\\x41"},
      {"a raw control byte", "2027-01-03 19:45:12 +0100\tMYCD\t5\tF\tU\tkept\t\t\twhy\x1B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(decode_order_entry(c.line, &e));
  }
}

TEST(OrderLog, TimesKeepTheirOffsetFromUtc) {
  std::time_t t = 0;
  ASSERT_TRUE(order_time_value("2027-01-03 19:45:12 +0100", &t));
  std::time_t same = 0;
  ASSERT_TRUE(order_time_value("2027-01-03 18:45:12 +0000", &same));
  EXPECT_EQ(t, same);
  ASSERT_TRUE(order_time_value("2027-01-03 13:15:12 -0530", &same));
  EXPECT_EQ(t, same);
  std::time_t back = 0;
  ASSERT_TRUE(order_time_value(order_time_text(t), &back));
  EXPECT_EQ(back, t);
}

TEST(OrderLog, ReadingTakesWholeLinesFromAnOffset) {
  ScratchDir dir("order-log");
  dir.enter();
  int64_t end = -1;
  std::vector<LoggedOrder> got;
  ASSERT_TRUE(read_order_log(ORDER_LOG, 0, &got, &end));  // no log yet
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(order_log_size(ORDER_LOG), 0);

  OrderEntry first = served_entry();
  OrderEntry second = served_entry();
  second.file = "OTHER.ZIP";
  second.copy = "CD00043";
  ASSERT_TRUE(append_order_entry(ORDER_LOG, first));
  const int64_t second_at = order_log_size(ORDER_LOG);
  ASSERT_TRUE(append_order_entry(ORDER_LOG, second));
  const std::string whole = dir.read(ORDER_LOG);
  // A line that is no entry is passed over; a last line without its CR LF
  // is still being written.
  dir.write(ORDER_LOG, whole + "garbage\r\n" + encode_order_entry(first).substr(0, 30));

  ASSERT_TRUE(read_order_log(ORDER_LOG, 0, &got, &end));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].offset, 0);
  EXPECT_EQ(got[1].offset, second_at);
  expect_same(got[1].entry, second);
  EXPECT_EQ(end, static_cast<int64_t>(whole.size() + 9));

  ASSERT_TRUE(read_order_log(ORDER_LOG, second_at, &got, &end));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].entry.file, "OTHER.ZIP");
}

TEST(OrderLog, CopyNames) {
  for (const char* yes : {"CD00000", "CD99999"}) EXPECT_TRUE(is_copy_name(yes)) << yes;
  for (const char* no : {"", "CD0000", "CD000000", "cd00001", "CD0000A", "CD00001.ZIP", "../CD0"})
    EXPECT_FALSE(is_copy_name(no)) << no;
}

}  // namespace
