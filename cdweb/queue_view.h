// Reading the request queue (request.dat in the current directory) for the
// pages, with the mailer's own line reader and parser, so that the web shows
// what a mailer's pass would serve: counts per CD as the mailer's menu
// counts them, the orders of one user, the queue for the sysop.
//
// The queue is streamed a line at a time (a line is at most 254 bytes), so
// memory stays bounded whatever its size. It is opened read-only without a
// sharing lock, so a mailer or the BBS is never kept out; the DOS layer is
// held only a few thousand lines at a time. While a mailer is between
// deleting request.dat and renaming request.new to it, request.new is the
// queue.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalog/cdrom_cfg.h"
#include "catalog/request_line.h"

struct QueueScan {
  bool opened = false;   // false: there is no queue (no orders at all)
  int64_t lines = 0;     // every line read
  int64_t dropped = 0;   // lines a mailer's pass would drop unserved
};

// Calls each(line) for every line the mailer reads as a request, in queue
// order; each returns false to stop early.
QueueScan scan_queue(const std::function<bool(const RequestLine&)>& each);

// Lines queued for each configured CD, as the mailer's menu counts them:
// every line whose first field is the CD's base name, without regard to case.
std::vector<int64_t> count_queue(const CdromConfig& cfg);
