// The files.bbs parser: listing lines in, description text out.
#include "volscribe/listing_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds one file line and the continuation lines below it through the parser
// as the scanner does, and returns the description gathered.
std::string describe(const std::vector<std::string>& lines) {
  // At least one line is needed, since front() on an empty vector is undefined. Every later line
  // is taken as a continuation by its place in the list, whatever its first character, so one call
  // covers one file entry.
  Description desc;
  clear_description(&desc);
  const FileLine parts = split_file_line(lines.front().c_str());
  add_first_line(&desc, parts.rest);
  for (std::size_t i = 1; i < lines.size(); ++i) add_continuation_line(&desc, lines[i].c_str());
  // Built from the stored length rather than up to the first NUL, so a wrong length or a stray NUL
  // shows up in the comparison.
  return std::string(desc.text, desc.length);
}

struct ListingCase {
  const char* what;
  std::vector<std::string> lines;  // as read: each with its newline unless last in the file
  std::string name;
  std::string description;
};

// Some rows turn on a single character. In "FOO.ZIP 03-15-94 Utility" the number match takes "03"
// first, so no date is left to match and "-15-94 Utility" stays as text. In "FOO.ZIP 1 03-15-9"
// the size goes, but seven characters are no date and remain. One separator after the name is
// dropped, so four blanks at the end of the file leave three. Each line that is kept ends in
// "\r\n", an empty one included.
const std::vector<ListingCase> listing_cases = {
    {"counter", {"FOO.ZIP  [3] Great tool\n"}, "FOO.ZIP", "Great tool\r\n"},
    {"empty counter", {"FOO.ZIP [] Tool\n"}, "FOO.ZIP", "Tool\r\n"},
    {"size and date", {"FOO.ZIP 12345 03-15-94 Utility\n"}, "FOO.ZIP", "Utility\r\n"},
    {"size and date with other separators", {"FOO.ZIP 12345 03/15/94  Utility\n"}, "FOO.ZIP",
     "Utility\r\n"},
    {"size without date", {"FOO.ZIP 12345 Utility for all\n"}, "FOO.ZIP",
     "Utility for all\r\n"},
    {"date without size is a number and text", {"FOO.ZIP 03-15-94 Utility\n"}, "FOO.ZIP",
     "-15-94 Utility\r\n"},
    {"blank inside the brackets is no counter", {"FOO.ZIP [ 3] Tool\n"}, "FOO.ZIP",
     "[ 3] Tool\r\n"},
    {"letters inside the brackets", {"FOO.ZIP [x] Tool\n"}, "FOO.ZIP", "[x] Tool\r\n"},
    {"bracket never closed", {"FOO.ZIP [12 Tool\n"}, "FOO.ZIP", "[12 Tool\r\n"},
    {"plain text after the name", {"FOO.ZIP Text here\n"}, "FOO.ZIP", "Text here\r\n"},
    {"name alone gives one empty line", {"FOO.ZIP\n"}, "FOO.ZIP", "\r\n"},
    {"name and one blank give no line", {"FOO.ZIP \n"}, "FOO.ZIP", ""},
    {"name and one tab give no line", {"FOO.ZIP\t\n"}, "FOO.ZIP", ""},
    {"name and two blanks give an empty line", {"FOO.ZIP  \n"}, "FOO.ZIP", "\r\n"},
    {"name ended by a tab", {"FOO.ZIP\tTabbed text\n"}, "FOO.ZIP", "Tabbed text\r\n"},
    {"last line of the file keeps all its characters", {"FOO.ZIP Last"}, "FOO.ZIP",
     "Last\r\n"},
    {"name alone at the end of the file", {"FOO.ZIP"}, "FOO.ZIP", "\r\n"},
    {"only blanks at the end of the file stay", {"FOO.ZIP    "}, "FOO.ZIP", "   \r\n"},
    {"number that ends the line", {"FOO.ZIP 12345"}, "FOO.ZIP", "\r\n"},
    {"number right before the line end", {"FOO.ZIP 12345\n"}, "FOO.ZIP", "\r\n"},
    {"date needs all eight characters", {"FOO.ZIP 1 03-15-9\n"}, "FOO.ZIP", "03-15-9\r\n"},
    {"bar continuation", {"FOO.ZIP [0] First\n", "                               | more text\n"},
     "FOO.ZIP", "First\r\nmore text\r\n"},
    {"indented continuation", {"FOO.ZIP 1 01-01-95 First\n", "          second line\n"},
     "FOO.ZIP", "First\r\nsecond line\r\n"},
    {"tab continuation", {"FOO.ZIP [00] First\n", "\t\tthird\n"}, "FOO.ZIP",
     "First\r\nthird\r\n"},
    {"parenthesis before the text is dropped",
     {"FOO.ZIP First\n", "  (beta) adds sound support\n"}, "FOO.ZIP",
     "First\r\nbeta) adds sound support\r\n"},
    {"line of dashes is ignored", {"FOO.ZIP First\n", "  ----------\n"}, "FOO.ZIP",
     "First\r\n"},
    {"empty line is ignored", {"FOO.ZIP First\n", "\n", " \n"}, "FOO.ZIP", "First\r\n"},
    {"continuation text from a digit on", {"FOO.ZIP First\n", " | 2nd edition\n"}, "FOO.ZIP",
     "First\r\n2nd edition\r\n"},
    {"high bytes are not name starts", {"FOO.ZIP First\n", "\xB3 \xE1\xFFnet\n"}, "FOO.ZIP",
     "First\r\nnet\r\n"},
    {"underscore starts a name", {"_READ.ME Notes\n"}, "_READ.ME", "Notes\r\n"},
};

