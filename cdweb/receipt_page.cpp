#include "cdweb/receipt_page.h"

#include "cdweb/cp437.h"
#include "cdweb/html.h"
#include "cdweb/pages.h"

namespace {

std::string esc(const std::string& s) { return html_escape(s); }
std::string shown(const std::string& cp437) { return esc(cp437_to_utf8(cp437)); }

std::string cd_text(const ReceiptView& v) {
  if (v.cd_label.empty()) return shown(v.order.cd);
  return shown(v.cd_label) + " (" + shown(v.order.cd) + ")";
}

// What the state means for the caller; downloads only where asked for.
std::string state_text(const ReceiptView& v, bool downloads) {
  const OrderEntry& e = v.status.entry;
  switch (v.status.state) {
    case ReceiptState::Waiting: {
      std::string out = "<p>Waiting for the disc " + cd_text(v) + ". ";
      out += v.disc_online ? "The disc is kept in its drive: the order is served within a minute or so."
                           : "The disc is not kept in a drive: the order is served when the sysop inserts it.";
      out += "</p><p>" + std::to_string(v.waiting) + (v.waiting == 1 ? " order waits" : " orders wait") +
             " for this CD.</p>";
      return out;
    }
    case ReceiptState::Served: {
      std::string out = "<p>Served " + esc(e.time) + ".</p>";
      if (v.copy == CopyState::Ready) {
        out += "<p>The copy is ready: " + group_digits(v.copy_size) + " bytes, kept for " +
               std::to_string(v.retention_days) + " days after it was served.</p>";
        if (downloads && !v.download_href.empty())
          out += "<p><a class=\"download\" href=\"" + esc(v.download_href) + "\">Download " + shown(v.order.file) +
                 "</a></p>";
      } else if (v.past_retention) {
        out += "<p>The copy was removed: copies are kept for " + std::to_string(v.retention_days) +
               " days. Order the file again to get a new one.</p>";
      } else {
        out += "<p>The copy is no longer in the BBS's temporary directory. Order the file again to get a new "
               "one.</p>";
      }
      return out;
    }
    case ReceiptState::Kept:
      return "<p>Kept " + esc(e.time) + ": " + shown(e.reason) +
             "</p><p>The order stays queued and is tried again at the next pass.</p>";
    case ReceiptState::NotFound:
      return "<p>Not found " + esc(e.time) + ": the file is not in the CD's catalogue (" + shown(e.reason) +
             "). The order was removed from the queue.</p>";
    case ReceiptState::Dropped:
      return "<p>Dropped " + esc(e.time) + ": " + shown(e.reason) + ". The order was removed from the queue.</p>";
  }
  return "";
}

std::string order_line(const ReceiptView& v) {
  return shown(v.order.file) + " from area " + esc(v.order.area) + " of " + cd_text(v) + ", for " +
         shown(v.order.user);
}

std::string state_class(ReceiptState s) {
  std::string c = receipt_state_word(s);
  for (char& ch : c)
    if (ch == ' ') ch = '-';
  return c;
}

}  // namespace

const char* receipt_state_word(ReceiptState s) {
  switch (s) {
    case ReceiptState::Waiting: return "waiting";
    case ReceiptState::Served: return "served";
    case ReceiptState::Kept: return "kept";
    case ReceiptState::NotFound: return "not found";
    case ReceiptState::Dropped: return "dropped";
  }
  return "";
}

std::string page_receipt(const ReceiptView& v) {
  const std::string body = "<h1>Your order</h1><p>" + order_line(v) + ", ordered " + esc(date_text(v.order.placed)) +
                           ".</p><h2 class=\"state " + state_class(v.status.state) + "\">" +
                           receipt_state_word(v.status.state) + "</h2>" + state_text(v, true) +
                           "<p class=\"note\">This page's address is your receipt: keep it to come back. "
                           "Anyone who has it can see the order and download its copy.</p>";
  return html_page("Order receipt", body);
}

std::string page_my_receipts(const std::string& name_utf8, const std::vector<ReceiptView>& orders, int64_t queued) {
  std::string body = "<h1>Orders of " + esc(name_utf8) + "</h1><p id=\"queued\">" + std::to_string(queued) +
                     (queued == 1 ? " order waits" : " orders wait") + " in the queue under this name.</p>";
  if (orders.empty()) return html_page("My orders", body + "<p>No orders placed on the web under this name.</p>");
  body += "<table><tr><th>File</th><th>Ordered</th><th>State</th></tr>";
  for (const ReceiptView& v : orders)
    body += "<tr><td>" + order_line(v) + "</td><td>" + esc(date_text(v.order.placed)) + "</td><td class=\"state " +
            state_class(v.status.state) + "\"><b>" + receipt_state_word(v.status.state) + "</b>" +
            state_text(v, false) + "</td></tr>";
  return html_page("My orders", body + "</table>");
}
