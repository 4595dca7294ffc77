// Receipts and downloads in a scratch BBS: the order log the mailer wrote,
// the receipt store, the temporary directory and a disc.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "cdweb/receipt_service.h"
#include "testsupport/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

struct Bbs : ScratchDir {
  ReceiptStore store;
  ReceiptSettings settings;
  CdromConfig cfg{};
  Bbs() : ScratchDir("receipt-service") {
    enter();
    mkdir("temp");
    std::string error;
    EXPECT_TRUE(receipts_open(&store, path("receipts.db"), &error)) << error;
    cfg.cd_count = 1;
    std::strcpy(cfg.entries[0].label, "My first CD");
    std::strcpy(cfg.entries[0].base_name, "MYCD");
    std::strcpy(cfg.entries[0].drive, "Y:");
    cfg.entries[0].online = 1;
  }
  ~Bbs() { receipts_close(&store); }

  WebOrder place(const std::string& file) {
    WebOrder o;
    o.token = new_receipt_token();
    o.cd = "MYCD";
    o.area = "1";
    o.file = file;
    o.user = "Joe User";
    o.placed = std::time(nullptr);
    o.log_offset = order_log_size(ORDER_LOG);
    EXPECT_TRUE(receipts_add(&store, &o));
    return o;
  }
  void settle(const WebOrder& o, OrderResult r, const std::string& copy, const std::string& bytes,
              const std::string& reason = "") {
    OrderEntry e;
    e.time = order_time_text(std::time(nullptr));
    e.cd = o.cd;
    e.area = o.area;
    e.file = o.file;
    e.user = o.user;
    e.result = r;
    e.reason = reason;
    if (r == OrderResult::Served) {
      write("temp/" + copy, bytes);
      e.copy = copy;
      e.size = static_cast<int64_t>(bytes.size());
    }
    ASSERT_TRUE(append_order_entry(ORDER_LOG, e));
  }
};

std::string header(const Download& d, const std::string& name) {
  for (const auto& [n, v] : d.headers)
    if (n == name) return v;
  return "";
}

std::string body(Download* d) {
  std::string out(static_cast<std::size_t>(d->range.length()), '\0');
  EXPECT_EQ(sent_file_read(d->file, d->range.first, out.data(), out.size()), static_cast<long>(out.size()));
  sent_file_close(&d->file);
  return out;
}

TEST(ReceiptService, AServedOrdersCopyDownloadsUnderItsRealName) {
  Bbs bbs;
  const WebOrder o = bbs.place("TOOLS.ZIP");
  const std::time_t now = std::time(nullptr);
  const ReceiptView waiting = receipt_view(&bbs.store, bbs.cfg, bbs.settings, o, "/r/x", now,
                                           [](const std::string& cd) { return cd == "MYCD" ? 3 : 0; });
  EXPECT_EQ(waiting.status.state, ReceiptState::Waiting);
  EXPECT_EQ(waiting.waiting, 3);
  EXPECT_TRUE(waiting.disc_online);
  bbs.settle(o, OrderResult::Served, "CD00007", "0123456789");

  const ReceiptView v = receipt_view(&bbs.store, bbs.cfg, bbs.settings, o, "/r/x", now, nullptr);
  EXPECT_EQ(v.status.state, ReceiptState::Served);
  EXPECT_EQ(v.copy, CopyState::Ready);
  EXPECT_EQ(v.download_href, "/r/x/download");
  EXPECT_EQ(v.cd_label, "My first CD");

  Download whole = copy_download(&bbs.store, bbs.settings, o.token, "");
  ASSERT_EQ(whole.status, 200) << whole.message;
  EXPECT_EQ(header(whole, "Content-Disposition"), "attachment; filename=\"TOOLS.ZIP\"; filename*=UTF-8''TOOLS.ZIP");
  EXPECT_EQ(body(&whole), "0123456789");
  Download part = copy_download(&bbs.store, bbs.settings, o.token, "bytes=-3");
  ASSERT_EQ(part.status, 206);
  EXPECT_EQ(header(part, "Content-Range"), "bytes 7-9/10");
  EXPECT_EQ(body(&part), "789");
  EXPECT_EQ(copy_download(&bbs.store, bbs.settings, o.token, "bytes=10-").status, 416);
  EXPECT_EQ(copy_download(&bbs.store, bbs.settings, new_receipt_token(), "").status, 404);

  // Past its retention the copy is swept away, and the receipt says so.
  std::vector<std::string> removed;
  ASSERT_TRUE(sweep_expired_copies(bbs.path("temp"), 14, now + 15 * 86400, &removed));
  EXPECT_EQ(removed, std::vector<std::string>{"CD00007"});
  EXPECT_EQ(copy_download(&bbs.store, bbs.settings, o.token, "").status, 410);
  const ReceiptView gone = receipt_view(&bbs.store, bbs.cfg, bbs.settings, o, "/r/x", now + 15 * 86400, nullptr);
  EXPECT_EQ(gone.copy, CopyState::Gone);
  EXPECT_TRUE(gone.past_retention);
  EXPECT_NE(page_receipt(gone).find("copies are kept for 14 days"), std::string::npos);
}

