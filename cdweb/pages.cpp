#include "cdweb/pages.h"

#include <time.h>

#include "cdweb/cp437.h"
#include "cdweb/html.h"

namespace {

// The link carries the CD's number as the user sees it: cd 0 becomes /cd/1. Whatever handles the
// path has to take the 1 off again.
std::string cd_href(int cd) { return "/cd/" + std::to_string(cd + 1); }
std::string area_href(int cd, int16_t lib) { return cd_href(cd) + "/area/" + std::to_string(lib); }
// The name stays in CP437 and its bytes are percent-encoded as they are, so byte 81h goes out as
// %81 and not as a two-byte UTF-8 form.
std::string file_href(int cd, int16_t lib, const std::string& name_cp437) {
  return area_href(cd, lib) + "/file/" + url_encode(name_cp437);
}

std::string esc(const std::string& s) { return html_escape(s); }
// The array size bounds the conversion and a NUL ends it earlier, so a name that fills the whole
// field is handled too.
std::string name_of(const FileRecord& r) { return cp437_to_utf8(r.name, sizeof r.name); }

// The read flag is tested first, so state and problem are not shown before the catalogue has been
// read.
std::string state_text(const CdRow& r) {
  if (!r.read) return "<span class=\"note\">being read</span>";
  if (r.state == CdState::Sound) return "<span class=\"ok\">present, sound</span>";
  return std::string("<span class=\"bad\">") + (r.state == CdState::Missing ? "missing" : "damaged") + ": " +
         esc(r.problem) + "</span>";
}

std::string search_text(SearchState s) {
  switch (s) {
    case SearchState::Ready: return "ready";
    case SearchState::Building: return "being built";
    case SearchState::Waiting: return "waiting";
    case SearchState::Failed: return "failed";
    case SearchState::None: return "none";
  }
  // Reached for a value that no case names; the table cell then stays empty.
  return "";
}

// base is the link without its page number and sep the character that joins the two: ? after a
// bare path, & when base already has a query. A single page, or none at all, gets no pager.
std::string pager(const std::string& base, const std::string& sep, int page, int pages) {
  if (pages <= 1) return "";
  std::string out = "<p>Page " + std::to_string(page + 1) + " of " + std::to_string(pages);
  // page counts from 0 and the links from 1, so page itself is the previous page's number and page
  // + 2 the next one's. On the third of five pages page is 2: the text says 3 of 5 and the links
  // lead to 2 and 4.
  if (page > 0) out += " &middot; <a href=\"" + esc(base + sep + "page=" + std::to_string(page)) + "\">previous</a>";
  if (page + 1 < pages)
    out += " &middot; <a href=\"" + esc(base + sep + "page=" + std::to_string(page + 2)) + "\" rel=\"next\">next</a>";
  return out + "</p>";
}

std::string crumbs(const CdRow& row) {
  return "<p><a href=\"/\">All CDs</a> &rsaquo; <a href=\"" + cd_href(row.cd) + "\">" + esc(row.label) + "</a></p>";
}

std::string order_form(const CdRow& row, const FileView& f, const std::string& token, const std::string& user) {
  // The name goes back as UTF-8, as the browser sends every field of a
  // UTF-8 page; the order converts it to the catalogue's bytes again.
  return "<form class=\"o\" method=\"post\" action=\"/order\"><input type=\"hidden\" name=\"cd\" value=\"" +
         std::to_string(row.cd + 1) + "\"><input type=\"hidden\" name=\"area\" value=\"" + std::to_string(f.rec.lib) +
         "\"><input type=\"hidden\" name=\"file\" value=\"" + esc(name_of(f.rec)) +
         "\"><input type=\"hidden\" name=\"token\" value=\"" + esc(token) +
         "\"><label>Your name on the BBS <input name=\"user\" id=\"user\" maxlength=\"39\" required value=\"" +
         esc(user) + "\"></label> <button type=\"submit\" id=\"order\">Order</button>"
         "<p class=\"note\">The sysop mails you when the file is ready to download.</p></form>";
}

// Rows of orders: the CD's base name first when with_cd, the user last
// when with_user; the area as the mailer reads it.
std::string order_rows(const std::vector<RequestLine>& lines, bool with_cd, bool with_user) {
  std::string rows;
  for (const RequestLine& r : lines) {
    rows += "<tr>";
    // Long names wrap (class w) rather than make the page scroll sideways.
    if (with_cd) rows += "<td class=\"w\">" + esc(cp437_to_utf8(r.dir)) + "</td>";
    rows += "<td class=\"n\">" + std::to_string(r.lib) + "</td><td class=\"w\">" + esc(cp437_to_utf8(r.file)) + "</td>";
    if (with_user) rows += "<td class=\"w\">" + esc(cp437_to_utf8(r.user)) + "</td>";
    rows += "</tr>";
  }
  return rows;
}

std::string more_note(int64_t count, std::size_t shown) {
  if (count <= static_cast<int64_t>(shown)) return "";
  return "<p class=\"note\">and " + group_digits(count - static_cast<int64_t>(shown)) + " more.</p>";
}

}  // namespace

