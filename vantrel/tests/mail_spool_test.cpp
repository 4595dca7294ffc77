// Storing and listing mails in the spool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vantrel/mail_spool.h"
#include "testsupport/child_program.h"
#include "testsupport/scratch_dir.h"

namespace {

// Builds a record by writing each field at the offset where spool_print reads it. The texts are
// copied without their NUL; the zero fill ends them.
std::vector<uint8_t> sample_record(const char* to) {
  std::vector<uint8_t> r(MAIL_RECORD_SIZE, 0);
  std::memcpy(r.data(), to, std::strlen(to));
  std::memcpy(r.data() + 32, "Sysop", 5);
  std::memcpy(r.data() + 64, "CD File: TOOLS.ZIP", 18);
  std::memcpy(r.data() + 104, "CD00042", 7);
  r[118] = 0x3F;  // day 34623: 16 October 1994
  r[119] = 0x87;
  // The low seven bits hold the minutes and the bits above them the hours: 14 * 128 + 5 = 1797 =
  // 0x0705, stored low byte first.
  r[120] = 0x05;  // 14:05
  r[121] = 0x07;
  r[122] = 1;
  // The leading CR becomes an empty line and the closing CR LF a single line end. The two high
  // bytes check that the body is converted from code page 437.
  const char* body = "\rUser: Joe\rPlease rename CD00042 -> TOOLS.ZIP after downloading\rDescription:\r\x82t\xE9\r\n";
  std::memcpy(r.data() + 124, body, std::strlen(body));
  return r;
}

TEST(MailSpool, StoresEachMailUnderAHostChosenName) {
  const ScratchDir scratch("vantrel-test");
  const std::string dir = scratch.path();
  const std::string spool = dir + "/spool";
  const uint8_t key[MAIL_KEY_SIZE] = {9, 9, 0x7C, 0x20, 'x'};
  // The addressee's name plays no part in the file name.
  const std::vector<uint8_t> a = sample_record("../../etc/passwd");
  std::string path;
  ASSERT_TRUE(spool_store(spool, a.data(), key, &path));
  EXPECT_EQ(path, spool + "/00000001.msg");
  // Storing the same record again makes a second mail; equal contents are not merged.
  ASSERT_TRUE(spool_store(spool, a.data(), key, &path));
  EXPECT_EQ(path, spool + "/00000002.msg");
  EXPECT_EQ(read_file(spool + "/00000001.msg"), std::string(a.begin(), a.end()));
  // The explicit length compares the key's zero bytes too, where a plain C string would stop at
  // the first.
  EXPECT_EQ(read_file(spool + "/00000002.key"), std::string(reinterpret_cast<const char*>(key), MAIL_KEY_SIZE));
  // Numbering continues above the highest mail present.
  std::rename((spool + "/00000002.msg").c_str(), (spool + "/00000041.msg").c_str());
  ASSERT_TRUE(spool_store(spool, a.data(), key, &path));
  // With 1 and 41 present the next number is 42: the gap is not filled, and the leftover
  // 00000002.key does not count because only .msg names are numbered.
  EXPECT_EQ(path, spool + "/00000042.msg");
}

TEST(MailSpool, UnwritableSpoolIsReported) {
  const ScratchDir scratch("vantrel-test");
  const std::string dir = scratch.path();
  // A regular file in the parent's place makes mkdir fail with an error other than EEXIST,
  // whatever rights the test runs with.
  write_file(dir + "/file", "x");
  const std::vector<uint8_t> a = sample_record("Joe");
  const uint8_t key[MAIL_KEY_SIZE] = {};
  std::string path;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(spool_store(dir + "/file/spool", a.data(), key, &path));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot create the mail spool"), std::string::npos);
}

TEST(MailSpool, ListsMailsReadably) {
  const ScratchDir scratch("vantrel-test");
  const std::string dir = scratch.path();
  const std::string spool = dir + "/spool";
  std::vector<uint8_t> full = sample_record("");
  // No NUL separates this name from the sender at offset 32, so a read not limited to the field
  // width would run on into "Sysop".
  std::memset(full.data(), 'N', 32);  // a 32-character name fills its field
  const uint8_t key[MAIL_KEY_SIZE] = {};
  std::string path;
  ASSERT_TRUE(spool_store(spool, full.data(), key, &path));
  // The name is valid but the size is not, so the file is reported, skipped and left out of the
  // final count.
  write_file(spool + "/00000002.msg", "short");
  const ProgramRun r = run_program({VANTREL_PATH, "mail", spool}, dir, "");
  EXPECT_EQ(r.status, 0);
  const std::string expected =
      "Mail 00000001.msg\n"
      "To:      NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN\n"
      "From:    Sysop\n"
      "Subject: CD File: TOOLS.ZIP\n"
      "File:    CD00042\n"
      "Date:    1994-10-16 14:05 (day 34623, time word 1797, kind 1)\n"
      "\n"
      "User: Joe\n"
      "Please rename CD00042 -> TOOLS.ZIP after downloading\n"
      "Description:\n"
      "\xC3\xA9t\xCE\x98\n"
      "\n"
      "1 mail\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_NE(r.err.find("00000002.msg is not a stored mail of 8316 bytes; skipped"), std::string::npos);
  const ProgramRun missing = run_program({VANTREL_PATH, "mail", dir + "/none"}, dir, "");
  // An unreadable spool is an error, unlike an empty one, which lists as 0 mails with status 0.
  EXPECT_EQ(missing.status, 1);
}

TEST(MailSpool, ShowsEveryDayNumberAsADate) {
  // The day number counts every fourth year as a leap year, 1900 included,
  // up to 65535, the last day its 16 bits hold.
  const struct {
    uint16_t day;
    const char* date;
  } cases[] = {{1, "1900-01-01"},     {61, "1900-03-01"},     {34623, "1994-10-16"}, {43465, "2018-12-31"},
               {43466, "2019-01-01"}, {46385, "2026-12-29"}, {65535, "2079-06-04"}, {0, "none"}};
  for (const auto& c : cases) {
    std::vector<uint8_t> r = sample_record("Joe");
    r[118] = static_cast<uint8_t>(c.day & 0xFF);
    r[119] = static_cast<uint8_t>(c.day >> 8);
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    spool_print(out, "00000001.msg", r.data());
    std::fclose(out);
    const std::string shown(text, size);
    std::free(text);
    const std::string expected = std::string("Date:    ") + c.date + " 14:05 (day " + std::to_string(c.day);
    EXPECT_NE(shown.find(expected), std::string::npos) << shown;
  }
}

}  // namespace
