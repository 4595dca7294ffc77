// The request line: one order per line of request.dat,
//   <CD base name> <area> <file name> <user name>
// separated by blanks; the user name is the whole rest of the line. This file
// is the line's one home: its limits, its reading and parsing (the mailer and
// the web catalogue's queue view) and its forming (every writer of an order).
//
// The queue is read as bytes, not as DOS text: a Ctrl-Z inside a line must
// not end the queue. A line ends at its LF (a CR before it is removed; any
// other CR stays) or at the end of the file. A NUL is a byte of its line like
// any other: a line is read and kept with its length, never as a C string.
//
// No order is longer than REQUEST_LINE_MAX characters, so a reader holds at
// most that much of a line, whatever its length, and still takes the whole
// line as one: a longer line is never read as several.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos_stream.h"

constexpr std::size_t REQUEST_LINE_MAX = 254;  // characters of a line a reader holds
constexpr std::size_t REQUEST_CD_MAX = 81;    // characters of a CD's base name, as written
constexpr std::size_t REQUEST_FILE_MAX = 19;  // characters of a file name
constexpr std::size_t REQUEST_USER_MAX = 39;  // characters of a user name

// ---- Reading

// Reads the next line: *line gets its first REQUEST_LINE_MAX bytes (the
// whole line when it is not longer), without its line end, and *length,
// when given, the whole line's length without its line end. False at the
// end of the file (or on a read error: the caller tells them apart with
// dos_ferror). A line longer than REQUEST_LINE_MAX is no order that can be
// served; a caller that keeps it reads it again from its start.
bool read_request_line(DosStream* in, std::string* line, std::size_t* length = nullptr);

// Whether the text holds a control byte (below 32, or 127).
bool has_control_byte(std::string_view text);

// The text before the first blank, or false when the line holds no blank.
bool request_first_field(std::string_view line, std::string_view* field);

// Whether the line is queued for the CD with this base name: it holds a blank
// and the text before the first blank equals the base name without regard to
// case. The field is compared whole, however long it is.
bool request_is_for(std::string_view line, std::string_view base_name);

struct RequestLine {
  std::string dir;   // first field, in the letter case of the line
  int16_t lib;       // the area number, as the catalogue keys it
  std::string file;
  std::string user;  // may be empty; cut to REQUEST_USER_MAX characters
};

enum class RequestParse {
  Ok,
  NoBlank,         // not a request line at all
  NoFileName,      // the area or the file name is missing
  FileNameTooLong, // over REQUEST_FILE_MAX characters
  ControlByte,     // a field holds a CR, an escape or another control byte
};

// Splits a line into its four fields. Blanks between the first three fields
// may repeat; the user name begins after the one blank that follows the file
// name. The area is read like the menu's input (cfg_decimal: beyond 16 bits
// it saturates). A user name over its limit is cut, as the mail keeps only
// its first 32 characters anyway; a file name over its limit cannot name a
// catalogued file and is refused. A control byte anywhere in the line could
// add lines to the mail or change its addressee, and is refused too.
RequestParse parse_request_line(std::string_view line, RequestLine* out);

// ---- Forming

struct RequestFields {
  std::string cd;    // base name of the CD
  std::string area;  // area number, decimal text
  std::string file;  // file name as listed in the area
  std::string user;  // the rest of the line; may be empty
};

// The first field that parse_request_line would not read back exactly, in
// the order CD, AREA, FILE, USER: CD and FILE 1 to REQUEST_CD_MAX and 1 to
// REQUEST_FILE_MAX characters without blanks; AREA a decimal number from
// -32768 to 32767 (optional sign, at most six characters); USER at most
// REQUEST_USER_MAX characters; no control character (below 20h, or 7Fh)
// anywhere, so no request can carry a second line.
enum class RequestFault { None, Cd, Area, File, User };
RequestFault check_request(const RequestFields& fields);

// The message for a fault, without a line end, e.g. "AREA must be a decimal
// number from -32768 to 32767".
std::string request_fault_text(RequestFault fault);

// "CD AREA FILE USER", no line end.
std::string request_line(const RequestFields& fields);
