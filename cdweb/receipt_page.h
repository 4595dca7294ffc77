// The receipt of a web order, and "My orders": the page data and the HTML.
// Every text from the catalogue, the queue or the order log is escaped here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cdweb/copy_access.h"
#include "cdweb/order_receipts.h"

struct ReceiptView {
  WebOrder order;               // the request's fields in CP437
  ReceiptStatus status;
  std::string cd_label;         // CP437; empty for a CD cdrom.cfg no longer names
  bool disc_online = false;     // marked ONLINE: the unattended mailer serves it within a minute
  int waiting = 0;              // orders queued for the CD
  CopyState copy = CopyState::Gone;  // served: what is in the temporary directory
  int64_t copy_size = 0;
  int retention_days = RETENTION_DAYS_DEFAULT;
  bool past_retention = false;  // served longer ago than the retention
  std::string download_href;    // empty: no download is offered
};

// The state's word, as the page's class and heading: "waiting", "served",
// "kept", "not found", "dropped".
const char* receipt_state_word(ReceiptState s);

std::string page_receipt(const ReceiptView& v);

// The user's web orders with the state of each, without downloads (the
// receipts' links are the callers' own, and a name is no secret), and the
// count of orders queued now under the name, however they were placed.
std::string page_my_receipts(const std::string& name_utf8, const std::vector<ReceiptView>& orders, int64_t queued);
