#include "orbmail/request_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ParseCase {
  const char* line;
  RequestParse result;
  const char* dir;
  int area;
  const char* file;
  const char* user;
};

TEST(RequestLine, SplitsFieldsAndRefusesWhatCannotBeServed) {
  const ParseCase cases[] = {
      {"CDUTIL 5 TOOLS.ZIP Joe User", RequestParse::Ok, "CDUTIL", 5, "TOOLS.ZIP", "Joe User"},
      {"cdutil 5 tools.zip Joe", RequestParse::Ok, "cdutil", 5, "tools.zip", "Joe"},
      // The user name is the whole rest of the line, its blanks included.
      {"CDUTIL 5 TOOLS.ZIP  Joe  User ", RequestParse::Ok, "CDUTIL", 5, "TOOLS.ZIP",
       " Joe  User "},
      // Blanks may repeat between the first three fields.
      {"CDUTIL  12   A.ZIP J", RequestParse::Ok, "CDUTIL", 12, "A.ZIP", "J"},
      // No user name: the mail has an empty addressee, the request is served.
      {"CDUTIL 5 TOOLS.ZIP", RequestParse::Ok, "CDUTIL", 5, "TOOLS.ZIP", ""},
      {"CDUTIL 5 TOOLS.ZIP ", RequestParse::Ok, "CDUTIL", 5, "TOOLS.ZIP", ""},
      // The area is read like the menu's input.
      {"CDUTIL 5x TOOLS.ZIP J", RequestParse::Ok, "CDUTIL", 5, "TOOLS.ZIP", "J"},
      {"CDUTIL -5 TOOLS.ZIP J", RequestParse::Ok, "CDUTIL", -5, "TOOLS.ZIP", "J"},
      {"CDUTIL abc TOOLS.ZIP J", RequestParse::Ok, "CDUTIL", 0, "TOOLS.ZIP", "J"},
      {"CDUTIL 99999 TOOLS.ZIP J", RequestParse::Ok, "CDUTIL", 32767, "TOOLS.ZIP", "J"},
      // A file name of 19 characters is the longest taken.
      {"CDUTIL 5 ABCDEFGHIJKLMNOPQRS J", RequestParse::Ok, "CDUTIL", 5, "ABCDEFGHIJKLMNOPQRS",
       "J"},
      {"CDUTIL 5 ABCDEFGHIJKLMNOPQRST J", RequestParse::FileNameTooLong, "", 0, "", ""},
      {"CDUTIL 5", RequestParse::NoFileName, "", 0, "", ""},
      {"CDUTIL 5 ", RequestParse::NoFileName, "", 0, "", ""},
      {"CDUTIL ", RequestParse::NoFileName, "", 0, "", ""},
      {"CDUTIL", RequestParse::NoBlank, "", 0, "", ""},
      {"", RequestParse::NoBlank, "", 0, "", ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.line);
    RequestLine r{"", 0, "", ""};
    ASSERT_EQ(parse_request_line(c.line, &r), c.result);
    if (c.result != RequestParse::Ok) continue;
    EXPECT_EQ(r.dir, c.dir);
    EXPECT_EQ(r.area, c.area);
    EXPECT_EQ(r.file, c.file);
    EXPECT_EQ(r.user, c.user);
  }
}

TEST(RequestLine, CutsUserNameAtItsLimit) {
  const std::string user(50, 'u');
  RequestLine r;
  ASSERT_EQ(parse_request_line("CDUTIL 5 A.ZIP " + user, &r), RequestParse::Ok);
  EXPECT_EQ(r.user, std::string(REQUEST_USER_MAX, 'u'));
}

TEST(RequestLine, MatchesItsCdByTheWholeFirstFieldIgnoringCase) {
  struct Case {
    const char* line;
    const char* base;
    bool is_for;
  } const cases[] = {
      {"CDUTIL 5 A.ZIP J", "CDUTIL", true},
      {"cdutil 5 A.ZIP J", "CDUTIL", true},
      {"CdUtIl x", "cDuTiL", true},
      {"CDUTIL2 5 A.ZIP J", "CDUTIL", false},
      {"CDUTI 5 A.ZIP J", "CDUTIL", false},
      {"CDUTIL", "CDUTIL", false},  // no blank: not a request
      {" CDUTIL 5", "CDUTIL", false},
      {" 5 A.ZIP", "", true},  // an empty first field names the CD with no base name
      // Only A-Z fold: other bytes must match exactly.
      {"CD\xC4 5", "CD\xE4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(request_is_for(c.line, c.base), c.is_for);
  }
}

TEST(RequestLine, FirstFieldOverAnyBaseNameNeverMatches) {
  const std::string base(80, 'B');
  EXPECT_TRUE(request_is_for(base + " 5 A.ZIP J", base));
  EXPECT_FALSE(request_is_for(base + "B 5 A.ZIP J", base));
  std::string_view field;
  const std::string line = std::string(200, 'X') + " 5 A.ZIP J";
  ASSERT_TRUE(request_first_field(line, &field));
  EXPECT_EQ(field.size(), 200u);  // compared whole, never cut
}

}  // namespace
