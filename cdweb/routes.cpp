#include "cdweb/routes.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "cdweb/archive_view.h"
#include "cdweb/cp437.h"
#include "cdweb/dos_lock.h"
#include "cdweb/html.h"
#include "cdweb/monotonic.h"
#include "cdweb/orders.h"
#include "cdweb/pages.h"
#include "cdweb/queue_pages.h"
#include "cdweb/receipt_page.h"
#include "common/ascii_case.h"

namespace {

constexpr const char* SESSION_COOKIE = "cdweb";
constexpr const char* NAME_COOKIE = "cdweb_name";
constexpr std::size_t ECHO_MAX = 200;  // bytes of a query or name shown back

using Parts = std::vector<std::string>;

WebResponse html(int status, const std::string& body) {
  WebResponse r;
  r.status = status;
  r.headers = {{"Cache-Control", "no-store"},
               {"X-Content-Type-Options", "nosniff"},
               {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'"}};
  r.body = body;
  return r;
}

WebResponse message(int status, const std::string& title, const std::string& text) {
  return html(status, page_message(title, text));
}

WebResponse not_found(const std::string& what) { return message(404, "Not found", what); }

// A number from 1 to limit written plainly; 0 otherwise.
int small_number(const std::string& text, int limit) {
  if (text.empty() || text.size() > 6) return 0;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v <= limit ? v : 0;
}

// The page asked for, counted from 0; -1 for a page that cannot exist.
int page_param(const WebRequest& req) {
  if (req.query.count("page") == 0) return 0;
  return small_number(param(req.query, "page"), 100000) - 1;
}

std::string cookie_value(const std::string& all, const std::string& name) {
  const std::string want = name + "=";
  std::size_t at = 0;
  while (at < all.size()) {
    while (at < all.size() && (all[at] == ' ' || all[at] == ';')) ++at;
    const std::size_t end = all.find(';', at);
    const std::string item = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (item.compare(0, want.size(), want) == 0) return item.substr(want.size());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

std::string set_cookie(const std::string& name, const std::string& value) {
  return name + "=" + value + "; Path=/; HttpOnly; SameSite=Strict";
}

bool loopback_address(const std::string& a) { return a == "127.0.0.1" || a == "::1"; }

// The caller's address: the peer's, or behind a proxy on this machine the
// one the proxy names.
std::string caller(const Site* site, const WebRequest& req) {
  return site->opt.proxied && loopback_address(req.remote) && !req.real_ip.empty() ? req.real_ip : req.remote;
}

// A caller on this machine, asking by a loopback name: a proxy forwarding
// a caller of the internet names the public name (and the caller's address).
bool from_this_machine(const Site* site, const WebRequest& req) {
  const std::string h = host_name(req.host);
  return loopback_address(caller(site, req)) && (h == "127.0.0.1" || h == "localhost" || h == "[::1]");
}

std::string base64_decode(const std::string& in) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : in) {
    int d;
    if (c >= 'A' && c <= 'Z') d = c - 'A';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
    else if (c >= '0' && c <= '9') d = c - '0' + 52;
    else if (c == '+') d = 62;
    else if (c == '/') d = 63;
    else break;
    value = (value << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

bool password_given(const SiteOptions& opt, const WebRequest& req) {
  if (req.authorization.compare(0, 6, "Basic ") != 0) return false;
  const std::string pair = base64_decode(req.authorization.substr(6));
  const std::size_t colon = pair.find(':');
  return colon != std::string::npos && equal_constant_time(pair.substr(colon + 1), opt.password);
}

// The CD of a URL's number, with its snapshot; null with *refusal set when
// there is none.
std::shared_ptr<CdCatalogue> cd_from(Site* site, const std::string& number, int* cd, WebResponse* refusal) {
  const int n = small_number(number, web_cd_count(site->s));
  if (n == 0) {
    *refusal = not_found("There is no such CD.");
    return nullptr;
  }
  *cd = n - 1;
  std::shared_ptr<CdCatalogue> cat = cd_catalogue(site->s, *cd);
  if (cat == nullptr)
    *refusal = message(503, "Not ready", "This CD's catalogue is being read; try again in a moment.");
  return cat;
}

bool area_number(const std::string& text, int16_t* lib) {
  const bool neg = !text.empty() && text[0] == '-';
  const int v = small_number(neg ? text.substr(1) : text, 32768);
  if ((v == 0 && text != "0" && text != "-0") || (!neg && v > 32767)) return false;
  *lib = static_cast<int16_t>(neg ? -v : v);
  return true;
}

constexpr int RECEIPTS_SHOWN_MAX = 100;

WaitingCount waiting_for(Site* site) {
  return [site](const std::string& base) -> int64_t {
    const std::shared_ptr<const WebConfig> config = web_config(site->s);
    const std::vector<int64_t> counts = queued_counts(site->s);
    for (int i = 0; i < config->cfg.cd_count && static_cast<std::size_t>(i) < counts.size(); ++i)
      if (ascii_iequal(config->cfg.entries[i].base_name, base)) return counts[static_cast<std::size_t>(i)];
    return 0;
  };
}

// Keeps the receipt of an order just queued; its link, or "" when it
// could not be kept (the order stands all the same).
std::string keep_receipt(Site* site, int cd, const OrderOutcome& o) {
  WebOrder w;
  w.token = new_receipt_token();
  w.cd = web_cd_entry(site->s, cd).base_name;
  w.area = std::to_string(o.lib);
  w.file = o.file;
  w.user = o.user;
  w.placed = std::time(nullptr);
  w.log_offset = o.log_offset;
  if (w.token.empty() || !receipts_add(site->receipts, &w)) {
    std::fprintf(stderr, "cdweb: the receipt of order %s could not be kept\n", o.line.c_str());
    return "";
  }
  return "/receipt/" + w.token;
}

// ---- the pages

WebResponse answer_cds(Site* site, const WebRequest&, const Parts&) { return html(200, page_cds(cd_rows(site->s))); }

WebResponse answer_cd(Site* site, const WebRequest&, const Parts& parts) {
  int cd;
  WebResponse refusal;
  const std::shared_ptr<CdCatalogue> cat = cd_from(site, parts[0], &cd, &refusal);
  if (cat == nullptr) return refusal;
  return html(200, page_areas(cd_row(site->s, cd), *cat));
}

WebResponse answer_area(Site* site, const WebRequest& req, const Parts& parts) {
  int cd;
  WebResponse refusal;
  const std::shared_ptr<CdCatalogue> cat = cd_from(site, parts[0], &cd, &refusal);
  if (cat == nullptr) return refusal;
  int16_t lib;
  if (!area_number(parts[1], &lib) || find_area(*cat, lib) == nullptr) return not_found("This CD has no such area.");
  AreaPage page;
  if (page_param(req) < 0 || !area_page(*cat, lib, page_param(req), site->s->opt.page_size, &page))
    return not_found("This area has no such page.");
  return html(200, page_area(cd_row(site->s, cd), page));
}

// The file a URL names as /cd/N/area/A/file/NAME: false with *refusal (not
// found, or the CD's own refusal) when there is none.
bool file_from(Site* site, const Parts& parts, int* cd, std::shared_ptr<CdCatalogue>* cat, FileView* f,
               WebResponse* refusal) {
  *cat = cd_from(site, parts[0], cd, refusal);
  if (*cat == nullptr) return false;
  int16_t lib;
  if (!area_number(parts[1], &lib) || find_area(**cat, lib) == nullptr) {
    *refusal = not_found("This CD has no such area.");
    return false;
  }
  if (!find_file(**cat, lib, parts[2], f)) {
    *refusal = not_found("This area has no such file.");
    return false;
  }
  return true;
}

WebResponse answer_file(Site* site, const WebRequest& req, const Parts& parts) {
  int cd;
  std::shared_ptr<CdCatalogue> cat;
  FileView f;
  WebResponse refusal;
  if (!file_from(site, parts, &cd, &cat, &f, &refusal)) return refusal;
  std::string sid = cookie_value(req.cookie, SESSION_COOKIE);
  const bool fresh = !session_id_valid(sid);
  if (fresh) sid = new_session_id();
  std::string name;
  utf8_to_cp437(url_decode(cookie_value(req.cookie, NAME_COOKIE), false), &name);
  const CdromEntry entry = web_cd_entry(site->s, cd);
  bool reachable;
  {
    std::lock_guard<std::mutex> hold(dos_lock());
    reachable = disc_is_reachable(entry);
  }
  const std::string download = reachable ? req.path + "/download" : "";
  WebResponse r = html(200, page_file(cd_row(site->s, cd), find_area(*cat, f.rec.lib)->name, f, session_token(site->keys, sid),
                                      cp437_to_utf8(name), order_refusal(entry, f.rec), download,
                                      archive_view(site->s, cd, f.rec)));
  if (fresh) r.headers.emplace_back("Set-Cookie", set_cookie(SESSION_COOKIE, sid));
  return r;
}

int order_status(OrderStatus status) {
  switch (status) {
    case OrderStatus::Queued: return 200;
    case OrderStatus::UnknownCd:
    case OrderStatus::UnknownArea:
    case OrderStatus::UnknownFile: return 404;
    case OrderStatus::BadUser:
    case OrderStatus::NotOrderable: return 400;
    case OrderStatus::Busy:
    case OrderStatus::NoCatalogue: return 503;
    case OrderStatus::Failed: return 500;
  }
  return 500;
}

WebResponse answer_order(Site* site, const WebRequest& req, const Parts&) {
  if (!session_token_ok(site->keys, cookie_value(req.cookie, SESSION_COOKIE), param(req.form, "token")))
    return message(403, "Order not queued", "This form has expired. Go back, reload the file's page and order again.");
  int retry = 0;
  if (!site->orders.take(address_key(caller(site, req)), monotonic_seconds(), &retry)) {
    WebResponse r = message(429, "Order not queued",
                            "You are ordering too fast. Wait " + std::to_string(retry) + " seconds, then order again.");
    r.headers.emplace_back("Retry-After", std::to_string(retry));
    return r;
  }
  const int n = small_number(param(req.form, "cd"), web_cd_count(site->s));
  const std::string user = param(req.form, "user");
  OrderOutcome o = place_order(site->s, n - 1, param(req.form, "area"), param(req.form, "file"), user);
  if (o.status == OrderStatus::UnknownCd) return not_found(o.message);
  if (o.status == OrderStatus::Queued && site->receipts != nullptr) o.receipt = keep_receipt(site, n - 1, o);
  WebResponse r = html(order_status(o.status), page_order(cd_row(site->s, n - 1), o, user));
  if (o.status == OrderStatus::Queued)
    r.headers.emplace_back("Set-Cookie", set_cookie(NAME_COOKIE, url_encode(user)) + "; Max-Age=31536000");
  if (o.status == OrderStatus::Busy || o.status == OrderStatus::NoCatalogue) r.headers.emplace_back("Retry-After", "60");
  return r;
}

WebResponse answer_search(Site* site, const WebRequest& req, const Parts&) {
  SearchPage page;
  if (page_param(req) < 0 ||
      !run_search(site->s, utf8_clean(param(req.query, "q"), ECHO_MAX), page_param(req), &page))
    return not_found("The search has no such page.");
  return html(200, page_search(page));
}

WebResponse answer_orders(Site* site, const WebRequest& req, const Parts&) {
  const MyOrders mine = my_orders(utf8_clean(param(req.query, "name"), ECHO_MAX));
  std::string name;
  if (site->receipts == nullptr || !utf8_to_cp437(mine.name, &name) || name.empty())
    return html(200, page_my_orders(mine));
  const std::shared_ptr<const WebConfig> config = web_config(site->s);
  std::vector<ReceiptView> views;
  for (const WebOrder& o : receipts_of_user(site->receipts, name, RECEIPTS_SHOWN_MAX))
    views.push_back(receipt_view(site->receipts, config->cfg, site->opt.receipts, o, "", std::time(nullptr),
                                 waiting_for(site)));
  return html(200, page_my_receipts(mine.name, views, mine.count));
}

// ---- receipts and downloads

WebResponse answer_receipt(Site* site, const WebRequest& req, const Parts& parts) {
  WebOrder order;
  if (site->receipts == nullptr || !receipts_find(site->receipts, parts[0], &order))
    return not_found("There is no such receipt.");
  const std::shared_ptr<const WebConfig> config = web_config(site->s);
  WebResponse r = html(200, page_receipt(receipt_view(site->receipts, config->cfg, site->opt.receipts, order, req.path,
                                                     std::time(nullptr), waiting_for(site))));
  r.headers.emplace_back("Referrer-Policy", "no-referrer");
  return r;
}

// Sends a download: the file in pieces, holding a place among the
// downloads until it is sent.
WebResponse send_download(Site* site, Download d) {
  if (d.status != 200 && d.status != 206) {
    sent_file_close(&d.file);
    WebResponse r = message(d.status, d.status == 410 ? "Gone" : "Not sent", d.message);
    for (const auto& h : d.headers)
      if (h.first == "Content-Range") r.headers.push_back(h);
    return r;
  }
  if (!gate_enter(&site->downloads)) {
    sent_file_close(&d.file);
    WebResponse r = message(503, "Busy", "Many files are being downloaded just now. Try again in a minute.");
    r.headers.emplace_back("Retry-After", "30");
    return r;
  }
  WebResponse r;
  r.status = d.status;
  r.headers = d.headers;
  r.content_type = "application/octet-stream";
  for (auto it = r.headers.begin(); it != r.headers.end(); ++it)
    if (it->first == "Content-Type") {
      r.headers.erase(it);
      break;
    }
  auto body = std::make_shared<WebFileBody>();
  body->first = d.range.first;
  body->length = d.range.length();
  const SentFile file = d.file;
  body->read = [file](int64_t pos, void* buf, std::size_t n) { return sent_file_read(file, pos, buf, n); };
  DownloadGate* gate = &site->downloads;
  body->done = [file, gate]() {
    SentFile f = file;
    sent_file_close(&f);
    gate_leave(gate);
  };
  r.file = std::move(body);
  return r;
}

WebResponse answer_copy_download(Site* site, const WebRequest& req, const Parts& parts) {
  if (site->receipts == nullptr) return not_found("There is no such receipt.");
  return send_download(site, copy_download(site->receipts, site->opt.receipts, parts[0], req.range));
}

WebResponse answer_disc_download(Site* site, const WebRequest& req, const Parts& parts) {
  int cd;
  std::shared_ptr<CdCatalogue> cat;
  FileView f;
  WebResponse refusal;
  if (!file_from(site, parts, &cd, &cat, &f, &refusal)) return refusal;
  return send_download(site, disc_download(web_cd_entry(site->s, cd), f.rec, req.range));
}

WebResponse answer_queue(Site* site, const WebRequest& req, const Parts&) {
  if (!site->opt.has_password) {
    if (!from_this_machine(site, req))
      return message(403, "Sysop only", "The request queue can be seen only on the BBS machine.");
    return html(200, page_queue(queue_page(site->s)));
  }
  const std::string key = address_key(caller(site, req));
  int retry = 0;
  if (!site->password_failures.allows(key, monotonic_seconds(), &retry)) {
    WebResponse r = message(429, "Sysop only", "Too many wrong passwords. Wait " + std::to_string(retry) + " seconds.");
    r.headers.emplace_back("Retry-After", std::to_string(retry));
    return r;
  }
  if (!password_given(site->opt, req)) {
    if (!req.authorization.empty()) site->password_failures.take(key, monotonic_seconds(), &retry);
    WebResponse r = message(401, "Sysop only", "The request queue needs the sysop's password.");
    r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"request queue\", charset=\"UTF-8\"");
    return r;
  }
  return html(200, page_queue(queue_page(site->s)));
}

// ---- the table

struct Route {
  const char* method;
  const char* pattern;  // segments; "*" matches any one segment, given decoded to the answer
  Work work;
  WebResponse (*answer)(Site*, const WebRequest&, const Parts&);
};

const Route ROUTES[] = {
    {"GET", "/", Work::Page, answer_cds},
    {"GET", "/cd/*", Work::Page, answer_cd},
    {"GET", "/cd/*/area/*", Work::Page, answer_area},
    {"GET", "/cd/*/area/*/file/*", Work::Page, answer_file},
    {"GET", "/search", Work::Search, answer_search},
    {"POST", "/order", Work::Order, answer_order},
    {"GET", "/orders", Work::Order, answer_orders},
    {"GET", "/queue", Work::Order, answer_queue},
    {"GET", "/receipt/*", Work::Page, answer_receipt},
    {"GET", "/receipt/*/download", Work::Page, answer_copy_download},
    {"GET", "/cd/*/area/*/file/*/download", Work::Page, answer_disc_download},
};

std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  std::size_t at = 1;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    out.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  if (out.size() == 1 && out[0].empty()) out.clear();
  return out;
}

// The route of a request, with the segments its stars matched; null when
// none matches.
const Route* find_route(const WebRequest& req, Parts* parts) {
  if (req.path.empty() || req.path[0] != '/') return nullptr;
  const std::vector<std::string> got = segments(req.path);
  for (const Route& r : ROUTES) {
    if (req.method != r.method) continue;
    const std::vector<std::string> want = segments(r.pattern);
    if (want.size() != got.size()) continue;
    parts->clear();
    bool match = true;
    for (std::size_t i = 0; i < want.size() && match; ++i) {
      if (want[i] == "*") {
        match = !got[i].empty();
        parts->push_back(url_decode(got[i], false));
      } else {
        match = want[i] == got[i];
      }
    }
    if (match) return &r;
  }
  return nullptr;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

Site::Site(WebState* state, const SiteOptions& options)
    : s(state),
      opt(options),
      orders(state->opt.order_burst, state->opt.order_interval_ms),
      password_failures(options.password_burst, options.password_interval_ms) {
  names = {"127.0.0.1", "localhost", "[::1]"};
  for (const std::string& n : opt.host_names) names.push_back(host_name(n));
  if (!session_keys_init(&keys)) throw std::runtime_error("no random bytes for the session secret");
}

std::string host_name(const std::string& host) {
  std::string h = lower(host);
  if (!h.empty() && h[0] == '[') {
    const std::size_t close = h.find(']');
    if (close == std::string::npos || (close + 1 < h.size() && h[close + 1] != ':')) return "";
    return h.substr(0, close + 1);
  }
  if (std::count(h.begin(), h.end(), ':') > 1) return "[" + h + "]";  // a bare IPv6 address, as in the option
  return h.substr(0, h.find(':'));
}

bool host_served(const std::vector<std::string>& names, const std::string& host) {
  const std::string h = host_name(host);
  return !h.empty() && std::find(names.begin(), names.end(), h) != names.end();
}

bool origin_served(const std::vector<std::string>& names, const std::string& origin) {
  const std::size_t scheme = origin.find("://");
  if (scheme == std::string::npos) return false;
  const std::string rest = origin.substr(scheme + 3);
  return rest.find('/') == std::string::npos && host_served(names, rest);
}

Work route_kind(const WebRequest& req) {
  Parts parts;
  const Route* r = find_route(req, &parts);
  return r != nullptr ? r->work : Work::Page;
}

WebResponse route(Site* site, const WebRequest& req) {
  if (!host_served(site->names, req.host))
    return message(421, "Not served here", "This server does not answer to that name.");
  if (!req.origin.empty() && !origin_served(site->names, req.origin))
    return message(403, "Refused", "Requests from pages of other sites are refused.");
  Parts parts;
  const Route* r = find_route(req, &parts);
  if (r == nullptr) return not_found("There is no such page.");
  return r->answer(site, req, parts);
}
