// Reading the request queue (request.dat in the current directory) for the
// pages: counts per CD, the orders of one user, the whole queue for the
// sysop. The file is only read, with no sharing lock, so a mailer or the BBS
// is never kept out. While a mailer is between deleting request.dat and
// renaming request.new to it, request.new is the queue.
#pragma once

#include <string>
#include <vector>

struct QueuedOrder {
  std::string cd, area, file, user;  // as in the line, CP437
};

// Every line with a blank, split as the mailer splits it: the text before
// the first blank, the next field, the next, and the rest.
std::vector<QueuedOrder> read_queue();

// Orders queued for the CD, its base name compared without regard to case.
int queued_for(const std::vector<QueuedOrder>& queue, const char* base_name);
