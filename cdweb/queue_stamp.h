// What identifies the request queue's current contents: request.dat's (or
// while a mailer finishes its pass, request.new's) size, time and inode.
// Counts made from the queue need making again only when this changes.
#pragma once

#include <cstdint>

struct QueueStamp {
  int64_t size = -1, mtime_ns = -1, inode = -1;
  bool operator==(const QueueStamp&) const = default;
};
QueueStamp queue_stamp();