TEST(ReceiptService, OrdersNotServedHaveNothingToDownload) {
  Bbs bbs;
  const WebOrder kept = bbs.place("README.TXT");
  bbs.settle(kept, OrderResult::Kept, "", "", "Cannot open Y:\\DOCS\\README.TXT: No such file or directory");
  const ReceiptView v = receipt_view(&bbs.store, bbs.cfg, bbs.settings, kept, "/r/k", std::time(nullptr), nullptr);
  EXPECT_EQ(v.status.state, ReceiptState::Kept);
  EXPECT_EQ(v.download_href, "");
  EXPECT_NE(page_receipt(v).find("Cannot open Y:\\DOCS\\README.TXT"), std::string::npos);
  EXPECT_EQ(copy_download(&bbs.store, bbs.settings, kept.token, "").status, 404);

  // A copy of that name made for somebody else's order is not handed out.
  const WebOrder served = bbs.place("A.ZIP");
  bbs.settle(served, OrderResult::Served, "CD00001", "abc");
  bbs.write("temp/CD00001", "another file");
  EXPECT_EQ(copy_download(&bbs.store, bbs.settings, served.token, "").status, 410);
}

TEST(ReceiptService, DiscFilesDownloadOnlyFromInsideTheDrive) {
  Bbs bbs;
  bbs.write("disc/AREA/README.TXT", "read me");
  bbs.write("outside", "host file");
  fs::create_symlink(bbs.path("outside"), bbs.path("disc/AREA/LINK.TXT"));
  ASSERT_EQ(setenv("DOS_DRIVE_Y", bbs.path("disc").c_str(), 1), 0);
  FileRecord rec{};
  std::strcpy(rec.location, "X:\\AREA");
  std::strcpy(rec.name, "README.TXT");
  Download d = disc_download(bbs.cfg.entries[0], rec, "");
  ASSERT_EQ(d.status, 200) << d.message;
  EXPECT_EQ(body(&d), "read me");
  std::strcpy(rec.name, "LINK.TXT");
  EXPECT_EQ(disc_download(bbs.cfg.entries[0], rec, "").status, 403);
  bbs.cfg.entries[0].online = 0;
  std::strcpy(rec.name, "README.TXT");
  EXPECT_EQ(disc_download(bbs.cfg.entries[0], rec, "").status, 404);
  unsetenv("DOS_DRIVE_Y");
}

TEST(ReceiptService, TheGateBoundsDownloadsAtOnce) {
  DownloadGate gate;
  gate.limit = 2;
  EXPECT_TRUE(gate_enter(&gate));
  EXPECT_TRUE(gate_enter(&gate));
  EXPECT_FALSE(gate_enter(&gate));
  gate_leave(&gate);
  EXPECT_TRUE(gate_enter(&gate));
  EXPECT_EQ(content_disposition("A\"B;C.TXT"), "attachment; filename=\"A_B_C.TXT\"; filename*=UTF-8''A%22B%3BC.TXT");
}

}  // namespace
