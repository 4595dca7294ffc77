#include "catalog/request_line.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos_stream.h"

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
      // A control byte could add lines to the mail or change its addressee.
      {"CDUTIL 5 TOOLS.ZIP Bob\rFile: EVIL.EXE", RequestParse::ControlByte, "", 0, "", ""},
      {"CDUTIL 5 TOOLS.ZIP Ann\x1b[2J", RequestParse::ControlByte, "", 0, "", ""},
      {"CDUTIL 5 TOOLS.ZIP Mal\x1alory", RequestParse::ControlByte, "", 0, "", ""},
      {"CDUTIL 5 TOOLS\x7f.ZIP J", RequestParse::ControlByte, "", 0, "", ""},
      {"CDUTIL\t5 TOOLS.ZIP J", RequestParse::ControlByte, "", 0, "", ""},
      // Bytes above 127 are letters of the BBS's code page.
      {"CDUTIL 5 TOOLS.ZIP J\x81rgen", RequestParse::Ok, "CDUTIL", 5, "TOOLS.ZIP", "J\x81rgen"},
      {"", RequestParse::NoBlank, "", 0, "", ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.line);
    RequestLine r{"", 0, "", ""};
    ASSERT_EQ(parse_request_line(c.line, &r), c.result);
    if (c.result != RequestParse::Ok) continue;
    EXPECT_EQ(r.dir, c.dir);
    EXPECT_EQ(r.lib, c.area);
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

// The queue is read as bytes: a Ctrl-Z or a NUL is a byte of its line, not
// the end of the queue or of the line, and a line may end in CR LF or in LF
// alone. A line longer than any order is still one line: its first
// REQUEST_LINE_MAX bytes are held and its length told, and an order planted
// past them is never read as a line of its own.
TEST(RequestLine, ReadsEveryLineOfTheQueueWhateverItsBytes) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("request_line_test_" + std::to_string(::getpid()));
  const std::string long_line = std::string(REQUEST_LINE_MAX, 'x') + "SAMPLE1 2 CARDS.ZIP Injected" +
                                std::string(1 << 20, ' ');
  const std::string at_limit(REQUEST_LINE_MAX, 'y');
  std::ofstream(path, std::ios::binary) << "A 1 X.ZIP Mal\x1alory\r\nB 2 Y.ZIP u2\nC 3 Z.ZIP a\rb\r\n"
                                        << std::string("N 5 V.ZIP Nul\0Byte\r\n", 20) << long_line
                                        << "\r\n" << at_limit << "\r\n" << at_limit << "z\n\r\n"
                                        << "D 4 W.ZIP u4";
  DosStream* in = dos_fopen(path.c_str(), "rb", DosShare::DenyWrite);
  ASSERT_NE(in, nullptr);
  std::vector<std::pair<std::string, std::size_t>> lines;
  std::string line;
  std::size_t length = 0;
  while (read_request_line(in, &line, &length)) lines.emplace_back(line, length);
  EXPECT_FALSE(dos_ferror(in));
  dos_fclose(in);
  std::filesystem::remove(path);
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"A 1 X.ZIP Mal\x1alory", 18},
      {"B 2 Y.ZIP u2", 12},
      {"C 3 Z.ZIP a\rb", 13},
      {std::string("N 5 V.ZIP Nul\0Byte", 18), 18},
      {long_line.substr(0, REQUEST_LINE_MAX), long_line.size()},
      {at_limit, REQUEST_LINE_MAX},
      {at_limit, REQUEST_LINE_MAX + 1},
      {"", 0},
      {"D 4 W.ZIP u4", 12}};
  EXPECT_EQ(lines, expected);
}

// What a writer forms from fields that check_request takes, the reader parses
// back to the same fields: the two sides share one set of limits.
TEST(RequestLine, WhatIsFormedParsesBackExactly) {
  const RequestFields cases[] = {
      {"CDUTIL", "5", "TOOLS.ZIP", "Joe User"},
      {std::string(REQUEST_CD_MAX, 'C'), "-32768", std::string(REQUEST_FILE_MAX, 'F'),
       std::string(REQUEST_USER_MAX, 'u')},
      {"SAMPLE1", "32767", "A.ZIP", ""},
      {"SAMPLE1", "+12", "A.ZIP", " Joe  User "},
  };
  for (const RequestFields& f : cases) {
    SCOPED_TRACE(request_line(f));
    ASSERT_EQ(check_request(f), RequestFault::None);
    RequestLine r;
    ASSERT_EQ(parse_request_line(request_line(f), &r), RequestParse::Ok);
    EXPECT_EQ(r.dir, f.cd);
    EXPECT_EQ(r.lib, std::stoi(f.area));
    EXPECT_EQ(r.file, f.file);
    EXPECT_EQ(r.user, f.user);
  }
}

TEST(RequestLine, RefusesToFormWhatWouldNotParseBack) {
  struct Case {
    RequestFields fields;
    RequestFault fault;
  } const cases[] = {
      {{"", "5", "A.ZIP", "J"}, RequestFault::Cd},
      {{std::string(REQUEST_CD_MAX + 1, 'C'), "5", "A.ZIP", "J"}, RequestFault::Cd},
      {{"CD X", "5", "A.ZIP", "J"}, RequestFault::Cd},
      {{"CD", "32768", "A.ZIP", "J"}, RequestFault::Area},
      {{"CD", "5x", "A.ZIP", "J"}, RequestFault::Area},
      {{"CD", "", "A.ZIP", "J"}, RequestFault::Area},
      {{"CD", "5", std::string(REQUEST_FILE_MAX + 1, 'F'), "J"}, RequestFault::File},
      {{"CD", "5", "A.ZIP", std::string(REQUEST_USER_MAX + 1, 'u')}, RequestFault::User},
      {{"CD", "5", "A.ZIP", "Bob\r\nCD 5 B.ZIP Eve"}, RequestFault::User},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(request_line(c.fields));
    EXPECT_EQ(check_request(c.fields), c.fault);
  }
}

}  // namespace
