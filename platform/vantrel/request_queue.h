// The BBS side of the request queue: appending a user's order to request.dat.
#pragma once

#include <string>
#include <vector>

// Appends "CD AREA FILE USER" and a line end to request.dat in the current
// directory, opened through the DOS layer's sharing modes and held
// exclusively while the line is written. While a mailer's pass holds the
// file (writers denied), or a mailer is between deleting request.dat and
// renaming request.new to it, the append waits and tries again every
// retry_ms, up to wait_seconds. The fields are checked
// first: no blanks in CD, AREA and FILE, AREA a 16-bit decimal number, no
// control characters, and the lengths the mailer reads (81, 19, 39).
// Returns 0 when the line was appended, else 1 with a message on stderr.
int request_append(const std::vector<std::string>& args, unsigned wait_seconds, unsigned retry_ms);
