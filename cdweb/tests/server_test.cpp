// The web catalogue over HTTP on a loopback port: what a request can and
// cannot reach, the order form's token and rate limit, the sysop's page,
// and that catalogue text reaches the page escaped.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>
#include <thread>

#include "cdweb/http_server.h"
#include "cdweb/routes.h"
#include "cdweb/tests/archive_zip.h"
#include "cdweb/tests/raw_http.h"
#include "cdweb/tests/web_fixture.h"
#include "cdweb/web_state.h"

namespace {

struct Http : ::testing::Test {
  ScratchBbs bbs;
  WebState s;
  WebOptions opt;
  SiteOptions site_opt;
  HttpLimits limits;
  std::unique_ptr<Site> site;
  std::unique_ptr<HttpServer> server;
  std::thread thread;
  int port = 0;

  void start() {
    bbs.config({{"Util <disc>", "UTIL"}});
    bbs.catalogue("UTIL", {{5, "TOOLS.ZIP", "Disk tools <script>alert(1)</script> & more"},
                           {5, "A&B.ZIP", "name needing escapes"},
                           {5, "\x80" "A\x9A" "T.ZIP", "a name in the PC's own letters"},
                           {5, "BELL\x07.ZIP", "a name with a control byte"}});
    std::string error;
    ASSERT_TRUE(web_open(&s, opt, &error)) << error;
    web_refresh(&s);
    site = std::make_unique<Site>(&s, site_opt);
    server = std::make_unique<HttpServer>(limits, WorkPools{},
                                          HttpHandler{route_kind, [this](const WebRequest& r) { return route(site.get(), r); }});
    ASSERT_TRUE(server->listen("127.0.0.1", 0, &error)) << error;
    port = server->port();
    thread = std::thread([this] { server->run(); });
  }
  void TearDown() override {
    if (server != nullptr) server->stop();
    if (thread.joinable()) thread.join();
    server.reset();
    web_close(&s);
  }
  httplib::Client client() { return httplib::Client("127.0.0.1", port); }

  // GETs the file page and returns (cookie, token).
  std::pair<std::string, std::string> form(const std::string& path) {
    auto r = client().Get(path.c_str());
    EXPECT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    const std::string cookie = r->get_header_value("Set-Cookie");
    // Keeps just the name=value pair, the part a browser sends back, without the attributes after
    // the first semicolon.
    const std::string sid = cookie.substr(0, cookie.find(';'));
    const std::size_t at = r->body.find("name=\"token\" value=\"");
    EXPECT_NE(at, std::string::npos);
    const std::size_t from = at + 20;
    return {sid, r->body.substr(from, r->body.find('"', from) - from)};
  }

