// The sysop's view of the queue: what waits in request.dat, by CD, read
// with the mailer's own line parser so it shows what a pass would make of
// each line.
//
//   1 waiting for MYCD (My first CD, ONLINE in drive X:)
//     1 README.TXT for Joe User
//     dropped by the next pass: MYCD 5 (the area or the file name is missing)
//   0 waiting for CDGAMES (Games Disc in drive G:)
//   1 waiting for OLDCD (not in cdrom.cfg)
//     2 OLD.ZIP for Bob
//   Dropped by any pass (no blank): JUNK
//
// CDs come in the order of cdrom.cfg, then those it does not name in the
// order of their first line. A line the mailer would refuse is listed under
// the CD its first field names; a line without a blank, which every pass
// drops, at the end. Control bytes are shown as \xHH.
// request.dat is read without a sharing lock (a mailer or the BBS side is
// never kept out); while a mailer is between deleting request.dat and
// renaming request.new to it, request.new is the queue.
#pragma once

#include <cstdio>

#include "catalog/cdrom_cfg.h"

// Lists the queue of every CD, or of the one whose base name is only_cd
// (null: all), on out. False, with a message on standard error, when neither
// request.dat nor request.new can be read (no queue lists as empty).
bool list_queue(const CdromConfig& cfg, const char* only_cd, FILE* out);
