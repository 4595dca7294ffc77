// The records' bytes in conventional memory: every field at its offset,
// little-endian, and back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bbslink/bbs_records.h"
#include "common/little_endian.h"

namespace {

uint16_t at16(const uint8_t* p, std::size_t off) { return load_u16le(p + off); }
uint32_t at32(const uint8_t* p, std::size_t off) { return load_u32le(p + off); }

TEST(Records, StartupRecordFieldsSitAtTheirOffsets) {
  // The two bytes of each larger value differ, so a swapped byte order or a neighbouring field
  // read by mistake shows up.
  const StartupRecord r{7, 3, 0x1213, 0x1415, far_make(0x8000, 0x0010), far_make(0x8A00, 0x0002), 0xBEEF,
                        far_make(0x8C00, 0x0004)};
  uint8_t b[STARTUP_RECORD_SIZE];
  // A non-zero fill makes a byte that the encoder skips stand out, where a zero might pass for a
  // written value.
  std::memset(b, 0xCC, sizeof b);
  encode_startup_record(r, b);
  EXPECT_EQ(at16(b, 0), 7);
  EXPECT_EQ(at16(b, 2), 3);
  EXPECT_EQ(at16(b, 4), 0x1213);
  EXPECT_EQ(at16(b, 6), 0x1415);
  // Offset in the low word, segment in the high word.
  EXPECT_EQ(at16(b, 8), 0x0010);
  EXPECT_EQ(at16(b, 10), 0x8000);
  EXPECT_EQ(at32(b, 12), 0x8A000002u);
  EXPECT_EQ(at16(b, 16), 0xBEEF);
  EXPECT_EQ(at32(b, 18), 0x8C000004u);
  StartupRecord back{};
  decode_startup_record(b, &back);
  EXPECT_EQ(back.code, r.code);
  EXPECT_EQ(back.input_mailbox, r.input_mailbox);
  EXPECT_EQ(back.second_mailbox, r.second_mailbox);
  EXPECT_EQ(back.user_table, r.user_table);
  EXPECT_EQ(back.node_table, r.node_table);
  EXPECT_EQ(back.extra_word, r.extra_word);
  EXPECT_EQ(back.system_record, r.system_record);
}

TEST(Records, ServiceRequestAndMessageFieldsSitAtTheirOffsets) {
  // Each address repeats its own digit pair and every field differs from the rest, so two
  // exchanged fields cannot go unnoticed.
  const ServiceRequest r{SVC_MAIL, MAIL_OP_SEND, 0x11112222, 0x33334444, 0x55556666, 0x7777, 0x8888};
  uint8_t b[SERVICE_REQUEST_SIZE];
  encode_service_request(r, b);
  EXPECT_EQ(at16(b, 0), 2);
  EXPECT_EQ(at16(b, 2), 4);
  EXPECT_EQ(at32(b, 4), 0x11112222u);
  EXPECT_EQ(at32(b, 8), 0x33334444u);
  EXPECT_EQ(at32(b, 12), 0x55556666u);
  EXPECT_EQ(at16(b, 16), 0x7777);
  EXPECT_EQ(at16(b, 18), 0x8888);
  ServiceRequest rb{};
  decode_service_request(b, &rb);
  EXPECT_EQ(rb.key, r.key);
  EXPECT_EQ(rb.result, r.result);

  const ServiceMessage m{MSG_SERVICE, far_make(0x1000, 0x0540), 0x0101, far_make(0x1060, 0)};
  uint8_t mb[SERVICE_MESSAGE_SIZE];
  encode_service_message(m, mb);
  // Spells the bytes out instead of reading them with the load helpers, so the byte order is
  // checked independently. The request 1000:0540 becomes 40 05 00 10, and the completion address
  // 1060:0000 becomes 00 00 60 10.
  const uint8_t expected[SERVICE_MESSAGE_SIZE] = {28, 0, 0x40, 0x05, 0x00, 0x10, 0x01, 0x01, 0, 0, 0x60, 0x10};
  EXPECT_EQ(std::memcmp(mb, expected, sizeof mb), 0);
  ServiceMessage mback{};
  decode_service_message(mb, &mback);
  EXPECT_EQ(mback.completion, m.completion);
  EXPECT_EQ(mback.handle, m.handle);
}

TEST(Records, TaskMessageLengthIsTextPlusFive) {
  TaskMessage m{MSG_TEXT, 2, {}};
  uint8_t b[TASK_MESSAGE_SIZE];
  // An empty text still sends its NUL: 4 header bytes + 0 + 1 = 5.
  EXPECT_EQ(encode_task_message(m, b), 5u);
  std::strcpy(m.text, "Menu\r");
  // Five characters, the carriage return included, give 4 + 5 + 1 = 10.
  EXPECT_EQ(encode_task_message(m, b), 10u);
  const uint8_t expected[10] = {1, 0, 2, 0, 'M', 'e', 'n', 'u', '\r', 0};
  EXPECT_EQ(std::memcmp(b, expected, sizeof expected), 0);
}

TEST(Records, TaskMessageTextIsCutAtTheBytesReceived) {
  // A buffer of text without a NUL: the text ends where the bytes end.
  std::vector<uint8_t> b(TASK_MESSAGE_SIZE, 'x');
  b[0] = 1;
  b[1] = 0;
  b[2] = 5;
  b[3] = 0;
  TaskMessage m;
  // Nine bytes less the 4-byte header leave five characters, although the buffer goes on with more
  // of them.
  decode_task_message(b.data(), 9, &m);
  EXPECT_EQ(m.code, 1);
  EXPECT_EQ(m.node, 5);
  EXPECT_STREQ(m.text, "xxxxx");
  // All 1296 text bytes are 'x', so the last one gives way to the terminator and 1295 remain.
  decode_task_message(b.data(), b.size(), &m);
  EXPECT_EQ(std::strlen(m.text), TASK_TEXT_SIZE - 1);
  // Three bytes hold the code but only half of the node, so the node reads as 0 and the text is
  // empty. The message decoded before must leave nothing behind in the struct.
  decode_task_message(b.data(), 3, &m);
  EXPECT_EQ(m.code, 1);
  EXPECT_EQ(m.node, 0);
  EXPECT_STREQ(m.text, "");
}

TEST(Records, MailRecordAndKeyKeepEveryByte) {
  MailRecord r;
  // Clears the tails of the text fields and the last two body bytes, which are encoded and
  // compared below as well.
  std::memset(&r, 0, sizeof r);
  std::memset(r.addressee, 'A', MAIL_NAME_SIZE);  // 32 characters, no NUL
  std::strcpy(r.sender, "Sysop");
  std::strcpy(r.subject, "CD File: TOOLS.ZIP");
  std::strcpy(r.file_name, "CD00042");
  // This value is above 32767, so it survives only if the field stays unsigned.
  r.date = 34623;
  // 14:05 as a time word: 14 * 128 + 5 = 1797.
  r.time = 1797;
  r.kind = 1;
  std::memset(r.body, 'b', MAIL_BODY_MAX);
  std::vector<uint8_t> b(MAIL_RECORD_SIZE, 0xCC);
  encode_mail_record(r, b.data());
  for (int i = 0; i < 32; ++i) ASSERT_EQ(b[i], 'A') << i;
  EXPECT_EQ(std::memcmp(&b[32], "Sysop\0", 6), 0);
  EXPECT_EQ(std::memcmp(&b[64], "CD File: TOOLS.ZIP\0", 19), 0);
  EXPECT_EQ(std::memcmp(&b[104], "CD00042\0", 8), 0);
  EXPECT_EQ(at16(b.data(), 118), 34623);
  EXPECT_EQ(at16(b.data(), 120), 1797);
  EXPECT_EQ(at16(b.data(), 122), 1);
  EXPECT_EQ(b[124], 'b');
  // The last body character is at 124 + 8189 = 8313; bytes 8314 and 8315 are the zeros that close
  // the record.
  EXPECT_EQ(b[124 + MAIL_BODY_MAX - 1], 'b');
  EXPECT_EQ(b[124 + MAIL_BODY_MAX], 0);
  EXPECT_EQ(b[MAIL_RECORD_SIZE - 1], 0);
  MailRecord back;
  decode_mail_record(b.data(), &back);
  // The struct has only byte arrays and 16-bit fields at even offsets, so there is normally no
  // padding to upset a whole-struct comparison.
  EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);

  MailKey k{0x0102, 0x0304, MAIL_RECORD_SIZE, {}};
  std::strcpy(k.name, "Joe User");
  uint8_t kb[MAIL_KEY_SIZE];
  encode_mail_key(k, kb);
  EXPECT_EQ(at16(kb, 0), 0x0102);
  EXPECT_EQ(at16(kb, 2), 0x0304);
  EXPECT_EQ(at16(kb, 4), 8316);
  EXPECT_EQ(std::memcmp(&kb[6], "Joe User", 9), 0);
  // The name's eight letters and its NUL end at byte 14; the rest of the field must be zero
  // padding, which comes from the empty initialiser of the key.
  for (std::size_t i = 6 + 9; i < MAIL_KEY_SIZE; ++i) EXPECT_EQ(kb[i], 0) << i;
  MailKey kback;
  decode_mail_key(kb, &kback);
  EXPECT_EQ(std::memcmp(&kback, &k, sizeof k), 0);
}

}  // namespace