  httplib::Result order(const std::string& cookie, const std::string& token, const std::string& file = "TOOLS.ZIP") {
    httplib::Headers h;
    // An empty cookie means no Cookie header at all, which is how a caller without a session
    // looks.
    if (!cookie.empty()) h.emplace("Cookie", cookie);
    httplib::Params p{{"cd", "1"}, {"area", "5"}, {"file", file}, {"user", "Joe User"}, {"token", token}};
    return client().Post("/order", h, p);
  }
};

TEST_F(Http, RequestsReachOnlyConfiguredCdsAreasAndCataloguedFiles) {
  start();
  const struct {
    const char* path;
    int status;
  } cases[] = {{"/", 200},
               {"/cd/1", 200},
               {"/cd/0", 404},
               {"/cd/2", 404},
               {"/cd/01x", 404},
               {"/cd/99999999999", 404},
               {"/cd/1/area/5", 200},
               {"/cd/1/area/5?page=1", 200},
               {"/cd/1/area/5?page=2", 404},
               {"/cd/1/area/5?page=0", 404},
               {"/cd/1/area/5?page=x", 404},
               {"/cd/1/area/6", 404},
               {"/cd/1/area/5x", 404},
               {"/cd/1/area/5/file/TOOLS.ZIP", 200},
               {"/cd/1/area/5/file/tools.zip", 200},
               {"/cd/1/area/5/file/A%26B.ZIP", 200},
               {"/cd/1/area/5/file/NONE.ZIP", 404},
               {"/cd/1/area/5/file/..%2F..%2Fcdrom.cfg", 404},
               {"/cd/1/area/5/file/%2E%2E", 404},
               {"/cd/1/area/5/file/TOOLS.ZIP%00.txt", 404},
               {"/search?q=tools", 200},
               {"/search?q=%00%01%FF", 200},
               {"/search?q=tools&page=2", 404},
               {"/orders?name=Joe", 200},
               {"/cdrom.cfg", 404},
               {"/../cdrom.cfg", 404}};
  for (const auto& c : cases) {
    auto r = client().Get(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->body.find("ONLINE"), std::string::npos) << c.path;  // cdrom.cfg never served
  }
}

TEST_F(Http, CatalogueTextIsEscaped) {
  start();
  for (const char* path : {"/", "/cd/1/area/5", "/cd/1/area/5/file/TOOLS.ZIP", "/search?q=tools"}) {
    auto r = client().Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.find("<script>"), std::string::npos) << path;
    EXPECT_EQ(r->body.find("<disc>"), std::string::npos) << path;
  }
  auto r = client().Get("/cd/1/area/5/file/TOOLS.ZIP");
  EXPECT_NE(r->body.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; more"), std::string::npos);
  // The query decodes to a quote, a bracket and a script tag before "tools"; echoed unescaped, it
  // would close the attribute it stands in.
  r = client().Get("/search?q=%22%3E%3Cscript%3Etools");
  EXPECT_EQ(r->body.find("\"><script>"), std::string::npos);
  // The search still finds the word, and the highlighting adds its own tags around escaped text.
  EXPECT_NE(r->body.find("<mark>tools</mark>"), std::string::npos);
}

// An archive on the online disc shows what it holds, its names escaped as
// catalogue text is; without the disc the page says that it cannot.
TEST_F(Http, TheFilePageShowsWhatAnArchiveOnTheDiscHolds) {
  const std::string disc = bbs.path("disc");
  write_file(disc + "/AREA/TOOLS.ZIP", make_zip({{"<b>INSTALL.EXE", std::string(1234, 'x'), 788918400},
                                                 {"FILE_ID.DIZ", "Disk tools <i>v1</i>\r\n"}}));
  start();
  auto r = client().Get("/cd/1/area/5/file/TOOLS.ZIP");
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("cannot be shown: drive X: cannot be read."), std::string::npos) << "X: is not mapped yet";
  setenv("DOS_DRIVE_X", disc.c_str(), 1);
  r = client().Get("/cd/1/area/5/file/TOOLS.ZIP");
  unsetenv("DOS_DRIVE_X");
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("<h2 id=\"inside\">Inside</h2><p>2 entries.</p>"), std::string::npos) << r->body;
  EXPECT_NE(r->body.find("<td>&lt;b&gt;INSTALL.EXE</td><td class=\"n\">1,234</td><td class=\"n\">1995-01-01"),
            std::string::npos)
      << r->body;
  EXPECT_NE(r->body.find("<pre id=\"diz\">Disk tools &lt;i&gt;v1&lt;/i&gt;"), std::string::npos) << r->body;
  EXPECT_EQ(r->body.find("<b>INSTALL"), std::string::npos);
}

