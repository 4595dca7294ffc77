// Receipts: the store keeps web orders under tokens nobody can guess, and
// each order's state comes from the log entries written after it.
#include <gtest/gtest.h>

#include <set>

#include "cdweb/order_receipts.h"
#include "cdweb/receipt_page.h"
#include "testsupport/scratch_dir.h"

namespace {

WebOrder order(int64_t id, int64_t offset, const std::string& user = "Joe User") {
  WebOrder o;
  o.id = id;
  o.cd = "MYCD";
  o.area = "5";
  o.file = "TOOLS.ZIP";
  o.user = user;
  o.log_offset = offset;
  return o;
}

LoggedOrder logged(int64_t offset, OrderResult r, const std::string& copy_or_reason = "",
                   const std::string& user = "Joe User", const std::string& file = "tools.zip") {
  LoggedOrder l;
  l.offset = offset;
  l.entry.time = "2027-01-03 19:45:12 +0000";
  l.entry.cd = "mycd";
  l.entry.area = "05";
  l.entry.file = file;
  l.entry.user = user;
  l.entry.result = r;
  if (r == OrderResult::Served) {
    l.entry.copy = copy_or_reason;
    l.entry.size = 10;
  } else {
    l.entry.reason = copy_or_reason;
  }
  return l;
}

TEST(ReceiptStatus, EachOrderGetsTheEntriesWrittenAfterIt) {
  const WebOrder a = order(1, 100);
  const WebOrder b = order(2, 100);
  const WebOrder late = order(3, 500);
  const std::vector<WebOrder> alike = {a, b, late};
  const struct {
    const char* what;
    std::vector<LoggedOrder> log;
    ReceiptState a, b, late;
    std::string a_copy, b_copy;
  } cases[] = {
      {"no entry yet", {}, ReceiptState::Waiting, ReceiptState::Waiting, ReceiptState::Waiting, "", ""},
      {"an entry from before the orders", {logged(50, OrderResult::Served, "CD00001")},
       ReceiptState::Waiting, ReceiptState::Waiting, ReceiptState::Waiting, "", ""},
      {"one served: the oldest order's", {logged(200, OrderResult::Served, "CD00002")},
       ReceiptState::Served, ReceiptState::Waiting, ReceiptState::Waiting, "CD00002", ""},
      {"two served, in the queue's order",
       {logged(200, OrderResult::Served, "CD00002"), logged(300, OrderResult::Served, "CD00003")},
       ReceiptState::Served, ReceiptState::Served, ReceiptState::Waiting, "CD00002", "CD00003"},
      {"kept, then served",
       {logged(200, OrderResult::Kept, "no disc"), logged(210, OrderResult::Kept, "no disc"),
        logged(300, OrderResult::Served, "CD00004")},
       ReceiptState::Served, ReceiptState::Kept, ReceiptState::Waiting, "CD00004", ""},
      {"a kept pass after the late order keeps it too",
       {logged(600, OrderResult::Kept, "no disc")},
       ReceiptState::Kept, ReceiptState::Kept, ReceiptState::Kept, "", ""},
      {"not found", {logged(200, OrderResult::NotFound, "Not found in CAT\\MYCD.idx")},
       ReceiptState::NotFound, ReceiptState::Waiting, ReceiptState::Waiting, "", ""},
      {"entries for another user or file",
       {logged(200, OrderResult::Served, "CD00005", "Ann"), logged(210, OrderResult::Served, "CD00006", "Joe User", "X.ZIP"),
        logged(220, OrderResult::Served, "CD00007", "joe user")},
       ReceiptState::Waiting, ReceiptState::Waiting, ReceiptState::Waiting, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ReceiptStatus sa = receipt_status(a, alike, c.log);
    const ReceiptStatus sb = receipt_status(b, alike, c.log);
    EXPECT_EQ(sa.state, c.a);
    EXPECT_EQ(sb.state, c.b);
    EXPECT_EQ(receipt_status(late, alike, c.log).state, c.late);
    EXPECT_EQ(c.a == ReceiptState::Served ? sa.entry.copy : "", c.a_copy);
    EXPECT_EQ(c.b == ReceiptState::Served ? sb.entry.copy : "", c.b_copy);
  }
}

TEST(ReceiptStore, KeepsOrdersUnderUnguessableTokens) {
  ScratchDir dir("receipts");
  ReceiptStore store;
  std::string error;
  ASSERT_TRUE(receipts_open(&store, dir.path("receipts.db"), &error)) << error;
  std::set<std::string> tokens;
  for (int i = 0; i < 100; ++i) {
    const std::string t = new_receipt_token();
    ASSERT_TRUE(is_receipt_token(t)) << t;
    tokens.insert(t);
  }
  EXPECT_EQ(tokens.size(), 100u);

  WebOrder a = order(0, 10);
  a.token = new_receipt_token();
  a.placed = 1800000000;
  WebOrder b = order(0, 20, "Ann");
  b.token = new_receipt_token();
  WebOrder c = order(0, 30);
  c.token = new_receipt_token();
  c.cd = "mycd";
  c.file = "tools.zip";
  c.area = "05";
  for (WebOrder* o : {&a, &b, &c}) ASSERT_TRUE(receipts_add(&store, o));
  EXPECT_LT(a.id, c.id);

  WebOrder found;
  ASSERT_TRUE(receipts_find(&store, a.token, &found));
  EXPECT_EQ(found.user, "Joe User");
  EXPECT_EQ(found.placed, 1800000000);
  EXPECT_EQ(found.log_offset, 10);
  for (const std::string& bad : {std::string(), std::string(32, '0'), a.token.substr(1), a.token + "0",
                                 std::string("' OR 1=1 --"), std::string(a.token).replace(0, 1, "G")})
    EXPECT_FALSE(receipts_find(&store, bad, &found)) << bad;

  const std::vector<WebOrder> alike = receipts_alike(&store, a);
  ASSERT_EQ(alike.size(), 2u);  // the same request in any letter case, not Ann's
  EXPECT_EQ(alike[0].token, a.token);
  EXPECT_EQ(alike[1].token, c.token);
  EXPECT_EQ(receipts_of_user(&store, "Joe User", 10).size(), 2u);
  EXPECT_EQ(receipts_of_user(&store, "Joe User", 10)[0].token, c.token);
  receipts_close(&store);

  // The store outlives the program.
  ASSERT_TRUE(receipts_open(&store, dir.path("receipts.db"), &error)) << error;
  EXPECT_TRUE(receipts_find(&store, b.token, &found));
  receipts_close(&store);
}

TEST(ReceiptPage, SaysWhatBecameOfTheOrder) {
  ReceiptView v;
  v.order = order(1, 0);
  v.order.user = "<script>";
  v.cd_label = "My first CD";
  v.waiting = 3;
  v.disc_online = false;
  std::string page = page_receipt(v);
  EXPECT_NE(page.find("class=\"state waiting\""), std::string::npos);
  EXPECT_NE(page.find("Waiting for the disc My first CD (MYCD)"), std::string::npos);
  EXPECT_NE(page.find("served when the sysop inserts it"), std::string::npos);
  EXPECT_NE(page.find("3 orders wait"), std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);

  v.status = {ReceiptState::Served, logged(0, OrderResult::Served, "CD00042").entry};
  v.copy = CopyState::Ready;
  v.copy_size = 1234;
  v.download_href = "/receipt/x/download";
  page = page_receipt(v);
  EXPECT_NE(page.find("Served 2027-01-03 19:45:12 +0000"), std::string::npos);
  EXPECT_NE(page.find("href=\"/receipt/x/download\""), std::string::npos);
  EXPECT_EQ(page_my_receipts("Joe", {v}, 1).find("download"), std::string::npos);

  v.copy = CopyState::Gone;
  v.past_retention = true;
  EXPECT_NE(page_receipt(v).find("copies are kept for 14 days"), std::string::npos);
  EXPECT_EQ(page_receipt(v).find("href=\"/receipt/x/download\""), std::string::npos);

  v.status = {ReceiptState::Kept, logged(0, OrderResult::Kept, "Cannot open X:\\A\\B.ZIP: <gone>").entry};
  page = page_receipt(v);
  EXPECT_NE(page.find("Kept 2027-01-03 19:45:12 +0000: Cannot open X:\\A\\B.ZIP: &lt;gone&gt;"), std::string::npos);
  EXPECT_NE(page.find("tried again"), std::string::npos);
}

}  // namespace
