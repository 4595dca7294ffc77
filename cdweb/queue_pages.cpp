#include "cdweb/queue_pages.h"

#include "cdweb/cp437.h"

namespace {

void add(QueueGroup* g, const RequestLine& r) {
  ++g->count;
  if (g->shown.size() < QUEUE_SHOWN_MAX) g->shown.push_back(r);
}

}  // namespace

QueuePage queue_page(WebState* s) {
  const std::shared_ptr<const WebConfig> c = web_config(s);
  QueuePage page;
  for (std::size_t i = 0; i < c->cds.size(); ++i) {
    const CdromEntry& e = c->cfg.entries[i];
    QueueGroup g;
    g.label = cp437_to_utf8(e.label, sizeof e.label);
    g.base = cp437_to_utf8(e.base_name, sizeof e.base_name);
    page.cds.push_back(std::move(g));
  }
  const QueueScan scan = scan_queue([&](const RequestLine& r) {
    for (std::size_t i = 0; i < c->cds.size(); ++i) {
      if (request_is_for(r.dir + " ", c->cfg.entries[i].base_name)) {
        add(&page.cds[i], r);
        return true;
      }
    }
    add(&page.other, r);
    return true;
  });
  page.dropped = scan.dropped;
  return page;
}

MyOrders my_orders(const std::string& name) {
  MyOrders mine;
  mine.name = name;
  if (name.empty()) return mine;
  scan_queue([&](const RequestLine& r) {
    if (cp437_to_utf8(r.user) == name) {
      ++mine.count;
      if (mine.shown.size() < QUEUE_SHOWN_MAX) mine.shown.push_back(r);
    }
    return true;
  });
  return mine;
}