// On an image of the disc: read when the image is the disc the catalogue
// was built from, refused with both labels named when it is another.
TEST_F(Http, AnArchiveIsReadOnlyFromTheDiscTheCatalogueWasBuiltFrom) {
  if (std::system("command -v xorriso >/dev/null 2>&1") != 0) GTEST_SKIP() << "xorriso is not installed";
  const std::string disc = bbs.path("disc"), image = bbs.path("disc.iso");
  write_file(disc + "/AREA/TOOLS.ZIP", make_zip({{"INSTALL.EXE", "x"}}));
  ASSERT_EQ(std::system(("xorriso -report_about SORRY -outdev '" + image + "' -volid OTHERDISC -map '" + disc +
                         "' / >/dev/null 2>&1").c_str()),
            0);
  bbs.write("CAT/UTIL.vol", "UTILDISC\r\n\r\n");
  start();
  setenv("DOS_DRIVE_X", image.c_str(), 1);
  auto r = client().Get("/cd/1/area/5/file/TOOLS.ZIP");
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("cannot be shown: the drive holds OTHERDISC of "), std::string::npos) << r->body;
  EXPECT_NE(r->body.find(", not UTILDISC."), std::string::npos) << r->body;
  bbs.write("CAT/UTIL.vol", "OTHERDISC\r\n\r\n");
  r = client().Get("/cd/1/area/5/file/TOOLS.ZIP");
  unsetenv("DOS_DRIVE_X");
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("<td>INSTALL.EXE</td>"), std::string::npos) << r->body;
}

TEST_F(Http, OrdersNeedTheSessionsTokenAndAreLimitedPerAddress) {
  opt.order_burst = 2;
  opt.order_interval_ms = 60000;
  start();
  auto [cookie, token] = form("/cd/1/area/5/file/TOOLS.ZIP");
  auto [other_cookie, other_token] = form("/cd/1/area/5/file/TOOLS.ZIP");
  ASSERT_NE(token, other_token);
  const struct {
    std::string cookie, token;
  } refused[] = {{"", token}, {cookie, ""}, {cookie, other_token}, {"cdweb=forged", "forged"}, {cookie, token + "0"}};
  for (const auto& c : refused) {
    auto r = order(c.cookie, c.token);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << c.cookie << " " << c.token;
  }
  EXPECT_FALSE(std::filesystem::exists(bbs.path("request.dat")));

  auto r = order(cookie, token);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("1 order waits"), std::string::npos);
  const std::string name_cookie = r->get_header_value("Set-Cookie");
  r = order(other_cookie, other_token, "NONE.ZIP");
  EXPECT_EQ(r->status, 404);
  r = order(cookie, token);  // the burst of 2 is spent, from any session
  EXPECT_EQ(r->status, 429);
  EXPECT_FALSE(r->get_header_value("Retry-After").empty());
  EXPECT_EQ(bbs.read("request.dat"), "UTIL 5 TOOLS.ZIP Joe User\r\n");
  // The browser remembers the name for the next form.
  r = client().Get("/cd/1/area/5/file/TOOLS.ZIP", {{"Cookie", cookie + "; " + name_cookie.substr(0, name_cookie.find(';'))}});
  EXPECT_NE(r->body.find("value=\"Joe User\""), std::string::npos);
}

TEST_F(Http, TheQueuePageNeedsThePasswordWhenOneIsSet) {
  site_opt.has_password = true;
  site_opt.password = "s3cret";
  start();
  bbs.write("request.dat", "UTIL 5 TOOLS.ZIP Joe <User>\r\nOTHER 1 X.ZIP Ann\r\n");
  auto r = client().Get("/queue");
  EXPECT_EQ(r->status, 401);
  EXPECT_FALSE(r->get_header_value("WWW-Authenticate").empty());
  for (const char* pass : {"wrong", "s3cre", "s3cret!", ""}) {
    httplib::Client c = client();
    c.set_basic_auth("sysop", pass);
    EXPECT_EQ(c.Get("/queue")->status, 401) << pass;
  }
  httplib::Client c = client();
  c.set_basic_auth("sysop", "s3cret");
  r = c.Get("/queue");
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("Joe &lt;User&gt;"), std::string::npos);
  EXPECT_NE(r->body.find("Ann"), std::string::npos);
  // A caller sees only the orders of the name asked for.
  r = client().Get("/orders?name=Ann");
  EXPECT_NE(r->body.find("X.ZIP"), std::string::npos);
  EXPECT_EQ(r->body.find("TOOLS.ZIP"), std::string::npos);
}

