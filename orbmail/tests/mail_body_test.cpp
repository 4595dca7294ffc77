#include "orbmail/mail_body.h"

#include <gtest/gtest.h>

#include <string>

namespace {

NotificationFacts joe(std::string_view description) {
  return {"Joe User", "CDUTIL", 5, "TOOLS.ZIP", "CD00042", description};
}

TEST(MailBody, HeaderLinesEndInCrAndDescriptionFollows) {
  EXPECT_EQ(mail_body(joe("Handy tools\r\nfor DOS\r\n")),
            "\rUser: Joe User\rCD ROM: CDUTIL\rArea: 5\rFile: TOOLS.ZIP\r"
            "Please rename CD00042 -> TOOLS.ZIP after downloading\r"
            "Description:\rHandy tools\r\nfor DOS\r\n");
}

TEST(MailBody, EmptyDescriptionEndsWithItsHeading) {
  const std::string body = mail_body(joe(""));
  EXPECT_TRUE(body.ends_with("after downloading\rDescription:\r")) << body;
}

TEST(MailBody, AreaIsPlainDecimal) {
  NotificationFacts f = joe("");
  for (const auto& [area, text] : {std::pair<int16_t, const char*>{0, "\rArea: 0\r"},
                                   {123, "\rArea: 123\r"},
                                   {-5, "\rArea: -5\r"}}) {
    f.lib = area;
    EXPECT_NE(mail_body(f).find(text), std::string::npos) << text;
  }
}

TEST(MailBody, LongestCatalogueDescriptionFitsWhole) {
  const std::string description(2047, 'd');
  const std::string body = mail_body(joe(description));
  EXPECT_TRUE(body.ends_with("Description:\r" + description));
}

TEST(MailBody, OversizedDescriptionIsCutToExactlyTheLimit) {
  const std::string description(9000, 'd');
  const std::string body = mail_body(joe(description));
  EXPECT_EQ(body.size(), MAIL_BODY_MAX);
  EXPECT_EQ(body.back(), 'd');
  // The description alone already has the full length, so the header lines push it over; the limit
  // holds for the whole body, not for the description.
  const std::string exact = mail_body(joe(std::string(MAIL_BODY_MAX, 'e')));
  EXPECT_EQ(exact.size(), MAIL_BODY_MAX);
}

}  // namespace
