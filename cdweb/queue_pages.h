// The page data made from the request queue: the sysop's view of it and
// one caller's orders. The queue is streamed; each page keeps at most
// QUEUE_SHOWN_MAX lines of a group and counts the rest, so a page's size
// and memory are bounded whatever the queue's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cdweb/queue_view.h"
#include "cdweb/web_state.h"

constexpr std::size_t QUEUE_SHOWN_MAX = 500;

struct QueueGroup {
  std::string label, base;         // UTF-8; empty for the orders of CDs not configured
  int64_t count = 0;               // lines the mailer would serve
  std::vector<RequestLine> shown;  // the first of them
};

struct QueuePage {
  std::vector<QueueGroup> cds;     // in cdrom.cfg's order
  QueueGroup other;                // for CDs not configured
  int64_t dropped = 0;             // lines a mailer's pass would drop unserved
};
QueuePage queue_page(WebState* s);

struct MyOrders {
  std::string name;                // as asked for (UTF-8)
  int64_t count = 0;
  std::vector<RequestLine> shown;
};
// The orders whose user name, in UTF-8, is name.
MyOrders my_orders(const std::string& name);
