// Receipts of web orders: a private link for every order placed on the web,
// and what became of the order, read from the mailer's order log.
//
// An order placed through cdweb is kept in the receipt store (an SQLite
// file beside the search indexes) under a token of 128 random bits, which
// is the whole of the receipt's link: nothing else is needed to see it, and
// it cannot be guessed. With it are the request's fields as queued, the time
// and the length of orders.log just before the line went into request.dat.
//
// The log does not name web orders, so an order is matched to the log's
// entries for the same request (CD and file without regard to case, the same
// area number, the same user name) that were written after it was queued.
// The mailer serves a CD's queue in its order, so among the web orders for
// the same request, the first settling entry (served, not found, dropped)
// goes to the oldest order still open, the next to the next; a kept entry
// tells every open order queued before it that it was kept, and why. An
// order with no entry yet is waiting.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/order_log.h"

struct WebOrder {
  int64_t id = 0;  // in the order of placing
  std::string token;
  std::string cd, area, file, user;  // as queued, CP437
  int64_t placed = 0;                // seconds since 1970
  int64_t log_offset = 0;            // orders.log's length just before the order was queued
};

struct ReceiptStore {
  sqlite3* db = nullptr;
  std::mutex m;
};

// Opens (creating when needed) the store at path. False with *error.
bool receipts_open(ReceiptStore* store, const std::string& path, std::string* error);
void receipts_close(ReceiptStore* store);

// 32 lower-case hex digits from the system's random source; empty when it
// gives none.
std::string new_receipt_token();
bool is_receipt_token(std::string_view text);

// Adds the order (its token set by the caller) and sets its id.
bool receipts_add(ReceiptStore* store, WebOrder* order);
bool receipts_find(ReceiptStore* store, const std::string& token, WebOrder* out);
// The web orders for the same request as this one, itself included, oldest first.
std::vector<WebOrder> receipts_alike(ReceiptStore* store, const WebOrder& order);
// A user's web orders, newest first, at most limit.
std::vector<WebOrder> receipts_of_user(ReceiptStore* store, const std::string& user, int limit);

enum class ReceiptState { Waiting, Served, Kept, NotFound, Dropped };

struct ReceiptStatus {
  ReceiptState state = ReceiptState::Waiting;
  OrderEntry entry;  // the entry that says so (not for Waiting)
};

// Whether a log entry is for the same request as the order.
bool same_request(const WebOrder& order, const OrderEntry& entry);

// The state of order, given every web order alike (receipts_alike) and the
// log's entries from the oldest of them on, in the log's order.
ReceiptStatus receipt_status(const WebOrder& order, const std::vector<WebOrder>& alike,
                             const std::vector<LoggedOrder>& log);
