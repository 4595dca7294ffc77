#include "cdweb/html.h"

namespace {

constexpr const char* STYLE =
    "body{font:15px/1.4 system-ui,sans-serif;margin:0;color:#222;background:#fafaf7}"
    "header{background:#234;color:#fff;padding:.5em 1em;display:flex;gap:1em;align-items:center;flex-wrap:wrap}"
    "header a{color:#fff;font-weight:bold;text-decoration:none}"
    "main{padding:1em;max-width:70em}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{text-align:left;padding:.25em .5em;border-bottom:1px solid #ddd;vertical-align:top}"
    "td.n{text-align:right;white-space:nowrap}"
    // Long runs without a blank (CP437 box lines, long names in the queue)
    // wrap instead of making the page scroll sideways; file names and
    // numbers in their own cells stay whole.
    "pre,p,h1,h2,td.w{overflow-wrap:anywhere}"
    "pre{white-space:pre-wrap;font:14px/1.3 monospace;margin:0}"
    "mark{background:#fd6}"
    ".bad{color:#a00}.ok{color:#070}.note{color:#666}"
    "form.o{margin-top:1em;padding:1em;background:#eef;max-width:30em}"
    "input,button{font:inherit}";

}  // namespace

std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string html_marked(const std::string& text) {
  std::string out;
  bool open = false;
  // Escaping comes first and leaves 01h and 02h alone, so the tags added here are not escaped
  // themselves. An opening byte inside an open mark and a closing byte outside one are dropped.
  for (char c : html_escape(text)) {
    if (c == '\x01' && !open) {
      out += "<mark>";
      open = true;
    } else if (c == '\x02' && open) {
      out += "</mark>";
      open = false;
    } else if (c != '\x01' && c != '\x02') {
      out.push_back(c);
    }
  }
  // Text that ends inside a mark still gets its closing tag, so the highlight cannot run on into
  // the page.
  if (open) out += "</mark>";
  return out;
}

std::string url_encode(const std::string& text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that byte E9h gives the table indexes 14 and 9 (%E9) and not a negative one.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

// The title and query are escaped here and must come in plain; the body goes in untouched, so its
// builder escapes.
std::string html_page(const std::string& title, const std::string& body, const std::string& query) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
         "<title>" + html_escape(title) + "</title><style>" + STYLE + "</style></head><body>"
         "<header><a href=\"/\">CD-ROM files</a>"
         "<form action=\"/search\" method=\"get\"><input name=\"q\" size=\"30\" value=\"" + html_escape(query) +
         "\" aria-label=\"Search words\"> <button type=\"submit\">Search</button></form>"
         "<a href=\"/orders\">My orders</a><a href=\"/queue\">Queue</a></header><main>" +
         body + "</main></body></html>\n";
}