TEST_F(Http, WithoutAPasswordTheQueueIsOpenOnlyFromThisMachine) {
  site_opt.host_names = {"bbs.example"};
  start();
  const struct {
    const char* host;
    int status;
  } cases[] = {{"127.0.0.1", 200}, {"localhost:8080", 200}, {"[::1]:80", 200}, {"bbs.example", 403},
               {"attacker.example", 421}, {"attacker.example:8080", 421}, {"127.0.0.1.attacker.example", 421}};
  for (const auto& c : cases) {
    auto r = client().Get("/queue", {{"Host", c.host}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.host;
  }
}

TEST_F(Http, WrongPasswordsAreSlowedPerAddress) {
  site_opt.has_password = true;
  site_opt.password = "s3cret";
  site_opt.password_interval_ms = 60000;
  start();
  httplib::Client wrong = client();
  wrong.set_basic_auth("sysop", "guess");
  for (int i = 0; i < site_opt.password_burst; ++i) EXPECT_EQ(wrong.Get("/queue")->status, 401) << i;
  auto r = wrong.Get("/queue");
  EXPECT_EQ(r->status, 429);
  EXPECT_FALSE(r->get_header_value("Retry-After").empty());
  httplib::Client right = client();
  right.set_basic_auth("sysop", "s3cret");
  EXPECT_EQ(right.Get("/queue")->status, 429);  // from the same address, even the right one waits
  // Another address is not slowed by this one's guesses.
  const int fd = raw_connect(port, "127.0.0.9");
  ASSERT_GE(fd, 0);
  raw_send(fd, "GET /queue HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic c3lzb3A6czNjcmV0\r\n\r\n");
  EXPECT_EQ(raw_status(raw_response(fd, 5000)), 200);
  ::close(fd);
}

TEST_F(Http, AForeignHostOrOriginIsRefusedOnEveryPage) {
  site_opt.host_names = {"bbs.example"};
  start();
  auto [cookie, token] = form("/cd/1/area/5/file/TOOLS.ZIP");
  const struct {
    const char* path;
    const char* host;
    const char* origin;
    int status;
  } cases[] = {{"/", "evil.example", "", 421},
               {"/cd/1/area/5/file/TOOLS.ZIP", "evil.example", "", 421},
               {"/orders?name=Joe", "evil.example:8080", "", 421},
               {"/order", "evil.example", "", 421},
               {"/order", "127.0.0.1", "http://evil.example", 403},
               {"/order", "127.0.0.1", "null", 403},
               {"/orders?name=Joe", "127.0.0.1", "http://evil.example", 403},
               {"/", "BBS.example:443", "https://bbs.example", 200},
               {"/orders?name=Joe", "localhost", "http://localhost:8080", 200}};
  for (const auto& c : cases) {
    httplib::Headers h{{"Cookie", cookie}};
    if (*c.host != '\0') h.emplace("Host", c.host);
    if (*c.origin != '\0') h.emplace("Origin", c.origin);
    httplib::Params p{{"cd", "1"}, {"area", "5"}, {"file", "TOOLS.ZIP"}, {"user", "Joe"}, {"token", token}};
    auto r = std::string(c.path) == "/order" ? client().Post(c.path, h, p) : client().Get(c.path, h);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path << " Host " << c.host << " Origin " << c.origin;
  }
  EXPECT_FALSE(std::filesystem::exists(bbs.path("request.dat")));
}

TEST_F(Http, AFileNamedInThePcsLettersCanBeOrderedAndOneWithAControlByteIsNotOffered) {
  start();
  // The form carries the name as the page's UTF-8; the order finds the
  // catalogued bytes again.
  auto [cookie, token] = form("/cd/1/area/5/file/%80A%9AT.ZIP");
  auto page = client().Get("/cd/1/area/5/file/%80A%9AT.ZIP");
  EXPECT_NE(page->body.find("name=\"file\" value=\"\xC3\x87" "A\xC3\x9CT.ZIP\""), std::string::npos);
  auto r = order(cookie, token, "\xC3\x87" "A\xC3\x9CT.ZIP");
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(bbs.read("request.dat"), "UTIL 5 \x80" "A\x9AT.ZIP Joe User\r\n");
  page = client().Get("/cd/1/area/5/file/BELL%07.ZIP");
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body.find("action=\"/order\""), std::string::npos);
  EXPECT_NE(page->body.find("id=\"unorderable\""), std::string::npos);
}

TEST_F(Http, EchoedTextIsValidUtf8) {
  start();
  const struct {
    const char* path;
    const char* shown;
  } cases[] = {{"/search?q=%FFtools", "value=\"\xEF\xBF\xBDtools\""}, {"/orders?name=Jo%C3", "value=\"Jo\xEF\xBF\xBD\""}};
  for (const auto& c : cases) {
    auto r = client().Get(c.path);
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find(c.shown), std::string::npos) << c.path;
  }
  // A query cut at its limit is cut before a character, not inside it.
  std::string q(199, 'a');
  auto r = client().Get(("/search?q=" + q + "%C3%BC").c_str());
  EXPECT_NE(r->body.find("value=\"" + q + "\""), std::string::npos);
}