TEST(ListingParser, LinesGiveTheirDescriptions) {
  for (const ListingCase& c : listing_cases) {
    // Names the failing row, as all rows share the same two checks.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(split_file_line(c.lines.front().c_str()).name, c.name);
    EXPECT_EQ(describe(c.lines), c.description);
  }
}

TEST(ListingParser, NameStartsAreAsciiLettersDigitsAndUnderscore) {
  // The counter is an int because a char could not reach 256 to end the loop; it also makes a
  // failure print the code instead of a raw byte.
  for (int c = 0; c < 256; ++c) {
    const bool expected = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '_';
    // Where char is signed, codes 128 to 255 arrive here as negative values and must still be
    // refused.
    EXPECT_EQ(is_name_start(static_cast<char>(c)), expected) << c;
  }
}

// These checks compare pointers, not text, so each input is held in a variable and the result is
// measured from its start.
TEST(ListingParser, MatchersReportWhereTheyStop) {
  const char* counter = "  [42]x";
  // Two blanks and the four characters of "[42]" make 6, which leaves the result on the 'x'.
  EXPECT_EQ(match_counter(counter), counter + 6);
  EXPECT_EQ(match_counter("x[1]"), nullptr);
  EXPECT_EQ(match_counter("\t[1]"), nullptr);  // a tab is not a blank here
  const char* number = " 007abc";
  // One blank and three digits: the result stands on the 'a'.
  EXPECT_EQ(match_number(number), number + 4);
  EXPECT_EQ(match_number("abc"), nullptr);
  const char* date = " 12x34y56 z";
  // One blank and eight characters. The separators may be other characters than '-' or '/', here
  // 'x' and 'y'.
  EXPECT_EQ(match_date(date), date + 9);
  EXPECT_EQ(match_date("12-34-5"), nullptr);
  EXPECT_EQ(match_date("1a-34-56"), nullptr);
  const char* blanks = "   ";
  // With nothing but blanks the start comes back, not the end of the string.
  EXPECT_EQ(skip_blanks(blanks), blanks);
  const char* text = "  t";
  EXPECT_EQ(skip_blanks(text), text + 2);
}

// The description holds at most 2047 characters; each line is tested on its
// own, so a short line after a dropped long one still fits.
TEST(ListingParser, FullDescriptionDropsLinesOneByOne) {
  Description desc;
  clear_description(&desc);
  const std::string block(1000, 'a');
  // Each line costs its length plus 2 for "\r\n", so 1000 characters take 1002.
  EXPECT_TRUE(append_description_line(&desc, block.c_str(), block.size()));  // 1002
  EXPECT_TRUE(append_description_line(&desc, block.c_str(), block.size()));  // 2004
  EXPECT_FALSE(append_description_line(&desc, block.c_str(), 42));           // 2048 > 2047
  EXPECT_TRUE(append_description_line(&desc, block.c_str(), 41));            // exactly 2047
  EXPECT_EQ(desc.length, 2047u);
  // Even an empty line needs 2 characters for its line end, and none are left.
  EXPECT_FALSE(append_description_line(&desc, "", 0));
  EXPECT_EQ(desc.text[2047], '\0');
  // The 41 characters follow directly at 2004, so the refused line of 42 left nothing behind.
  EXPECT_EQ(std::string(desc.text + 2004, 43), std::string(41, 'a') + "\r\n");
}

// A line longer than one read arrives in pieces of 1048 characters; the
// second piece is a line of its own, classified by its first character.
TEST(ListingParser, LongLinePiecesAreClassifiedOnTheirOwn) {
  std::string first = "FOO.ZIP " + std::string(1040, 'x');
  // The name and its blank take 8 characters and the text 1040, together 1048. This stops the test
  // if the read size changes and the piece no longer fills one read.
  ASSERT_EQ(first.size(), static_cast<std::size_t>(BBS_LINE_SIZE - 1));
  EXPECT_EQ(describe({first, "  tail of the line\n"}),
            std::string(1040, 'x') + "\r\n" + "tail of the line\r\n");
}

}  // namespace
