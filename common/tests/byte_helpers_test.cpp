// Little-endian fields and ASCII case.
#include <gtest/gtest.h>

#include <cstring>

#include "common/ascii_case.h"
#include "common/little_endian.h"

namespace {

// Bytes with the top bit set catch a load that sign-extends a byte, a store
// that drops a byte, and a signed form that does not wrap like the DOS
// programs' int and long.
TEST(LittleEndian, FieldsRoundTripAsTheirBytes) {
  const struct {
    unsigned char bytes[4];
    uint32_t u32;
    int32_t i32;
    uint16_t u16;  // of the first two bytes
    int16_t i16;
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x00}, 0, 0, 0, 0},
      {{0x01, 0x02, 0x03, 0x04}, 0x04030201u, 0x04030201, 0x0201, 0x0201},
      {{0xFF, 0x80, 0x7F, 0x80}, 0x807F80FFu, -2139127553, 0x80FF, -32513},
      {{0xFE, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFEu, -2, 0xFFFE, -2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(load_u32le(c.bytes), c.u32);
    EXPECT_EQ(load_i32le(c.bytes), c.i32);
    EXPECT_EQ(load_u16le(c.bytes), c.u16);
    EXPECT_EQ(load_i16le(c.bytes), c.i16);
    unsigned char out[6];
    std::memset(out, 0xAA, sizeof out);
    store_u32le(out + 1, c.u32);
    EXPECT_EQ(std::memcmp(out + 1, c.bytes, 4), 0);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[5], 0xAA);
    std::memset(out, 0xAA, sizeof out);
    store_i32le(out, c.i32);
    EXPECT_EQ(std::memcmp(out, c.bytes, 4), 0);
    std::memset(out, 0xAA, sizeof out);
    store_i16le(out, c.i16);
    EXPECT_EQ(std::memcmp(out, c.bytes, 2), 0);
    EXPECT_EQ(out[2], 0xAA);
    store_u16le(out + 2, c.u16);
    EXPECT_EQ(std::memcmp(out + 2, c.bytes, 2), 0);
  }
}

// The bytes next to the letters ('@', '[', '`', '{') and those above 127
// must not move.
TEST(AsciiCase, OnlyAsciiLettersChangeCase) {
  const std::string mixed = "@AZ[`az{0\xC3\x89\xE9\x80\x7F";
  EXPECT_EQ(ascii_uppered(mixed), "@AZ[`AZ{0\xC3\x89\xE9\x80\x7F");
  EXPECT_EQ(ascii_lowered(mixed), "@az[`az{0\xC3\x89\xE9\x80\x7F");
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"README.TXT", "readme.txt", true},
      {"Readme", "Readme ", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are not letters
      {"[", "{", false},
      {"CAF\xC3\x89", "caf\xC3\xA9", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_iequal(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
