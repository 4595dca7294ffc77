// The request queue's lines: one request per line of request.dat,
//   <CD base name> <area> <file name> <user name>
// separated by blanks; the user name is the whole rest of the line.
//
// The queue is read as bytes, not as DOS text: a Ctrl-Z inside a line must
// not end the queue. Lines are read in pieces of at most REQUEST_READ_SIZE - 1
// bytes (the line end included), so a longer line is taken as several lines.
// A CR LF or LF that ends a piece is removed; any other CR stays. A NUL is
// a byte of its line like any other: a line is read and kept with its
// length, never as a C string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos_stream.h"

constexpr int REQUEST_READ_SIZE = 255;
constexpr std::size_t REQUEST_FILE_MAX = 19;  // characters of a file name
constexpr std::size_t REQUEST_USER_MAX = 39;  // characters of a user name
constexpr std::size_t DESTINATION_MAX = 49;   // temporary directory + copy name

// Reads the next piece of a line into *line, its CR LF or LF removed when the
// piece ends in one. False at the end of the file (or on a read error: the
// caller tells them apart with dos_ferror).
bool read_request_line(DosStream* in, std::string* line);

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
  int16_t area;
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
