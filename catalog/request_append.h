// The BBS side of the request queue: appending one user's order to
// request.dat, as the BBS's request command does. The stand-in BBS's
// `vantrel request` and the web catalogue both queue orders through this
// code, so the line a mailer reads back is the same whoever wrote it.
//
// The line is "CD AREA FILE USER" and CR LF, appended to request.dat in the
// current directory through the DOS layer's sharing modes: the append holds
// the file exclusively while it writes, so it fails while a mailer's pass
// holds request.dat (open with writers denied). While request.dat is missing
// and request.new exists, a mailer is between deleting the old queue and
// renaming the new one to it: a line written to a fresh request.dat then would
// be lost in the rename, so the append does not try.
//
// An order is whole and durable before it counts as queued: the line is
// committed to the disk (and the folder with it when request.dat may be new)
// before the append reports success, and an append whose write or commit
// fails takes request.dat back to its old length while it still holds it,
// so no part of a refused order is ever served.
#pragma once

#include "catalog/request_line.h"

enum class AppendResult {
  Appended,     // the line and CR LF are in request.dat
  Refused,      // check_request found a fault; nothing written
  Busy,         // request.dat could not be opened (held by a mailer, or not writable)
  Finishing,    // request.dat missing while request.new exists
  WriteFailed,  // the write or its commit failed; request.dat is as it was, errno says why
};

// One attempt: checks the fields, opens request.dat and appends the line
// (after a CR LF first when the last line has no line end).
AppendResult append_request_once(const RequestFields& fields);

// Attempts every retry_ms until one is not Busy or Finishing, or until
// wait_seconds have passed; calls waiting(context) once, before the first
// pause. Returns the last attempt's result.
AppendResult append_request(const RequestFields& fields, unsigned wait_seconds, unsigned retry_ms,
                            void (*waiting)(void* context), void* context);
