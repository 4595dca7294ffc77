// Placing an order from the web: the CD by its number in cdrom.cfg, the
// area and the file looked up in the CD's current catalogue, the user's
// name converted to the PC's character set; the line appended to
// request.dat with the BBS's own append, retried while a mailer holds the
// queue, for at most the configured wait.
#pragma once

#include <cstdint>
#include <string>

#include "cdweb/web_state.h"

enum class OrderStatus { Queued, UnknownCd, NoCatalogue, UnknownArea, UnknownFile, NotOrderable, BadUser, Busy, Failed };

struct OrderOutcome {
  OrderStatus status = OrderStatus::Failed;
  std::string message;  // for the caller, UTF-8
  std::string line;     // the request line queued (CP437)
  std::string file;     // the file as catalogued (CP437)
  int16_t lib = 0;
  int64_t waiting = 0;  // orders waiting for the CD after this one
  std::string user;     // the user's name as queued (CP437)
  int64_t log_offset = 0;  // orders.log's length just before the line was queued
  std::string receipt;  // the receipt's link, once it is kept
};

// Checks and queues an order. file is the name as the order form sends it:
// UTF-8 (converted to CP437), or the catalogued bytes themselves when it is
// not UTF-8; user is the name as typed (UTF-8).
OrderOutcome place_order(WebState* s, int cd, const std::string& area, const std::string& file,
                         const std::string& user);

// Why a catalogued file cannot be ordered (a name the request line cannot
// carry, an area the mailer cannot look up), or "" when it can.
std::string order_refusal(const CdromEntry& cd, const FileRecord& rec);
