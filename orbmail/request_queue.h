// The request queue request.dat and how the mailer serves it.
//
// request.dat lies in the current directory. The BBS side appends to it; the
// mailer counts it at start-up and, when the operator has chosen a CD, serves
// that CD's lines in one pass:
//
// - request.dat is held with writers denied for the whole pass, and
//   request.new (the lines that stay queued) exclusively, which keeps a
//   second mailer out;
// - every line of the chosen CD is looked up in the CD's index, its file
//   copied into the BBS's temporary directory under the next copy name,
//   its sent count raised and its user mailed. A request that cannot be
//   served for a reason that may pass (no disc, a full disk, a damaged
//   catalogue entry, no free copy name) stays queued; one that can never be
//   served (not in the index, no file name) is dropped with a message;
// - at the end request.new replaces request.dat in one rename, made while
//   both files are still held, so an append of the BBS side either went into
//   the old queue before the pass or waits and goes into the new one. A pass
//   that fails before that point leaves request.dat as it was.
#pragma once

#include <cstdint>

#include "catalog/cdrom_cfg.h"

constexpr const char REQUEST_DAT[] = "request.dat";
constexpr const char REQUEST_NEW[] = "request.new";

// Number of request.dat lines for the CD (16-bit, saturating). Prints
// "Counting %s\r" with the label; when request.dat cannot be opened with
// writers denied in three attempts, prints "Someone else has requests
// locked, try again.\r" and gives 0.
int16_t count_requests(const char* base_name, const char* label);

// Serves every queued request of one CD; reports on the console.
void process_requests(const CdromConfig& cfg, const CdromEntry& cd);
