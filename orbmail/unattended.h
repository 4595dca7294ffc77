// Unattended serving: the mailer as a task of the BBS without the menu, for
// the CDs that are always in a drive (marked ONLINE in cdrom.cfg).
//
// Round after round it serves the queue of every online CD that has lines in
// request.dat, one CD after the other, each with the very pass the menu
// makes (process_requests): same lookups, copies, cd.num, sent counts, mails
// and queue protocol. The lines of the other CDs are never touched; the menu
// still serves them.
//
// When a round starts:
// - when request.dat differs (presence, size or time) from what this mailer
//   last saw or left of it;
// - again soon when a round could not do all its work: another mailer held
//   request.new (it waits for the next turn), the queue was busy, or the
//   queue changed between two passes of the round;
// - and every `interval` seconds in any case, so that orders kept for a
//   reason that may pass (no disc, a damaged entry) are tried again;
// - never within one second of the last round's start.
// request.dat is stamped while a pass holds it, so a line appended the moment
// a pass lets go still counts as a change.
//
// Between rounds the task pauses one unit at a time (the BBS's kind of
// waiting) and reads its input mailbox over. When the BBS sends the end
// message, the pass in hand finishes the order it is serving, keeps the rest
// queued and replaces the queue as usual; then serve_unattended returns.
//
// Console: nothing while idle. After each pass of a CD that served, removed
// or kept anything, one line
// "hh:mm:ss BASE: S served, N not found, K kept, D dropped".
// A message of a pass that tells of a problem (a disc that cannot be read, a
// damaged index, a queue held by another mailer) is shown as
// "hh:mm:ss BASE: message" when the CD's previous pass did not show it, and
// not again while it recurs. A problem recurs when its cause does: the same
// text but for the copy name, which every pass takes anew.
#pragma once

#include "catalog/cdrom_cfg.h"

constexpr int UNATTENDED_INTERVAL_DEFAULT = 60;  // seconds
constexpr int UNATTENDED_INTERVAL_MIN = 1;
constexpr int UNATTENDED_INTERVAL_MAX = 3600;

// Serves the online CDs until the BBS ends the task; returns the exit status:
// 0 then, 1 at once (with a message) when no CD is marked online. The B-tree
// library must be set up.
int serve_unattended(const CdromConfig& cfg, int interval_seconds);
