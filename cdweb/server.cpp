/*
 * Answers browsers from shared state: a handler checks the numbers and names in the URL or form,
 * asks the WebState or a catalogue snapshot for data, renders a page and sends it through
 * send_html. Handlers run at the same time on pool threads and share one WebState, which must
 * outlive the server. A handler holds its snapshot by shared_ptr, so the data stays valid until
 * its page is built. The file page starts a session and puts its token in the form; the order
 * route accepts only a cookie and token that match.
 */
#include "cdweb/server.h"

#include <sys/socket.h>

#include <cstdlib>
#include <memory>

#include "cdweb/cp437.h"
#include "cdweb/pages.h"
#include "cdweb/queue_view.h"

namespace {

constexpr const char* COOKIE = "cdweb";

// Each answer of the routes below leaves through here, so these headers cover error pages too.
// no-store keeps pages with a session token or the queue out of caches. The policy permits inline
// styles and forms to this host only, so a page that gains a script or an image needs it widened.
void send_html(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
  res.set_content(html, "text/html; charset=utf-8");
}

void not_found(httplib::Response& res, const std::string& what) {
  send_html(res, 404, page_message("Not found", what));
}

// A number from 1 to limit written plainly; 0 otherwise.
int small_number(const std::string& text, int limit) {
  // Six digits at most keep v below 1000000, so the multiplication cannot overflow an int. Leading
  // zeros count towards the six: "007" gives 7, "0000007" gives 0.
  if (text.empty() || text.size() > 6) return 0;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v <= limit ? v : 0;
}

// URLs count pages from 1, the code from 0: page=3 gives 2. A missing, malformed or too large
// number gives 0, the first page.
int page_param(const httplib::Request& req) {
  const int p = req.has_param("page") ? small_number(req.get_param_value("page"), 100000) : 1;
  return p > 0 ? p - 1 : 0;
}

std::string cookie_value(const httplib::Request& req) {
  const std::string all = req.get_header_value("Cookie");
  const std::string want = std::string(COOKIE) + "=";
  std::size_t at = 0;
  while (at < all.size()) {
    while (at < all.size() && (all[at] == ' ' || all[at] == ';')) ++at;
    // After trailing separators `at` may equal the size; substr then gives an empty item and the
    // loop ends at the break.
    const std::size_t end = all.find(';', at);
    const std::string item = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The name must open the item: in "a=1; cdweb=xyz" the second item matches and gives "xyz",
    // while "xcdweb=1" would not.
    if (item.compare(0, want.size(), want) == 0) return item.substr(want.size());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

// The caller's session; sets its cookie when it is new.
std::string session_token(WebState* s, const httplib::Request& req, httplib::Response& res, std::string* sid) {
  bool created = false;
  const std::string token = session_for(s, cookie_value(req), sid, &created);
  // Without an expiry the cookie ends with the browser session. HttpOnly hides it from scripts,
  // and SameSite=Strict keeps browsers from sending it with another site's form.
  if (created) res.set_header("Set-Cookie", std::string(COOKIE) + "=" + *sid + "; Path=/; HttpOnly; SameSite=Strict");
  return token;
}

bool from_this_machine(const httplib::Request& req) {
  // The last form is an IPv4 loopback caller as seen on an IPv6 socket.
  return req.remote_addr == "127.0.0.1" || req.remote_addr == "::1" || req.remote_addr == "::ffff:127.0.0.1";
}

// Gathers six bits per character and emits a byte once eight are there. It stops at the first
// character outside the alphabet, so "=" padding ends it and leftover bits are dropped: "YWI="
// gives "ab".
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
    // The old high bits fall off the unsigned value harmlessly, as at most the low 12 are still
    // needed.
    value = (value << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

// The Host a browser on this machine sends: a page of another site whose
// name was made to point at 127.0.0.1 sends its own name, and must not
// read the queue that is open to this machine without a password.
bool loopback_host(const httplib::Request& req) {
  std::string host = req.get_header_value("Host");
  const std::size_t colon = host.rfind(':');
  // Cuts the port, but not inside a bracketed IPv6 address: "[::1]:80" becomes "[::1]", while in a
  // plain "[::1]" the last colon has a "]" after it and stays.
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) host.resize(colon);
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

bool sysop_allowed(const SysopAccess& access, const httplib::Request& req) {
  // With no password both tests must hold: the address shows where the connection comes from, the
  // Host which name the browser was given.
  if (!access.has_password) return from_this_machine(req) && loopback_host(req);
  const std::string auth = req.get_header_value("Authorization");
  if (auth.compare(0, 6, "Basic ") != 0) return false;
  const std::string pair = base64_decode(auth.substr(6));
  // The first colon ends the user name, which is ignored, so a password may hold colons:
  // "sysop:a:b" gives "a:b".
  const std::size_t colon = pair.find(':');
  return colon != std::string::npos && equal_constant_time(pair.substr(colon + 1), access.password);
}

// The CD of a URL's number, with its snapshot; false after answering 404.
bool cd_from(WebState* s, const std::string& number, httplib::Response& res, int* cd,
             std::shared_ptr<CdCatalogue>* cat) {
  // On false the response is already complete and the caller must just return; on true both
  // outputs are set.
  const int n = small_number(number, s->cfg.cd_count);
  if (n == 0) {
    not_found(res, "There is no such CD.");
    return false;
  }
  *cd = n - 1;
  *cat = cd_catalogue(s, *cd);
  if (*cat == nullptr) {
    send_html(res, 503, page_message("Not ready", "This CD's catalogue is being read; try again in a moment."));
    return false;
  }
  return true;
}

bool area_number(const std::string& text, int16_t* lib) {
  const bool neg = !text.empty() && text[0] == '-';
  const int v = small_number(neg ? text.substr(1) : text, 32768);
  // small_number gives 0 for bad text as well as for zero, so the text itself decides. The limit
  // of 32768 is there for -32768; without the sign that number is refused.
  if ((v == 0 && text != "0" && text != "-0") || (!neg && v > 32767)) return false;
  *lib = static_cast<int16_t>(neg ? -v : v);
  return true;
}

}  // namespace

void configure_server(httplib::Server* server) {
  // A kept-alive connection occupies its thread while it waits, so 32 is also the number of
  // connections served at once.
  server->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server->set_keep_alive_max_count(20);
  server->set_keep_alive_timeout(2);
  server->set_read_timeout(10);
  server->set_write_timeout(10);
  server->set_payload_max_length(8192);
}

int bind_server(httplib::Server* server, const std::string& host, int port) {
  // The callback stays in the server after this function returns, so it shares ownership of the
  // descriptor instead of referring to a local.
  auto listen_fd = std::make_shared<int>(-1);
  server->set_socket_options([listen_fd](socket_t sock) {
    // Setting a callback replaces the library's own, so its default options must be applied here.
    httplib::default_socket_options(sock);
    *listen_fd = sock;
  });
  const int bound = port == 0 ? server->bind_to_any_port(host) : server->bind_to_port(host, port) ? port : -1;
  // The library already listens once bound; a second listen on the same socket only changes the
  // queue length.
  if (bound > 0 && *listen_fd >= 0) ::listen(*listen_fd, 256);
  return bound > 0 ? bound : -1;
}

void install_routes(httplib::Server* server, WebState* s, const SysopAccess& access) {
  server->Get("/", [s](const httplib::Request&, httplib::Response& res) { send_html(res, 200, page_cds(cd_rows(s))); });

  server->Get(R"(/cd/([^/]+))", [s](const httplib::Request& req, httplib::Response& res) {
    int cd;
    std::shared_ptr<CdCatalogue> cat;
    if (!cd_from(s, req.matches[1], res, &cd, &cat)) return;
    send_html(res, 200, page_areas(cd_row(s, cd), *cat));
  });

  server->Get(R"(/cd/([^/]+)/area/([^/]+))", [s](const httplib::Request& req, httplib::Response& res) {
    int cd;
    std::shared_ptr<CdCatalogue> cat;
    if (!cd_from(s, req.matches[1], res, &cd, &cat)) return;
    int16_t lib;
    AreaPage page;
    // The order matters: lib is set only when area_number succeeds, and the || keeps area_page
    // from reading it otherwise.
    if (!area_number(req.matches[2], &lib) || !area_page(*cat, lib, page_param(req), s->opt.page_size, &page))
      return not_found(res, "This CD has no such area.");
    send_html(res, 200, page_area(cd_row(s, cd), page));
  });

  server->Get(R"(/cd/([^/]+)/area/([^/]+)/file/([^/]+))", [s](const httplib::Request& req, httplib::Response& res) {
    int cd;
    std::shared_ptr<CdCatalogue> cat;
    if (!cd_from(s, req.matches[1], res, &cd, &cat)) return;
    int16_t lib;
    FileView f;
    if (!area_number(req.matches[2], &lib) || find_area(*cat, lib) == nullptr)
      return not_found(res, "This CD has no such area.");
    if (!find_file(*cat, lib, req.matches[3], &f)) return not_found(res, "This area has no such file.");
    std::string sid;
    const std::string token = session_token(s, req, res, &sid);
    send_html(res, 200, page_file(cd_row(s, cd), find_area(*cat, lib)->name, f, token, session_name(s, sid)));
  });

  server->Post("/order", [s](const httplib::Request& req, httplib::Response& res) {
    const std::string sid = cookie_value(req);
    // The token is checked before the rate, so a refused form does not use up its address's
    // allowance.
    if (!session_token_ok(s, sid, req.get_param_value("token")))
      return send_html(res, 403, page_message("Order not queued",
                                              "This form has expired. Go back, reload the file's page and order again."));
    int retry = 0;
    if (!rate_allow(s, req.remote_addr, &retry)) {
      res.set_header("Retry-After", std::to_string(retry));
      return send_html(res, 429, page_message("Order not queued", "You are ordering too fast. Wait " +
                                                                      std::to_string(retry) + " seconds, then order again."));
    }
    const int n = small_number(req.get_param_value("cd"), s->cfg.cd_count);
    const std::string user = req.get_param_value("user");
    // A bad CD number makes n 0 and passes -1, which place_order must answer with UnknownCd; the
    // return below then keeps -1 from cd_row.
    const OrderOutcome o = place_order(s, n - 1, req.get_param_value("area"), req.get_param_value("file"), user);
    if (o.status == OrderStatus::UnknownCd) return not_found(res, o.message);
    if (o.status == OrderStatus::Queued) session_set_name(s, sid, user);
    int status = 200;
    switch (o.status) {
      case OrderStatus::Queued: status = 200; break;
      case OrderStatus::UnknownArea:
      case OrderStatus::UnknownFile: status = 404; break;
      case OrderStatus::BadUser:
      case OrderStatus::NotOrderable: status = 400; break;
      case OrderStatus::Busy:
      case OrderStatus::NoCatalogue:
        // Both states can pass by themselves, so the caller is told when to try again.
        res.set_header("Retry-After", "60");
        status = 503;
        break;
      default: status = 500;
    }
    send_html(res, status, page_order(cd_row(s, n - 1), o, user));
  });

  server->Get("/search", [s](const httplib::Request& req, httplib::Response& res) {
    std::string q = req.get_param_value("q");
    if (q.size() > 200) q.resize(200);
    send_html(res, 200, page_search(s, run_search(s, q, page_param(req))));
  });

  server->Get("/orders", [](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.get_param_value("name");
    if (name.size() > 200) name.resize(200);
    // An empty name lists nothing and does not read the queue.
    send_html(res, 200, page_my_orders(name, name.empty() ? std::vector<QueuedOrder>{} : read_queue()));
  });

  server->Get("/queue", [s, access](const httplib::Request& req, httplib::Response& res) {
    if (!sysop_allowed(access, req)) {
      // The 401 challenge makes a browser ask for the password; with none set, no answer could
      // help, hence 403.
      if (access.has_password) {
        res.set_header("WWW-Authenticate", "Basic realm=\"request queue\", charset=\"UTF-8\"");
        return send_html(res, 401, page_message("Sysop only", "The request queue needs the sysop's password."));
      }
      return send_html(res, 403, page_message("Sysop only", "The request queue can be seen only on the BBS machine."));
    }
    send_html(res, 200, page_queue(s, read_queue()));
  });
}
