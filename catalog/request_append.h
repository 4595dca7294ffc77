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
#pragma once

#include <string>

// What the mailer reads of a request line.
constexpr std::size_t REQUEST_CD_MAX = 81;
constexpr std::size_t REQUEST_FILE_MAX = 19;
constexpr std::size_t REQUEST_USER_MAX = 39;

struct RequestFields {
  std::string cd;    // base name of the CD
  std::string area;  // area number, decimal text
  std::string file;  // file name as listed in the area
  std::string user;  // the rest of the line; may be empty
};

// The first field that the mailer would not read back exactly, in the order
// CD, AREA, FILE, USER: CD and FILE 1 to 81 and 1 to 19 characters without
// blanks; AREA a decimal number from -32768 to 32767 (optional sign, at most
// six characters); USER at most 39 characters; no control character (below
// 20h, or 7Fh) anywhere, so no request can carry a second line.
enum class RequestFault { None, Cd, Area, File, User };
RequestFault check_request(const RequestFields& fields);

// The message for a fault, without a line end, e.g. "AREA must be a decimal
// number from -32768 to 32767".
std::string request_fault_text(RequestFault fault);

// "CD AREA FILE USER", no line end.
std::string request_line(const RequestFields& fields);

enum class AppendResult {
  Appended,     // the line and CR LF are in request.dat
  Refused,      // check_request found a fault; nothing written
  Busy,         // request.dat could not be opened (held by a mailer, or not writable)
  Finishing,    // request.dat missing while request.new exists
  WriteFailed,  // the write or the close failed
};

// One attempt: checks the fields, opens request.dat and appends the line
// (after a CR LF first when the last line has no line end).
AppendResult append_request_once(const RequestFields& fields);

// Attempts every retry_ms until one is not Busy or Finishing, or until
// wait_seconds have passed; calls waiting(context) once, before the first
// pause. Returns the last attempt's result.
AppendResult append_request(const RequestFields& fields, unsigned wait_seconds, unsigned retry_ms,
                            void (*waiting)(void* context), void* context);