std::string group_digits(int64_t n) {
  std::string d = std::to_string(n < 0 ? -n : n), out;
  for (std::size_t i = 0; i < d.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three. For 1234567 that is
    // at i = 1 (six left) and i = 4 (three left), giving 1,234,567; the test on i keeps 123 from
    // starting with a comma.
    if (i > 0 && (d.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(d[i]);
  }
  return n < 0 ? "-" + out : out;
}

std::string date_text(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  char buf[32];
  // gmtime_r fills the caller's own tm, so threads do not share a result. It fails when the year
  // does not fit, and the page then shows a question mark.
  if (gmtime_r(&t, &tm) == nullptr || std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm) == 0) return "?";
  return buf;
}

// Both arguments are plain text; markup in them would be displayed, not obeyed.
std::string page_message(const std::string& title, const std::string& text) {
  return html_page(title, "<h1>" + esc(title) + "</h1><p>" + esc(text) + "</p><p><a href=\"/\">All CDs</a></p>");
}

std::string page_cds(const std::vector<CdRow>& rows) {
  std::string b = "<h1>CD-ROMs</h1><table><tr><th>#</th><th>CD</th><th>Base name</th><th>Areas</th>"
                  "<th>Files</th><th>Orders queued</th><th>Catalogue</th><th>Search</th></tr>";
  for (const CdRow& r : rows) {
    b += "<tr><td class=\"n\">" + std::to_string(r.cd + 1) + "</td><td><a href=\"" + cd_href(r.cd) + "\">" +
         esc(r.label) + "</a></td><td>" + esc(r.base) + "</td><td class=\"n\">" + std::to_string(r.areas) +
         "</td><td class=\"n\">" + group_digits(r.files) + "</td><td class=\"n\">" + std::to_string(r.queued) +
         "</td><td>" + state_text(r) + "</td><td>" + search_text(r.search) + "</td></tr>";
  }
  // The span matches the eight headings above, so a new column has to be counted here too.
  if (rows.empty()) b += "<tr><td colspan=\"8\">No CD-ROMs are configured in cdrom.cfg.</td></tr>";
  return html_page("CD-ROMs", b + "</table>");
}

std::string page_areas(const CdRow& row, const CdCatalogue& cat) {
  std::string b = crumbs(row) + "<h1>" + esc(row.label) + "</h1><p>Catalogue: " + state_text(row) + "</p>";
  // Without a sound catalogue there is no area table, and the state line above tells the user why.
  if (cat.state == CdState::Sound) {
    b += "<table><tr><th>Area</th><th>Name</th><th>Files</th></tr>";
    for (const AreaFiles& a : cat.areas)
      b += "<tr><td class=\"n\">" + std::to_string(a.lib) + "</td><td><a href=\"" + area_href(row.cd, a.lib) +
           "\">" + esc(a.name.empty() ? "Area " + std::to_string(a.lib) : a.name) + "</a></td><td class=\"n\">" +
           group_digits(static_cast<int64_t>(a.offsets.size())) + "</td></tr>";
    b += "</table>";
  }
  return html_page(row.label, b);
}

std::string page_area(const CdRow& row, const AreaPage& p) {
  // An area without a name is titled by its number, such as Area 7, here and in the table of
  // page_areas.
  const std::string title = p.name.empty() ? "Area " + std::to_string(p.lib) : p.name;
  std::string b = crumbs(row) + "<h1>" + esc(title) + "</h1><p>Area " + std::to_string(p.lib) + ", " +
                  group_digits(p.files) + " files</p>" + pager(area_href(row.cd, p.lib), "?", p.page, p.pages) +
                  "<table><tr><th>File</th><th>Size</th><th>Date</th><th>Description</th></tr>";
  for (const FileView& f : p.rows)
    b += "<tr><td><a href=\"" + file_href(row.cd, p.lib, f.rec.name) + "\">" + esc(name_of(f.rec)) +
         "</a></td><td class=\"n\">" + group_digits(f.rec.size) + "</td><td class=\"n\">" + date_text(f.rec.time) +
         "</td><td><pre>" + esc(cp437_to_utf8(f.description)) + "</pre></td></tr>";
  b += "</table>" + pager(area_href(row.cd, p.lib), "?", p.page, p.pages);
  return html_page(title + " - " + row.label, b);
}

namespace {

std::string inside_note(const std::string& text) { return "<p class=\"note\" id=\"inside\">" + esc(text) + "</p>"; }

// What the archive holds, or why the page cannot show it.
std::string archive_part(const ArchiveView& v) {
  switch (v.shown) {
    case ArchiveShown::NotAnArchive: return "";
    case ArchiveShown::DiscNotIn:
      return inside_note("What this archive holds is shown for a CD that is always in its drive (ONLINE) only.");
    case ArchiveShown::WrongDisc:
      return inside_note("What this archive holds cannot be shown: " + cp437_to_utf8(v.reason) + ".");
    case ArchiveShown::Unreadable:
      return inside_note("What this archive holds cannot be read from the disc: " + cp437_to_utf8(v.reason) + ".");
    case ArchiveShown::Read: break;
  }
  const ArchiveContents& c = v.contents;
  std::string b = "<h2 id=\"inside\">Inside</h2><p>" + std::string(c.more ? "More than " : "") +
                  group_digits(static_cast<int64_t>(c.headers)) + (c.headers == 1 && !c.more ? " entry" : " entries");
  if (c.members.size() < c.headers) b += ", the first " + group_digits(static_cast<int64_t>(c.members.size())) + " shown";
  b += ".</p>";
  if (!c.problem.empty()) b += inside_note("The archive is damaged after these: " + cp437_to_utf8(c.problem) + ".");
  if (!c.description_name.empty())
    b += "<h3>" + esc(cp437_to_utf8(c.description_name)) + "</h3><pre id=\"diz\">" + esc(cp437_to_utf8(c.description)) +
         "</pre>";
  b += "<table><tr><th>Name</th><th>Size</th><th>Date</th></tr>";
  for (const ArchiveMember& m : c.members) {
    b += "<tr><td>" + esc(cp437_to_utf8(m.name)) + "</td><td class=\"n\">" +
         (m.directory ? "folder" : m.size < 0 ? "" : group_digits(m.size)) + "</td><td class=\"n\">" +
         (m.time > 0 ? date_text(m.time) : "") + "</td></tr>";
  }
  return b + "</table>";
}

}  // namespace

std::string page_file(const CdRow& row, const std::string& area_name, const FileView& f, const std::string& token,
                      const std::string& user, const std::string& refusal, const std::string& download_href,
                      const ArchiveView& inside) {
  const std::string name = name_of(f.rec);
  std::string b = crumbs(row) + "<p>Area <a href=\"" + area_href(row.cd, f.rec.lib) + "\">" +
                  esc(area_name.empty() ? std::to_string(f.rec.lib) : area_name) + "</a></p><h1>" + esc(name) +
                  "</h1><table><tr><th>Size</th><td>" + group_digits(f.rec.size) + " bytes</td></tr><tr><th>Date</th><td>" +
                  date_text(f.rec.time) + "</td></tr><tr><th>Sent</th><td>" + std::to_string(f.rec.sent_count) +
                  (f.rec.sent_count == 1 ? " time" : " times") + "</td></tr><tr><th>Description</th><td><pre>" + esc(cp437_to_utf8(f.description)) +
                  "</pre></td></tr></table>" +
                  (download_href.empty() ? ""
                                         : "<p>The disc is in its drive: <a id=\"download\" href=\"" +
                                               esc(download_href) + "\">Download " + esc(name) +
                                               "</a> now, no order needed.</p>") +
                  (refusal.empty() ? order_form(row, f, token, user) : "<p class=\"bad\" id=\"unorderable\">" + esc(refusal) + "</p>") +
                  archive_part(inside);
  return html_page(name + " - " + row.label, b);
}

std::string page_order(const CdRow& row, const OrderOutcome& o, const std::string& user) {
  std::string b = crumbs(row);
  if (o.status == OrderStatus::Queued) {
    b += "<h1 id=\"queued\">Order queued</h1><p>" + esc(o.message) + " The file is <a id=\"ordered-file\" href=\"" +
         file_href(row.cd, o.lib, o.file) + "\"><b>" + esc(cp437_to_utf8(o.file)) + "</b></a> of <a id=\"ordered-area\" href=\"" +
         area_href(row.cd, o.lib) + "\">area " + std::to_string(o.lib) + "</a>.</p><p>" + std::to_string(o.waiting) +
         (o.waiting == 1 ? " order waits" : " orders wait") + " for " + esc(row.label) +
         ".</p>" +
         (o.receipt.empty() ? ""
                            : "<p>Your receipt: <a id=\"receipt\" href=\"" + esc(o.receipt) +
                                  "\">this order's own page</a> shows what becomes of it and, once it is served, "
                                  "downloads the file. Keep its address: it is the only way to the download.</p>") +
         "<p><a href=\"/orders?name=" + esc(url_encode(user)) + "\">Your orders</a></p>";
  } else {
    b += "<h1 id=\"refused\">Order not queued</h1><p class=\"bad\">" + esc(o.message) + "</p>";
  }
  return html_page("Order", b);
}

std::string page_search(const SearchPage& p) {
  std::string b = "<h1>Search</h1>";
  for (const std::string& n : p.notes) b += "<p class=\"note\">" + esc(n) + "</p>";
  if (p.stopped)
    b += "<p class=\"note\" id=\"stopped\">The search took too long and was stopped: files may be missing from "
         "these results. Type more letters of each word.</p>";
  const std::string how =
      "<p class=\"note\">Every word must match, in any of its forms: sort finds sorts, sorted and sorting. A * "
      "right after a word matches the words it begins (zip* finds zipped). At most " +
      group_digits(SEARCH_COUNT_CAP) + " files are counted on each CD.</p>";
  if (p.no_words)
    return html_page("Search", b + "<p>Type words from a file's name or description.</p>" + how, p.typed);
  b += "<p>" + (p.capped ? "More than " + group_digits(p.total) : group_digits(p.total)) +
       (p.total == 1 && !p.capped ? " file matches.</p>" : " files match.</p>");
  const std::string base = "/search?q=" + url_encode(p.typed);
  b += pager(base, "&", p.page, p.pages) +
       "<table><tr><th>File</th><th>CD</th><th>Area</th><th>Size</th><th>Date</th><th>Description</th></tr>";
  for (const SearchHit& h : p.hits) {
    const std::string base = static_cast<std::size_t>(h.cd) < p.base_names.size() ? p.base_names[h.cd] : "";
    b += "<tr><td><a href=\"" + file_href(h.cd, h.lib, h.name_plain) + "\">" + html_marked(h.name) + "</a></td><td>" +
         esc(base) + "</td><td><a href=\"" + area_href(h.cd, h.lib) + "\">" + std::to_string(h.lib) +
         (h.area_name.empty() ? "" : " " + esc(h.area_name)) + "</a></td><td class=\"n\">" + group_digits(h.size) +
         "</td><td class=\"n\">" + date_text(h.time) + "</td><td class=\"w\">" + html_marked(h.snippet) +
         (h.members.find('\x01') != std::string::npos ? "<p class=\"held\">Holds " + html_marked(h.members) + "</p>" : "") +
         "</td></tr>";
  }
  b += "</table>" + pager(base, "&", p.page, p.pages) + how;
  if (!p.members_note.empty()) b += "<p class=\"note\" id=\"members\">" + esc(p.members_note) + "</p>";
  return html_page(p.typed + " - Search", b, p.typed);
}

std::string page_my_orders(const MyOrders& mine) {
  std::string b = "<h1>My orders</h1><form method=\"get\" action=\"/orders\"><label>Your name on the BBS "
                  "<input name=\"name\" maxlength=\"39\" value=\"" + esc(mine.name) +
                  "\"></label> <button type=\"submit\">Show</button></form>";
  if (mine.name.empty()) return html_page("My orders", b);
  b += "<p>" + group_digits(mine.count) + (mine.count == 1 ? " order" : " orders") + " queued for " + esc(mine.name) +
       ".</p>";
  if (!mine.shown.empty()) b += "<table><tr><th>CD</th><th>Area</th><th>File</th></tr>" + order_rows(mine.shown, true, false) + "</table>";
  b += more_note(mine.count, mine.shown.size());
  return html_page("My orders", b);
}

std::string page_queue(const QueuePage& q) {
  std::string b = "<h1>Request queue</h1>";
  for (std::size_t i = 0; i < q.cds.size(); ++i) {
    const QueueGroup& g = q.cds[i];
    b += "<h2>" + std::to_string(i + 1) + ". " + esc(g.label) + " (" + esc(g.base) + "): " + group_digits(g.count) + "</h2>";
    if (g.count > 0) b += "<table><tr><th>Area</th><th>File</th><th>User</th></tr>" + order_rows(g.shown, false, true) + "</table>";
    b += more_note(g.count, g.shown.size());
  }
  if (q.other.count > 0)
    b += "<h2>For CDs not configured: " + group_digits(q.other.count) +
         "</h2><table><tr><th>CD</th><th>Area</th><th>File</th><th>User</th></tr>" + order_rows(q.other.shown, true, true) +
         "</table>" + more_note(q.other.count, q.other.shown.size());
  if (q.dropped > 0)
    b += "<p class=\"note\" id=\"dropped\">" + group_digits(q.dropped) +
         (q.dropped == 1 ? " line is" : " lines are") + " not a request the mailer can serve; its pass drops them.</p>";
  return html_page("Request queue", b);
}
