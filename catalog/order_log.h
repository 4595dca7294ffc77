// The order log orders.log: what became of every order a mailer settled.
//
// The mailer appends one line for each request of the CD it serves, as it
// settles it, and commits the line to disk before it takes the next request.
// The log is the sysop's record of what was ordered and served, and what the
// web catalogue reads to tell a caller how an order went. The line is text,
// nine fields separated by TABs and ended by CR LF:
//
//   TIME CD AREA FILE USER OUTCOME COPY SIZE REASON
//
// TIME is the local time the order was settled, "YYYY-MM-DD HH:MM:SS +HHMM";
// CD, AREA, FILE and USER are the request's fields as written in the line
// (for a line that is no request at all, CD is its text before the first
// blank, the rest of the line is in the reason and the other fields are
// empty); OUTCOME is served, not-found, kept or dropped; COPY and SIZE are the
// copy's name (CD00000 to CD99999) and its length in bytes for a served order,
// else empty (the size also when the copy could not be looked at); REASON is
// what the mailer said about the order beyond the lines every order gets:
// why it was kept, not found or dropped (for a served order mostly empty). A byte below 20h, 7Fh and the backslash are
// written as \xHH, so no field holds a TAB or a line end; other bytes (the
// code page 437 letters of a name) stand as they are.
//
// A kept order gets a line at every pass that keeps it; served, not-found and
// dropped settle it. A pass that cannot replace request.dat leaves the orders
// it settled queued, and they are settled again (and logged again) by the
// next pass.
//
// The log is only ever appended to, by the one mailer that holds
// request.new, one whole line per write; a reader takes the lines that end in
// CR LF and leaves a last line without one (being written, or cut off by a
// power failure) alone.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

constexpr const char ORDER_LOG[] = "orders.log";

enum class OrderResult { Served, NotFound, Kept, Dropped };

struct OrderEntry {
  std::string time;   // "YYYY-MM-DD HH:MM:SS +HHMM"
  std::string cd;
  std::string area;   // decimal text as in the request
  std::string file;
  std::string user;
  OrderResult result = OrderResult::Kept;
  std::string copy;   // served: "CDnnnnn"
  int64_t size = -1;  // served: the copy's length; -1 for an empty field
  std::string reason;
};

// A field's text as the log writes it: \xHH for the escaped bytes.
std::string order_field_text(std::string_view text);

// "served", "not-found", "kept", "dropped".
const char* order_result_word(OrderResult r);

// The settling time for a moment: local time with its offset from UTC.
std::string order_time_text(std::time_t t);
// The moment a TIME field names, or false for a text that is not one.
bool order_time_value(std::string_view text, std::time_t* t);

// The line for an entry, CR LF included.
std::string encode_order_entry(const OrderEntry& e);
// Reads one line, without its CR LF. False for a line that is not one the
// encoder writes: a wrong field count, an unknown outcome, a bad escape, a
// bad time, a copy name or size where none belongs.
bool decode_order_entry(std::string_view line, OrderEntry* e);

// Whether name is a copy name: "CD" and five digits, nothing more.
bool is_copy_name(std::string_view name);

// Appends the entry's line to the log at path (a DOS path) and commits it to
// disk. False, with errno set, when the log cannot be opened, written or
// committed.
bool append_order_entry(const char* path, const OrderEntry& e);

struct LoggedOrder {
  int64_t offset = 0;  // of the line's first byte in the log
  OrderEntry entry;
};

// The whole lines of the log from byte offset `from` on (a DOS path), in
// their order; lines the decoder refuses are passed over. *end gets the
// offset after the last whole line. A missing log is an empty one. False
// when the log exists but cannot be read.
bool read_order_log(const char* path, int64_t from, std::vector<LoggedOrder>* out, int64_t* end);

// The log's length in bytes (0 when there is none): where the entries of
// orders queued from now on begin.
int64_t order_log_size(const char* path);
