#include "cdweb/order_receipts.h"

#include <sys/random.h>

#include <algorithm>

#include "catalog/cdrom_cfg.h"
#include "common/ascii_case.h"

namespace {

constexpr const char SCHEMA[] =
    "CREATE TABLE IF NOT EXISTS receipt ("
    " id INTEGER PRIMARY KEY, token TEXT NOT NULL UNIQUE,"
    " cd TEXT NOT NULL COLLATE NOCASE, area INTEGER NOT NULL, file TEXT NOT NULL COLLATE NOCASE,"
    " user TEXT NOT NULL, placed INTEGER NOT NULL, log_offset INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS receipt_request ON receipt (cd, area, file, user);"
    "CREATE INDEX IF NOT EXISTS receipt_user ON receipt (user, id);";

constexpr const char COLUMNS[] = "SELECT id, token, cd, area, file, user, placed, log_offset FROM receipt ";

std::string text_column(sqlite3_stmt* st, int i) {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
  return p == nullptr ? std::string() : std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
}

void bind_text(sqlite3_stmt* st, int i, const std::string& s) {
  sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

std::vector<WebOrder> select(sqlite3* db, const std::string& where, const std::vector<std::string>& texts,
                             const std::vector<int64_t>& numbers) {
  std::vector<WebOrder> out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, (COLUMNS + where).c_str(), -1, &st, nullptr) != SQLITE_OK) return out;
  int i = 1;
  for (const std::string& t : texts) bind_text(st, i++, t);
  for (int64_t n : numbers) sqlite3_bind_int64(st, i++, n);
  while (sqlite3_step(st) == SQLITE_ROW) {
    WebOrder o;
    o.id = sqlite3_column_int64(st, 0);
    o.token = text_column(st, 1);
    o.cd = text_column(st, 2);
    o.area = std::to_string(sqlite3_column_int64(st, 3));
    o.file = text_column(st, 4);
    o.user = text_column(st, 5);
    o.placed = sqlite3_column_int64(st, 6);
    o.log_offset = sqlite3_column_int64(st, 7);
    out.push_back(std::move(o));
  }
  sqlite3_finalize(st);
  return out;
}

bool settles(OrderResult r) { return r != OrderResult::Kept; }

}  // namespace

bool receipts_open(ReceiptStore* store, const std::string& path, std::string* error) {
  if (sqlite3_open_v2(path.c_str(), &store->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    *error = "cannot open " + path + ": " + sqlite3_errmsg(store->db);
    receipts_close(store);
    return false;
  }
  sqlite3_busy_timeout(store->db, 2000);
  char* message = nullptr;
  if (sqlite3_exec(store->db, SCHEMA, nullptr, nullptr, &message) != SQLITE_OK) {
    *error = "cannot set up " + path + ": " + (message != nullptr ? message : "");
    sqlite3_free(message);
    receipts_close(store);
    return false;
  }
  return true;
}

void receipts_close(ReceiptStore* store) {
  if (store->db != nullptr) sqlite3_close(store->db);
  store->db = nullptr;
}

std::string new_receipt_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) return "";
    got += static_cast<std::size_t>(n);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += HEX[b >> 4];
    token += HEX[b & 15];
  }
  return token;
}

bool is_receipt_token(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool receipts_add(ReceiptStore* store, WebOrder* order) {
  std::lock_guard<std::mutex> hold(store->m);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(store->db,
                         "INSERT INTO receipt (token, cd, area, file, user, placed, log_offset)"
                         " VALUES (?, ?, ?, ?, ?, ?, ?)",
                         -1, &st, nullptr) != SQLITE_OK)
    return false;
  bind_text(st, 1, order->token);
  bind_text(st, 2, order->cd);
  sqlite3_bind_int64(st, 3, cfg_decimal(order->area.c_str()));
  bind_text(st, 4, order->file);
  bind_text(st, 5, order->user);
  sqlite3_bind_int64(st, 6, order->placed);
  sqlite3_bind_int64(st, 7, order->log_offset);
  const bool ok = sqlite3_step(st) == SQLITE_DONE;
  sqlite3_finalize(st);
  if (ok) order->id = sqlite3_last_insert_rowid(store->db);
  return ok;
}

bool receipts_find(ReceiptStore* store, const std::string& token, WebOrder* out) {
  if (!is_receipt_token(token)) return false;
  std::lock_guard<std::mutex> hold(store->m);
  const std::vector<WebOrder> found = select(store->db, "WHERE token = ?", {token}, {});
  if (found.empty()) return false;
  *out = found.front();
  return true;
}

std::vector<WebOrder> receipts_alike(ReceiptStore* store, const WebOrder& order) {
  std::lock_guard<std::mutex> hold(store->m);
  return select(store->db, "WHERE cd = ? AND file = ? AND user = ? AND area = ? ORDER BY id",
                {order.cd, order.file, order.user}, {cfg_decimal(order.area.c_str())});
}

std::vector<WebOrder> receipts_of_user(ReceiptStore* store, const std::string& user, int limit) {
  std::lock_guard<std::mutex> hold(store->m);
  return select(store->db, "WHERE user = ? ORDER BY id DESC LIMIT ?", {user}, {limit});
}

bool same_request(const WebOrder& order, const OrderEntry& entry) {
  return !entry.file.empty() && ascii_iequal(order.cd, entry.cd) && ascii_iequal(order.file, entry.file) &&
         order.user == entry.user && cfg_decimal(order.area.c_str()) == cfg_decimal(entry.area.c_str());
}

ReceiptStatus receipt_status(const WebOrder& order, const std::vector<WebOrder>& alike,
                             const std::vector<LoggedOrder>& log) {
  std::vector<const WebOrder*> open;
  for (const WebOrder& o : alike) open.push_back(&o);
  if (std::none_of(open.begin(), open.end(), [&](const WebOrder* o) { return o->id == order.id; }))
    open.push_back(&order);
  std::stable_sort(open.begin(), open.end(), [](const WebOrder* a, const WebOrder* b) {
    return a->log_offset != b->log_offset ? a->log_offset < b->log_offset : a->id < b->id;
  });
  ReceiptStatus status;
  for (const LoggedOrder& l : log) {
    if (!same_request(order, l.entry)) continue;
    if (!settles(l.entry.result)) {
      // Kept: every open order queued before this pass was kept with it.
      for (const WebOrder* o : open)
        if (o->id == order.id && o->log_offset <= l.offset) status = {ReceiptState::Kept, l.entry};
      continue;
    }
    auto first = std::find_if(open.begin(), open.end(), [&](const WebOrder* o) { return o->log_offset <= l.offset; });
    if (first == open.end()) continue;  // an order queued by the BBS side
    if ((*first)->id == order.id) {
      const ReceiptState s = l.entry.result == OrderResult::Served     ? ReceiptState::Served
                             : l.entry.result == OrderResult::NotFound ? ReceiptState::NotFound
                                                                       : ReceiptState::Dropped;
      return {s, l.entry};
    }
    open.erase(first);
  }
  return status;
}
