/*
 * Checks compose_notification down to the byte: the composed MailRecord and MailKey are encoded
 * into flat arrays, and their fields are compared at fixed offsets. Short text is padded with NULs
 * to the width of its field, while text that is too long is cut there.
 */
#include "common/little_endian.h"
#include "orbmail/notification.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string field(const uint8_t* bytes, std::size_t at, std::size_t width) {
  return std::string(reinterpret_cast<const char*>(bytes + at), width);
}

// Cuts or pads to exactly width: "Joe User" at 32 becomes 8 characters and 24 NULs.
std::string padded(const std::string& text, std::size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, '\0');
  return s;
}

DateTime oct_16_1994_at_14_05() {
  DateTime dt{};
  dt.day_number = 34623;
  // The minute takes the low seven bits and the hour those above: 14 * 128 + 5 = 1797, the value
  // expected at offset 120.
  dt.time_word = 14 * 128 + 5;
  return dt;
}

TEST(Notification, RecordAndKeyBytes) {
  const NotificationFacts facts{"Joe User", "CDUTIL", 5, "TOOLS.ZIP", "CD00042", "Tools\r\n"};
  MailRecord mail;
  MailKey key;
  std::memset(&mail, 0x55, sizeof mail);  // every byte must be set
  std::memset(&key, 0x55, sizeof key);
  compose_notification(facts, "Sysop", oct_16_1994_at_14_05(), &mail, &key);
  uint8_t r[MAIL_RECORD_SIZE];
  uint8_t k[MAIL_KEY_SIZE];
  encode_mail_record(mail, r);
  encode_mail_key(key, k);

  EXPECT_EQ(field(r, 0, 32), padded("Joe User", 32));
  EXPECT_EQ(field(r, 32, 32), padded("Sysop", 32));
  EXPECT_EQ(field(r, 64, 40), padded("CD File: TOOLS.ZIP", 40));
  EXPECT_EQ(field(r, 104, 14), padded("CD00042", 14));
  EXPECT_EQ(load_u16le(r + 118), 34623);
  EXPECT_EQ(load_u16le(r + 120), 1797);
  EXPECT_EQ(load_u16le(r + 122), 1);
  const std::string body =
      "\rUser: Joe User\rCD ROM: CDUTIL\rArea: 5\rFile: TOOLS.ZIP\r"
      "Please rename CD00042 -> TOOLS.ZIP after downloading\rDescription:\rTools\r\n";
  // The fields before the body take 32 + 32 + 40 + 14 bytes and three 16-bit words, 124 in all;
  // with 8192 for the body that makes 8316, the number the key holds at offset 4.
  EXPECT_EQ(field(r, 124, 8192), padded(body, 8192));

  EXPECT_EQ(load_u16le(k + 0), 0);
  EXPECT_EQ(load_u16le(k + 2), 0);
  EXPECT_EQ(load_u16le(k + 4), 8316);
  EXPECT_EQ(field(k, 6, 32), padded("Joe User", 32));
}

TEST(Notification, LongUserNameFillsTheFieldsWithoutNul) {
  const std::string user = "Abcdefghij Klmnopqrst Uvwxyz 12345";  // 34 characters
  const NotificationFacts facts{user, "CDUTIL", 0, "A.ZIP", "CD00000", ""};
  MailRecord mail;
  MailKey key;
  compose_notification(facts, "A sender name of over thirty-two characters",
                       oct_16_1994_at_14_05(), &mail, &key);
  uint8_t r[MAIL_RECORD_SIZE];
  uint8_t k[MAIL_KEY_SIZE];
  encode_mail_record(mail, r);
  encode_mail_key(key, k);
  // The cut drops the last two characters, "45", in both record and key, so the two still agree.
  EXPECT_EQ(field(r, 0, 32), user.substr(0, 32));
  EXPECT_EQ(field(k, 6, 32), user.substr(0, 32));
  // The sender fills its field as the addressee does, with no NUL.
  EXPECT_EQ(field(r, 32, 32), "A sender name of over thirty-two");
  // The body still names the user in full.
  EXPECT_NE(field(r, 124, 200).find("User: " + user + "\r"), std::string::npos);
  EXPECT_NE(field(r, 124, 200).find("Area: 0\r"), std::string::npos);
}

}  // namespace
