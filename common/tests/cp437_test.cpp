#include "common/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CodePage437, EveryHighByteHasItsOwnGlyph) {
  for (int b = 0x80; b <= 0xFF; ++b) EXPECT_EQ(cp437_high_byte(cp437_glyph(static_cast<uint8_t>(b))), b) << b;
  EXPECT_EQ(cp437_high_byte(U'A'), -1);
  EXPECT_EQ(cp437_high_byte(0x263A), -1);  // a control byte's glyph is not a high byte
}

TEST(CodePage437, Utf8WrittenIsUtf8Read) {
  for (char32_t c : {U'A', char32_t{0xE9}, char32_t{0x2302}, char32_t{0x1F600}, char32_t{0x10FFFF}}) {
    std::string s;
    append_utf8(c, &s);
    std::size_t i = 0;
    char32_t back = 0;
    ASSERT_TRUE(next_utf8(s, &i, &back)) << static_cast<uint32_t>(c);
    EXPECT_EQ(back, c);
    EXPECT_EQ(i, s.size());
  }
}

TEST(CodePage437, MalformedUtf8IsRefusedWithoutMoving) {
  const char* cases[] = {
      "\x80",              // a continuation byte first
      "\xC3",              // cut off at the end
      "\xE2\x82",          // cut off inside a three-byte character
      "\xC0\xAF",          // overlong '/'
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // above 10FFFFh
      "\xFF",              // no such lead byte
      "\xC3\x28",          // a lead byte without its continuation
  };
  for (const char* c : cases) {
    std::size_t i = 0;
    char32_t out = 0;
    EXPECT_FALSE(next_utf8(c, &i, &out)) << c;
    EXPECT_EQ(i, 0u);
  }
}

}  // namespace
