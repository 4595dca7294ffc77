// The web catalogue over HTTP on a loopback port: what a request can and
// cannot reach, the order form's token and rate limit, the sysop's page,
// and that catalogue text reaches the page escaped.
#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

#include "cdweb/server.h"
#include "cdweb/tests/web_fixture.h"
#include "cdweb/web_state.h"

namespace {

// A real server on a free loopback port over a scratch BBS. A test changes opt and access before
// it calls start(), which hands them to web_open and install_routes; later changes to access would
// not reach the queue route, which keeps a copy.
struct Http : ::testing::Test {
  ScratchBbs bbs;
  WebState s;
  WebOptions opt;
  SysopAccess access;
  httplib::Server server;
  std::thread thread;
  int port = 0;

  void start() {
    // The label, the description and the second file name hold markup characters for the escaping
    // test. No area names are given, so area 5 exists only through its files.
    bbs.config({{"Util <disc>", "UTIL"}});
    bbs.catalogue("UTIL", {{5, "TOOLS.ZIP", "Disk tools <script>alert(1)</script> & more"},
                           {5, "A&B.ZIP", "name needing escapes"}});
    std::string error;
    // A failed ASSERT leaves only start(), not the test that called it.
    ASSERT_TRUE(web_open(&s, opt, &error)) << error;
    web_refresh(&s);
    configure_server(&server);
    install_routes(&server, &s, access);
    port = bind_server(&server, "127.0.0.1", 0);
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  void TearDown() override {
    // listen_after_bind returns only after the stop, so the join must follow it, and the state is
    // closed when no handler runs any more. The thread is not joinable if start() gave up early.
    server.stop();
    if (thread.joinable()) thread.join();
    web_close(&s);
  }
  // A new client for each call, so no cookie or connection carries over unless a test passes it
  // on.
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
  // Numbers must be plain and in range, so "01x" and the eleven-digit CD fail, while a page past
  // the last still answers 200. File names match in either case and after decoding, so "A%26B.ZIP"
  // finds "A&B.ZIP"; paths, dots and an embedded NUL are merely names the catalogue lacks.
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
               {"/cd/1/area/5?page=999", 200},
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
               {"/orders?name=Joe", 200},
               {"/cdrom.cfg", 404},
               {"/../cdrom.cfg", 404}};
  for (const auto& c : cases) {
    auto r = client().Get(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    // The fixture writes ONLINE for each CD in cdrom.cfg, so the word in a page would mean that
    // the file got out.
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

TEST_F(Http, OrdersNeedTheSessionsTokenAndAreLimitedPerAddress) {
  opt.order_burst = 2;
  // A minute for each new order keeps the allowance from filling up again while the test runs.
  opt.order_interval_ms = 60000;
  start();
  auto [cookie, token] = form("/cd/1/area/5/file/TOOLS.ZIP");
  auto [other_cookie, other_token] = form("/cd/1/area/5/file/TOOLS.ZIP");
  // Two visits without a cookie must give two sessions, or the mixed pair below would prove
  // nothing.
  ASSERT_NE(token, other_token);
  // In turn: no cookie, no token, another session's token, a session that was never handed out,
  // and the right token with one character too many.
  const struct {
    std::string cookie, token;
  } refused[] = {{"", token}, {cookie, ""}, {cookie, other_token}, {"cdweb=forged", "forged"}, {cookie, token + "0"}};
  for (const auto& c : refused) {
    auto r = order(c.cookie, c.token);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << c.cookie << " " << c.token;
  }
  // None of the five refusals wrote anything, and none used the allowance of 2, as the next two
  // orders still get through to the catalogue.
  EXPECT_FALSE(std::filesystem::exists(bbs.path("request.dat")));

  auto r = order(cookie, token);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("1 order waits"), std::string::npos);
  // An order for an unknown file queues nothing but does use up the second of the two.
  r = order(other_cookie, other_token, "NONE.ZIP");
  EXPECT_EQ(r->status, 404);
  r = order(cookie, token);  // the burst of 2 is spent, from any session
  EXPECT_EQ(r->status, 429);
  EXPECT_FALSE(r->get_header_value("Retry-After").empty());
  EXPECT_EQ(bbs.read("request.dat"), "UTIL 5 TOOLS.ZIP Joe User\r\n");
  // The session remembers the name for the next form.
  r = client().Get("/cd/1/area/5/file/TOOLS.ZIP", {{"Cookie", cookie}});
  EXPECT_NE(r->body.find("value=\"Joe User\""), std::string::npos);
}

TEST_F(Http, TheQueuePageNeedsThePasswordWhenOneIsSet) {
  access.has_password = true;
  access.password = "s3cret";
  start();
  // Written after the start, since the queue is read anew for each request. OTHER is not a
  // configured CD, yet its order must be listed too.
  bbs.write("request.dat", "UTIL 5 TOOLS.ZIP Joe <User>\r\nOTHER 1 X.ZIP Ann\r\n");
  auto r = client().Get("/queue");
  EXPECT_EQ(r->status, 401);
  EXPECT_FALSE(r->get_header_value("WWW-Authenticate").empty());
  // A wrong word, one character short, one too many and nothing at all: a match on just the
  // beginning would let some of these in.
  for (const char* pass : {"wrong", "s3cre", "s3cret!", ""}) {
    httplib::Client c = client();
    c.set_basic_auth("sysop", pass);
    EXPECT_EQ(c.Get("/queue")->status, 401) << pass;
  }
  httplib::Client c = client();
  c.set_basic_auth("sysop", "s3cret");
  r = c.Get("/queue");
  EXPECT_EQ(r->status, 200);
  // User names come from the order form, so they must be escaped like catalogue text.
  EXPECT_NE(r->body.find("Joe &lt;User&gt;"), std::string::npos);
  EXPECT_NE(r->body.find("Ann"), std::string::npos);
  // A caller sees only the orders of the name asked for.
  r = client().Get("/orders?name=Ann");
  EXPECT_NE(r->body.find("X.ZIP"), std::string::npos);
  EXPECT_EQ(r->body.find("TOOLS.ZIP"), std::string::npos);
}

TEST_F(Http, WithoutAPasswordTheQueueIsOpenOnlyFromThisMachine) {
  start();
  const struct {
    const char* host;
    int status;
  } cases[] = {{"127.0.0.1", 200}, {"localhost:8080", 200}, {"[::1]:80", 200},
               {"attacker.example", 403}, {"attacker.example:8080", 403}, {"127.0.0.1.attacker.example", 403}};
  for (const auto& c : cases) {
    auto r = client().Get("/queue", {{"Host", c.host}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.host;
  }
}

TEST(ConstantTime, ComparesWholeStrings) {
  EXPECT_TRUE(equal_constant_time("abc", "abc"));
  EXPECT_TRUE(equal_constant_time("", ""));
  // Differences in the last character, the length and the case; this checks results only, not the
  // time taken.
  for (const std::string other : {"abd", "ab", "abcd", "", "Abc"}) EXPECT_FALSE(equal_constant_time("abc", other)) << other;
  // The explicit length keeps the NUL as a fourth character, so the comparison must go by size and
  // not stop at a terminator.
  EXPECT_FALSE(equal_constant_time("abc", std::string("abc\0", 4)));
}

}  // namespace