TEST_F(Http, BodiesOverTheFormsSizeAreRefusedWhateverTheirFraming) {
  start();
  const std::string big(64 * 1024, 'x');
  std::string chunked = "POST /order HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 16; ++i) chunked += "1000\r\n" + std::string(4096, 'x') + "\r\n";
  const struct {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"declared", "POST /order HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 65536\r\n\r\n" + big, 413},
      {"chunked", chunked, 413},
      {"headers", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + big + "\r\n\r\n", 431},
      {"undeclared", "POST /order HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + big, 403},
  };
  for (const auto& c : cases) {
    const int fd = raw_connect(port);
    ASSERT_GE(fd, 0);
    raw_send(fd, c.request);
    EXPECT_EQ(raw_status(raw_response(fd, 5000)), c.status) << c.what;
    ::close(fd);
  }
}

TEST_F(Http, ARequestMustArriveWithinItsDeadline) {
  limits.request_deadline_ms = 300;
  start();
  const int fd = raw_connect(port);
  ASSERT_GE(fd, 0);
  // One header line at a time, each in time for a per-read timeout.
  bool open = raw_send(fd, "GET / HTTP/1.1\r\n");
  for (int i = 0; i < 10 && open; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    open = raw_send(fd, "X-Slow: " + std::to_string(i) + "\r\n");
  }
  EXPECT_EQ(raw_response(fd, 2000), "");  // closed, unanswered
  ::close(fd);
}

TEST_F(Http, AnAddressHoldsOnlyItsShareOfTheConnections) {
  limits.per_address = 2;
  start();
  std::vector<int> fds;
  for (int i = 0; i < 3; ++i) fds.push_back(raw_connect(port, "127.0.0.5"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int other = raw_connect(port, "127.0.0.6");
  for (int fd : {fds[2], fds[0], other}) raw_send(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(raw_status(raw_response(fds[2], 2000)), 0);  // closed on accept
  EXPECT_EQ(raw_status(raw_response(fds[0], 2000)), 200);
  EXPECT_EQ(raw_status(raw_response(other, 2000)), 200);
  for (int fd : fds) ::close(fd);
  ::close(other);
}

TEST_F(Http, ASecondServerOnThePortCannotListen) {
  start();
  HttpServer second(limits, WorkPools{}, HttpHandler{route_kind, [this](const WebRequest& r) { return route(site.get(), r); }});
  std::string error;
  EXPECT_FALSE(second.listen("127.0.0.1", port, &error));
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

}  // namespace
