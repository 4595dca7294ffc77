// The tables and texts a client controls: the order allowance per address,
// sessions without a table, the names a request may give in Host and
// Origin, the address key, and the queue's odd lines as the mailer reads
// them.
#include <gtest/gtest.h>

#include "cdweb/cp437.h"
#include "cdweb/http_server.h"
#include "cdweb/queue_pages.h"
#include "cdweb/rate_limit.h"
#include "cdweb/routes.h"
#include "cdweb/sessions.h"
#include "cdweb/tests/web_fixture.h"

namespace {

TEST(RateLimit, AFloodOfAddressesNeitherResetsNorEvictsALimitedCaller) {
  RateLimit limit(2, 10000, 100);
  int retry = 0;
  double now = 1000;
  EXPECT_TRUE(limit.take("victim", now, &retry));
  EXPECT_TRUE(limit.take("victim", now, &retry));
  EXPECT_FALSE(limit.take("victim", now, &retry));
  EXPECT_GT(retry, 0);
  // Ten times the table's size of other addresses, each spending its allowance.
  for (int i = 0; i < 1000; ++i) {
    limit.take("flood" + std::to_string(i), now + i * 0.001, &retry);
    limit.take("flood" + std::to_string(i), now + i * 0.001, &retry);
  }
  EXPECT_LE(limit.size(), 100u);
  EXPECT_FALSE(limit.take("victim", now + 1, &retry));
  // The addresses past the table share one allowance among them.
  EXPECT_FALSE(limit.take("one more", now + 1, &retry));
  // Refilled buckets are swept out and the table has room again.
  EXPECT_TRUE(limit.take("victim", now + 25, &retry));
  EXPECT_TRUE(limit.take("late", now + 25, &retry));
  EXPECT_LE(limit.size(), 3u);
}

TEST(RateLimit, AllowsLooksWithoutTaking) {
  RateLimit limit(1, 60000);
  int retry = 0;
  EXPECT_TRUE(limit.allows("a", 0, &retry));
  EXPECT_TRUE(limit.allows("a", 0, &retry));
  EXPECT_TRUE(limit.take("a", 0, &retry));
  EXPECT_FALSE(limit.allows("a", 1, &retry));
  EXPECT_TRUE(limit.allows("b", 1, &retry));
}

TEST(Sessions, ATokenBelongsToItsIdAndTheServersSecret) {
  SessionKeys keys, other;
  ASSERT_TRUE(session_keys_init(&keys));
  ASSERT_TRUE(session_keys_init(&other));
  const std::string sid = new_session_id();
  const std::string token = session_token(keys, sid);
  EXPECT_TRUE(session_id_valid(sid));
  EXPECT_TRUE(session_token_ok(keys, sid, token));
  EXPECT_NE(new_session_id(), sid);
  const struct {
    std::string sid, token;
  } refused[] = {{sid, ""},
                 {sid, token + "0"},
                 {sid, session_token(other, sid)},
                 {new_session_id(), token},
                 {"forged", session_token(keys, "forged")},  // not an id this server makes
                 {"", session_token(keys, "")}};
  for (const auto& c : refused) EXPECT_FALSE(session_token_ok(keys, c.sid, c.token)) << c.sid << " " << c.token;
}

TEST(ConstantTime, ComparesWholeStrings) {
  EXPECT_TRUE(equal_constant_time("abc", "abc"));
  EXPECT_TRUE(equal_constant_time("", ""));
  for (const std::string other : {"abd", "ab", "abcd", "", "Abc"}) EXPECT_FALSE(equal_constant_time("abc", other)) << other;
  EXPECT_FALSE(equal_constant_time("abc", std::string("abc\0", 4)));
}

TEST(HostNames, HostAndOriginNameAServedNameOrNothing) {
  const std::vector<std::string> names = {"127.0.0.1", "localhost", "[::1]", "bbs.example"};
  const struct {
    const char* host;
    bool served;
  } hosts[] = {{"127.0.0.1", true}, {"127.0.0.1:8080", true}, {"LocalHost", true}, {"[::1]:80", true},
               {"bbs.example", true}, {"BBS.EXAMPLE:443", true}, {"", false}, {"evil.example", false},
               {"bbs.example.evil", false}, {"[::1]x", false}, {"[::2]", false}, {"localhost.", false}};
  for (const auto& c : hosts) EXPECT_EQ(host_served(names, c.host), c.served) << c.host;
  const struct {
    const char* origin;
    bool served;
  } origins[] = {{"http://127.0.0.1:8080", true}, {"https://bbs.example", true}, {"null", false},
                 {"http://evil.example", false}, {"http://bbs.example/x", false}, {"bbs.example", false}};
  for (const auto& c : origins) EXPECT_EQ(origin_served(names, c.origin), c.served) << c.origin;
  EXPECT_EQ(host_name("::1"), "[::1]");  // as the option may give it
}

TEST(AddressKey, IPv6CountsByItsNetwork) {
  EXPECT_EQ(address_key("127.0.0.5"), "127.0.0.5");
  EXPECT_EQ(address_key("::ffff:10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(address_key("2001:db8:1:2:aaaa::1"), address_key("2001:db8:1:2:bbbb::2"));
  EXPECT_NE(address_key("2001:db8:1:2::1"), address_key("2001:db8:1:3::1"));
}

TEST(Utf8Clean, ReplacesMalformedSequencesAndCutsBetweenCharacters) {
  const struct {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {{"plain", 200, "plain"},
               {"\xFF", 200, "\xEF\xBF\xBD"},
               {"a\xC3", 200, "a\xEF\xBF\xBD"},
               {"\xC3\xBC\xC3\xBC", 3, "\xC3\xBC"},
               {"ab\xE2\x82\xAC", 4, "ab"},
               {"\xED\xA0\x80", 200, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}};  // a surrogate is no character
  for (const auto& c : cases) EXPECT_EQ(utf8_clean(c.in, c.max), c.out) << c.in;
}

// The queue as the web shows it is the queue as the mailer reads it: each
// odd line either an order with the mailer's fields or a line its pass drops.
TEST(QueueView, OddLinesAreReadAsTheMailerReadsThem) {
  ScratchBbs bbs;
  bbs.config({{"Sample", "SAMPLE1"}});
  const struct {
    std::string line;
    bool order;
    int16_t area;
    const char* file;
    const char* user;
  } cases[] = {
      {"SAMPLE1 11 README.TXT Joe User", true, 11, "README.TXT", "Joe User"},
      {"SAMPLE1  11 README.TXT Joe User", true, 11, "README.TXT", "Joe User"},   // two blanks
      {"sample1 11   README.TXT  Joe", true, 11, "README.TXT", " Joe"},          // the user after one blank
      {"SAMPLE1 11 README.TXT", true, 11, "README.TXT", ""},
      {"SAMPLE1 11 README.TXT " + std::string(45, 'u'), true, 11, "README.TXT", "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"},
      {"SAMPLE1 11 README.TXT Joe\rmidCR", false, 0, "", ""},
      {std::string("SAMPLE1 11 README.TXT nul\0byte", 30), false, 0, "", ""},
      {"SAMPLE1 11", false, 0, "", ""},
      {"SAMPLE1 11 " + std::string(20, 'F'), false, 0, "", ""},
      {"NOBLANKATALL", false, 0, "", ""},
  };
  std::string text;
  for (const auto& c : cases) text += c.line + "\r\n";
  bbs.write("request.dat", text);
  std::vector<RequestLine> got;
  const QueueScan scan = scan_queue([&](const RequestLine& r) {
    got.push_back(r);
    return true;
  });
  std::size_t k = 0;
  int dropped = 0;
  for (const auto& c : cases) {
    if (!c.order) {
      ++dropped;
      continue;
    }
    ASSERT_LT(k, got.size()) << c.line;
    EXPECT_EQ(got[k].lib, c.area) << c.line;
    EXPECT_EQ(got[k].file, c.file) << c.line;
    EXPECT_EQ(got[k].user, c.user) << c.line;
    ++k;
  }
  EXPECT_EQ(k, got.size());
  EXPECT_EQ(scan.dropped, dropped);
  EXPECT_EQ(scan.lines, static_cast<int64_t>(std::size(cases)));
  // The CD's count is the mailer's menu count: every line for the CD.
  CdromConfig cfg{};
  ASSERT_TRUE(read_cdrom_cfg("cdrom.cfg", &cfg, CfgReader{'\n', nullptr, nullptr}));
  EXPECT_EQ(count_queue(cfg)[0], static_cast<int64_t>(std::size(cases)) - 1);
  EXPECT_EQ(my_orders("Joe User").count, 2);
}

}  // namespace
