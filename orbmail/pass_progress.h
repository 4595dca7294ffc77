// request.srv: the orders a mailer pass has served of the queue it holds,
// so that a pass cut off before it replaced request.dat (killed, its BBS
// gone, a power cut) is not served again from the start by the next one.
//
// The file lies beside request.dat and is only touched by the mailer that
// holds request.new. It is a run of 12-byte records, each a tag of four
// letters and two 32-bit little-endian numbers:
//
//   "QUEU" length hash  request.dat as the pass found it: its length and the
//                       FNV-1a hash of its bytes. Always the first record.
//   "SENT" offset 0     an order mailed (the BBS answered that it stored the
//                       mail): where its line begins in request.dat.
//   "NEXT" length hash  request.new, committed, just before its rename over
//                       request.dat.
//
// Every record is committed as it is written; a record cut short by a power
// cut ends the file. The BBS side only ever appends to request.dat between
// two passes, so the queue a later pass finds still begins with the bytes
// the QUEU record describes, and every SENT offset still names the same
// line. A later pass takes the file as its own when request.dat begins with
// those bytes and not with the committed request.new a NEXT record
// describes (that is the queue after the rename): it then drops the served
// lines without serving them again and adds its own records. Any other
// request.srv is left over from a queue that has since been replaced, and is
// deleted. The file is deleted after request.new has replaced request.dat.
//
// So a cut or a kill doubles at most the one order whose mail was stored
// but not yet recorded. request.dat, request.new and their sharing modes are
// as they always were: other writers of the queue never see this file.
#pragma once

#include <cstdint>
#include <set>

#include "platform/dos/dos_stream.h"

constexpr const char REQUEST_SRV[] = "request.srv";
constexpr std::size_t PROGRESS_RECORD_SIZE = 12;

// A running FNV-1a hash and length of bytes of a queue file.
struct QueueDigest {
  uint32_t hash = 2166136261u;
  int64_t length = 0;
  void add(const void* bytes, std::size_t n);
};

struct PassProgress {
  bool made = false;          // request.srv holds this queue's records
  std::set<long> served;      // lines served by an earlier pass of this queue
  QueueDigest found;          // request.dat as this pass found it
  bool failed = false;        // a record could not be written: no more are
  int error = 0;              // errno of that failure
};

// Reads request.dat (held by the pass, positioned anywhere) to its end for
// its digest, and request.srv against it: a progress of this very queue is
// gone on with (its records added to); any other is deleted. Leaves
// request.dat at its start. False when request.dat cannot be read.
bool progress_load(DosStream* queue, PassProgress* progress);

// Records the order whose line begins at offset as mailed: makes request.srv
// with its QUEU record first when there is none yet. False (errno set) when
// it cannot; the pass goes on serving without a record of its progress.
bool progress_sent(PassProgress* progress, long offset);

// Records request.new's digest before its rename; nothing when no order has
// been recorded or a record has failed already (that failure was told).
// False (errno set) when it cannot be written.
bool progress_next(PassProgress* progress, const QueueDigest& next);

// The queue has been replaced: deletes request.srv and commits the folder.
// (A pass that could not replace the queue leaves request.srv for the next.)
void progress_remove(PassProgress* progress);
