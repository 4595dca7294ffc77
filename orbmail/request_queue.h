// The request queue request.dat and how the mailer serves it.
//
// request.dat lies in the current directory. The BBS side appends to it; the
// mailer counts it at start-up and, when the operator has chosen a CD, serves
// that CD's lines in one pass:
//
// - request.new (the lines that stay queued) is created exclusively first,
//   which keeps a second mailer out; only then is request.dat opened, with
//   writers denied for the whole pass, so the queue a pass reads is always
//   the one its rename replaces;
// - every line of the chosen CD is looked up in the CD's index, its file
//   copied into the BBS's temporary directory under the next copy name,
//   its sent count raised and its user mailed. A request that cannot be
//   served for a reason that may pass (no disc, a full disk, a damaged
//   catalogue entry, an index that cannot be read, no free copy name) stays
//   queued; one that can never be served (not in the index, no file name, a
//   control byte) is dropped with a message. When the index cannot be
//   opened the pass stops serving: that line and every line after it stay;
// - at the end request.new replaces request.dat in one rename, made while
//   both files are still held, so an append of the BBS side either went into
//   the old queue before the pass or waits and goes into the new one. A pass
//   that cannot read the queue or write request.new leaves request.dat as it
//   was and deletes request.new.
#pragma once

#include <cstdint>

#include "catalog/cdrom_cfg.h"

constexpr const char REQUEST_DAT[] = "request.dat";
constexpr const char REQUEST_NEW[] = "request.new";

// Number of request.dat lines for the CD (16-bit, saturating). Prints
// "Counting %s\r" with the label; when request.dat cannot be opened with
// writers denied in three attempts, prints "Someone else has requests
// locked, try again.\r" (or, when there is no request.dat at all, that no
// requests are queued) and gives 0.
int16_t count_requests(const char* base_name, const char* label);

// Size and modification time of request.dat: what tells a watcher that the
// queue has changed. An append always changes the size.
struct QueueStamp {
  bool present = false;
  int64_t size = 0;
  int64_t mtime = 0;
  bool operator==(const QueueStamp&) const = default;
};
QueueStamp queue_stamp();

// What one pass did.
struct PassReport {
  int16_t queued = 0;  // this CD's requests still queued: the count the menu shows
  bool made = false;   // request.dat was read to its end and replaced
  bool busy = false;   // another task held request.new or request.dat: try again soon
  int served = 0;      // copied and mailed
  int not_found = 0;   // not in the index: removed
  int kept = 0;        // lines of the CD left queued
  int dropped = 0;     // not a request that can be served: removed
  QueueStamp found;    // request.dat as the pass found it, once it held it
  QueueStamp left;     // request.dat as the pass left it, before letting it go
};

// Serves every queued request of one CD; reports on the console, and the
// pass's figures (served, not found, kept, dropped) on standard error.
// The report's queued count is cd.pending when the pass could not see the
// queue because another task holds it.
//
// When end_requested is given, it is asked before each request of the CD;
// once it answers true, that request and the rest stay queued unchanged and
// the pass ends as usual.
//
// A mail counts as sent only when the BBS answers that it has stored it:
// a refused mail keeps its order and takes its copy back. A stored mail is
// recorded in request.srv (pass_progress.h) before the next order is taken.
// When the BBS goes away before it answers, the task ends at once (the task
// library's "link lost"), before request.new replaces request.dat: the order
// in hand stays queued and its copy in the temporary directory, and the
// next pass serves it again (a user may get that mail twice, but no order is
// lost); the orders mailed before it are dropped unserved by the next pass.
//
// A line longer than REQUEST_LINE_MAX is one line: the chosen CD's is
// dropped as a bad request, any other kept byte for byte.
PassReport process_requests(const CdromConfig& cfg, const CdromEntry& cd,
                            bool (*end_requested)() = nullptr);
