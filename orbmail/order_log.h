// The mailer's side of the order log (catalog/order_log.h): one entry for
// every request of the chosen CD that a pass settles, with what the pass
// said about it.
//
// order_begin is called before a request is looked at; from then on every
// console line is kept aside for it (through the task library's tap, so the
// console and the unattended mode's summary see the lines as before).
// order_settled then writes the entry: the copy's name and size from the
// "Copying" line of a served order, the reason from the lines that are not
// routine (a kept order's "Cannot open X:\..." or a dropped line's "Bad
// request dropped: ..."), and commits it to orders.log in the current
// directory before the next request is taken. It also writes one line on
// standard error, for the journal of a mailer run as a service:
//
//   orbmail: MYCD 5 TOOLS.ZIP for Joe User: served as CD00042 (123456 bytes)
//   orbmail: MYCD 5 TOOLS.ZIP for Joe User: kept: Cannot open X:\...
//
// An entry that cannot be written is reported on standard error; the order
// stays settled as it was (its mail has gone out).
#pragma once

#include <string>

#include "catalog/order_log.h"

void order_begin();
void order_settled(const char* base_name, const std::string& line, OrderResult result);
